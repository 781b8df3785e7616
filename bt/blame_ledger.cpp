#include "bt/blame_ledger.h"

#include <algorithm>

namespace
{
void add_once(std::vector<std::string>& list, const std::string& s)
{
    if (std::find(list.begin(), list.end(), s) == list.end())
        list.push_back(s);
}
} // namespace

std::vector<std::string> blame_ledger::piece_failed(uint32_t piece, const std::vector<block_origin>& blocks,
                                                    const block_digest& digest)
{
    std::vector<std::string> senders;
    for (const block_origin& b : blocks)
        add_once(senders, b.sender);
    if (senders.size() == 1)
        return senders;
    // The first failed copy from several senders is the one compared: a later
    // one (which the torrent fetches from one sender, so it blames that
    // sender above) says nothing more about the first.
    if (senders.size() > 1 && !is_suspect(piece))
    {
        std::vector<kept_block> kept;
        kept.reserve(blocks.size());
        for (const block_origin& b : blocks)
            kept.push_back({b, digest(b.offset, b.length)});
        m_suspects[piece] = std::move(kept);
    }
    return {};
}

std::vector<std::string> blame_ledger::piece_passed(uint32_t piece, const block_digest& digest)
{
    std::vector<std::string> blamed;
    auto it = m_suspects.find(piece);
    if (it == m_suspects.end())
        return blamed;
    for (const kept_block& k : it->second)
    {
        // A block that could not be read back blames nobody.
        const std::string now = k.digest.empty() ? std::string() : digest(k.origin.offset, k.origin.length);
        if (!now.empty() && now != k.digest)
            add_once(blamed, k.origin.sender);
    }
    m_suspects.erase(it);
    return blamed;
}

std::vector<uint32_t> blame_ledger::suspect_pieces() const
{
    std::vector<uint32_t> out;
    for (const auto& s : m_suspects)
        out.push_back(s.first);
    return out;
}
