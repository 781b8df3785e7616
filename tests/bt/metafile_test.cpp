/*
 * Checks how the bencode codec reads .torrent metafiles and tracker responses, how announce-list
 * and url-list entries are filtered, how file paths are joined and checked for containment, and
 * which metafiles load_metainfo refuses. Most tests write bencoded text by hand with the helpers
 * below, decode it into a root value, and give that value to a fresh bencode codec. They then
 * compare the fields it filled, its true or false result, and the exact text get_errmsg reports.
 * Table-driven tests use SCOPED_TRACE so that a failure names the input that caused it.
 */
#include "bt/metafile.h"
#include "bt/tracker_response.h"
#include "support/numstr.h"

#include <gtest/gtest.h>

namespace
{
// Decodes the whole string from offset 0. A BENCODE_NONE result fails the test with the input
// shown, but the value is still returned, so the caller's own checks run and fail as well. pos is
// not looked at after the call, so trailing bytes are not caught here.
bencode_val decode(const std::string& in)
{
    bencode codec;
    unsigned pos = 0;
    bencode_val v = codec.decode_r(in.data(), static_cast<unsigned>(in.size()), pos);
    EXPECT_NE(v.type, BENCODE_NONE) << in;
    return v;
}

// For example, info("4:name3:abc") gives "d8:announce3:url4:infod4:name3:abcee". The entries must
// be whole key/value pairs, so that the inner "e" closes the info dictionary and the last "e"
// closes the root.
std::string info(const std::string& entries)
{
    return "d8:announce3:url4:infod" + entries + "ee";
}

// A file dictionary of length 1 at path "a". It is used whole as an element of a files list, and
// with its outer "d" and "e" stripped as bare entries of an info dictionary.
const std::string ONE_FILE = "d6:lengthi1e4:pathl1:aee";
} // namespace

// Each case must make metafile_parse return false and leave get_errmsg equal to the message, word
// for word. A files key after length is refused, and so is length after files; even with length
// given twice, the error that comes out names the files section.
TEST(Metafile, ParseErrors)
{
    struct
    {
        std::string in;
        const char* message;
    } cases[] = {
        {"i1e", "expected base type to be a dictionary, but it wasn't"},
        {"d8:announcei1ee", "'announce' val is not a string"},
        {"d4:infoi1ee", "'info' val is not a dictionary"},
        {info("4:namei1e"), "'name' is not a string"},
        {info("12:piece length1:x"), "'piece length' is not an integer"},
        {info("6:piecesi1e"), "'pieces' is not a string"},
        {info("6:pieces30:" + std::string(30, 'p')), "'pieces' is not divisible by 20"},
        {info("5:filesl" + ONE_FILE + "e6:lengthi1e"), "got a 'length' section when we already had 'files'"},
        {info("6:lengthi1e5:filesl" + ONE_FILE + "e"), "got a 'files' section when we already had 'length'"},
        {info("6:lengthi1e6:lengthi2e5:filesle"), "got a 'files' section when we already had 'length'"},
        {info("6:length1:x"), "'length' is not an integer"},
        {info("5:filesi1e"), "'files' is not a list"},
        {info("5:filesli1ee"), "An element in the 'files' list is not a dictionary, as it should be"},
        {info("5:filesld6:length1:xee"), "'length' value is not an integer as it should be"},
        {info("5:filesld4:pathi1eee"), "'path' value is not a list, as it should be"},
        {info("5:filesld6:lengthi1e4:pathleee"), "'path' list is empty"},
        {info("5:filesld6:lengthi1eee"), "A dictionary in the 'files' list didn't contain all the required info"},
        {info("5:filesld4:pathl1:aeee"), "A dictionary in the 'files' list didn't contain all the required info"},
        {info("5:filesld6:lengthi1e4:pathl1:ai1eeee"), "'path' list encountered a non-string"},
    };
    // A fresh codec and metafile for each case keep an error message or field left by one case
    // from showing up in the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        bencode codec;
        metafile mf;
        bencode_val root = decode(c.in);
        EXPECT_FALSE(codec.metafile_parse(&mf, &root));
        EXPECT_EQ(codec.get_errmsg(), c.message);
    }
}

// Parsing stops at the bad pieces entry but keeps what it had stored before it: announce and name
// stay set although the result is false.
TEST(Metafile, FieldsBeforeAnErrorStay)
{
    bencode codec;
    metafile mf;
    bencode_val root = decode(info("4:name3:abc6:piecesi1e"));
    EXPECT_FALSE(codec.metafile_parse(&mf, &root));
    EXPECT_EQ(mf.announce, "url");
    EXPECT_EQ(mf.name, "abc");
}

// Path elements are joined with '/'. Lengths and the piece length are kept as the decimal text
// written, so "i007e" stays "007". The 40 bytes of pieces split into two 20-byte digests, and
// length stays empty when files are given. The private key and a comment at the root level raise
// no error, and the info dictionary is kept whole with its five keys.
TEST(Metafile, MultiFileTorrent)
{
    std::string pieces = std::string(20, 'A') + std::string(20, 'B');
    bencode codec;
    metafile mf;
    bencode_val root = decode("d8:announce17:http://t/announce4:infod5:filesld6:lengthi3e4:pathl1:a1:b1:cee"
                              "d6:lengthi007e4:pathl1:deee4:name3:dir12:piece lengthi4e6:pieces40:" +
                              pieces + "7:privatei1ee7:comment1:xe");
    ASSERT_TRUE(codec.metafile_parse(&mf, &root)) << codec.get_errmsg();
    EXPECT_EQ(mf.announce, "http://t/announce");
    EXPECT_EQ(mf.name, "dir");
    EXPECT_EQ(mf.piece_length, "4");
    ASSERT_EQ(mf.pieces.size(), 2u);
    EXPECT_EQ(mf.pieces[1][0], 'B');
    EXPECT_EQ(mf.length, "");
    ASSERT_EQ(mf.files.size(), 2u);
    EXPECT_EQ(mf.files[0].path, "a/b/c");
    EXPECT_EQ(mf.files[0].length, "3");
    EXPECT_EQ(mf.files[1].length, "007") << "digits as written";
    EXPECT_EQ(mf.info.type, BENCODE_DICT);
    EXPECT_EQ(mf.info.dict.size(), 5u);
}

// metafile_parse does not check that the file is complete: with neither announce nor info it still
// returns true and leaves info as BENCODE_NONE.
TEST(Metafile, MissingAnnounceAndInfoAreNoError)
{
    bencode codec;
    metafile mf;
    bencode_val root = decode("d7:comment1:xe");
    EXPECT_TRUE(codec.metafile_parse(&mf, &root));
    EXPECT_EQ(mf.info.type, BENCODE_NONE);
}

namespace
{
std::string bstr(const std::string& s)
{
    // Prefixes the byte count, e.g. bstr("t0-1") is "4:t0-1".
    return std::to_string(s.size()) + ":" + s;
}

// A list of n tiers of m URLs each, "tI-J".
std::string tiers_of(size_t n, size_t m)
{
    // For example, tiers_of(1, 2) gives "ll4:t0-04:t0-1ee".
    std::string out = "l";
    for (size_t i = 0; i < n; ++i)
    {
        out += "l";
        for (size_t j = 0; j < m; ++j)
            out += bstr("t" + std::to_string(i) + "-" + std::to_string(j));
        out += "e";
    }
    return out + "e";
}
} // namespace

using tier_list = std::vector<std::vector<std::string>>;

// Only a list of lists is read. Strings inside a tier are kept, while other values and empty
// strings are dropped, and a tier left empty is dropped with them. A value that is not a list, a
// flat list of strings, or a tier nested a level deeper yields no tier. The parse returns true in
// every case, and announce is read as usual.
TEST(Metafile, AnnounceList)
{
    struct
    {
        const char* name;
        std::string value; // bencoded "announce-list"
        tier_list tiers;
    } cases[] = {
        {"two tiers", "ll2:a12:a2el2:b1ee", {{"a1", "a2"}, {"b1"}}},
        {"not a list", "3:url", {}},
        {"a dictionary", "d1:al1:xee", {}},
        {"empty", "le", {}},
        {"empty tiers skipped", "llel1:aelee", {{"a"}}},
        {"non-strings skipped", "lli1e1:ad1:x1:ye0:1:bee", {{"a", "b"}}},
        {"flat list of strings", "l1:a1:be", {}},
        {"tier that is not a list skipped", "l1:al1:bee", {{"b"}}},
        {"only empty strings", "ll0:0:ee", {}},
        {"nested deeper", "lll1:aee1:bl1:cee", {{"c"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bencode codec;
        metafile mf;
        bencode_val root = decode("d8:announce3:url13:announce-list" + c.value + "e");
        ASSERT_TRUE(codec.metafile_parse(&mf, &root)) << codec.get_errmsg();
        EXPECT_EQ(mf.announce, "url");
        EXPECT_EQ(mf.announce_list, c.tiers);
    }
}

TEST(Metafile, AnnounceListIsBounded)
{
    bencode codec;
    metafile mf;
    // With 40 tiers of 40 URLs each, only the first MAX_ANNOUNCE_TIERS tiers are kept, each cut to
    // its first MAX_TIER_URLS URLs. The last kept URL is "t15-15", so both bounds work out to 16
    // here.
    bencode_val root = decode("d13:announce-list" + tiers_of(40, 40) + "e");
    ASSERT_TRUE(codec.metafile_parse(&mf, &root));
    ASSERT_EQ(mf.announce_list.size(), MAX_ANNOUNCE_TIERS);
    for (const std::vector<std::string>& tier : mf.announce_list)
        EXPECT_EQ(tier.size(), MAX_TIER_URLS);
    EXPECT_EQ(mf.announce_list.back().back(), "t15-15");

    // Entries skipped do not count against the bounds.
    tier_list tiers;
    // The value holds MAX_ANNOUNCE_TIERS empty tiers, each followed by an integer, and then one
    // tier holding "a", 1 and "b". If skipped entries counted, the tier bound would be used up
    // before that last tier and the result would be empty.
    std::string value = "l";
    for (size_t i = 0; i < MAX_ANNOUNCE_TIERS; ++i)
        value += "lei1e";
    value += "l1:ai1e1:bee";
    // parse_announce_list is called on the decoded list itself, with no metafile around it.
    parse_announce_list(decode(value), tiers);
    EXPECT_EQ(tiers, (tier_list{{"a", "b"}}));
}

// Elements are joined as they stand, empty ones included, so a leading empty element gives "/b"
// and a trailing one gives "a/". Whether a path stays inside the download directory is a separate
// check, tested next.
TEST(Metafile, PathJoining)
{
    struct
    {
        std::string list;
        std::string path;
    } cases[] = {{"l1:a1:b1:ce", "a/b/c"}, {"l3:onee", "one"}, {"l0:1:be", "/b"}, {"l1:a0:e", "a/"}};
    for (const auto& c : cases)
    {
        bencode codec;
        std::string path;
        bencode_val list = decode(c.list);
        EXPECT_TRUE(codec.meta_files_path_parse(path, &list));
        EXPECT_EQ(path, c.path);
    }
}

// Dots inside a name, "." as a middle element, and a backslash between plain names all pass. An
// empty path, "." or "./", any ".." element (split on '/' or '\'), a leading '/' or '\', and "//x"
// are refused.
TEST(Metafile, ContainedPaths)
{
    struct
    {
        std::string path;
        bool contained;
    } cases[] = {
        {"game", true},          {"a/b/c", true},        {"..a", true},   {"a..", true},
        {"a/./b", true},         {"dir\\file", true},    {"", false},     {".", false},
        {"./", false},           {"..", false},          {"../x", false}, {"a/../../x", false},
        {"a/..", false},         {"/etc/passwd", false}, {"\\x", false},  {"..\\..\\x", false},
        {"a\\..\\..\\x", false}, {"a/..\\b", false},     {"//x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(torrent_path_is_contained(c.path), c.contained) << c.path;
}

// Compact peers of 7 bytes are not a multiple of 6; a list element that is not a dictionary, a
// peers value that is neither a list nor a string, and a peer dictionary lacking ip, peer id or
// port are each refused with their own message.
TEST(TrackerResponse, ParseErrors)
{
    struct
    {
        std::string in;
        const char* message;
    } cases[] = {
        {"le", "tracker response was not enclosed in a dictionary as expected"},
        {"d5:peers7:abcdefge", "compact 'peers' was not divisible by 6 as it should be"},
        {"d5:peersli1eee", "'peers' entry was not a dictionary as expected"},
        {"d5:peersi1ee", "'peers' did not contain a compact string as expected"},
        {"d5:peersldee", "peer entry did not contain ip, peer id, and port (all 3)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        bencode codec;
        tracker_response resp;
        bencode_val root = decode(c.in);
        EXPECT_FALSE(codec.tracker_response_parse(&resp, &root));
        EXPECT_EQ(codec.get_errmsg(), c.message);
    }
}

TEST(TrackerResponse, CompactPeers)
{
    // Twelve bytes make two compact peers of six bytes each.
    std::string peers("\x0a\x00\x00\x01\x1a\xe1\xc0\xa8\xff\x02\x00\x50", 12);
    bencode codec;
    tracker_response resp;
    resp.interval = 77;
    bencode_val root = decode("d14:failure reason3:bad5:peers12:" + peers + "e");
    // A failure reason is stored, yet the parse still returns true and reads the peers. Compact
    // entries carry no peer id, and interval, set to 77 beforehand, is left as it was.
    ASSERT_TRUE(codec.tracker_response_parse(&resp, &root));
    EXPECT_EQ(resp.failure_reason, "bad");
    EXPECT_EQ(resp.interval, 77u) << "absent interval leaves the field alone";
    ASSERT_EQ(resp.peers.size(), 2u);
    EXPECT_EQ(resp.peers[0].ip, "10.0.0.1");
    EXPECT_EQ(resp.peers[0].port, 6881u);
    EXPECT_EQ(resp.peers[0].peer_id, "");
    EXPECT_EQ(resp.peers[1].ip, "192.168.255.2");
    EXPECT_EQ(resp.peers[1].port, 80u);
}

// An interval below 10, 0 included, is raised to 10; from 10 upward it is kept as given.
TEST(TrackerResponse, Intervals)
{
    struct
    {
        const char* value;
        uint32_t interval;
    } cases[] = {{"i5e", 10}, {"i0e", 10}, {"i10e", 10}, {"i1800e", 1800}};
    for (const auto& c : cases)
    {
        bencode codec;
        tracker_response resp;
        bencode_val root = decode(std::string("d8:interval") + c.value + "e");
        ASSERT_TRUE(codec.tracker_response_parse(&resp, &root));
        EXPECT_EQ(resp.interval, c.interval) << c.value;
    }
}

// Dictionary peers are read in order. The entry with a 3-byte peer id and the entry without a port
// are both refused with the same message, but the good entry after them is still added, and the
// parse as a whole returns false.
TEST(TrackerResponse, DictionaryPeersKeepGoodEntriesAfterABadOne)
{
    std::string id(20, 'p');
    std::string good = "d2:ip9:127.0.0.17:peer id20:" + id + "4:porti6881ee";
    std::string short_id = "d2:ip9:127.0.0.27:peer id3:abc4:porti1ee";
    std::string no_port = "d2:ip9:127.0.0.37:peer id20:" + id + "e";
    bencode codec;
    tracker_response resp;
    bencode_val root = decode("d5:peersl" + short_id + no_port + good + "ee");
    EXPECT_FALSE(codec.tracker_response_parse(&resp, &root));
    EXPECT_EQ(codec.get_errmsg(), "peer entry did not contain ip, peer id, and port (all 3)");
    ASSERT_EQ(resp.peers.size(), 1u);
    EXPECT_EQ(resp.peers[0].ip, "127.0.0.1");
    EXPECT_EQ(resp.peers[0].peer_id, id);
    EXPECT_EQ(resp.peers[0].port, 6881u);
}

TEST(TrackerResponse, NoPeersIsValid)
{
    bencode codec;
    tracker_response resp;
    bencode_val root = decode("d8:intervali900ee");
    EXPECT_TRUE(codec.tracker_response_parse(&resp, &root));
    EXPECT_TRUE(resp.peers.empty());
}

// A single string becomes a one-item list. In a list, non-strings and empty strings are skipped,
// and nine usable URLs are cut to the first eight. An integer, a dictionary, an empty string and a
// 4000-byte string of 'x' yield nothing.
TEST(Metafile, UrlListTakesStringsAndIgnoresTheRest)
{
    const std::string nine = "l" +
                             []
    {
        std::string s;
        for (int i = 0; i < 9; ++i)
            s += "8:http://" + std::to_string(i);
        return s;
    }() + "e";
    // Dead entries (another scheme, a port out of range) do not count
    // against the cap of usable ones; as many of them are kept for the log.
    std::string dead_then_good = "l";
    std::vector<std::string> dead;
    for (int i = 0; i < 10; ++i)
    {
        const std::string url = i % 2 ? "https://d" + std::to_string(i) : "http://d:99999/" + std::to_string(i);
        dead_then_good += std::to_string(url.size()) + ":" + url;
        if (i < 8)
            dead.push_back(url);
    }
    dead_then_good += "8:http://ge";
    std::vector<std::string> dead_kept = dead;
    dead_kept.push_back("http://g");
    struct
    {
        std::string value;
        std::vector<std::string> urls;
    } cases[] = {
        {dead_then_good, dead_kept},
        {"13:http://a/file", {"http://a/file"}},
        {"l8:http://ai5e0:le8:http://be", {"http://a", "http://b"}},
        {"i5e", {}},
        {"d1:a1:be", {}},
        {"0:", {}},
        {nine, {"http://0", "http://1", "http://2", "http://3", "http://4", "http://5", "http://6", "http://7"}},
        {"4000:" + std::string(4000, 'x'), {}},
    };
    for (const auto& c : cases)
    {
        bencode codec;
        metafile mf;
        // The stripped ONE_FILE leaves length 1 and a path as direct entries of the info
        // dictionary, which metafile_parse accepts.
        bencode_val root =
            decode("d8:announce3:url4:infod" + ONE_FILE.substr(1, ONE_FILE.size() - 2) + "e8:url-list" + c.value + "e");
        ASSERT_TRUE(codec.metafile_parse(&mf, &root)) << c.value;
        EXPECT_EQ(mf.url_list, c.urls) << c.value;
    }
}

namespace
{
// For example, digests(2) is "40:" followed by 40 'h'.
std::string digests(size_t n)
{
    return bstr(std::string(20 * n, 'h'));
}

// A file entry of a multi-file info dictionary, path elements given.
std::string file_entry(const std::string& length, const std::vector<std::string>& path)
{
    // For example, file_entry("3", {"a"}) gives "d6:lengthi3e4:pathl1:aee". The length is pasted
    // in as text, so negative or oversized numbers can be written.
    std::string p = "l";
    for (const std::string& e : path)
        p += bstr(e);
    return "d6:lengthi" + length + "e4:path" + p + "ee";
}
} // namespace

// What every reader of .torrent files refuses, before anything is laid out
// or written: the engine, the piece check and the loader all come here.
TEST(LoadMetainfo, RefusesWhatTheEngineCannotUse)
{
    const std::string name = "4:name4:game";
    const std::string two_files = file_entry("3", {"a"}) + file_entry("5", {"b"});
    // The piece counts follow from the lengths. A length of 10 at piece length 4 needs 3 pieces (4
    // + 4 + 2), so 3 digests fit. Two files of 3 and 5 bytes total 8, which needs 2 pieces.
    struct
    {
        std::string info_entries;
        std::string err; // a prefix; empty: accepted
    } cases[] = {
        {name + "12:piece lengthi4e6:lengthi10e6:pieces" + digests(3), ""},
        {name + "12:piece lengthi4e5:filesl" + two_files + "e6:pieces" + digests(2), ""},
        // A piece length of 0, beyond the engine's arithmetic (2^32 wrapped
        // to 0), negative or missing.
        {name + "12:piece lengthi0e6:lengthi10e6:pieces" + digests(3), "Metafile's piece length is not usable"},
        {name + "12:piece lengthi4294967296e6:lengthi10e6:pieces" + digests(1),
         "Metafile's piece length is not usable"},
        {name + "12:piece lengthi-4e6:lengthi10e6:pieces" + digests(3), "Metafile's piece length is not usable"},
        {name + "6:lengthi10e6:pieces" + digests(3), "Metafile's piece length is not usable"},
        // Digests for 2 of 3 pieces, and 108 digests for 3 pieces.
        {name + "12:piece lengthi4e6:lengthi10e6:pieces" + digests(2),
         "Metafile's piece hashes do not fit its files: 2 for 3 pieces"},
        {name + "12:piece lengthi4e6:lengthi10e6:pieces" + digests(108),
         "Metafile's piece hashes do not fit its files: 108 for 3 pieces"},
        {name + "12:piece lengthi4e6:pieces" + digests(3), "Metafile gives neither a length nor a list of files."},
        {name + "12:piece lengthi4e6:lengthi-1e6:pieces" + digests(1), "Metafile gives a length that is not usable"},
        {name + "12:piece lengthi4e6:lengthi99999999999999999999e6:pieces" + digests(1),
         "Metafile gives a length that is not usable"},
        // Only the version 2 form; a hybrid goes on through its version 1 part.
        {name + "9:file treed4:gamed0:d6:lengthi10e11:pieces root32:" + std::string(32, 'r') +
             "eeee12:meta versioni2e12:piece lengthi16384e",
         "BitTorrent v2-only torrents are not supported"},
        {name + "9:file treed4:gamed0:d6:lengthi10eeee12:meta versioni2e12:piece lengthi16384e6:lengthi10e6:pieces" +
             digests(1),
         ""},
        // Names that the system would cut at a NUL, or that two files share.
        {std::string("4:name5:ga\0me", 13) + "12:piece lengthi4e6:lengthi10e6:pieces" + digests(3),
         "Metafile names a file with a NUL byte in its name: ga\\0me"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {std::string("..\0x", 4)}) + "e6:pieces" + digests(1),
         "Metafile names a file with a NUL byte in its path: ..\\0x"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {"a"}) + file_entry("5", {"a"}) + "e6:pieces" +
             digests(2),
         "Metafile names two files with one path: game/a"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {"d", "x"}) + file_entry("5", {"d/x"}) + "e6:pieces" +
             digests(2),
         "Metafile names two files with one path: game/d/x"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {"d"}) + file_entry("5", {"d", "x"}) + "e6:pieces" +
             digests(2),
         "Metafile names two files with one path: game/d"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {"d", "x"}) + file_entry("5", {"d"}) + "e6:pieces" +
             digests(2),
         "Metafile names two files with one path: game/d"},
        {name + "12:piece lengthi4e5:filesl" + file_entry("3", {"..", "x"}) + "e6:pieces" + digests(1),
         "Metafile names a file outside the download directory: ../x"},
    };
    for (const auto& c : cases)
    {
        const std::string bytes = "d8:announce3:url4:infod" + c.info_entries + "ee";
        SCOPED_TRACE(bytes.substr(0, 160));
        metafile mf;
        std::string err;
        // load_metainfo takes the raw bytes, so the info hash can be taken over the info
        // dictionary as written.
        const bool loaded = load_metainfo(bytes, mf, err);
        EXPECT_EQ(loaded, c.err.empty()) << err;
        if (!c.err.empty())
        {
            // rfind at position 0 returns 0 only when err begins with c.err.
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
            continue;
        }
        // The info hash is that of the dictionary's bytes as they stand.
        const size_t info_at = bytes.find("4:infod") + 6;
        EXPECT_EQ(mf.info_hash.size(), 20u);
        // Every accepted case has digests, so this compares the parsed number with the piece
        // length text, 4 or 16384.
        EXPECT_EQ(mf.piece_length_value, mf.pieces.empty() ? 0u : numstr::ToUint32(mf.piece_length));
        // info_at adds 6 to the offset of "4:infod", which skips "4:info" and lands on the 'd'
        // that opens the info dictionary; info.begin must point there.
        EXPECT_EQ(mf.info.begin, info_at);
    }
}
