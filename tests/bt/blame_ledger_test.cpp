// Whom a failed piece blames, as strings: one letter per block for its
// sender, one letter per block for its bytes ('?' where they cannot be read
// back).
#include "bt/blame_ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr uint32_t BLOCK = 16384;

std::vector<block_origin> copy_of(const std::string& senders)
{
    std::vector<block_origin> out;
    for (size_t i = 0; i < senders.size(); ++i)
        out.push_back({static_cast<uint32_t>(i) * BLOCK, BLOCK, std::string(1, senders[i])});
    return out;
}

// The bytes on disk, as the ledger reads them back.
block_digest disk(const std::string& blocks)
{
    return [blocks](uint32_t offset, uint32_t length)
    {
        EXPECT_EQ(length, BLOCK);
        const char c = blocks.at(offset / BLOCK);
        return c == '?' ? std::string() : std::string(1, c);
    };
}

std::string joined(const std::vector<std::string>& senders)
{
    std::string s;
    for (const std::string& x : senders)
        s += x;
    return s;
}

TEST(BlameLedger, FailedPieceBlamesTheSendersOfTheBadBlocksOnly)
{
    struct
    {
        const char* senders; // of the failed copy
        const char* failed;  // its blocks
        const char* good;    // the copy that passed later
        const char* blamed_at_failure;
        const char* blamed_at_pass;
    } cases[] = {
        {"AAAA", "abXd", "abcd", "A", ""}, // one sender: blamed at once, nothing kept
        {"A", "X", "a", "A", ""},           {"AABA", "abXd", "abcd", "", "B"}, // B sent the bad block
        {"AABA", "Xbcd", "abcd", "", "A"},                                     // A did, B is not blamed
        {"ABAB", "XbcY", "abcd", "", "AB"},                                    // both did
        {"ABCA", "abcd", "abcd", "", ""},                                      // no block differs: nobody
        {"ABAB", "a?cd", "aXcd", "", ""},                                      // a block unreadable then blames nobody
        {"ABAB", "aXcd", "a?cd", "", ""},                                      // nor one unreadable now
        {"ABBB", "aXXX", "abcd", "", "B"},                                     // blamed once however many bad blocks
        {"BA", "Xb", "ab", "", "B"},
    };
    for (const auto& c : cases)
    {
        blame_ledger ledger;
        EXPECT_EQ(joined(ledger.piece_failed(7, copy_of(c.senders), disk(c.failed))), c.blamed_at_failure)
            << c.senders << " " << c.failed;
        EXPECT_EQ(ledger.is_suspect(7), std::string(c.blamed_at_failure).empty()) << c.senders;
        EXPECT_FALSE(ledger.is_suspect(6));
        EXPECT_EQ(joined(ledger.piece_passed(7, disk(c.good))), c.blamed_at_pass) << c.senders << " " << c.failed;
        EXPECT_FALSE(ledger.is_suspect(7));
        EXPECT_FALSE(ledger.has_suspects());
    }
}

// The copy fetched again from one source fails too: that source is blamed,
// and the first copy is still the one the next good copy is compared with.
TEST(BlameLedger, SecondFailureFromOneSourceBlamesItAndKeepsTheFirstCopy)
{
    blame_ledger ledger;
    EXPECT_TRUE(ledger.piece_failed(3, copy_of("AABB"), disk("abXd")).empty());
    EXPECT_EQ(joined(ledger.piece_failed(3, copy_of("CCCC"), disk("YYYY"))), "C");
    EXPECT_TRUE(ledger.is_suspect(3));
    // A later copy from several senders neither blames nor replaces it.
    EXPECT_TRUE(ledger.piece_failed(3, copy_of("DEDE"), disk("ZZZZ")).empty());
    EXPECT_EQ(ledger.suspect_pieces(), std::vector<uint32_t>{3});
    EXPECT_EQ(joined(ledger.piece_passed(3, disk("abcd"))), "B");
}

TEST(BlameLedger, PiecesAreJudgedApart)
{
    blame_ledger ledger;
    EXPECT_TRUE(ledger.piece_failed(1, copy_of("AB"), disk("aX")).empty());
    EXPECT_TRUE(ledger.piece_failed(2, copy_of("AB"), disk("Xb")).empty());
    EXPECT_EQ(ledger.suspect_pieces(), (std::vector<uint32_t>{1, 2}));
    // A piece that passed without having failed blames nobody.
    EXPECT_TRUE(ledger.piece_passed(5, disk("ab")).empty());
    EXPECT_EQ(joined(ledger.piece_passed(2, disk("ab"))), "A");
    EXPECT_EQ(joined(ledger.piece_passed(1, disk("ab"))), "B");
    ledger.piece_failed(1, copy_of("AB"), disk("aX"));
    ledger.clear();
    EXPECT_FALSE(ledger.has_suspects());
}
} // namespace
