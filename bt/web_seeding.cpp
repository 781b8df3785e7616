// qor_torrent's web seeds: made from the metainfo's URLs when the torrent
// opens, each stepped within the torrent's step. A web seed is a source of
// blocks that has every piece; the picker's requests and cancels become its
// HTTP work, and the blocks it brings back take the same path (and hash
// check, and blame) as a peer's.
#include "bt/qor_torrent.h"

#include "support/qor_timer.h"

#include <poll.h>

#include <algorithm>

namespace
{
// One web seed reads at most this much in one step, so other sources and the
// GUI get their turn.
constexpr unsigned WEB_SEED_STEP_BYTES = 4 * 1024 * 1024;
constexpr uint32_t SNUB_MS_PER_TIMEOUT = 10000;
} // namespace

void qor_torrent::open_web_seeds(const std::vector<std::string>& urls)
{
    m_web_seeds.clear();
    std::vector<web_seed_file> files(file_count());
    uint64_t start = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        files[i].start = start;
        files[i].length = file_length(i);
        start += files[i].length;
    }
    bool told_https = false;
    for (const std::string& url : urls)
    {
        if (!url_is_plain_http(url))
        {
            // Told once: a torrent may list the same server by both schemes.
            if (!told_https)
                add_to_connect_log("Web seed " + url.substr(0, 200) + " not used: only plain http:// web seeds are " +
                                   "supported");
            told_https = true;
            continue;
        }
        for (size_t i = 0; i < files.size(); ++i)
            files[i].url =
                web_seed_file_url(url, m_name, is_single_file() ? std::string() : m_files[i].path, is_single_file());
        m_web_seeds.push_back(std::make_unique<web_seed>(url, "http-seed-" + std::to_string(m_web_seeds.size()), files,
                                                         m_piece_length, m_total_pieces, m_user_agent,
                                                         m_web_seed_limits));
    }
}

web_seed* qor_torrent::find_web_seed(const std::string& peer_id)
{
    for (const auto& ws : m_web_seeds)
        if (!ws->dropped() && ws->m_peer_id == peer_id)
            return ws.get();
    return nullptr;
}

bool qor_torrent::web_seeds_at_rest() const
{
    return std::none_of(m_web_seeds.begin(), m_web_seeds.end(),
                        [](const auto& ws) { return ws->m_pending_requests > 0; });
}

size_t qor_torrent::count_web_seeds() const
{
    size_t n = 0;
    for (const auto& ws : m_web_seeds)
        n += !ws->dropped();
    return n;
}

void qor_torrent::request_more(web_seed& ws)
{
    // Every HTTP request costs a round trip's share of the pipeline and a
    // header each way, so blocks are asked for in runs: once room for a
    // piece (or half the queue, while it is small) is free, not block by
    // block as the blocks arrive.
    const unsigned target = ws.m_queue.target();
    const unsigned room = target > ws.m_pending_requests ? target - ws.m_pending_requests : 0;
    const unsigned piece_blocks = std::max<unsigned>(1, (m_piece_length + BLOCK_SIZE - 1) / BLOCK_SIZE);
    if (ws.m_pending_requests == 0 || room >= std::min(piece_blocks, std::max(1u, target / 2)))
        request_blocks(&ws);
}

bool qor_torrent::settle_web_seed(web_seed& ws)
{
    for (const std::string& line : ws.take_log())
        add_to_connect_log(line);
    if (!ws.take_failed())
        return false;
    remove_stale_requests(ws.m_peer_id);
    ws.m_pending_requests = 0;
    ws.m_snubbed = true;
    m_rarity_dirty = true;
    return true;
}

void qor_torrent::update_web_seeds()
{
    const uint32_t now = refresh_timer();
    for (const auto& ptr : m_web_seeds)
    {
        web_seed& ws = *ptr;
        // A peer's block may have completed a piece that dropped it.
        if (settle_web_seed(ws) || ws.dropped())
            continue;
        ws.m_am_interested = !m_complete;
        if (m_complete)
        {
            ws.idle();
            continue;
        }
        // Resting after a failure counts as snubbed, so the pieces it had
        // begun are finished by others.
        const bool timed_out =
            ws.m_timeouts > 0 && !time_elapsed(ws.m_timeouts * SNUB_MS_PER_TIMEOUT, ws.m_last_timeout);
        ws.m_snubbed = timed_out || !ws.available(now);
        request_more(ws);
        unsigned budget = WEB_SEED_STEP_BYTES;
        if (!ws.m_is_local && m_down_budget != UNLIMITED)
            budget = m_down_budget > m_step_down ? std::min(budget, m_down_budget - m_step_down) : 0;
        const unsigned got = ws.step(now, budget);
        (ws.m_is_local ? m_step_down_local : m_step_down) += got;
        if (got > 0 || ws.busy())
            m_busy = true;
        std::vector<web_seed_block> blocks = ws.take_blocks();
        for (web_seed_block& b : blocks)
        {
            // A web seed dropped by one of these blocks' pieces has the rest
            // of its data thrown away with it.
            if (ws.dropped())
                break;
            std::string err;
            handle_incoming_block(&ws, b.piece, b.offset, b.data.get(), b.length, err);
        }
        if (settle_web_seed(ws))
            continue;
        if (!blocks.empty() && !m_complete)
        {
            // The requests that replace the blocks just taken leave at once.
            request_more(ws);
            ws.step(now, 0);
        }
    }
}
