// qor_torrent's downloading side: availability lists, choosing pieces for a
// source (a peer or a web seed) and asking for their blocks, accepting
// blocks, checking finished pieces and blaming the sources of bad data, and
// withdrawing requests that time out. The choices themselves are made by the
// piece picker and the blame ledger over plain data.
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
// What a finished piece's check reads back from the disk at a time.
constexpr uint32_t READ_BACK_CHUNK = 4 * BLOCK_SIZE;
// Blocks that came ahead of their piece's hash kept in memory, across all
// pieces under way; beyond that they are read back when their turn comes.
constexpr size_t MAX_AHEAD_BLOCKS = 32;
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
            bits.push_back(ws->m_bitfield.data());
    build_rarity_lists(m_total_pieces, bits, m_have.data(), m_relevant, m_strategy, m_rarest, m_copies);
    m_rarity_dirty = false;
    m_rarity_time = refresh_timer();
}

double qor_torrent::get_distributed_copies() const
{
    return distributed_copies(m_copies);
}

bool qor_torrent::may_refetch(const block_source* src, uint32_t piece)
{
    if (src->m_pieces_verified > 0)
        return true;
    auto proven = [&](const block_source& s)
    { return &s != src && s.m_pieces_verified > 0 && s.has_piece(piece) && s.m_peer_unchoked && !s.m_snubbed; };
    for (const auto& p : m_peers)
        if (!p->m_disconnect && proven(*p))
            return false;
    for (const auto& ws : m_web_seeds)
        if (!ws->dropped() && proven(*ws))
            return false;
    return true;
}

std::vector<bool> qor_torrent::pieces_closed_to(const block_source* src)
{
    std::vector<bool> closed(m_total_pieces, false);
    for (const local_piece_request& e : m_active)
        closed[e.index] = true;
    if (m_blame.has_suspects())
        for (uint32_t piece : m_blame.suspect_pieces())
            if (piece < m_total_pieces && !closed[piece] && src->has_piece(piece) && !may_refetch(src, piece))
                closed[piece] = true;
    return closed;
}

bool qor_torrent::find_rarest_piece(block_source* src, unsigned& piece, unsigned min_count)
{
    const std::vector<bool> closed = pieces_closed_to(src);
    std::vector<uint32_t> found = rarest_candidates(m_rarest, src->m_bitfield.data(), m_have.data(), closed, min_count);
    if (found.empty() && m_rarity_dirty)
    {
        update_rarest_list();
        found = rarest_candidates(m_rarest, src->m_bitfield.data(), m_have.data(), closed, min_count);
    }
    if (found.empty())
        return false;
    piece = found[get_rand_num32() % found.size()];
    return true;
}

bool qor_torrent::find_random_piece(block_source* src, unsigned& piece)
{
    if (m_total_pieces == 0)
        return false;
    const std::vector<bool> closed = pieces_closed_to(src);
    uint32_t start = get_rand_num32() % m_total_pieces;
    for (uint32_t k = 0; k < m_total_pieces; ++k)
    {
        uint32_t i = (start + k) % m_total_pieces;
        if (src->has_piece(i) && !get_piece_val(m_have.data(), i) && !closed[i])
        {
            piece = i;
            return true;
        }
    }
    return false;
}

bool qor_torrent::may_join(const local_piece_request& e, const block_source* src)
{
    if (e.one_source)
        return e.owner == src->m_peer_id;
    if (m_have_count < SHARE_ALL_BELOW || m_endgame || e.owner == src->m_peer_id)
        return true;
    const block_source* owner = find_source(e.owner);
    return !owner || !owner->m_peer_unchoked || owner->m_snubbed;
}

void qor_torrent::join_active_piece(block_source* src, local_piece_request& e, uint32_t now)
{
    std::vector<local_block_request> made = join_piece(
        e, src->m_peer_id, m_endgame, src->m_queue.target() - src->m_pending_requests, now, src->m_pending_requests);
    for (const local_block_request& b : made)
    {
        src->request_block(e.index, b.offset, b.length);
        ++src->m_pending_requests;
    }
}

void qor_torrent::request_blocks(block_source* src)
{
    const unsigned target = src->m_queue.target();
    if (src->m_snubbed || src->m_pending_requests >= target)
        return;
    if (!m_endgame && m_have_count + m_active.size() >= m_total_pieces)
        m_endgame = true;
    if (m_rarity_dirty && time_elapsed(RARITY_REFRESH_MS, m_rarity_time))
        update_rarest_list();
    uint32_t now = refresh_timer();
    while (src->m_pending_requests < target)
    {
        if (!m_active.empty())
        {
            size_t start = get_rand_num32() % m_active.size();
            for (size_t k = 0; k < m_active.size() && src->m_pending_requests < target; ++k)
            {
                local_piece_request& e = m_active[(start + k) % m_active.size()];
                if (src->has_piece(e.index) && may_join(e, src))
                    join_active_piece(src, e, now);
            }
        }
        if (src->m_pending_requests >= target)
            break;
        unsigned piece = 0;
        bool found = false;
        if (m_have_count > 0 || !m_active.empty())
        {
            found = find_rarest_piece(src, piece, 1);
        }
        else
        {
            // The very first piece: one that many peers have, so it comes
            // quickly from whoever is fastest.
            unsigned min_count = std::max<unsigned>(1, static_cast<unsigned>(m_peers.size() / 2));
            found = find_rarest_piece(src, piece, min_count) || find_random_piece(src, piece);
        }
        if (!found)
            break;
        local_piece_request e;
        e.owner = src->m_peer_id;
        e.index = piece;
        e.size = static_cast<uint32_t>(piece_size(m_piece_info[piece]));
        e.one_source = m_blame.is_suspect(piece);
        m_active.push_back(std::move(e));
    }
}

void qor_torrent::withdraw_request(const local_piece_request& e, const local_block_request& b)
{
    block_source* src = find_source(b.peer_id);
    if (!src)
        return;
    src->cancel_block(e.index, b.offset, b.length);
    if (src->m_pending_requests > 0)
        --src->m_pending_requests;
}

void qor_torrent::discard_entry(size_t k)
{
    const local_piece_request& e = m_active[k];
    for (const local_block_request& b : e.blocks)
        if (!b.received)
            withdraw_request(e, b);
    m_active.erase(m_active.begin() + static_cast<long>(k));
}

bool qor_torrent::handle_incoming_block(block_source* src, unsigned index, unsigned offset, const uint8_t* data,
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
                     { return !b.received && b.offset == offset && b.length == len && b.peer_id == src->m_peer_id; });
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
        if (src->m_pending_requests > 0)
            --src->m_pending_requests;
        blocks.erase(block);
        return true;
    }
    hash_in_order(*entry, offset, data, len);
    uint32_t now = refresh_timer();
    block->received = true;
    block->sender = src->blame_key();
    entry->received += len;
    if (src->m_pending_requests > 0)
        --src->m_pending_requests;
    src->m_last_block = now;
    src->m_queue.on_block(len, now);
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
    src->m_downloaded += len;
    m_session_downloaded += len;
    src->m_down_log.add(len, now);

    if (entry->received < entry->size)
        return true;
    // Whatever is still asked of others for this piece is no longer needed.
    for (const local_block_request& b : entry->blocks)
        if (!b.received)
            withdraw_request(*entry, b);
    local_piece_request finished = std::move(*entry);
    m_active.erase(entry);
    bool match = false;
    if (!check_piece(finished, match, err))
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
    judge_piece(finished, match);
    return true;
}

void qor_torrent::judge_piece(const local_piece_request& e, bool match)
{
    const block_digest digest = [this, &e](uint32_t offset, uint32_t length)
    { return digest_on_disk(e.index, offset, length); };
    std::vector<std::string> blamed;
    if (match)
    {
        std::vector<std::string> credited;
        for (const local_block_request& b : e.blocks)
        {
            if (!b.received || std::find(credited.begin(), credited.end(), b.peer_id) != credited.end())
                continue;
            credited.push_back(b.peer_id);
            if (block_source* src = find_source(b.peer_id))
                ++src->m_pieces_verified;
        }
        blamed = m_blame.piece_passed(e.index, digest);
    }
    else
    {
        std::vector<block_origin> copy;
        for (const local_block_request& b : e.blocks)
            if (b.received)
                copy.push_back({b.offset, b.length, b.sender});
        blamed = m_blame.piece_failed(e.index, copy, digest);
    }
    for (const std::string& key : blamed)
        blame_sender(key);
}

std::string qor_torrent::digest_on_disk(uint32_t piece, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    std::string err;
    if (!block_buf_io(true, bytes.data(), length, piece, offset, err))
        return std::string();
    m_sha1.begin();
    m_sha1.update(bytes.data(), bytes.size());
    return m_sha1.end();
}

void qor_torrent::blame_sender(const std::string& key)
{
    for (const auto& ws : m_web_seeds)
    {
        if (ws->blame_key() == key)
        {
            ws->blame();
            return;
        }
    }
    ban_address(key);
}

void qor_torrent::ban_address(const std::string& ip)
{
    if (!m_banned.emplace(ip, false).second)
        return;
    add_to_connect_log("Banned " + ip + " for this session: it sent data that failed the hash check");
    for (const auto& p : m_peers)
        if (p->m_ip == ip)
            p->blame();
    for (const auto& p : m_pending)
        if (p->peer->m_ip == ip)
            p->state = torrent_pending_peer::REMOVE;
}

// The block just written at `offset` goes into the piece's running hash
// when it is next in line, then the blocks that arrived ahead of it: from
// memory when they were kept, else read back while the page cache still
// holds them. A block that cannot be read back stops the catching up; the
// check reads it again and reports it.
void qor_torrent::hash_in_order(local_piece_request& e, uint32_t offset, const uint8_t* data, uint32_t len)
{
    if (offset != e.hashed)
    {
        size_t kept = 0;
        for (const local_piece_request& a : m_active)
            kept += a.ahead.size();
        if (kept < MAX_AHEAD_BLOCKS)
            e.ahead.emplace_back(offset, std::vector<uint8_t>(data, data + len));
        return;
    }
    if (!e.digest)
        e.digest = std::make_unique<qor_digest>(qor_digest::SHA1);
    e.digest->update(data, len);
    e.hashed += len;
    for (const local_block_request& b : e.blocks) // ordered by offset
    {
        if (b.offset < e.hashed || !b.received)
            continue;
        if (b.offset > e.hashed)
            break;
        auto held = std::find_if(e.ahead.begin(), e.ahead.end(), [&b](const auto& a) { return a.first == b.offset; });
        if (held != e.ahead.end())
        {
            e.digest->update(held->second.data(), held->second.size());
            e.ahead.erase(held);
        }
        else
        {
            m_hash_buf.resize(b.length);
            std::string err;
            if (!block_buf_io(true, m_hash_buf.data(), b.length, e.index, b.offset, err))
                return;
            m_check_read_back += b.length;
            e.digest->update(m_hash_buf.data(), b.length);
        }
        e.hashed += b.length;
    }
}

// A whole piece: what its running hash does not cover yet is read back from
// the disk, and the digest is compared with the metainfo's.
bool qor_torrent::check_piece(local_piece_request& e, bool& match, std::string& err)
{
    match = false;
    if (!e.digest)
    {
        e.digest = std::make_unique<qor_digest>(qor_digest::SHA1);
        e.hashed = 0;
    }
    for (uint32_t at = e.hashed; at < e.size;)
    {
        const uint32_t len = std::min(READ_BACK_CHUNK, e.size - at);
        m_hash_buf.resize(len);
        if (!block_buf_io(true, m_hash_buf.data(), len, e.index, at, err))
            return false;
        m_check_read_back += len;
        e.digest->update(m_hash_buf.data(), len);
        at += len;
    }
    e.hashed = e.size;
    const std::string digest = e.digest->end();
    const filehash& want = m_piece_hashes[e.index];
    match = digest.size() == want.size() && memcmp(digest.data(), want.data(), digest.size()) == 0;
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
    for (size_t k = m_active.size(); k-- > 0;)
    {
        local_piece_request& e = m_active[k];
        bool timed_out = false;
        for (size_t i = e.blocks.size(); i-- > 0;)
        {
            local_block_request& b = e.blocks[i];
            if (b.received || now - b.time < REQUEST_TIMEOUT_MS)
                continue;
            block_source* src = find_source(b.peer_id);
            if (!src)
                continue;
            // A source that sends nothing at all is timed out whatever the
            // depth of its queue. One that delivers may take 400 s for the
            // request at the head of its queue, and one block's time at its
            // rate more for every request it had before this one: a deep
            // queue of a peer that slowed down is answered in order, later.
            const uint64_t rate = std::max<uint64_t>(src->m_queue.rate(), MIN_QUEUE_RATE);
            const uint64_t max_age = std::min<uint64_t>(
                REQUEST_MAX_AGE_MS + uint64_t(b.place) * BLOCK_SIZE * 1000 / rate, REQUEST_MAX_AGE_CAP_MS);
            if (!time_elapsed(REQUEST_TIMEOUT_MS, src->m_last_block) && now - b.time < max_age)
                continue;
            ++src->m_timeouts;
            src->m_last_timeout = now;
            src->m_queue.on_timeout();
            withdraw_request(e, b);
            // Snubbed from now on, before the next sending pass could ask
            // the same source for the gap again.
            if (!src->m_snubbed)
            {
                src->m_snubbed = true;
                if (torrent_peer* p = find_peer(b.peer_id))
                    update_interest(p);
            }
            e.blocks.erase(e.blocks.begin() + static_cast<long>(i));
            timed_out = true;
        }
        // A piece that must come from one source goes to another when its
        // source stalls.
        if (timed_out && e.one_source)
            discard_entry(k);
    }
}

void qor_torrent::remove_stale_requests(const std::string& peer_id)
{
    block_source* src = find_source(peer_id);
    for (size_t k = m_active.size(); k-- > 0;)
    {
        // What a piece that must come from one source has of it is
        // worthless once that source stops: another takes the piece whole.
        if (m_active[k].one_source && m_active[k].owner == peer_id)
        {
            discard_entry(k);
            continue;
        }
        auto& blocks = m_active[k].blocks;
        for (size_t i = blocks.size(); i-- > 0;)
        {
            if (blocks[i].received || blocks[i].peer_id != peer_id)
                continue;
            if (src && src->m_pending_requests > 0)
                --src->m_pending_requests;
            blocks.erase(blocks.begin() + static_cast<long>(i));
        }
        if (blocks.empty())
            m_active.erase(m_active.begin() + static_cast<long>(k));
    }
}
