// qor_torrent's peer message transport: the outgoing stream (handshake,
// bitfield, queued messages, blocks answering requests) within the step's
// upload budget, the incoming stream split into length-prefixed messages
// within the download budget, and the handling of each message. Both passes
// start at a rotating peer, so a limited budget is shared fairly over steps.
#include "bt/qor_torrent.h"

#include "bt/peer_wire.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

#include <algorithm>
#include <cstring>

namespace
{
// Blocks are added to a send buffer only while it holds at most this much.
constexpr size_t SEND_TOP_UP = 17999;
constexpr unsigned MIN_SEND_SHARE = 256;
constexpr unsigned SEND_SHARES = 5;
// How long requests wait after a block could not be written.
constexpr uint32_t WRITE_REST_MS = 5000;
// Messages read from one peer in one step at most (about 1 MiB of blocks),
// so one fast peer cannot hold the step while others wait.
constexpr unsigned MAX_MESSAGES_PER_STEP = 64;
// Times one step refills a send buffer that the socket took whole, so a
// seed keeps a fast link full without a larger buffer.
constexpr unsigned MAX_SEND_ROUNDS = 8;
// Reads shorter than this take up to READ_AHEAD bytes from the socket at
// once; longer ones (blocks) go straight into the message.
constexpr unsigned READ_AHEAD_BELOW = 1024;
constexpr unsigned READ_AHEAD = 4096;
// Cancels that find nothing that a peer may send beyond twice the requests
// it sent (see on_cancel).
constexpr uint64_t STRAY_CANCEL_ALLOWANCE = 1024;

unsigned popcount_bits(const std::vector<uint8_t>& bits)
{
    unsigned n = 0;
    for (uint8_t b : bits)
        n += static_cast<unsigned>(__builtin_popcount(b));
    return n;
}
} // namespace

void qor_torrent::start_step_budgets(unsigned up_budget, unsigned down_budget)
{
    m_up_budget = up_budget;
    m_down_budget = down_budget;
    m_send_share = up_budget == UNLIMITED ? UNLIMITED : std::max(up_budget / SEND_SHARES, MIN_SEND_SHARE);
    m_step_up = m_step_down = m_step_up_local = m_step_down_local = 0;
}

void qor_torrent::queue_msg(torrent_peer* p, const std::string& msg)
{
    p->queue_message(msg);
}

bool qor_torrent::send_recv_helper(bool send, std::string& err)
{
    size_t n = m_peers.size();
    if (n == 0)
        return true;
    size_t& start = send ? m_send_start : m_recv_start;
    if (start >= n)
        start = 0;
    unsigned budget = send ? m_up_budget : m_down_budget;
    const unsigned& used = send ? m_step_up : m_step_down;
    auto budget_left = [&](const torrent_peer* p) { return p->m_is_local || budget == UNLIMITED || used < budget; };
    size_t next = (start + 1) % n;
    for (size_t k = 0; k < n; ++k)
    {
        size_t i = (start + k) % n;
        torrent_peer* p = m_peers[i].get();
        if (p->m_disconnect)
            continue;
        if (send && !fill_send_buf(p, err))
            return false;
        // The first peer the budget cannot serve goes first next time.
        if (!budget_left(p))
        {
            next = i;
            break;
        }
        if (send)
        {
            empty_send_buf(p);
            for (unsigned round = 1; round < MAX_SEND_ROUNDS && p->m_send_buf.empty() && !p->m_requests.empty() &&
                                     !p->m_disconnect && budget_left(p);
                 ++round)
            {
                if (!fill_send_buf(p, err))
                    return false;
                empty_send_buf(p);
            }
            continue;
        }
        for (unsigned m = 0; m < MAX_MESSAGES_PER_STEP && !p->m_disconnect && budget_left(p); ++m)
        {
            bool complete = false;
            if (!fill_recv_buf(p, err, complete))
                return false;
            if (!complete)
                break;
        }
        // Messages read ahead are not announced by the socket again.
        if (!p->m_read_ahead.empty() && !p->m_disconnect && budget_left(p))
            m_busy = true;
    }
    start = next;
    return true;
}

bool qor_torrent::fill_send_buf(torrent_peer* p, std::string& err)
{
    if (!p->m_hs_sent)
    {
        p->m_send_buf = create_handshake();
        p->m_hs_sent = true;
    }
    if (p->m_hs_received && !p->m_setup_done)
    {
        if (m_have_count > 0)
        {
            std::string bitfield = make_bitfield_msg(m_have.data(), m_have.size());
            p->m_send_buf += uint2bige32(static_cast<uint32_t>(bitfield.size()));
            p->m_send_buf += bitfield;
        }
        if (p->m_extensions)
            queue_ext_handshake(p);
        p->m_send_buf += p->m_hold_buf;
        p->m_hold_buf.clear();
        p->m_setup_done = true;
    }
    if (!p->m_setup_done)
        return true;
    // After a failed write nothing more is asked for a while: the disk
    // needs room first, and the blocks would only be thrown away.
    const bool write_resting = !m_write_error.empty() && !time_elapsed(WRITE_REST_MS, m_write_error_time);
    if (!m_complete && p->m_peer_unchoked && !write_resting)
        request_blocks(p);
    p->m_uploads_held = false;
    while (!p->m_requests.empty() && p->m_send_buf.size() <= SEND_TOP_UP)
    {
        bool over_ratio = false;
        if (is_leecher(p, over_ratio))
        {
            p->m_uploads_held = true;
            break;
        }
        const remote_block_request r = *p->m_requests.front();
        m_block_buf.resize(r.length);
        if (!block_buf_io(true, m_block_buf.data(), r.length, r.index, r.offset, err))
            return false;
        std::string header = make_piece_header(r.index, r.offset);
        p->m_send_buf += uint2bige32(static_cast<uint32_t>(header.size() + r.length));
        p->m_send_buf += header;
        p->m_send_buf.append(reinterpret_cast<const char*>(m_block_buf.data()), r.length);
        count_upload(p, r.length, over_ratio);
        p->m_requests.pop_front();
    }
    return true;
}

bool qor_torrent::empty_send_buf(torrent_peer* p)
{
    if (p->m_send_buf.empty())
        return true;
    bool limited = !p->m_is_local && m_up_budget != UNLIMITED;
    size_t offer = p->m_send_buf.size();
    if (limited)
        offer = std::min<size_t>({offer, m_up_budget - m_step_up, m_send_share});
    // Each byte is encrypted once, on its way out: what the socket does not
    // take stays encrypted at the front of the buffer.
    if (p->m_cipher)
    {
        p->m_cipher->out.apply(p->m_send_buf, p->m_send_ciphered);
        p->m_send_ciphered = p->m_send_buf.size();
    }
    int sent = 0;
    int r = net_send(p->m_sock, p->m_send_buf.data(), static_cast<int>(offer), &sent, 0);
    if (r == NET_OK)
    {
        p->m_send_buf.erase(0, static_cast<size_t>(sent));
        p->m_send_ciphered -= std::min(p->m_send_ciphered, static_cast<size_t>(sent));
        p->m_last_send = refresh_timer();
        (p->m_is_local ? m_step_up_local : m_step_up) += static_cast<unsigned>(sent);
        if (static_cast<size_t>(sent) == offer && (!limited || m_step_up < m_up_budget))
            m_busy = true;
    }
    else if (r == NET_CLOSED)
        drop_peer(p, "peer disconnected");
    else if (r != NET_TIMEOUT)
        drop_peer(p, "send error");
    return true;
}

unsigned qor_torrent::recv_allowance(const torrent_peer* p, unsigned want) const
{
    if (p->m_is_local || m_down_budget == UNLIMITED)
        return want;
    return std::min(want, m_down_budget - std::min(m_down_budget, m_step_down));
}

bool qor_torrent::receive_some(torrent_peer* p, uint8_t* buf, unsigned want, unsigned& got, const char* error_reason)
{
    got = 0;
    if (p->m_read_ahead.empty() && want < READ_AHEAD_BELOW)
    {
        // A length or a short message: whatever more the socket holds comes
        // along, so a stream of small messages (a flood of cancels, say)
        // costs one receive for many instead of two each.
        const unsigned ahead = recv_allowance(p, READ_AHEAD);
        if (ahead == 0)
            return false;
        p->m_read_ahead.resize(ahead);
        int n = 0;
        const int r = net_receive(p->m_sock, &p->m_read_ahead[0], static_cast<int>(ahead), &n, 0);
        p->m_read_ahead.resize(r == NET_OK ? static_cast<size_t>(n) : 0);
        p->m_read_ahead_at = 0;
        if (p->m_cipher)
            p->m_cipher->in.apply(p->m_read_ahead);
        (p->m_is_local ? m_step_down_local : m_step_down) += static_cast<unsigned>(p->m_read_ahead.size());
        if (r == NET_CLOSED)
            drop_peer(p, "peer disconnected");
        else if (r != NET_OK && r != NET_TIMEOUT)
            drop_peer(p, error_reason);
    }
    if (!p->m_read_ahead.empty())
    {
        // Bytes read ahead were counted against the budget when they came
        // (and decrypted). Those that came with the encrypted handshake
        // wake no poll: the engine is kept busy until they are read.
        m_busy = true;
        got = static_cast<unsigned>(std::min<size_t>(want, p->m_read_ahead.size() - p->m_read_ahead_at));
        memcpy(buf, p->m_read_ahead.data() + p->m_read_ahead_at, got);
        p->m_read_ahead_at += got;
        if (p->m_read_ahead_at == p->m_read_ahead.size())
        {
            p->m_read_ahead.clear();
            p->m_read_ahead_at = 0;
        }
        return got > 0;
    }
    const unsigned allowed = recv_allowance(p, want);
    if (allowed == 0)
        return false;
    int n = 0;
    int r = net_receive(p->m_sock, buf, static_cast<int>(allowed), &n, 0);
    got = r == NET_OK ? static_cast<unsigned>(n) : 0;
    if (p->m_cipher)
        p->m_cipher->in.apply(buf, got);
    (p->m_is_local ? m_step_down_local : m_step_down) += got;
    if (r == NET_CLOSED)
        drop_peer(p, "peer disconnected");
    else if (r != NET_OK && r != NET_TIMEOUT)
        drop_peer(p, error_reason);
    return got > 0;
}

unsigned qor_torrent::receive_up_to(torrent_peer* p, uint8_t* buf, unsigned want, const char* error_reason)
{
    unsigned total = 0;
    while (total < want)
    {
        // What was read ahead comes first; once it runs out, the socket may
        // hold more. A read from the socket that brings less than asked
        // leaves nothing there.
        const bool from_ahead = !p->m_read_ahead.empty();
        unsigned got = 0;
        if (!receive_some(p, buf + total, want - total, got, error_reason))
            break;
        total += got;
        if (!from_ahead && total < want)
            break;
    }
    return total;
}

bool qor_torrent::fill_recv_buf(torrent_peer* p, std::string& err, bool& complete)
{
    complete = false;
    if (p->m_prefix_left > 0)
    {
        p->m_prefix_left -= receive_up_to(p, p->m_prefix + 4 - p->m_prefix_left, p->m_prefix_left, "length read error");
        if (p->m_prefix_left > 0)
            return true;
        p->m_last_recv = refresh_timer();
        p->m_payload_left = bige2uint32(p->m_prefix);
        p->m_msg.clear();
        if (p->m_payload_left == 0)
        {
            p->m_prefix_left = 4;
            complete = true;
            return true;
        }
        if (p->m_payload_left > MAX_PAYLOAD)
        {
            drop_peer(p, "payload too big");
            return true;
        }
    }
    // A block read from the socket also asks for the length of the message
    // after it, kept as read ahead: a stream of blocks costs one receive a
    // block, not two.
    const unsigned next_length = p->m_read_ahead.empty() && p->m_payload_left >= READ_AHEAD_BELOW ? 4 : 0;
    const size_t at = p->m_msg.size();
    p->m_msg.resize(at + p->m_payload_left + next_length);
    unsigned got = receive_up_to(p, reinterpret_cast<uint8_t*>(&p->m_msg[at]), p->m_payload_left + next_length,
                                 "payload read error");
    if (got > p->m_payload_left)
    {
        p->m_read_ahead.assign(p->m_msg, at + p->m_payload_left, got - p->m_payload_left);
        p->m_read_ahead_at = 0;
        got = p->m_payload_left;
    }
    p->m_msg.resize(at + got);
    p->m_payload_left -= got;
    if (p->m_payload_left > 0)
        return true;
    bool handled = handle_recv_buf(p, err);
    p->m_prefix_left = 4;
    m_busy = true;
    complete = true;
    return handled;
}

bool qor_torrent::handle_recv_buf(torrent_peer* p, std::string& err)
{
    const auto* body = reinterpret_cast<const uint8_t*>(p->m_msg.data());
    size_t n = p->m_msg.size();
    if (!p->m_hs_received)
    {
        handle_handshake(p, body);
        return true;
    }
    peer_message m;
    std::string reason;
    switch (decode_peer_message(body, n, m_have_bytes, m, reason))
    {
    case wire_form::bad:
        drop_peer(p, reason);
        return true;
    case wire_form::ignore:
        return true;
    case wire_form::ok:
        break;
    }
    switch (m.id)
    {
    case MSG_CHOKE:
        p->m_peer_unchoked = false;
        p->m_pending_requests = 0;
        remove_stale_requests(p->m_peer_id);
        return true;
    case MSG_UNCHOKE:
        p->m_peer_unchoked = true;
        return true;
    case MSG_INTERESTED:
        // A free upload slot is not kept from it until the next 10-second
        // pass: every download from an idle seed would begin with that wait.
        if (!p->m_peer_interested && upload_slot_free())
            m_choke_due = true;
        p->m_peer_interested = true;
        return true;
    case MSG_NOT_INTERESTED:
        upload_slot_released(p);
        p->m_peer_interested = false;
        return true;
    case MSG_HAVE:
        on_have(p, m.index);
        return true;
    case MSG_BITFIELD:
        on_bitfield(p, m.data);
        return true;
    case MSG_REQUEST:
        on_request(p, m);
        return true;
    case MSG_EXTENDED:
        on_extended(p, m);
        return true;
    case MSG_PIECE:
        return handle_incoming_block(p, m.index, m.offset, m.data, static_cast<unsigned>(m.data_len), err);
    case MSG_CANCEL:
        on_cancel(p, m);
        return true;
    default:
        return true;
    }
}

void qor_torrent::handle_handshake(torrent_peer* p, const uint8_t* hs)
{
    if (!handshake_header_ok(hs) || memcmp(hs + 28, m_info_hash.data(), 20) != 0)
    {
        drop_peer(p, "handshake failed");
        return;
    }
    std::string id(reinterpret_cast<const char*>(hs) + HANDSHAKE_INFO_HASH_END, 20);
    // Checked before duplicates: our own incoming side of a connection to
    // ourselves may already be listed under this id.
    if (id == m_peer_id)
    {
        drop_peer(p, "Self connect");
        return;
    }
    // The id the tracker gave for this address does not count against it.
    p->m_peer_id.clear();
    if (!is_peer_new(id))
    {
        drop_peer(p, "Peer ID duplicate");
        return;
    }
    p->m_peer_id = id;
    p->get_client_version();
    p->m_extensions = handshake_offers_extensions(hs);
    p->m_hs_received = true;
    ++m_peer_set_version;
}

void qor_torrent::on_have(torrent_peer* p, uint32_t index)
{
    if (index >= m_total_pieces)
    {
        drop_peer(p, "invalid 'have' index");
        return;
    }
    if (get_piece_val(p->m_bitfield.data(), index))
        return;
    set_piece_val(p->m_bitfield.data(), index, true);
    ++p->m_piece_count;
    ++p->m_have_count;
    m_rarity_dirty = true;
    if (!m_complete && !p->m_am_interested)
        update_interest(p);
}

// A bitfield is taken whenever it comes, as long as it keeps every piece the
// peer announced before: a leecher that had nothing at the handshake sends
// its first bitfield late, and aria2 sends a whole bitfield instead of
// `have` messages when many pieces completed at once, also after `have`
// messages. A peer cannot lose pieces, so one that takes pieces back is
// dropped.
void qor_torrent::on_bitfield(torrent_peer* p, const uint8_t* bits)
{
    std::vector<uint8_t> fresh(bits, bits + m_have_bytes);
    // Bits past the last piece mean nothing.
    if (m_total_pieces % 8 != 0)
        fresh.back() &= static_cast<uint8_t>(0xff00u >> (m_total_pieces % 8));
    for (size_t i = 0; i < fresh.size(); ++i)
    {
        if ((p->m_bitfield[i] & ~fresh[i]) != 0)
        {
            drop_peer(p, "inappropriate bitfield");
            return;
        }
    }
    p->m_bitfield = std::move(fresh);
    p->m_piece_count = std::min(popcount_bits(p->m_bitfield), m_total_pieces);
    m_rarity_dirty = true;
    if (!m_complete)
        update_interest(p);
}

// Every cancel of a peer names a block it asked for; one that finds nothing
// came after the block left, or after a choke emptied the queue. A peer that
// sends many more of those than it ever sent requests is only keeping us
// reading, at the expense of every other peer, and is dropped.
void qor_torrent::on_cancel(torrent_peer* p, const peer_message& m)
{
    if (p->m_requests.cancel({m.index, m.offset, m.length}))
        return;
    if (++p->m_stray_cancels > 2 * p->m_requests_seen + STRAY_CANCEL_ALLOWANCE)
        drop_peer(p, "cancels for blocks it did not ask for");
}

void qor_torrent::on_request(torrent_peer* p, const peer_message& m)
{
    ++p->m_requests_seen;
    if (!p->m_am_unchoking || m.index >= m_total_pieces)
        return;
    uint64_t size = piece_size(m_piece_info[m.index]);
    if (m.length > MAX_REMOTE_REQUEST || uint64_t(m.offset) + m.length > size)
    {
        drop_peer(p, "block request too big");
        return;
    }
    // Only verified data goes out.
    if (!get_piece_val(m_have.data(), m.index))
        return;
    if (p->m_requests.size() >= MAX_QUEUED_REQUESTS)
    {
        // A choke tells the peer that its queue is gone, so it asks again
        // once unchoked; a request dropped in silence would be waited for.
        add_to_connect_log("Choking " + p->m_ip + " (" + p->m_client + "): more than " +
                           std::to_string(MAX_QUEUED_REQUESTS) + " requests queued");
        choke_peer(p, "Request queue full");
        return;
    }
    p->m_requests.push_back({m.index, m.offset, m.length});
}
