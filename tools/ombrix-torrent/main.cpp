// ombrix-torrent: the loader's BitTorrent engine without the loader, for
// people who seed the game files from a server and for testing the engine
// against other clients. Downloads or seeds the given torrents into one
// directory and prints one status line per torrent every second (with the
// bytes received and sent since it started; a torrent at rest whose line
// would not change, once a minute).
//
// By default the engine is stepped whenever one of its sockets is ready or
// a time-based rule may be due; --gui-cadence drives it the way the loader's
// transfer controller does instead (a 25 ms timer that pumps the engine for
// at most 250 ms while it reports work), so the two can be compared.
#include "magnet_fetch.h"

#include "bt/engine_pump.h"
#include "bt/metafile.h"
#include "bt/torrent_group.h"
#include "net/qor_net.h"
#include "support/numstr.h"
#include "support/qor_io.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "update/version.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace
{
const char* const USAGE = "usage: ombrix-torrent [options] FILE.torrent|MAGNET-LINK...\n"
                          "Downloads (or seeds) the torrents into a directory; exits 0 once every\n"
                          "download is complete, unless --seed keeps it running. SIGINT or SIGTERM\n"
                          "tells the trackers that we stop, then exits. A magnet link's metadata is\n"
                          "fetched from the peers it names and those its trackers list, before\n"
                          "the torrents after it are opened.\n"
                          "\n"
                          "  --seed             keep seeding after the downloads are complete\n"
                          "  --dir DIR          where the data files are (default: .)\n"
                          "  --port N           listening port (default: first free of 6881-6889)\n"
                          "  --up-limit B       upload limit in bytes/s; 0: automatic (default: none)\n"
                          "  --down-limit B     download limit in bytes/s; 0: none (default)\n"
                          "  --required-first   fetch pieces in file order rather than rarest first\n"
                          "  --encryption MODE  allow: dial plain, encrypted when that fails (default);\n"
                          "                     prefer: dial encrypted, plain when that fails;\n"
                          "                     require: encrypted (RC4) only, both ways\n"
                          "  --max-open-files N data files held open at most, all torrents together\n"
                          "                     (default: 64)\n"
                          "  --gui-cadence      step the engine the way the loader's timer does\n"
                          "  --log              also print the connection log (connects and drops)\n"
                          "  --version          print the version and exit\n";

// Time-based rules (announces, time-outs, choking) are seconds apart, the
// bandwidth slots 250 ms; waking this often keeps every one of them on time.
constexpr int POLL_TIMEOUT_MS = 25;
constexpr uint32_t STATUS_EVERY_MS = 1000;
// Longer than the tracker's own 30-second time-outs, so a "stopped"
// announce that is under way can end by itself; also the longest a signal
// waits for the trackers.
constexpr uint32_t CLOSE_WAIT_MS = 35000;
// How long a magnet link's metadata is waited for.
constexpr unsigned MAGNET_WAIT_MS = 120000;

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_signal_count = 0;

void on_signal(int signo)
{
    g_signal = signo;
    g_signal_count = g_signal_count + 1;
}

struct options
{
    bool seed = false;
    bool gui_cadence = false;
    bool required_first = false;
    bool log = false;
    std::string dir = ".";
    unsigned port = 0;
    bool up_limit_set = false;
    unsigned up_limit = 0;
    unsigned down_limit = 0;
    unsigned max_open_files = file_pool::DEFAULT_MAX_OPEN;
    encryption_policy encryption = ENCRYPTION_ALLOW;
    std::vector<std::string> torrents;
};

// What a torrent's status line shows that can change while it is at rest;
// equal for two lines, the second one tells nothing new.
struct rest_mark
{
    bool at_rest = false;
    int files_state = -1;
    uint32_t have = 0;
    uint64_t up = 0;
    uint64_t down = 0;
    uint32_t last_announce = 0;
    bool tracker_error = false;
    bool operator==(const rest_mark& o) const
    {
        return at_rest == o.at_rest && files_state == o.files_state && have == o.have && up == o.up && down == o.down &&
               last_announce == o.last_announce && tracker_error == o.tracker_error;
    }
};

struct open_torrent
{
    std::string label;
    std::string info_hash;
    // The group's torrent, found once: the loop looks at every torrent on
    // every pass, and nothing closes one before the end.
    const qor_torrent* torrent = nullptr;
    rest_mark last_line;
    uint32_t last_line_time = 0;
};

// A torrent at rest whose line would say what its last one said is shown
// again only this often: a seeding server with hundreds of torrents would
// otherwise spend most of what it costs at rest on printing them.
constexpr uint32_t UNCHANGED_STATUS_EVERY_MS = 60000;

int usage_error(const std::string& message)
{
    fprintf(stderr, "ombrix-torrent: %s\n%s", message.c_str(), USAGE);
    return 2;
}

bool parse_number(const char* text, unsigned max, unsigned& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// 0 when the arguments are good, else the exit status.
int parse_args(int argc, char** argv, options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h")
        {
            fputs(USAGE, stdout);
            return -1;
        }
        if (a == "--version")
        {
            printf("ombrix-torrent %s\n", get_ver_string().c_str());
            return -1;
        }
        if (a == "--seed")
            o.seed = true;
        else if (a == "--gui-cadence")
            o.gui_cadence = true;
        else if (a == "--required-first")
            o.required_first = true;
        else if (a == "--log")
            o.log = true;
        else if (a == "--encryption")
        {
            const std::string mode = value ? value : "";
            if (mode == "allow")
                o.encryption = ENCRYPTION_ALLOW;
            else if (mode == "prefer")
                o.encryption = ENCRYPTION_PREFER;
            else if (mode == "require")
                o.encryption = ENCRYPTION_REQUIRE;
            else
                return usage_error(a + " needs allow, prefer or require");
            ++i;
        }
        else if (a == "--dir" && value)
            o.dir = argv[++i];
        else if (a == "--max-open-files")
        {
            if (!parse_number(value, 1u << 20, o.max_open_files) || o.max_open_files == 0)
                return usage_error(a + " needs a number from 1");
            ++i;
        }
        else if (a == "--port" || a == "--up-limit" || a == "--down-limit")
        {
            unsigned n = 0;
            if (!parse_number(value, a == "--port" ? 65535u : 0xffffffffu, n))
                return usage_error(a + " needs a number" + (a == "--port" ? " up to 65535" : ""));
            ++i;
            if (a == "--port")
                o.port = n;
            else if (a == "--up-limit")
            {
                o.up_limit_set = true;
                o.up_limit = n;
            }
            else
                o.down_limit = n;
        }
        else if (a.rfind("--", 0) == 0)
            return usage_error("unknown option " + a);
        else
            o.torrents.push_back(a);
    }
    if (o.torrents.empty())
        return usage_error("no .torrent file given");
    return 0;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// all: every torrent's line, changed or not.
void print_status(qor_torrent_group& group, std::vector<open_torrent>& torrents, bool log, bool all)
{
    for (open_torrent& t : torrents)
    {
        if (const qor_torrent* q = t.torrent)
        {
            rest_mark mark;
            mark.at_rest = q->at_rest();
            mark.files_state = q->get_files_state();
            mark.have = q->get_have_count();
            mark.up = q->get_total_uploaded();
            mark.down = q->get_total_downloaded();
            mark.last_announce = q->get_last_announce();
            mark.tracker_error = q->get_tracker_error();
            if (!all && !log && mark.at_rest && mark == t.last_line &&
                !time_elapsed(UNCHANGED_STATUS_EVERY_MS, t.last_line_time))
                continue;
            t.last_line = mark;
            t.last_line_time = refresh_timer();
        }
        std::list<std::string> lines;
        if (log && group.get_connect_log(lines, t.info_hash))
        {
            for (const std::string& line : lines)
                printf("%s: %s\n", t.label.c_str(), line.c_str());
        }
        torrent_stats s;
        if (!group.get_torrent_stats(s, t.info_hash))
            continue;
        std::string extra;
        if (s.hash_fails > 0)
            extra += ", " + numstr::ToStr(s.hash_fails) + " hash fails";
        if (s.tracker_error)
            extra += ", tracker error";
        printf("%s: %s, %u/%u pieces, down %s/s, up %s/s, %d peers (%d seeds), %llu B received, %llu B sent%s\n",
               t.label.c_str(), s.status_text.c_str(), s.pieces_have, s.total_pieces,
               numstr::ToUnitStr(s.down_rate).c_str(), numstr::ToUnitStr(s.up_rate).c_str(), s.seeds + s.leechers,
               s.seeds, static_cast<unsigned long long>(s.downloaded), static_cast<unsigned long long>(s.uploaded),
               extra.c_str());
    }
    fflush(stdout);
}

// A download counts as done once its "completed" announce has had its try,
// so the tracker hears of it before the "stopped" that follows.
bool all_done(const std::vector<open_torrent>& torrents)
{
    for (const open_torrent& t : torrents)
    {
        const qor_torrent* q = t.torrent;
        if (!q || !q->is_file_verify_complete() || !q->is_complete())
            return false;
        if (q->get_tracker_update_state() != 0 || (q->get_event() == EVENT_COMPLETED && !q->get_tracker_error()))
            return false;
    }
    return true;
}

// Says why on standard error.
bool any_storage_failed(const std::vector<open_torrent>& torrents)
{
    bool failed = false;
    for (const open_torrent& t : torrents)
    {
        const qor_torrent* q = t.torrent;
        if (q && q->get_files_state() == FILES_FAILED)
        {
            fprintf(stderr, "ombrix-torrent: %s: %s\n", t.label.c_str(), q->get_status_text().c_str());
            failed = true;
        }
    }
    return failed;
}

class engine_driver
{
public:
    engine_driver(qor_torrent_group& group, bool gui_cadence) : m_group(group), m_gui_cadence(gui_cadence) {}

    // Waits for the next moment the engine should be stepped and steps it.
    void run_once()
    {
        if (m_gui_cadence)
            gui_tick();
        else
            poll_step();
    }

private:
    void step()
    {
        std::string err;
        if (!m_group.update(m_busy, err) && err != m_last_err)
        {
            fprintf(stderr, "ombrix-torrent: %s\n", err.c_str());
            m_last_err = err;
        }
    }

    void poll_step()
    {
        // At rest only a stranger dialling in (whose socket wakes the wait)
        // or a rule seconds away can start work.
        if (!m_busy)
            m_group.wait_for_sockets(m_group.at_rest() ? static_cast<int>(engine_pump::REST_TICK_MS) : POLL_TIMEOUT_MS);
        step();
    }

    // The loader's timer: a tick every 25 ms (less often at rest), each
    // pumping the engine as the loader's transfer controller does.
    void gui_tick()
    {
        uint32_t due = m_next_tick - refresh_timer();
        if (due <= engine_pump::REST_TICK_MS)
            make_delay(due);
        const uint32_t start = refresh_timer();
        m_pump.tick(
            [&]
            {
                step();
                return m_busy ? engine_pump::BUSY : engine_pump::QUIET;
            },
            [&](uint32_t ms) { return m_group.wait_for_sockets(static_cast<int>(ms)); });
        m_next_tick = start + m_pump.next_tick_ms(m_group.at_rest());
    }

    qor_torrent_group& m_group;
    bool m_gui_cadence;
    bool m_busy = false;
    std::string m_last_err;
    uint32_t m_next_tick = refresh_timer();
    engine_pump m_pump;
};
} // namespace

int main(int argc, char** argv)
{
    options opt;
    if (int rc = parse_args(argc, argv, opt))
        return rc < 0 ? 0 : rc;

    net_init();
    raise_descriptor_limit();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    qor_torrent_group group;
    if (!group.initialize(opt.port))
    {
        fprintf(stderr, "ombrix-torrent: could not listen on %s\n",
                opt.port ? ("port " + numstr::ToStr(opt.port)).c_str() : "any of the ports 6881-6889");
        return 1;
    }
    group.set_max_open_files(opt.max_open_files);
    group.set_encryption(opt.encryption);
    std::string rc4_error;
    if (opt.encryption != ENCRYPTION_ALLOW && !rc4_available(rc4_error))
        fprintf(stderr, "ombrix-torrent: %s\n", rc4_error.c_str());
    if (opt.up_limit_set)
        group.set_ul_limit(opt.up_limit);
    group.set_dl_limit(opt.down_limit);

    std::vector<open_torrent> torrents;
    for (const std::string& path : opt.torrents)
    {
        std::string data;
        open_torrent t;
        std::string err;
        if (path.rfind("magnet:", 0) == 0)
        {
            if (!fetch_magnet_torrent(path, group.get_listen_port(), get_peer_id_prefix(), get_user_agent(),
                                      MAGNET_WAIT_MS, opt.log, &g_signal, data, t.label, err))
            {
                fprintf(stderr, "ombrix-torrent: %s: %s\n", t.label.empty() ? path.c_str() : t.label.c_str(),
                        err.c_str());
                return 1;
            }
        }
        else if (!read_whole_file(path, data, MAX_TORRENT_FILE_BYTES))
        {
            fprintf(stderr, "ombrix-torrent: %s could not be read\n", path.c_str());
            return 1;
        }
        else
        {
            t.label = base_name(path);
        }
        if (!group.open(data.data(), static_cast<unsigned>(data.size()), opt.dir, get_peer_id_prefix(),
                        get_user_agent(), t.info_hash, err))
        {
            fprintf(stderr, "ombrix-torrent: %s: %s\n", path.c_str(),
                    err == "(no open error)" ? "this torrent is given twice" : err.c_str());
            return 1;
        }
        group.set_piece_priority_strategy(opt.required_first ? PRIORITY_REQUIRED_FIRST : PRIORITY_RAREST_FIRST,
                                          t.info_hash);
        t.torrent = group.find_torrent(t.info_hash);
        torrents.push_back(t);
    }
    printf("listening on port %u\n", group.get_listen_port());

    engine_driver driver(group, opt.gui_cadence);
    uint32_t last_status = refresh_timer();
    int status = 0;
    bool seeding_all = false;
    while (!g_signal)
    {
        driver.run_once();
        if (time_elapsed(STATUS_EVERY_MS, last_status))
        {
            last_status = refresh_timer();
            print_status(group, torrents, opt.log, false);
        }
        if (any_storage_failed(torrents))
        {
            fprintf(stderr, "ombrix-torrent: the data files could not be used\n");
            status = 1;
            break;
        }
        if (!seeding_all && all_done(torrents))
        {
            if (!opt.seed)
                break;
            // Said once, so whoever watches a seeding server knows when it is
            // ready.
            seeding_all = true;
            printf("all %zu torrents complete, seeding\n", torrents.size());
            fflush(stdout);
        }
    }
    if (g_signal && !all_done(torrents))
        status = 128 + static_cast<int>(g_signal);

    print_status(group, torrents, opt.log, true);
    // Tell the trackers that we stop; another signal stops waiting for them.
    const int signals_before = g_signal_count;
    uint32_t close_start = refresh_timer();
    while (!group.nice_close_all() && !time_elapsed(CLOSE_WAIT_MS, close_start) && g_signal_count == signals_before)
        driver.run_once();
    if (g_signal_count != signals_before)
    {
        // Closing the torrents would wait for the trackers once more.
        fflush(stdout);
        _exit(status);
    }
    // The trackers had their time above; a torrent still closing is let go.
    group.shutdown(0);
    net_shutdown();
    return status;
}
