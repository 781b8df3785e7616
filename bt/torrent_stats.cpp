// The statistics a torrent reports to its owner, and the descriptors its
// owner can wait on between steps.
#include "bt/qor_torrent.h"
#include "support/qor_timer.h"

#include <poll.h>

#include <algorithm>

namespace
{
// The columns every source of blocks has.
peer_row source_row(const block_source& src)
{
    peer_row row;
    row.ip = src.m_ip;
    row.client = src.m_client;
    row.piece_count = src.m_piece_count;
    row.bitfield = src.m_bitfield;
    row.down_rate = src.m_down_rate;
    row.downloaded = src.m_downloaded;
    row.peer_unchoked = src.m_peer_unchoked;
    row.am_interested = src.m_am_interested;
    row.snubbed = src.m_snubbed;
    return row;
}
} // namespace

const char* status_code_text(status_code code)
{
    switch (code)
    {
    case SC_FINISHED:
    case SC_SEEDING:
        return "Finished";
    case SC_WAITING:
        return "Waiting";
    case SC_RECEIVING_NO_INCOMING:
    case SC_RECEIVING:
        return "Receiving";
    case SC_QUEUED:
        return "Queued";
    default:
        return "Error";
    }
}

void qor_torrent::get_torrent_stats(torrent_stats& s)
{
    const uint32_t now = refresh_timer();
    const bool ready = m_files_state == FILES_READY;
    const bool verifying = m_files_state != FILES_READY && m_files_state != FILES_FAILED;
    // While the data files are read, progress is the pieces verified so far.
    const uint32_t verified = m_verify_piece > 0 ? m_verify_piece - 1 : 0;

    s.total_pieces = m_total_pieces;
    s.piece_length = m_piece_length;
    s.pieces_have = verifying ? verified : m_have_count;
    s.distributed_copies = m_total_pieces == 0 ? 0 : get_distributed_copies();
    s.have_bits = m_have;
    s.hash_fails = static_cast<int>(m_hash_fails);
    s.pieces_got = m_pieces_got;
    s.downloaded = get_total_downloaded();
    s.uploaded = get_total_uploaded();
    s.ratio = s.downloaded == 0 ? 0 : static_cast<double>(s.uploaded) / static_cast<double>(s.downloaded);
    s.leech_resistance = true;
    get_peer_rates(s.up_rate, s.down_rate);
    uint32_t seconds_ready = ready ? get_elapsed_ms(m_verified_time) / 1000 : 0;
    s.avg_up_rate = seconds_ready == 0 ? 0 : static_cast<uint32_t>(m_session_uploaded / seconds_ready);
    s.avg_down_rate = seconds_ready == 0 ? 0 : static_cast<uint32_t>(m_session_downloaded / seconds_ready);
    s.upload_slots = 5;
    s.seconds_open = (now - m_open_time) / 1000;
    if (verifying)
    {
        uint64_t done = static_cast<uint64_t>(verified) * m_piece_length;
        s.bytes_left = done < m_total_bytes ? m_total_bytes - done : 0;
    }
    else
    {
        s.bytes_left = m_bytes_left;
    }
    if (m_bytes_left == 0)
        s.eta = 0;
    else if (s.down_rate == 0)
        s.eta = -1;
    else
        s.eta = static_cast<int>(std::min<uint64_t>(m_bytes_left / s.down_rate, INT32_MAX));
    s.total_bytes = m_total_bytes;
    s.seeds = static_cast<int>(count_seeds());
    s.leechers = static_cast<int>(m_peers.size()) - s.seeds;
    // Web seeds have every piece.
    s.seeds += static_cast<int>(count_web_seeds());
    s.max_peers = MAX_PEERS;
    if (m_last_announce == 0)
    {
        s.next_announce = 0;
    }
    else
    {
        int64_t left = static_cast<int64_t>(m_interval) - (now - m_last_announce) / 1000;
        s.next_announce = static_cast<int>(std::max<int64_t>(left, 0));
    }
    s.strategy = m_strategy;

    if (m_close_state == CLOSE_DONE)
        s.status = SC_CLOSED;
    else if (m_close_state != CLOSE_RUNNING)
        s.status = SC_CLOSING;
    else if (m_files_state == FILES_FAILED)
        s.status = SC_ERROR;
    else if (!ready)
        s.status = SC_QUEUED;
    else if (m_complete)
        s.status = m_peers.empty() ? SC_FINISHED : SC_SEEDING;
    else if (m_peers.empty() && count_web_seeds() == 0)
        s.status = SC_WAITING;
    else
        s.status = m_no_incoming ? SC_RECEIVING_NO_INCOMING : SC_RECEIVING;
    s.status_text = m_status_text.empty() ? status_code_text(s.status) : m_status_text;
    s.tracker_error = m_tracker_error;
    s.announce = get_announce();
    s.peers.clear();
    for (const auto& p : m_peers)
    {
        peer_row row = source_row(*p);
        row.incoming = p->m_incoming;
        row.up_rate = p->m_up_rate;
        row.ul_paid = p->m_ul_paid;
        row.ul_free = p->m_ul_free;
        row.peer_interested = p->m_peer_interested;
        row.am_unchoking = p->m_am_unchoking;
        row.optimistic = p->m_optimistic;
        s.peers.push_back(std::move(row));
    }
    for (const auto& ws : m_web_seeds)
        if (!ws->dropped())
            s.peers.push_back(source_row(*ws));
}

bool qor_torrent::at_rest() const
{
    const bool files_final = m_files_state == FILES_READY || m_files_state == FILES_FAILED;
    // A peer waiting out its back-off before a redial is a time rule like
    // the next announce.
    const uint32_t now = refresh_timer();
    const bool none_to_dial =
        std::none_of(m_pending.begin(), m_pending.end(),
                     [now](const auto& p) { return p->state != torrent_pending_peer::WAITING || p->due(now); });
    return files_final && m_close_state == CLOSE_RUNNING && m_tracker_update_state == 0 && m_peers.empty() &&
           none_to_dial && web_seeds_at_rest();
}

bool qor_torrent::resting() const
{
    // An incomplete torrent asks its live web seeds for more in every step.
    const bool seeds_idle =
        m_complete || std::all_of(m_web_seeds.begin(), m_web_seeds.end(), [](const auto& ws) { return ws->dropped(); });
    // The announce's own rule (update_announce), 64 bits as there.
    return m_files_state == FILES_READY && at_rest() && seeds_idle && m_write_error.empty() &&
           get_elapsed_ms(m_last_announce) < static_cast<uint64_t>(m_interval) * 1000u;
}

void qor_torrent::get_poll_descriptors(std::vector<pollfd>& out, const budget_gates& gates) const
{
    if (m_close_state == CLOSE_DONE)
        return;
    int tracker = m_tracker_client.get_socket();
    if (tracker >= 0 && m_tracker_update_state == 1)
        out.push_back({tracker, POLLOUT, 0});
    else if (tracker >= 0 && (m_tracker_update_state == 3 || m_tracker_update_state == 4))
        out.push_back({tracker, POLLIN, 0});
    int udp = m_udp_tracker.get_socket();
    if (udp >= 0 && m_tracker_update_state == 6)
        out.push_back({udp, POLLIN, 0});
    for (const auto& p : m_pending)
    {
        int sock = p->client.get_socket();
        if (p->state == torrent_pending_peer::CONNECTING && sock >= 0)
            out.push_back({sock, POLLOUT, 0});
        else if (p->state == torrent_pending_peer::ENCRYPTING && sock >= 0)
            out.push_back({sock, static_cast<short>(p->mse_out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
    }
    for (const auto& p : m_peers)
    {
        if (p->m_sock < 0)
            continue;
        // Queued requests of the peer become data to send within the step,
        // unless the leech test holds them back (until a later step finds
        // otherwise: its verdict moves with time, not with the socket).
        const bool wants_send =
            !p->m_send_buf.empty() || (p->m_am_unchoking && !p->m_uploads_held && !p->m_requests.empty());
        short events = 0;
        if (p->m_is_local || gates.down)
            events |= POLLIN;
        if (wants_send && (p->m_is_local || gates.up))
            events |= POLLOUT;
        // Left out, not listed without events: a socket that has failed
        // reports it whatever is asked, and would wake every wait.
        if (events != 0)
            out.push_back({p->m_sock, events, 0});
    }
    for (const auto& ws : m_web_seeds)
        ws->get_poll_descriptors(out, ws->m_is_local || gates.down);
}
