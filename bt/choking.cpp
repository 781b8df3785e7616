// qor_torrent's upload side: interest, choke and unchoke messages, the
// choking pass every 10 seconds (at once when a peer becomes interested while
// an upload slot is free, so that a newcomer to an idle seed does not wait,
// and when an unchoked peer leaves or loses interest while another waits),
// counting uploads as paid or free, and the leech test before each block is
// served. The decisions are the choker's,
// over plain records gathered here.
#include "bt/qor_torrent.h"

#include "bt/choker.h"
#include "bt/peer_wire.h"
#include "support/qor_random.h"
#include "support/qor_timer.h"

#include <algorithm>

void qor_torrent::update_interest(torrent_peer* p)
{
    bool interesting = false;
    for (size_t i = 0; i < m_have.size() && i < p->m_bitfield.size() && !interesting; ++i)
        interesting = (p->m_bitfield[i] & ~m_have[i]) != 0;
    if (p->m_am_interested && (!interesting || p->m_snubbed))
    {
        queue_msg(p, make_simple_msg(MSG_NOT_INTERESTED));
        p->m_am_interested = false;
    }
    else if (!p->m_am_interested && interesting && !p->m_snubbed)
    {
        queue_msg(p, make_simple_msg(MSG_INTERESTED));
        p->m_am_interested = true;
    }
}

// The reasons name the decision for whoever reads the code; they change
// nothing.
void qor_torrent::choke_peer(torrent_peer* p, const std::string& /*reason*/)
{
    if (p->m_am_unchoking)
        queue_msg(p, make_simple_msg(MSG_CHOKE));
    p->m_am_unchoking = false;
    p->m_unchoke_time = 0;
    p->m_requests.clear();
}

void qor_torrent::unchoke_peer(torrent_peer* p, const std::string& /*reason*/)
{
    if (!p->m_am_unchoking)
        queue_msg(p, make_simple_msg(MSG_UNCHOKE));
    p->m_am_unchoking = true;
    p->m_unchoke_time = refresh_timer();
}

void qor_torrent::remove_opt_unchoke(const std::string& peer_id)
{
    m_opt_unchokes.erase(std::remove_if(m_opt_unchokes.begin(), m_opt_unchokes.end(),
                                        [&](const opt_unchoke_info& o) { return o.peer_id == peer_id; }),
                         m_opt_unchokes.end());
}

bool qor_torrent::has_opt_unchoke(const std::string& peer_id) const
{
    return std::any_of(m_opt_unchokes.begin(), m_opt_unchokes.end(),
                       [&](const opt_unchoke_info& o) { return o.peer_id == peer_id; });
}

void qor_torrent::update_choked()
{
    if (m_peers.empty() || (!m_choke_due && !time_elapsed(CHOKE_INTERVAL_MS, m_last_choke)))
        return;
    m_choke_due = false;
    uint32_t now = refresh_timer();
    update_rarest_list();

    m_opt_unchokes.erase(std::remove_if(m_opt_unchokes.begin(), m_opt_unchokes.end(),
                                        [&](const opt_unchoke_info& o)
                                        { return now - o.time > OPTIMISTIC_MS || !find_peer(o.peer_id); }),
                         m_opt_unchokes.end());
    std::vector<choke_facts> facts(m_peers.size());
    for (size_t i = 0; i < m_peers.size(); ++i)
    {
        torrent_peer* p = m_peers[i].get();
        p->trim_logs(now);
        choke_facts& f = facts[i];
        f.up_rate = p->get_xfer_rate(true);
        f.down_rate = p->get_xfer_rate(false);
        p->m_best_down_rate = std::max(p->m_best_down_rate, f.down_rate);
        f.peer_interested = p->m_peer_interested;
        f.missing_pieces = p->m_piece_count < m_total_pieces;
        f.snubbed = p->m_snubbed;
        f.am_interested = p->m_am_interested;
        f.ul_paid = p->m_ul_paid;
        f.ul_free = p->m_ul_free;
        f.downloaded = p->m_downloaded;
        f.optimistic = p->m_hs_received && has_opt_unchoke(p->m_peer_id);
    }
    choke_plan plan = plan_unchokes(facts, m_complete, get_rand_num32());
    for (size_t i = 0; i < m_peers.size(); ++i)
        if (plan.regular[i])
            remove_opt_unchoke(m_peers[i]->m_peer_id);
    if (plan.new_optimistic >= 0)
        m_opt_unchokes.push_back({now, m_peers[static_cast<size_t>(plan.new_optimistic)]->m_peer_id});

    for (size_t i = 0; i < m_peers.size(); ++i)
    {
        torrent_peer* p = m_peers[i].get();
        p->m_optimistic = false;
        if (plan.regular[i])
        {
            unchoke_peer(p, "Top Uploader");
        }
        else if (p->m_hs_received && has_opt_unchoke(p->m_peer_id))
        {
            unchoke_peer(p, "Optimistic Unchoke");
            p->m_optimistic = true;
            p->m_down_rate_before_opt = p->m_best_down_rate;
            p->m_best_down_rate = 0;
        }
        else
        {
            choke_peer(p, p->m_peer_interested ? "Not Top Uploader" : "Peer Not Interested");
        }
    }
    m_last_choke = now;
}

void qor_torrent::upload_slot_released(const torrent_peer* leaving)
{
    // A slot left empty until the next 10-second pass is bandwidth thrown
    // away: a seed whose first leechers finish would idle while the rest
    // wait choked.
    if (!leaving->m_am_unchoking || !leaving->m_peer_interested)
        return;
    for (const auto& p : m_peers)
    {
        if (p.get() != leaving && !p->m_disconnect && p->m_hs_received && p->m_peer_interested && !p->m_am_unchoking)
        {
            m_choke_due = true;
            return;
        }
    }
}

bool qor_torrent::upload_slot_free() const
{
    size_t unchoked = 0;
    for (const auto& p : m_peers)
        unchoked += p->m_am_unchoking ? 1 : 0;
    return unchoked < REGULAR_UNCHOKES + 1;
}

bool qor_torrent::is_leecher(torrent_peer* p, bool& over_ratio)
{
    p->trim_logs(refresh_timer());
    leech_facts f;
    f.complete = m_complete;
    f.torrent_uploaded = get_total_uploaded();
    f.torrent_downloaded = get_total_downloaded();
    f.optimistic = p->m_optimistic;
    f.am_interested = p->m_am_interested;
    f.ul_paid = p->m_ul_paid;
    f.ul_free = p->m_ul_free;
    f.downloaded = p->m_downloaded;
    f.down_entries = p->m_down_log.entries();
    f.paid_entries = p->m_paid_log.entries();
    f.free_entries = p->m_free_log.entries();
    f.piece_length = m_piece_length;
    f.up_rate = p->get_xfer_rate(true);
    f.down_rate_before_opt = p->m_down_rate_before_opt;
    return ::is_leecher(f, over_ratio);
}

void qor_torrent::count_upload(torrent_peer* p, uint32_t len, bool over_ratio)
{
    uint32_t now = refresh_timer();
    if (p->m_ul_paid < p->m_downloaded || (!p->m_optimistic && over_ratio))
    {
        p->m_ul_paid += len;
        p->m_paid_log.add(len, now);
    }
    else
    {
        p->m_ul_free += len;
        p->m_free_log.add(len, now);
    }
    m_session_uploaded += len;
}
