/*
 * Chooses pieces and blocks over plain arrays. build_rarity_lists counts each piece across peer
 * bitfields and sorts two lists; distributed_copies reads the sorted copies list, and
 * rarest_candidates takes the first eligible group from the sorted rarest list. join_piece appends
 * block requests to a piece in progress. It relies on the piece's blocks staying ordered by
 * offset, with end-game duplicates side by side.
 */
#include "bt/piece_picker.h"

#include "bt/piece_layout.h"

#include <algorithm>

// Three-way compare returning -1, 0 or 1: fewer copies first, and among equal counts a required
// piece first.
int compare_entry_rarest(const rarity_entry& a, const rarity_entry& b)
{
    if (a.count != b.count)
        return a.count < b.count ? -1 : 1;
    if (a.required != b.required)
        return a.required ? -1 : 1;
    return 0;
}

// The same keys with the opposite priority: all required pieces come before the rest, and each
// half is ordered by count.
int compare_entry_required(const rarity_entry& a, const rarity_entry& b)
{
    if (a.required != b.required)
        return a.required ? -1 : 1;
    if (a.count != b.count)
        return a.count < b.count ? -1 : 1;
    return 0;
}

void build_rarity_lists(uint32_t total_pieces, const std::vector<const uint8_t*>& peer_bits, const uint8_t* have,
                        const std::string& relevant, int strategy, std::vector<rarity_entry>& rarest,
                        std::vector<rarity_entry>& copies)
{
    std::vector<uint32_t> counts(total_pieces, 0);
    for (const uint8_t* bits : peer_bits)
        for (uint32_t i = 0; i < total_pieces; ++i)
            counts[i] += get_piece_val(bits, i);
    // A relevant string of any other length marks nothing as required.
    bool use_relevant = relevant.size() == (total_pieces + 7) / 8;
    const auto* rel = reinterpret_cast<const uint8_t*>(relevant.data());
    rarest.resize(total_pieces);
    copies.resize(total_pieces);
    for (uint32_t i = 0; i < total_pieces; ++i)
    {
        rarest[i] = {i, counts[i], use_relevant && get_piece_val(rel, i)};
        // Our own have bit adds one copy; a null have adds none.
        copies[i] = {i, counts[i] + (have && get_piece_val(have, i) ? 1u : 0u), false};
    }
    auto rarest_less = [](const rarity_entry& a, const rarity_entry& b) { return compare_entry_rarest(a, b) < 0; };
    auto required_less = [](const rarity_entry& a, const rarity_entry& b) { return compare_entry_required(a, b) < 0; };
    // Sorting makes entries with equal keys adjacent, which rarest_candidates depends on; their
    // order among themselves is unspecified.
    if (strategy == PRIORITY_REQUIRED_FIRST)
        std::sort(rarest.begin(), rarest.end(), required_less);
    else
        std::sort(rarest.begin(), rarest.end(), rarest_less);
    std::sort(copies.begin(), copies.end(), rarest_less);
}

double distributed_copies(const std::vector<rarity_entry>& copies)
{
    if (copies.empty())
        return 0;
    uint32_t min = copies.front().count;
    size_t k = 0;
    for (const rarity_entry& e : copies)
        k += e.count == min;
    // The front holds the lowest count only because copies is sorted. Example: counts {1, 1, 2, 3}
    // give min 1, k 2 and 1 + 2/4 = 1.5.
    return min + double(copies.size() - k) / double(copies.size());
}

std::vector<uint32_t> rarest_candidates(const std::vector<rarity_entry>& rarest, const uint8_t* peer_bits,
                                        const uint8_t* have, const std::vector<bool>& active, unsigned min_count)
{
    std::vector<uint32_t> found;
    const rarity_entry* group = nullptr;
    for (const rarity_entry& e : rarest)
    {
        // Entries below min_count are skipped rather than ending the scan, since under the
        // required-first order they can appear anywhere.
        if (e.count < min_count)
            continue;
        // Only an eligible entry starts the group; ineligible entries before it start none, so the
        // search goes on into later keys.
        if (group && (e.count != group->count || e.required != group->required))
            break;
        if (!get_piece_val(peer_bits, e.index) || get_piece_val(have, e.index) ||
            (e.index < active.size() && active[e.index]))
            continue;
        if (!group)
            group = &e;
        found.push_back(e.index);
    }
    return found;
}

namespace
{
local_block_request make_block(uint32_t offset, uint32_t length, const std::string& peer_id, uint32_t now)
{
    local_block_request b;
    b.offset = offset;
    b.length = length;
    b.peer_id = peer_id;
    b.time = now;
    return b;
}
} // namespace

std::vector<local_block_request> join_piece(local_piece_request& piece, const std::string& peer_id, bool endgame,
                                            unsigned room, uint32_t now, unsigned place)
{
    std::vector<local_block_request> made;
    auto& blocks = piece.blocks;
    auto block = [&](uint32_t offset, uint32_t length)
    {
        local_block_request b = make_block(offset, length, peer_id, now);
        // Each request's place counts the requests made before it in this call: with place 3, the
        // first gets 3 and the second 4.
        b.place = place + static_cast<uint32_t>(made.size());
        return b;
    };

    // Gaps: requests withdrawn after a time-out leave holes before later
    // requests; they are asked again first.
    uint32_t covered = 0;
    for (size_t i = 0; i < blocks.size() && made.size() < room;)
    {
        // covered is the end of the contiguous run from offset 0, so a block starting beyond it
        // leaves a gap.
        if (blocks[i].offset > covered)
        {
            // Example: with blocks at 0 and 32768, each 16384 long, covered is 16384 after the
            // first, so a request for bytes 16384 to 32767 is inserted before the second.
            uint32_t len = std::min(BLOCK_SIZE, blocks[i].offset - covered);
            blocks.insert(blocks.begin() + i, block(covered, len));
            made.push_back(blocks[i]);
            continue; // the new request now stands at i, at `covered`
        }
        if (blocks[i].offset == covered)
            covered += blocks[i].length;
        ++i;
    }
    while (covered < piece.size && made.size() < room)
    {
        // The last block takes the remainder: a 40000-byte piece gets 16384, 16384 and 7232.
        uint32_t len = std::min(BLOCK_SIZE, piece.size - covered);
        blocks.push_back(block(covered, len));
        made.push_back(blocks.back());
        covered += len;
    }
    if (!endgame)
        return made;

    for (size_t i = 0; i < blocks.size() && made.size() < room;)
    {
        size_t end = i;
        bool received = false;
        bool asked = false;
        // Requests for one offset stand side by side, so this scans the run at blocks[i].offset.
        while (end < blocks.size() && blocks[end].offset == blocks[i].offset)
        {
            received = received || blocks[end].received;
            asked = asked || blocks[end].peer_id == peer_id;
            ++end;
        }
        // Requests made earlier in this call for this peer count as asked, so this pass adds no
        // second request to the same peer for one offset.
        if (!received && !asked)
        {
            // Inserting at the end of the run keeps the offset order; ++end then steps past the
            // new request.
            blocks.insert(blocks.begin() + end, block(blocks[i].offset, blocks[i].length));
            made.push_back(blocks[end]);
            ++end;
        }
        i = end;
    }
    return made;
}
