/*
 * Decides choking over plain per-peer records. plan_unchokes orders the eligible peers with
 * unchoke_sorter and takes the top REGULAR_UNCHOKES. Unless a non-regular peer still holds the
 * optimistic slot, it then orders the rest with opt_unchoke_sorter and draws one by weighted
 * position. is_leecher reuses get_updown_ratio to judge whether to serve a single block.
 */
#include "bt/choker.h"

#include <algorithm>
#include <cmath>

// Faster peers come first. On equal rate, peers we owe (ratio below 1) come next, then peers we
// want data from, then the lower ratio.
int unchoke_sorter(const choke_sorter& a, const choke_sorter& b)
{
    if (a.rate != b.rate)
        return a.rate > b.rate ? -1 : 1;
    if (indebted(a.ratio) != indebted(b.ratio))
        return indebted(a.ratio) ? -1 : 1;
    if (a.am_interested != b.am_interested)
        return a.am_interested ? -1 : 1;
    if (a.ratio != b.ratio)
        return a.ratio < b.ratio ? -1 : 1;
    return 0;
}

// Same keys, but ratio ranks before our interest. In the optimistic draw every rate is 0, so the
// order effectively starts at indebtedness.
int opt_unchoke_sorter(const choke_sorter& a, const choke_sorter& b)
{
    if (a.rate != b.rate)
        return a.rate > b.rate ? -1 : 1;
    if (indebted(a.ratio) != indebted(b.ratio))
        return indebted(a.ratio) ? -1 : 1;
    if (a.ratio != b.ratio)
        return a.ratio < b.ratio ? -1 : 1;
    if (a.am_interested != b.am_interested)
        return a.am_interested ? -1 : 1;
    return 0;
}

double get_updown_ratio(uint64_t up, uint64_t downloaded, bool complete)
{
    if (up == 0)
        return 0;
    if (downloaded == 0)
        return 1000;
    double r = double(up) / double(downloaded);
    return complete && r > 1 ? 1000 : r;
}

bool indebted(double ratio)
{
    return ratio >= 0 && ratio < 1;
}

size_t draw_optimistic_position(size_t n, uint32_t random)
{
    if (n < 2)
        return 0;
    // Weights fall by 2 per position and sum to 2n(n-1). For n = 3 they are 6, 4, 2 out of 12:
    // random 7 leaves r = 1 after the first weight, which is below 4, so position 1.
    uint64_t total = 2ull * n * (n - 1);
    uint64_t r = random % total;
    for (size_t pos = 0; pos < n; ++pos)
    {
        uint64_t weight = 3ull * (n - 1) - 2ull * pos;
        if (r < weight)
            return pos;
        r -= weight;
    }
    return n - 1;
}

choke_plan plan_unchokes(const std::vector<choke_facts>& peers, bool complete, uint32_t random)
{
    choke_plan plan;
    plan.regular.assign(peers.size(), false);

    std::vector<choke_sorter> candidates;
    for (size_t i = 0; i < peers.size(); ++i)
    {
        const choke_facts& p = peers[i];
        if (!p.peer_interested || !p.missing_pieces || p.snubbed)
            continue;
        // While downloading, only peers that give (or to whom we still owe)
        // compete for the regular slots.
        if (!complete && !(p.am_interested && (p.down_rate > 0 || p.ul_paid < p.downloaded)))
            continue;
        // Seeding ranks by our upload rate to the peer; downloading ranks by its rate to us.
        candidates.push_back({i, double(complete ? p.up_rate : p.down_rate), p.am_interested,
                              get_updown_ratio(p.ul_paid, p.downloaded, complete)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const choke_sorter& a, const choke_sorter& b) { return unchoke_sorter(a, b) < 0; });
    for (size_t i = 0; i < candidates.size() && i < REGULAR_UNCHOKES; ++i)
        plan.regular[candidates[i].peer] = true;

    // A regular unchoke gives up its optimistic slot; a slot still held
    // keeps its peer (and then somebody is unchoked).
    for (size_t i = 0; i < peers.size(); ++i)
        if (peers[i].optimistic && !plan.regular[i])
            return plan;

    std::vector<choke_sorter> draw;
    for (size_t i = 0; i < peers.size(); ++i)
    {
        const choke_facts& p = peers[i];
        if (!p.peer_interested || plan.regular[i] || p.optimistic || !p.missing_pieces || p.snubbed)
            continue;
        // Rate stays 0, so this order rests on ratio and interest. Free uploads count in this
        // ratio, unlike the regular one.
        draw.push_back({i, 0, p.am_interested, get_updown_ratio(p.ul_paid + p.ul_free, p.downloaded, complete)});
    }
    if (draw.empty())
        return plan;
    std::stable_sort(draw.begin(), draw.end(),
                     [](const choke_sorter& a, const choke_sorter& b) { return opt_unchoke_sorter(a, b) < 0; });
    plan.new_optimistic = static_cast<long>(draw[draw_optimistic_position(draw.size(), random)].peer);
    return plan;
}

bool is_leecher(const leech_facts& f, bool& over_ratio)
{
    over_ratio = f.torrent_uploaded > f.torrent_downloaded;
    if (f.complete)
        return false;
    double d = double(f.down_entries);
    double p = double(f.paid_entries);
    if (!f.optimistic)
    {
        if (!over_ratio)
            return false;
        double r = get_updown_ratio(f.ul_paid, f.downloaded, f.complete);
        // Above 1.25 the peer is still served while our paid blocks in the window stay below three
        // quarters of its blocks to us: with d = 20, p = 14 serves and p = 15 stops. Between 1 and
        // 1.25 the bar is round(0.9 d) = 18.
        if (r > 1.25)
            return !(d > 0 && p < 0.75 * d);
        if (r > 1)
            return !(d > 0 && p < std::trunc(0.9 * d + 0.5));
        return false;
    }
    uint64_t up = f.ul_paid + f.ul_free;
    double r = get_updown_ratio(up, f.downloaded, f.complete);
    // Whole pieces uploaded, paid or free. An optimistic peer given two pieces or fewer is always
    // served.
    uint64_t k = f.piece_length ? up / f.piece_length : 0;
    if (k <= 2 || r <= 1.25)
        return false;
    // It is still served if we want its data and our rate to it does not exceed its best rate to
    // us before the unchoke, or if nothing was uploaded to it in the window.
    if ((f.am_interested && f.up_rate <= f.down_rate_before_opt) || f.paid_entries + f.free_entries == 0)
        return false;
    return f.am_interested || over_ratio;
}
