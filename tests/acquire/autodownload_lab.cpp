/*
 * Builds a loopback BitTorrent lab for the auto-download tests and the control file that points at
 * it. A swarm first registers torrents with add_torrent: it makes each .torrent, points its
 * announce at the lab tracker, stores its info hash, writes the served copy and the seed data.
 * Then start enters the network namespace and launches nginx, opentracker (given the lab's info
 * hashes) and one ombrix-torrent seeder per torrent, waiting until each seeder's log shows all
 * pieces. Every add_torrent call must come before start, which reads the torrent list and the
 * tracker port. ctrl_builder renders its entries as control-file XML and parses that into
 * g_control_xml.
 */
#include "tests/acquire/autodownload_lab.h"

#include "bt/qor_torrent.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace adlab
{
// Linear congruential bytes: the seed is spread by a multiplicative constant plus 1, so seed 0
// still starts from a non-zero state. Each byte is the top 8 bits of the next state, because the
// low bits of a power-of-two LCG repeat quickly. An n of 0 gives an empty string.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

swarm::swarm(const std::string& dir) : m_dir(dir)
{
    // Creates both the www root that nginx serves and the tracker's working directory up front, so
    // add_torrent can write .torrent copies before start.
    testutil::run_command("mkdir -p '" + www_dir() + "' '" + m_dir + "/tracker'");
}

swarm::~swarm()
{
    m_nginx.stop();
}

bool swarm::usable(std::string& why_not) const
{
    if (!m_lab.ok())
    {
        why_not = m_lab.why_not();
        return false;
    }
    // Checks the namespace first, then each program in turn, so why_not names only the first thing
    // missing.
    for (const char* program : {"opentracker", "nginx"})
    {
        if (!btinterop::have_program(program))
        {
            why_not = std::string(program) + " is not installed";
            return false;
        }
    }
    return true;
}

lab_torrent& swarm::add_torrent(const std::string& name, const std::vector<btfixture::file>& files,
                                uint32_t piece_length, const std::string& first_tracker)
{
    // The tracker port is fixed on the first torrent; the announce URLs written below and the
    // tracker started later must agree on it.
    if (m_tracker_port == 0)
        m_tracker_port = 6969;
    lab_torrent t;
    t.name = name;
    t.files = files;
    t.meta = btfixture::make_torrent(name, files, piece_length);
    // Bencodes a string as "<length>:<bytes>", so "abc" becomes "3:abc".
    auto bstr = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    const std::string tracker = "http://127.0.0.1:" + std::to_string(m_tracker_port) + "/announce";
    std::string announce = bstr(tracker);
    if (!first_tracker.empty())
        announce += bstr("announce-list") + "ll" + bstr(first_tracker) + "el" + bstr(tracker) + "ee";
    // Swaps the fixture's placeholder announce for the real one; if make_torrent did not emit that
    // exact placeholder, find yields npos and replace throws std::out_of_range.
    t.meta.replace(t.meta.find(fixed), fixed.size(), announce);
    // Opened only to read the info hash of the rewritten metadata. The hash covers the info
    // dictionary, so it does not change with the announce edit.
    qor_torrent probe(6881, "-XX0000-", "probe");
    std::string err;
    EXPECT_TRUE(probe.open(t.meta.data(), static_cast<unsigned>(t.meta.size()), m_dir, err)) << err;
    t.infohash = probe.get_info_hash();
    testutil::write_file(www_dir() + "/" + name + ".torrent", t.meta);
    t.seed_dir = m_dir + "/seed-" + name;
    testutil::run_command("mkdir -p '" + t.seed_dir + "'");
    btfixture::write_files(t.seed_dir, name, files);
    // One listening port per torrent by insertion order: the first gets 7000, the third 7002.
    t.seed_port = 7000 + static_cast<unsigned>(m_torrents.size());
    m_torrents.push_back(t);
    // The reference points into m_torrents, so it stays valid only until the next add_torrent
    // grows the vector.
    return m_torrents.back();
}

namespace
{
// Whether a status line of ombrix-torrent says "N/N pieces".
bool has_all_pieces(const std::string& log)
{
    // Scans every " pieces" in the log, not just the last, because a log holds many status lines.
    for (size_t at = log.find(" pieces"); at != std::string::npos; at = log.find(" pieces", at + 1))
    {
        // The word before " pieces" is taken as the count, e.g. "12/12" from "... 12/12 pieces".
        const size_t start = log.rfind(' ', at - 1);
        const std::string counts = log.substr(start + 1, at - start - 1);
        const size_t slash = counts.find('/');
        // The two halves are compared as text, so "5/5" passes, "3/5" fails, and "/5" is refused
        // by slash > 0.
        if (slash != std::string::npos && slash > 0 && counts.substr(0, slash) == counts.substr(slash + 1))
            return true;
    }
    return false;
}
} // namespace

bool swarm::start(unsigned up_limit, std::string& err)
{
    // Entering the namespace comes first, so nginx, the tracker, the seeders and this thread's
    // later downloads share one network.
    if (!m_lab.enter_from_thread())
    {
        err = "cannot enter the namespace";
        return false;
    }
    if (!m_nginx.start(www_dir(), err))
        return false;
    std::vector<std::string> hashes;
    for (const lab_torrent& t : m_torrents)
        hashes.push_back(qorm::bin2hex(t.infohash));
    if (btinterop::start_opentracker(m_lab, m_dir + "/tracker", m_tracker_port, hashes) < 0)
    {
        err = "opentracker did not start";
        return false;
    }
    for (lab_torrent& t : m_torrents)
    {
        // Each seeder reads its own copy of the .torrent in m_dir, apart from the one nginx
        // serves.
        const std::string torrent_file = m_dir + "/" + t.name + ".torrent";
        testutil::write_file(torrent_file, t.meta);
        std::vector<std::string> extra = {"--seed"};
        if (up_limit)
            extra.insert(extra.end(), {"--up-limit", std::to_string(up_limit)});
        t.seeder = m_lab.start(btinterop::ombrix_torrent(torrent_file, t.seed_dir, t.seed_port, extra), t.seed_dir,
                               m_dir + "/seed-" + t.name + ".log");
        // A negative pid means the lab could not launch the process.
        if (t.seeder < 0)
        {
            err = "the seeder did not start";
            return false;
        }
    }
    // A seeder that has checked its data has announced itself too.
    for (lab_torrent& t : m_torrents)
    {
        const std::string log = m_dir + "/seed-" + t.name + ".log";
        bool ready = false;
        // Polls up to 300 times at 50 ms, about 15 seconds per seeder; a log not yet created
        // counts as empty.
        for (int i = 0; i < 300 && !ready; ++i)
        {
            const std::string text = testutil::file_exists(log) ? testutil::read_file(log) : "";
            ready = has_all_pieces(text);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ready)
        {
            err = "the seeder of " + t.name + " never started seeding: " +
                  (testutil::file_exists(log) ? testutil::read_file(log) : std::string("(no log)"));
            return false;
        }
    }
    return true;
}

void swarm::stop_seeder(lab_torrent& t)
{
    // Only a started seeder is stopped; resetting to -1 makes a second call do nothing.
    if (t.seeder > 0)
        m_lab.stop(t.seeder, 2, 10000);
    t.seeder = -1;
}

namespace
{
std::string attr(const char* name, const std::string& value)
{
    // Yields the attribute with its leading space, e.g. attr("ID", "v1") gives ` ID="v1"`.
    return std::string(" ") + name + "=\"" + value + "\"";
}

std::string version_xml(const char* element, const ctrl_builder::version_entry& v, const std::string& name)
{
    std::string out = std::string("<") + element + attr("NAME", name) + attr("ID", v.id) + attr("DIR", v.dir) +
                      attr("FRAMEFILE", v.framefile) + ">";
    for (const auto& f : v.files)
        out += "<FILE" + attr("NAME", f.name) + attr("MD5", f.md5) + attr("SIZE", f.size) + "/>";
    // A TORRENT child is written only when the version names an info hash.
    if (!v.infohash_hex.empty())
        out += "<TORRENT" + attr("INFOHASH", v.infohash_hex) + "/>";
    return out + "</" + element + ">";
}
} // namespace

std::string ctrl_builder::xml() const
{
    // Nesting is OMBRIXCONTROL, V101, one TORRENTGROUP, one DISCGROUP holding one DISC, one
    // GAMEGROUP, then the general sections.
    std::string out = "<OMBRIXCONTROL><V101><TORRENTGROUP" + attr("SAVEDIR", savedir) + ">";
    for (const torrent_entry& t : torrents)
    {
        out += "<TORRENT" + attr("NAME", t.name) + attr("INFOHASH", t.infohash_hex) + ">";
        if (!t.warning.empty())
            out += "<WARNING>" + t.warning + "</WARNING>";
        for (const mirror_entry& m : t.mirrors)
            out += "<MIRROR" + attr("URL", m.url) + attr("MD5", m.md5) + attr("SIZE", m.size) + "/>";
        out += "</TORRENT>";
    }
    out += "</TORRENTGROUP><DISCGROUP" + attr("ROOTDIR", disc_rootdir) + "><DISC" + attr("NAME", disc_name) + ">";
    for (const version_entry& v : disc_versions)
        out += version_xml("VERSION", v, v.id);
    out += "</DISC></DISCGROUP><GAMEGROUP" + attr("ROOTDIR", game_rootdir) + ">";
    for (const version_entry& v : game_versions)
        out += version_xml("GAME", v, "gloom");
    out += "</GAMEGROUP>";
    for (const version_entry& v : general)
        out += version_xml("SECTION_" SUPFILES_VERSION, v, v.id);
    return out + "</V101></OMBRIXCONTROL>";
}

void ctrl_builder::install(const std::string& home) const
{
    // Resets g_control_xml before parsing, so the parse result holds only this builder's content.
    init_control(g_control_xml);
    const std::string text = xml();
    std::string err;
    // Being an ASSERT in a void function, a parse failure ends this call and fails the test with
    // the parser's message.
    ASSERT_TRUE(parse_control_file(text.data(), text.size(), home, g_control_xml, err)) << err;
}

ctrl_builder::version_entry ctrl_builder::version_of(const lab_torrent& t, const std::string& id,
                                                     const std::string& framefile)
{
    version_entry v;
    v.id = id;
    v.dir = t.name;
    v.framefile = framefile;
    for (const btfixture::file& f : t.files)
        v.files.push_back({f.path, qorm::compute_md5(f.data.data(), f.data.size()), std::to_string(f.data.size())});
    v.infohash_hex = qorm::bin2hex(t.infohash);
    return v;
}

ctrl_builder::torrent_entry ctrl_builder::torrent_of(const lab_torrent& t, const std::string& mirror_url)
{
    torrent_entry e;
    e.name = t.name;
    e.infohash_hex = qorm::bin2hex(t.infohash);
    // The mirror's MD5 and size are those of the .torrent bytes nginx serves, which the loader
    // checks after fetching.
    e.mirrors.push_back({mirror_url, qorm::compute_md5(t.meta.data(), t.meta.size()), std::to_string(t.meta.size())});
    return e;
}
} // namespace adlab
