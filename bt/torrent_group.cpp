/*
 * Runs a set of torrents that share one listening server, one file pool and common upload and
 * download budgets. Each update call closes the 250 ms budget slot when due, adjusts the automatic
 * upload limit, accepts incoming connections and hands them on, then steps the torrents with what
 * is left of the slot's budget, starting from a different torrent in each slot. Torrents are owned
 * by m_torrents and looked up through m_by_hash, and the two change together. The poll helpers
 * turn the budget and accept limits into which descriptors to watch and how long to wait.
 */
#include "bt/torrent_group.h"

#include "bt/incoming_peers.h"
#include "net/qor_net.h"
#include "support/numstr.h"
#include "support/qor_timer.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>

namespace
{
constexpr uint32_t SLOT_MS = 250;
constexpr uint32_t SLOT_RESET_MS = 999;
constexpr unsigned FIRST_DEFAULT_PORT = 6881;
constexpr unsigned LAST_DEFAULT_PORT = 6889;
constexpr uint32_t AUTO_CYCLE_MS = 90000;
constexpr uint32_t AUTO_MEASURE_MS = 30000;
constexpr uint32_t AUTO_MIN_RATE = 10240;
constexpr unsigned UNLIMITED = ~0u;
const char* const NOT_LISTENING = "torrent_group class not initialized!";

uint32_t per_slot(unsigned bytes_per_s)
{
    // Share of a per-second rate for one SLOT_MS slot; e.g. 100000 bytes/s gives 25000 bytes. Zero
    // stays zero, which slot_budget and open_gates treat as no limit.
    return static_cast<uint32_t>(bytes_per_s * 0.25);
}

unsigned slot_budget(uint32_t limit, uint32_t used)
{
    if (limit == 0)
        return UNLIMITED;
    // The rest of the slot's allowance; e.g. limit 25000 with 24000 used gives 1000, and 0 once
    // used reaches or passes the limit.
    return used < limit ? limit - used : 0;
}
} // namespace

qor_torrent_group::qor_torrent_group() = default;

qor_torrent_group::~qor_torrent_group()
{
    shutdown();
    m_server.shutdown();
}

bool qor_torrent_group::initialize(unsigned port, const char* address)
{
    // Initialising again closes every open torrent and incoming connection before the server
    // listens anew.
    shutdown();
    m_server.shutdown();
    m_initialised = false;
    m_listen_port = 0;
    if (port != 0)
    {
        m_initialised = m_server.initialize(port, address);
    }
    else
    {
        // Port 0 tries the default range in order and keeps the first port the server accepts; if
        // all fail the group stays uninitialised and m_listen_port stays 0.
        for (port = FIRST_DEFAULT_PORT; port <= LAST_DEFAULT_PORT && !m_initialised; ++port)
            m_initialised = m_server.initialize(port, address);
    }
    if (m_initialised)
        m_listen_port = m_server.get_port();
    // The slot clock and the auto-limit cycle clock both start here.
    m_slot_start = refresh_timer();
    m_cycle_start = m_slot_start;
    return m_initialised;
}

bool qor_torrent_group::open(const char* data, unsigned len, const std::string& download_dir,
                             const std::string& peer_id_prefix, const std::string& user_agent, std::string& info_hash,
                             std::string& err)
{
    auto t = std::make_unique<qor_torrent>(m_listen_port, peer_id_prefix, user_agent);
    t->use_file_pool(m_file_pool);
    if (!t->open(data, len, download_dir, err))
        return false;
    // When this hash is already open the new torrent is refused below and destroyed as t leaves
    // scope; the group keeps the first.
    info_hash = t->get_info_hash();
    // Nothing of a second copy was started; it goes without a word to the
    // tracker.
    if (!m_by_hash.emplace(info_hash, t.get()).second)
        return false;
    m_torrents.push_back(std::move(t));
    return true;
}

qor_torrent* qor_torrent_group::find_torrent(const std::string& info_hash) const
{
    auto it = m_by_hash.find(info_hash);
    return it == m_by_hash.end() ? nullptr : it->second;
}

bool qor_torrent_group::update(bool& busy, std::string& err)
{
    busy = false;
    err = "(no update error)";
    // With no torrents, only the listening state decides the result.
    if (m_torrents.empty())
    {
        if (!m_initialised)
            err = NOT_LISTENING;
        return m_initialised;
    }
    // Closing the slot before stepping gives this round's torrents fresh budgets.
    if (get_elapsed_ms(m_slot_start) > SLOT_MS)
        close_slot();
    if (m_auto_up)
        update_auto_limit();
    // Without a listening port the torrents still verify, dial out and
    // download; only incoming connections are missing, and the result says
    // so.
    if (m_initialised && !update_incoming(busy, err))
        return false;
    if (!step_torrents(busy, err))
        return false;
    if (!m_initialised)
    {
        err = NOT_LISTENING;
        return false;
    }
    return true;
}

void qor_torrent_group::close_slot()
{
    uint32_t elapsed = get_elapsed_ms(m_slot_start);
    // Advancing by exactly SLOT_MS keeps slots on a fixed grid; after more than SLOT_RESET_MS
    // several slots were missed, and the grid restarts from now instead of closing them one call
    // at a time.
    m_slot_start = elapsed > SLOT_RESET_MS ? refresh_timer() : m_slot_start + SLOT_MS;
    // Each history holds the last four slots, oldest first: the rotation moves the oldest into the
    // last place, which the closed slot then overwrites, so the four together cover one second.
    std::rotate(m_up_history, m_up_history + 1, m_up_history + 4);
    std::rotate(m_down_history, m_down_history + 1, m_down_history + 4);
    m_up_history[3] = m_slot_up;
    m_down_history[3] = m_slot_down;
    m_cycle_up += m_slot_up;
    m_slot_up = 0;
    m_slot_down = 0;
    // Changes which torrent steps first in the next slot, so no torrent is always the first to
    // take the budget.
    ++m_next_first;
}

// Cycles of 90 seconds: the first 30 seconds of every cycle measure what
// uploads achieve, then the limit holds uploads at 90 % of that so the
// user's line keeps room for downloads; every other cycle runs without a
// limit so the measurement can find a higher rate again.
void qor_torrent_group::update_auto_limit()
{
    uint32_t elapsed = get_elapsed_ms(m_cycle_start);
    if (elapsed > AUTO_CYCLE_MS)
    {
        m_cycle_start = refresh_timer();
        m_cycle_up = 0;
        bool odd = (m_cycles % 2) == 1;
        ++m_cycles;
        // m_cycles starts at 0, so the first cycle ends with a limit of 1.5 times the measured
        // rate, the next with none, alternating from then on; m_measured_up returns to 0 so the
        // next cycle measures again.
        m_up_limit = odd ? 0 : per_slot(static_cast<unsigned>(m_measured_up * 1.5));
        m_measured_up = 0;
        return;
    }
    // m_measured_up of 0 marks the cycle as unmeasured; AUTO_MIN_RATE keeps a measured value above
    // 0, so this runs once per cycle.
    if (elapsed > AUTO_MEASURE_MS && m_measured_up == 0)
    {
        // Bytes over elapsed ms times 1000 is bytes per second, and 900 takes 90 % of it; e.g.
        // 3000000 bytes at 30001 ms gives 89997, which per_slot turns into 22499 bytes per slot.
        uint64_t rate = m_cycle_up * 900 / elapsed;
        m_measured_up = static_cast<uint32_t>(std::max<uint64_t>(AUTO_MIN_RATE, std::min<uint64_t>(rate, UINT32_MAX)));
        m_up_limit = per_slot(m_measured_up);
    }
}

bool qor_torrent_group::step_torrents(bool& busy, std::string& err)
{
    size_t count = m_torrents.size();
    // m_next_first grows every slot; once it passes the torrent count it wraps to 0 and is stored
    // back so it stays in range.
    size_t first = m_next_first < count ? m_next_first : 0;
    m_next_first = static_cast<unsigned>(first);
    // Rebuilt on every step, so it lists the torrents that reported a write error in the latest
    // round.
    m_write_failing.clear();
    bool verifier_stepped = false;
    for (size_t i = 0; i < count; ++i)
    {
        qor_torrent& t = *m_torrents[(first + i) % count];
        // One torrent at a time reads its data files through.
        if (!t.is_file_verify_complete())
        {
            // The first unverified torrent in this round's order steps and the other unverified
            // ones wait; verified torrents always step.
            if (verifier_stepped)
                continue;
            verifier_stepped = true;
        }
        unsigned up_used = 0;
        unsigned down_used = 0;
        bool t_busy = false;
        // Each torrent gets what the torrents stepped before it left of the shared slot budget, so
        // earlier ones in the order can use it up.
        bool ok = t.update(slot_budget(m_up_limit, m_slot_up), slot_budget(m_down_limit, m_slot_down), up_used,
                           down_used, t_busy, err);
        m_slot_up += up_used;
        m_slot_down += down_used;
        busy = busy || t_busy;
        if (!t.write_error().empty())
            m_write_failing.push_back(&t);
        // A failing torrent ends the round: the torrents after it are not stepped, and err holds
        // its message.
        if (!ok)
            return false;
    }
    return true;
}

bool qor_torrent_group::accept_gate_open() const
{
    // Open while under the cap, or once the window has run out, since update_incoming then starts
    // a new window.
    return m_window_accepts < MAX_ACCEPTS_PER_WINDOW || time_elapsed(ACCEPT_WINDOW_MS, m_accept_window_start);
}

bool qor_torrent_group::update_incoming(bool& busy, std::string& err)
{
    if (time_elapsed(ACCEPT_WINDOW_MS, m_accept_window_start))
    {
        m_accept_window_start = refresh_timer();
        m_window_accepts = 0;
    }
    while (m_window_accepts < MAX_ACCEPTS_PER_WINDOW)
    {
        int sock = -1;
        sockaddr_in addr{};
        int addr_len = sizeof addr;
        // Accepting stops when the server gives no connection or the window's cap is reached; the
        // rest wait for a later window.
        if (!m_server.accept_connection(sock, reinterpret_cast<sockaddr*>(&addr), &addr_len, 0) || sock < 0)
            break;
        ++m_window_accepts;
        // Work done: a pump that took one caller a tick kept a crowd of
        // leechers waiting for the last.
        busy = true;
        incoming_peer in;
        in.sock = sock;
        net_set_nodelay(sock);
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        in.ip = ip;
        in.port = ntohs(addr.sin_port);
        in.accepted = refresh_timer();
        admit(std::move(in));
    }
    // The list is built in m_torrents order on every call.
    std::vector<qor_torrent*> torrents;
    for (const auto& t : m_torrents)
        torrents.push_back(t.get());
    return update_incoming_peers(m_incoming, torrents, err);
}

void qor_torrent_group::admit(incoming_peer in)
{
    // choose_door returns either ROOM_FOR_NEWCOMER or the index in m_incoming of an entry that has
    // to leave before the newcomer joins.
    const size_t gives_way = choose_door(m_incoming, in.ip, MAX_HANDSHAKING);
    if (gives_way != ROOM_FOR_NEWCOMER)
    {
        // The message goes to every torrent, and it is built before the erase because it reads the
        // leaving entry.
        for (const auto& t : m_torrents)
            t->add_to_connect_log("Disconnecting Incoming " + m_incoming[gives_way].ip +
                                  ": Too many connections in handshake from this address");
        m_incoming.erase(m_incoming.begin() + static_cast<long>(gives_way));
    }
    m_incoming.push_back(std::move(in));
}

void qor_torrent_group::set_ul_limit(unsigned bytes_per_s)
{
    // A rate of 0 turns on the automatic limit; per_slot(0) is 0, so uploads run unlimited until
    // the first measurement after AUTO_MEASURE_MS sets a limit.
    m_up_limit = per_slot(bytes_per_s);
    m_auto_up = bytes_per_s == 0;
    if (m_auto_up)
    {
        // The cycle restarts from now with cleared counters, so the first measurement counts only
        // uploads made in automatic mode.
        m_cycle_start = refresh_timer();
        m_cycle_up = 0;
        m_cycles = 0;
        m_measured_up = 0;
    }
}

void qor_torrent_group::set_dl_limit(unsigned bytes_per_s)
{
    m_down_limit = per_slot(bytes_per_s);
}

bool qor_torrent_group::get_group_stats(torrent_group_stats& stats) const
{
    stats.up_rate = 0;
    stats.down_rate = 0;
    // Four slots of SLOT_MS add up to the bytes moved over the last second.
    for (int i = 0; i < 4; ++i)
    {
        stats.up_rate += m_up_history[i];
        stats.down_rate += m_down_history[i];
    }
    // 0 while the current cycle holds no measurement.
    stats.auto_up_limit = m_measured_up;
    return true;
}

bool qor_torrent_group::get_torrent_stats(torrent_stats& stats, const std::string& info_hash)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.get_torrent_stats(stats); });
}

bool qor_torrent_group::get_connect_log(std::list<std::string>& lines, const std::string& info_hash)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { lines = t.get_connect_log(); });
}

bool qor_torrent_group::get_file_percentages(const uint8_t* bits, std::list<filestatus>& out,
                                             const std::string& info_hash) const
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.get_file_percentages(bits, out); });
}

bool qor_torrent_group::get_completed_filenames(std::list<filelist>& out, const std::string& info_hash) const
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.get_completed_filenames(out); });
}

bool qor_torrent_group::set_completed_filenames(const std::list<filelist>& files, const std::string& info_hash)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.set_completed_filenames(files); });
}

std::string qor_torrent_group::get_file_piece_bits(const std::string& path, const std::string& info_hash) const
{
    std::string bits;
    // Stays empty when no torrent with this hash is open.
    with_torrent(info_hash, [&](qor_torrent& t) { bits = t.get_file_piece_bits(path); });
    return bits;
}

bool qor_torrent_group::set_relevant_bits(const std::string& bits, const std::string& info_hash)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.set_relevant_bits(bits); });
}

bool qor_torrent_group::set_piece_priority_strategy(piece_priority_strategy strategy, const std::string& info_hash)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.set_piece_priority_strategy(strategy); });
}

bool qor_torrent_group::set_stats(const std::string& info_hash, uint64_t uploaded, uint64_t downloaded)
{
    return with_torrent(info_hash, [&](qor_torrent& t) { t.set_stats(uploaded, downloaded); });
}

bool qor_torrent_group::nice_close_all()
{
    bool all_closed = true;
    for (const auto& t : m_torrents)
    {
        // Every torrent is asked to close, even after one is found still closing; the result is
        // true only once all report CLOSE_DONE, and also for an empty group.
        t->nice_close();
        all_closed = all_closed && t->get_state() == CLOSE_DONE;
    }
    return all_closed;
}

bool qor_torrent_group::force_close(const std::string& info_hash, std::string& err)
{
    err = "(no error)";
    auto found = m_by_hash.find(info_hash);
    if (found != m_by_hash.end())
    {
        qor_torrent* t = found->second;
        t->force_close();
        m_by_hash.erase(found);
        // Without this, m_write_failing would keep a pointer to the torrent that the next erase
        // destroys.
        m_write_failing.erase(std::remove(m_write_failing.begin(), m_write_failing.end(), t), m_write_failing.end());
        // The torrent is found here because open adds each torrent to m_by_hash and m_torrents
        // together; erasing its unique_ptr destroys it.
        m_torrents.erase(std::find_if(m_torrents.begin(), m_torrents.end(),
                                      [t](const std::unique_ptr<qor_torrent>& p) { return p.get() == t; }));
        // Incoming connections keep torrent indexes; those past the gap
        // would name the wrong torrent.
        for (incoming_peer& in : m_incoming)
        {
            if (in.found)
            {
                // Peers already matched to any torrent are dropped, not only the closed torrent's
                // ones; unmatched peers go on with their handshake.
                in.drop = true;
                in.reason = "Torrent closed";
            }
        }
        return true;
    }
    err = "No torrent with this info hash is open.";
    return false;
}

void qor_torrent_group::shutdown(uint32_t wait_ms)
{
    for (const auto& t : m_torrents)
        t->nice_close();
    // One torrent after the other, each may wait for its tracker; all at
    // once, the slowest tracker sets the time.
    const uint32_t start = refresh_timer();
    std::string err;
    for (;;)
    {
        // Once wait_ms has passed, every torrent still closing gives up in the same pass.
        const bool in_time = get_elapsed_ms(start) < wait_ms;
        bool closing = false;
        bool busy = false;
        for (const auto& t : m_torrents)
        {
            if (t->get_state() == CLOSE_DONE)
                continue;
            unsigned up = 0;
            unsigned down = 0;
            bool torrent_busy = false;
            // A torrent whose update fails also gives up, so it cannot hold the loop until wait_ms
            // runs out.
            if (!in_time || !t->update(0, 0, up, down, torrent_busy, err))
                t->give_up_close();
            closing = closing || t->get_state() != CLOSE_DONE;
            busy = busy || torrent_busy;
        }
        if (!closing)
            break;
        // A short sleep when no torrent had work keeps the loop from spinning while the torrents
        // wait.
        if (!busy)
            make_delay(1);
    }
    // Torrents are destroyed only after the loop; then every incoming socket still open is closed.
    m_by_hash.clear();
    m_write_failing.clear();
    m_torrents.clear();
    for (incoming_peer& in : m_incoming)
    {
        if (in.sock >= 0)
            net_close(in.sock);
        in.sock = -1;
    }
    m_incoming.clear();
}

budget_gates qor_torrent_group::open_gates() const
{
    budget_gates gates;
    // Past SLOT_MS the slot closes on the next update, so its used-up counters are not judged and
    // the default gates are returned.
    if (get_elapsed_ms(m_slot_start) > SLOT_MS)
        return gates;
    gates.up = m_up_limit == 0 || m_slot_up < m_up_limit;
    gates.down = m_down_limit == 0 || m_slot_down < m_down_limit;
    return gates;
}

uint32_t qor_torrent_group::ms_until_gates_open() const
{
    uint32_t soonest = GATES_OPEN;
    const budget_gates gates = open_gates();
    // The step after SLOT_MS has passed closes the slot.
    if (!gates.up || !gates.down)
        soonest = SLOT_MS + 1 - std::min(get_elapsed_ms(m_slot_start), SLOT_MS);
    // The accept window counts only while the server listens, and the sooner of the two reopen
    // times wins.
    if (m_server.is_listening() && !accept_gate_open())
        soonest = std::min(soonest, ACCEPT_WINDOW_MS - get_elapsed_ms(m_accept_window_start));
    return soonest;
}

int qor_torrent_group::wait_timeout_ms(int timeout_ms) const
{
    const uint32_t reopen = ms_until_gates_open();
    // A negative timeout is returned as it is, and otherwise the wait can only get shorter; e.g.
    // 1000 ms with gates reopening in 151 ms gives 151.
    if (reopen == GATES_OPEN || timeout_ms < 0 || reopen >= static_cast<uint32_t>(timeout_ms))
        return timeout_ms;
    return static_cast<int>(reopen);
}

bool qor_torrent_group::wait_for_sockets(int timeout_ms) const
{
    std::vector<pollfd> fds;
    get_poll_descriptors(fds);
    const bool held_back = ms_until_gates_open() != GATES_OPEN;
    // With every peer held back there may be nothing left to poll; the wait
    // for the next slot is still a wait.
    if (fds.empty() && !held_back)
        return false;
    if (poll(fds.data(), fds.size(), wait_timeout_ms(timeout_ms)) > 0)
        return true;
    // A timeout after which the gates have reopened still reports true, so the caller runs update
    // and the slot closes.
    return held_back && ms_until_gates_open() == GATES_OPEN;
}

bool qor_torrent_group::at_rest() const
{
    // True only with no incoming connection pending and every torrent at rest; an empty group with
    // nothing incoming is at rest.
    return m_incoming.empty() &&
           std::all_of(m_torrents.begin(), m_torrents.end(), [](const auto& t) { return t->at_rest(); });
}

void qor_torrent_group::get_poll_descriptors(std::vector<pollfd>& out) const
{
    // The listening socket is watched only while accepts are allowed; otherwise a waiting
    // connection would wake poll again and again without being taken.
    if (m_server.is_listening() && accept_gate_open())
        out.push_back({m_server.get_socket(), POLLIN, 0});
    for (const incoming_peer& in : m_incoming)
    {
        if (in.sock >= 0)
            out.push_back({in.sock, static_cast<short>(in.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
    }
    const budget_gates gates = open_gates();
    for (const auto& t : m_torrents)
        t->get_poll_descriptors(out, gates);
}
