// Whom a piece that failed its hash check blames, over plain data. A copy of
// a piece is the list of its blocks with the sender of each (a peer's
// address, a web seed's name). A failed copy that one sender supplied blames
// that sender. A failed copy from several senders blames nobody yet: the
// ledger keeps a digest of each of its blocks, and the piece is "suspect"
// until a copy passes; the torrent fetches it again from one source, and once
// that copy passes, the senders of the blocks that differ from the failed
// copy are blamed, and only they. A sender is never blamed for a piece it
// sent nothing of.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct block_origin
{
    uint32_t offset = 0;
    uint32_t length = 0;
    std::string sender;
};

// The digest of the bytes of the piece's copy now on disk at offset, length;
// empty when they cannot be read (such a block blames nobody).
using block_digest = std::function<std::string(uint32_t offset, uint32_t length)>;

class blame_ledger
{
public:
    // The copy of `piece` made of `blocks` failed. Returns the senders blamed
    // (at most one). digest is asked for each block when the ledger keeps
    // the copy to compare against later.
    std::vector<std::string> piece_failed(uint32_t piece, const std::vector<block_origin>& blocks,
                                          const block_digest& digest);
    // A copy of `piece` passed. Returns the senders of the kept failed copy
    // whose blocks differ from it; digest is asked over the failed copy's
    // blocks, on the copy that passed.
    std::vector<std::string> piece_passed(uint32_t piece, const block_digest& digest);

    // Has a failed copy from several senders and wants a copy from one.
    bool is_suspect(uint32_t piece) const { return m_suspects.count(piece) != 0; }
    bool has_suspects() const { return !m_suspects.empty(); }
    std::vector<uint32_t> suspect_pieces() const;
    void clear() { m_suspects.clear(); }

private:
    struct kept_block
    {
        block_origin origin;
        std::string digest;
    };
    std::map<uint32_t, std::vector<kept_block>> m_suspects;
};
