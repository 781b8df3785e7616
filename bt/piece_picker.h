// Which piece to fetch next and which blocks of it to ask for, over plain
// data: availability lists built from bitfields, the two orders, the choice of
// a piece for one peer, and the block requests a peer adds to a piece being
// downloaded (gap filling and end-game duplicates). The torrent keeps the
// state and sends the messages; everything here can be driven from strings of
// counts and have bits.
#pragma once

#include "support/qor_digest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum piece_priority_strategy
{
    PRIORITY_RAREST_FIRST = 0,
    PRIORITY_REQUIRED_FIRST = 1
};

constexpr uint32_t BLOCK_SIZE = 16384;

struct rarity_entry
{
    uint32_t index = 0;
    uint32_t count = 0;    // connected peers that have the piece
    bool required = false; // relevant bit
};

int compare_entry_rarest(const rarity_entry& a, const rarity_entry& b);
int compare_entry_required(const rarity_entry& a, const rarity_entry& b);

// Counts of the peers' bitfields (each of (total + 7) / 8 bytes). `relevant`
// counts only when it is as long as a bitfield. `rarest` is sorted by the
// strategy; `copies` adds our own copy, has no required pieces and is sorted
// rarest first.
void build_rarity_lists(uint32_t total_pieces, const std::vector<const uint8_t*>& peer_bits, const uint8_t* have,
                        const std::string& relevant, int strategy, std::vector<rarity_entry>& rarest,
                        std::vector<rarity_entry>& copies);

// min + (pieces - k) / pieces over `copies` (sorted rarest first), where min
// is the lowest count and k the number of pieces with it.
double distributed_copies(const std::vector<rarity_entry>& copies);

// The pieces of the first (count, required) group in `rarest` that have a
// count of at least min_count, that the peer has, we lack and nobody fetches
// (`active`: one flag per piece). The caller draws one of them.
std::vector<uint32_t> rarest_candidates(const std::vector<rarity_entry>& rarest, const uint8_t* peer_bits,
                                        const uint8_t* have, const std::vector<bool>& active, unsigned min_count);

struct local_block_request
{
    uint32_t offset = 0;
    uint32_t length = 0;
    bool received = false;
    std::string peer_id; // the peer asked
    uint32_t time = 0;   // when asked
    uint32_t place = 0;  // requests pending to that peer before this one
    // Once received: what a blame for it goes to (the sender's blame_key),
    // kept when the sender leaves.
    std::string sender;
};

// A piece being downloaded. Its blocks are ordered by offset; in end-game one
// offset may be asked of several peers, those requests stand side by side.
struct local_piece_request
{
    std::string owner; // the peer it was started for
    uint32_t index = 0;
    uint32_t size = 0;
    uint32_t received = 0; // bytes written
    // A copy of the piece from several sources failed: this one comes from
    // its owner alone, so that it either passes or blames its owner.
    bool one_source = false;
    std::vector<local_block_request> blocks;
    // The piece's SHA-1 as far as it arrived in order: the bytes before
    // `hashed` went into `digest` (made with the first of them), so a piece
    // that came in order is checked without being read back.
    std::unique_ptr<qor_digest> digest;
    uint32_t hashed = 0;
    // Blocks that came ahead of `hashed` (offset, bytes), a few kept so the
    // hash catches up without reading them back.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ahead;
};

// Adds requests for peer_id to the piece, at most `room` of them: first the
// gaps that withdrawn requests left, then new blocks after the covered part,
// then (in end-game) a second request for every block that is neither
// received nor already asked of this peer. Returns the requests made, in the
// order they were made; the first stands at `place` in the peer's queue.
std::vector<local_block_request> join_piece(local_piece_request& piece, const std::string& peer_id, bool endgame,
                                            unsigned room, uint32_t now, unsigned place = 0);
