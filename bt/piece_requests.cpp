// qor_torrent's downloading side: availability lists, choosing pieces for a
// peer and asking for their blocks, accepting blocks, checking finished
// pieces, and withdrawing requests that time out. The choices themselves are
// made by the piece picker over plain data.
#include "bt/qor_torrent.h"

#include "bt/peer_wire.h"
#include "support/qor_random.h"
#include "support/qor_timer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Fewer pieces than this: any peer may help with any piece, so the first
// pieces (and something to trade) arrive quickly.
constexpr uint32_t SHARE_ALL_BELOW = 4;
constexpr uint32_t REQUEST_TIMEOUT_MS = 80000;
constexpr uint32_t REQUEST_MAX_AGE_MS = 400000;
// The longest wait a request's place in a queue can add up to, and the rate
// assumed for a peer whose rate is not known yet.
constexpr uint64_t REQUEST_MAX_AGE_CAP_MS = 1800000;
constexpr uint64_t MIN_QUEUE_RATE = 1024;
// Availability that changed since the last rebuild is folded in at most this
// often (and at once when the picker would otherwise find nothing).
constexpr uint32_t RARITY_REFRESH_MS = 1000;
constexpr size_t HASH_CHUNK = 1024;
} // namespace

void qor_torrent::set_relevant_bits(const std::string& bits)
{
    m_relevant = bits;
    update_rarest_list();
}

void qor_torrent::set_piece_priority_strategy(piece_priority_strategy s)
{
    m_strategy = s;
    update_rarest_list();
}

void qor_torrent::update_rarest_list()
{
    std::vector<const uint8_t*> bits;
    for (const auto& p : m_peers)
        if (p->m_bitfield.size() == m_have_bytes)
            bits.push_back(p->m_bitfield.data());
    for (const auto& ws : m_web_seeds)
        if (!ws->dropped())
            bits.push_back(ws->peer().m_bitfield.data());
    build_rarity_lists(m_total_pieces, bits, m_have.data(), m_relevant, m_strategy, m_rarest, m_copies);
    m_rarity_dirty = false;
    m_rarity_time = refresh_timer();
}

double qor_torrent::get_distributed_copies() const
{
    return distributed_copies(m_copies);
}

bool qor_torrent::find_rarest_piece(torrent_peer* peer, unsigned& piece, unsigned min_count)
{
    std::vector<bool> active(m_total_pieces, false);
    for (const local_piece_request& e : m_active)
        active[e.index] = true;
    std::vector<uint32_t> found =
        rarest_candidates(m_rarest, peer->m_bitfield.data(), m_have.data(), active, min_count);
    if (found.empty() && m_rarity_dirty)
    {
        update_rarest_list();
        found = rarest_candidates(m_rarest, peer->m_bitfield.data(), m_have.data(), active, min_count);
    }
    if (found.empty())
        return false;
    piece = found[get_rand_num32() % found.size()];
    return true;
}

bool qor_torrent::find_random_piece(torrent_peer* peer, unsigned& piece)
{
    if (m_total_pieces == 0)
        return false;
    uint32_t start = get_rand_num32() % m_total_pieces;
    for (uint32_t k = 0; k < m_total_pieces; ++k)
    {
        uint32_t i = (start + k) % m_total_pieces;
        if (get_piece_val(peer->m_bitfield.data(), i) && !get_piece_val(m_have.data(), i))
        {
            piece = i;
            return true;
        }
    }
    return false;
}

bool qor_torrent::may_join(const local_piece_request& e, const torrent_peer* peer)
{
    if (m_have_count < SHARE_ALL_BELOW || m_endgame || e.owner == peer->m_peer_id)
        return true;
    const torrent_peer* owner = find_peer(e.owner);
    return !owner || !owner->m_peer_unchoked || owner->m_snubbed;
}

void qor_torrent::join_active_piece(torrent_peer* peer, local_piece_request& e, uint32_t now)
{
    std::vector<local_block_request> made =
        join_piece(e, peer->m_peer_id, m_endgame, peer->m_queue.target() - peer->m_pending_requests, now,
                   peer->m_pending_requests);
    for (const local_block_request& b : made)
    {
        queue_msg(peer, make_block_msg(MSG_REQUEST, e.index, b.offset, b.length));
        ++peer->m_pending_requests;
    }
}

void qor_torrent::request_blocks(torrent_peer* peer)
{
    const unsigned target = peer->m_queue.target();
    if (peer->m_snubbed || peer->m_pending_requests >= target)
        return;
    if (!m_endgame && m_have_count + m_active.size() >= m_total_pieces)
        m_endgame = true;
    if (m_rarity_dirty && time_elapsed(RARITY_REFRESH_MS, m_rarity_time))
        update_rarest_list();
    uint32_t now = refresh_timer();
    while (peer->m_pending_requests < target)
    {
        if (!m_active.empty())
        {
            size_t start = get_rand_num32() % m_active.size();
            for (size_t k = 0; k < m_active.size() && peer->m_pending_requests < target; ++k)
            {
                local_piece_request& e = m_active[(start + k) % m_active.size()];
                if (get_piece_val(peer->m_bitfield.data(), e.index) && may_join(e, peer))
                    join_active_piece(peer, e, now);
            }
        }
        if (peer->m_pending_requests >= target)
            break;
        unsigned piece = 0;
        bool found = false;
        if (m_have_count > 0 || !m_active.empty())
        {
            found = find_rarest_piece(peer, piece, 1);
        }
        else
        {
            // The very first piece: one that many peers have, so it comes
            // quickly from whoever is fastest.
            unsigned min_count = std::max<unsigned>(1, static_cast<unsigned>(m_peers.size() / 2));
            found = find_rarest_piece(peer, piece, min_count) || find_random_piece(peer, piece);
        }
        if (!found)
            break;
        local_piece_request e;
        e.owner = peer->m_peer_id;
        e.index = piece;
        e.size = static_cast<uint32_t>(piece_size(m_piece_info[piece]));
        m_active.push_back(std::move(e));
    }
}

void qor_torrent::withdraw_request(const local_piece_request& e, const local_block_request& b)
{
    torrent_peer* p = find_peer(b.peer_id);
    if (!p)
        return;
    queue_msg(p, make_block_msg(MSG_CANCEL, e.index, b.offset, b.length));
    if (p->m_pending_requests > 0)
        --p->m_pending_requests;
}

bool qor_torrent::handle_incoming_block(torrent_peer* peer, unsigned index, unsigned offset, const uint8_t* data,
                                        unsigned len, std::string& err)
{
    auto entry = std::find_if(m_active.begin(), m_active.end(),
                              [index](const local_piece_request& e) { return e.index == index; });
    if (entry == m_active.end())
        return true;
    auto& blocks = entry->blocks;
    auto block =
        std::find_if(blocks.begin(), blocks.end(),
                     [&](const local_block_request& b)
                     { return !b.received && b.offset == offset && b.length == len && b.peer_id == peer->m_peer_id; });
    if (block == blocks.end())
        return true;
    if (!block_buf_io(false, const_cast<uint8_t*>(data), len, index, offset, err))
    {
        // A full disk costs this block, not the download or the peer: the
        // block is asked for again after a rest, and the status says why.
        m_write_error = err;
        m_status_text = err;
        m_write_error_time = refresh_timer();
        err.clear();
        if (peer->m_pending_requests > 0)
            --peer->m_pending_requests;
        blocks.erase(block);
        return true;
    }
    uint32_t now = refresh_timer();
    block->received = true;
    entry->received += len;
    if (peer->m_pending_requests > 0)
        --peer->m_pending_requests;
    peer->m_last_block = now;
    peer->m_queue.on_block(len, now);
    if (m_endgame)
    {
        for (size_t i = blocks.size(); i-- > 0;)
        {
            if (blocks[i].offset == offset && !blocks[i].received)
            {
                withdraw_request(*entry, blocks[i]);
                blocks.erase(blocks.begin() + static_cast<long>(i));
            }
        }
    }
    peer->m_downloaded += len;
    m_session_downloaded += len;
    peer->m_down_log.add(len, now);

    if (entry->received < entry->size)
        return true;
    // Whatever is still asked of others for this piece is no longer needed.
    for (const local_block_request& b : entry->blocks)
        if (!b.received)
            withdraw_request(*entry, b);
    local_piece_request finished = std::move(*entry);
    m_active.erase(entry);
    bool match = false;
    if (!check_piece(index, match, err))
    {
        // Our disk failed, not the peers: nobody is blamed, and the piece is
        // fetched again once writing works.
        m_write_error = err;
        m_status_text = err;
        m_write_error_time = refresh_timer();
        err.clear();
        return true;
    }
    if (match)
        piece_completed(index);
    else
        ++m_hash_fails;
    judge_contributors(finished, match);
    return true;
}

namespace
{
// A failed piece costs each peer that contributed to it two good pieces, or
// three when it supplied the piece alone. A peer is dropped when its trust
// falls to -BAN_TRUST, so an honest peer that shared a piece with a liar (or
// sent one damaged block) survives on its good pieces, while the liar, which
// never passes a piece, goes after two or three failures. Without this a peer
// that answers every end-game request first with bad data keeps the last
// piece failing for ever.
const int32_t BAN_TRUST = 6;
const int32_t SHARED_FAILURE_COST = 2;
const int32_t SOLE_FAILURE_COST = 3;
} // namespace

void qor_torrent::judge_contributors(const local_piece_request& e, bool match)
{
    std::vector<std::string> ids;
    for (const local_block_request& b : e.blocks)
        if (b.received && std::find(ids.begin(), ids.end(), b.peer_id) == ids.end())
            ids.push_back(b.peer_id);
    for (const std::string& id : ids)
    {
        torrent_peer* p = find_peer(id);
        if (!p)
            continue;
        if (p->m_web_seed)
        {
            // A server's file is the same for every request: three bad
            // pieces say the file is wrong, and the web seed goes.
            web_seed* ws = find_web_seed(id);
            if (!match && ws)
                ws->note_hash_failure();
            continue;
        }
        if (match)
        {
            ++p->m_trust;
            continue;
        }
        p->m_trust -= ids.size() == 1 ? SOLE_FAILURE_COST : SHARED_FAILURE_COST;
        if (p->m_trust > -BAN_TRUST)
            continue;
        m_banned.insert(p->m_ip + ":" + std::to_string(p->m_port));
        m_banned.insert("id:" + p->m_peer_id);
        drop_peer(p, "Sent data that failed the hash check");
    }
}

bool qor_torrent::is_banned(const std::string& ip, unsigned port, const std::string& peer_id) const
{
    return m_banned.count(ip + ":" + std::to_string(port)) || (!peer_id.empty() && m_banned.count("id:" + peer_id));
}

bool qor_torrent::check_piece(unsigned index, bool& match, std::string& err)
{
    match = false;
    uint8_t buf[HASH_CHUNK];
    m_sha1.begin();
    for (const file_info& seg : m_piece_info[index])
    {
        std::string why;
        qor_io* io = data_file_io(seg.file_index, why);
        if (!io || !qor_seek(seg.offset, from_start, io))
        {
            err = "Cannot read " + (io ? get_fullpath_str(seg.file_index) + ": " + std::strerror(errno) : why);
            return false;
        }
        for (uint32_t done = 0; done < seg.size;)
        {
            size_t want = std::min<size_t>(HASH_CHUNK, seg.size - done);
            size_t got = 0;
            qor_read(buf, want, &got, io);
            if (got < want)
                memset(buf + got, 0, want - got);
            m_sha1.update(buf, want);
            done += static_cast<uint32_t>(want);
        }
    }
    std::string digest = m_sha1.end();
    match = digest.size() == m_piece_hashes[index].size() &&
            memcmp(digest.data(), m_piece_hashes[index].data(), digest.size()) == 0;
    return true;
}

void qor_torrent::piece_completed(unsigned index)
{
    if (!m_write_error.empty())
    {
        if (m_status_text == m_write_error)
            m_status_text.clear();
        m_write_error.clear();
    }
    ++m_have_count;
    ++m_pieces_got;
    set_piece_val(m_have.data(), index, true);
    adjust_remaining_bytes(index);
    start_piece_writeback(index);
    m_rarity_dirty = true;
    for (auto& p : m_peers)
    {
        queue_msg(p.get(), make_have_msg(index));
        update_interest(p.get());
    }
    m_complete = m_have_count == m_total_pieces;
    if (m_complete)
        announce_completed();
}

void qor_torrent::check_request_timeouts()
{
    uint32_t now = refresh_timer();
    for (local_piece_request& e : m_active)
    {
        for (size_t i = e.blocks.size(); i-- > 0;)
        {
            local_block_request& b = e.blocks[i];
            if (b.received || now - b.time < REQUEST_TIMEOUT_MS)
                continue;
            torrent_peer* p = find_peer(b.peer_id);
            if (!p)
                continue;
            // A peer that sends nothing at all is timed out whatever the
            // depth of its queue. One that delivers may take 400 s for the
            // request at the head of its queue, and one block's time at its
            // rate more for every request it had before this one: a deep
            // queue of a peer that slowed down is answered in order, later.
            const uint64_t rate = std::max<uint64_t>(p->m_queue.rate(), MIN_QUEUE_RATE);
            const uint64_t max_age = std::min<uint64_t>(
                REQUEST_MAX_AGE_MS + uint64_t(b.place) * BLOCK_SIZE * 1000 / rate, REQUEST_MAX_AGE_CAP_MS);
            if (!time_elapsed(REQUEST_TIMEOUT_MS, p->m_last_block) && now - b.time < max_age)
                continue;
            ++p->m_timeouts;
            p->m_last_timeout = now;
            p->m_queue.on_timeout();
            withdraw_request(e, b);
            e.blocks.erase(e.blocks.begin() + static_cast<long>(i));
            // Snubbed from now on, before the next sending pass could ask
            // the same peer for the gap again.
            if (!p->m_snubbed)
            {
                p->m_snubbed = true;
                update_interest(p);
            }
        }
    }
}

void qor_torrent::remove_stale_requests(const std::string& peer_id)
{
    torrent_peer* p = find_peer(peer_id);
    for (size_t k = m_active.size(); k-- > 0;)
    {
        auto& blocks = m_active[k].blocks;
        for (size_t i = blocks.size(); i-- > 0;)
        {
            if (blocks[i].received || blocks[i].peer_id != peer_id)
                continue;
            if (p && p->m_pending_requests > 0)
                --p->m_pending_requests;
            blocks.erase(blocks.begin() + static_cast<long>(i));
        }
        if (blocks.empty())
            m_active.erase(m_active.begin() + static_cast<long>(k));
    }
}
