// The auto-download's decisions over plain records: statuses, the next
// step, the pieces that hold a version, the .torrent integrity check,
// conflicts between torrent records, and the renewal of outdated ones.
#include "acquire/autodownload_rules.h"
#include "bt/piece_layout.h"
#include "bt/torrent_stats.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// Base version for the rules tests: files f0, f1, … under /h/discs/emberking, each with no MD5 and
// size "1". Tests overwrite fields as they need.
ctrl_version version_of(size_t files)
{
    ctrl_version ver;
    ver.rootdir = "/h/discs";
    ver.dir = "emberking";
    for (size_t i = 0; i < files; ++i)
        ver.files.push_back({"f" + std::to_string(i), "", "1"});
    return ver;
}

TEST(AutodownloadRules, VersionsAStartMakesReady)
{
    // Two game groups carry three versions, two of them differing from the driver "Ember" only by
    // letter case.
    ctrl_main ctrl;
    auto version = [](const std::string& name)
    {
        ctrl_version v;
        v.name = name;
        return v;
    };
    ctrl.gamegroups.push_back({"/h/roms", {version("ember"), version("courier")}});
    ctrl.gamegroups.push_back({"/h/roms2", {version("EMBER")}});
    ctrl.sections = {version("fonts"), version("shaders")};
    ctrl_version disc = version("disc");
    cfg_gamever ember;
    ember.driver = "Ember";
    cfg_gamever sheriff;
    sheriff.driver = "sheriff";

    struct walk_case
    {
        const char* name;
        const ctrl_version* disc;
        const cfg_gamever* game;
        std::vector<std::string> expected; // title: version name
    };
    // The expected order is disc first, then matching game versions across all groups in group
    // order, then every section. Version names match the driver without regard to case, so "Ember"
    // picks both "ember" and "EMBER" but not "courier"; a driver with no version ("sheriff") adds
    // no game entry.
    const walk_case cases[] = {
        {"disc and game",
         &disc,
         &ember,
         {"Video/Audio: disc", "Game Support: ember", "Game Support: EMBER", "General Support: fonts",
          "General Support: shaders"}},
        {"game only",
         nullptr,
         &ember,
         {"Game Support: ember", "Game Support: EMBER", "General Support: fonts", "General Support: shaders"}},
        {"no version of the game",
         &disc,
         &sheriff,
         {"Video/Audio: disc", "General Support: fonts", "General Support: shaders"}},
        {"no game version", nullptr, nullptr, {"General Support: fonts", "General Support: shaders"}},
    };
    for (const walk_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const start_version& v : versions_for_start(ctrl, c.disc, c.game))
            got.push_back(std::string(v.title) + ": " + v.version->name);
        EXPECT_EQ(c.expected, got);
    }
    // The entries point into the control file, not at copies.
    EXPECT_EQ(&ctrl.sections[1], versions_for_start(ctrl, nullptr, nullptr).back().version);
}

TEST(AutodownloadRules, FileStatusesCombine)
{
    struct status_case
    {
        std::vector<unsigned> files;
        bool bt_verify;
        unsigned expected;
        size_t looked_at;
    };
    // The callback's answers are given per file in order; looked_at is how many answers the
    // combiner asked for. {3,1,7} stops after the second file and takes its status, while {7,3,7}
    // reads all three and ends unverified. An empty list is ready without asking.
    const status_case cases[] = {
        {{}, false, STATUS_READY, 0},
        {{7, 7}, false, STATUS_READY, 2},
        {{7, 3, 7}, false, STATUS_UNVERIFIED, 3},
        {{3, 3}, false, STATUS_UNVERIFIED, 2},
        {{3, 1, 7}, false, STATUS_MISSING, 2},
        {{7, 2, 3}, false, STATUS_WRONG_SIZE, 2},
        {{7, 7, 4, 1}, false, STATUS_MD5_MISMATCH, 3},
        {{1}, false, STATUS_MISSING, 1},
        // With the torrent checking the data, the files are not looked at.
        {{1, 2}, true, STATUS_UNVERIFIED, 0},
        {{}, true, STATUS_READY, 0},
    };
    for (const status_case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.files) + (c.bt_verify ? " bt" : ""));
        ctrl_version ver = version_of(c.files.size());
        size_t looked = 0;
        // The callback counts its own calls; at() throws if the combiner asks past the listed
        // files.
        unsigned got = combine_file_statuses(ver, c.bt_verify, [&](const ctrl_file&) { return c.files.at(looked++); });
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(c.looked_at, looked);
    }
}

TEST(AutodownloadRules, TorrentStatusGivesVersionStatus)
{
    struct torrent_case
    {
        uint32_t code;
        // The piece check is given as a callback, so the table can also require it not to be
        // called.
        int pieces; // what the piece check answers; -1: must not be asked
        unsigned expected;
    };
    // For the lower codes, the answer depends on the piece check. Codes 64 and up are answered as
    // downloading without it.
    const torrent_case cases[] = {
        {16, 1, STATUS_READY},         {24, 1, STATUS_READY},         {16, 0, STATUS_ERROR}, // a file it does not carry
        {32, 1, STATUS_READY},         {36, 2, STATUS_DOWNLOADING},   {40, 0, STATUS_ERROR},
        {40, 1, STATUS_READY},         {64, -1, STATUS_DOWNLOADING},  {65, -1, STATUS_DOWNLOADING},
        {128, -1, STATUS_DOWNLOADING}, {256, -1, STATUS_DOWNLOADING},
    };
    for (const torrent_case& c : cases)
    {
        SCOPED_TRACE(c.code);
        bool asked = false;
        unsigned got = torrent_version_status(c.code,
                                              [&]
                                              {
                                                  asked = true;
                                                  return c.pieces;
                                              });
        EXPECT_EQ(c.expected, got);
        // The callback must be called exactly when the case gives a piece answer (0 or more).
        EXPECT_EQ(c.pieces >= 0, asked);
    }
}

TEST(AutodownloadRules, FilesOutOfPlace)
{
    // What stands on disk of a version of four files of 4 bytes each; the
    // verification records are not looked at.
    struct place_case
    {
        const char* name;
        std::vector<int> sizes; // -1: absent
        std::vector<std::pair<size_t, unsigned>> expected;
    };
    const place_case cases[] = {
        {"all there", {4, 4, 4, 4}, {}},
        {"one deleted", {4, -1, 4, 4}, {{1, STATUS_MISSING}}},
        {"one cut short, one grown", {0, 4, 4, 9}, {{0, STATUS_WRONG_SIZE}, {3, STATUS_WRONG_SIZE}}},
        {"none", {-1, -1, -1, -1}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
    };
    for (const place_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testutil::scratch_dir dir;
        // Every file is declared as 4 bytes; only presence and actual size decide the result.
        ctrl_version ver = version_of(4);
        ver.rootdir = dir.path();
        ver.dir = "disc";
        testutil::run_command("mkdir -p " + dir.file("disc"));
        for (size_t i = 0; i < ver.files.size(); ++i)
        {
            ver.files[i].size = "4";
            if (c.sizes[i] >= 0)
                testutil::write_file(dir.file("disc/" + ver.files[i].name), std::string(c.sizes[i], 'x'));
            // A garbage .md5 record sits beside every file to show that verification records play
            // no part here.
            testutil::write_file(dir.file("disc/" + ver.files[i].name + ".md5"), "<v2>not a record</v2>");
        }
        const std::vector<misplaced_file> got = files_out_of_place(ver);
        ASSERT_EQ(c.expected.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            // Results come in file order and carry the full path below rootdir and dir.
            EXPECT_EQ(dir.file("disc/" + ver.files[c.expected[i].first].name), got[i].path);
            EXPECT_EQ(c.expected[i].second, got[i].status);
        }
    }
}

TEST(AutodownloadRules, NextStep)
{
    struct step_case
    {
        unsigned status;
        bool bt_verify;
        helper_step expected;
    };
    // Whether the torrent checks the data changes the step only for status 3: the files get
    // verified without it, downloaded with it.
    const step_case cases[] = {
        {7, false, helper_step::ready},    {7, true, helper_step::ready},     {3, false, helper_step::verify},
        {3, true, helper_step::download},  {1, false, helper_step::download}, {2, false, helper_step::download},
        {4, false, helper_step::download}, {4, true, helper_step::download},  {5, false, helper_step::wait},
        {0, false, helper_step::fail},     {6, false, helper_step::fail},     {8, true, helper_step::fail},
    };
    for (const step_case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + (c.bt_verify ? " bt" : ""));
        EXPECT_EQ(c.expected, next_helper_step(c.status, c.bt_verify));
    }
}

TEST(AutodownloadRules, SaveDirectoryHoldsVersion)
{
    struct dir_case
    {
        const char* savedir;
        const char* dir;
        bool holds;
    };
    // A trailing "/." is ignored, and a save directory equal to the version's directory holds it.
    // A deeper save directory does not hold its parent. Savedir "." accepts relative paths but
    // refuses absolute ones and drive-letter forms.
    const dir_case cases[] = {
        {"/h/discs", "/h/discs/emberking/.", true},
        {"/h/discs", "/h/discs", true},
        {"/h/discs", "/h/games/emberking", false},
        {"/h/discs/emberking", "/h/discs", false},
        {".", "discs/emberking", true},
        {".", "ab", true},
        {".", "a", false},
        {".", "/h/discs", false},
        {".", "c:/discs", false},
        {".", "./emberking", true},
    };
    for (const dir_case& c : cases)
    {
        SCOPED_TRACE(std::string(c.savedir) + " " + c.dir);
        EXPECT_EQ(c.holds, savedir_holds(c.savedir, c.dir));
    }
}

// Pieces of 16 bytes over a:20 b:12 c:40 d:5 (77 bytes, 5 pieces): a lies in
// pieces 0-1, b in 1, c in 2-4, d in 4.
class RelevantBits : public ::testing::Test
{
protected:
    // Gives each file a one-byte bitfield of the pieces it overlaps, taken from lay_out_pieces.
    // One byte is enough for five pieces.
    void SetUp() override
    {
        const std::vector<std::string> names = {"a", "b", "c", "d"};
        auto layout = lay_out_pieces(16, 5, {20, 12, 40, 5});
        for (size_t f = 0; f < names.size(); ++f)
        {
            std::string bits(1, '\0');
            for (uint32_t p = 0; p < layout.size(); ++p)
            {
                for (const file_info& seg : layout[p])
                {
                    if (seg.file_index == f)
                        set_piece_val(reinterpret_cast<uint8_t*>(&bits[0]), p, true);
                }
            }
            // Keys are full paths, matching rootdir /h/discs and dir emberking from version_of.
            pieces["/h/discs/emberking/" + names[f]] = bits;
        }
        ver = version_of(0);
    }
    std::function<std::string(const std::string&)> lookup()
    {
        return [this](const std::string& path)
        {
            auto it = pieces.find(path);
            // An unknown path yields an empty bitfield, which the Refusals test uses for a file
            // the torrent does not carry.
            return it == pieces.end() ? std::string() : it->second;
        };
    }

    std::map<std::string, std::string> pieces;
    ctrl_version ver;
};

TEST_F(RelevantBits, FilesSpanningPiecesOrTogether)
{
    ver.files = {{"b", "", "12"}, {"d", "", "5"}};
    std::string bits, err;
    ASSERT_TRUE(collect_relevant_bits(ver, "/h/discs", SC_RECEIVING, 1, lookup(), bits, err)) << err;
    // The version's bits are the OR of its files' bits: b gives 0x40 and d 0x08, so 0x48.
    EXPECT_EQ(std::string(1, '\x48'), bits); // pieces 1 and 4

    ver.files = {{"a", "", "20"}, {"c", "", "40"}};
    ASSERT_TRUE(collect_relevant_bits(ver, "/h/discs", SC_RECEIVING, 1, lookup(), bits, err));
    // a gives 0xC0 and c 0x38; together 0xF8, all five pieces.
    EXPECT_EQ(std::string(1, '\xF8'), bits); // every piece

    // Pieces 1 and 4 in: b and d are there, although a and c are not whole.
    const std::vector<uint8_t> have = {0x48};
    ver.files = {{"b", "", "12"}, {"d", "", "5"}};
    ASSERT_TRUE(collect_relevant_bits(ver, "/h/discs", SC_RECEIVING, 1, lookup(), bits, err));
    // With have 0x48, every required piece is present, so the state is 1 and both pieces count as
    // present.
    EXPECT_EQ(1, required_pieces_state(have, bits));
    EXPECT_EQ(2u, count_pieces(bits));
    EXPECT_EQ(2u, count_present_pieces(bits, have));
    ver.files = {{"a", "", "20"}};
    ASSERT_TRUE(collect_relevant_bits(ver, "/h/discs", SC_RECEIVING, 1, lookup(), bits, err));
    // a needs pieces 0 and 1; only piece 1 is in have, so the state is 2 and one piece is present.
    EXPECT_EQ(2, required_pieces_state(have, bits));
    EXPECT_EQ(1u, count_present_pieces(bits, have));
}

TEST_F(RelevantBits, Refusals)
{
    ver.files = {{"b", "", "12"}};
    std::string bits, err;
    EXPECT_FALSE(collect_relevant_bits(ver, "/h/games", SC_RECEIVING, 1, lookup(), bits, err));
    EXPECT_EQ("Version path does not begin with torrent's savedir as it ought to.\nSavedir is /h/games, and version "
              "path is /h/discs/emberking",
              err);

    ver.files = {{"b", "", "12"}, {"not-in-torrent", "", "1"}};
    EXPECT_FALSE(collect_relevant_bits(ver, "/h/discs", SC_RECEIVING, 1, lookup(), bits, err));
    EXPECT_EQ(
        "get_relevant_file_bits() error: bits could not be obtained for file /h/discs/emberking/not-in-torrent and "
        "torrent's already started",
        err);
    // A torrent that has not started (or failed) cannot tell yet: no message.
    for (uint32_t code : {SC_QUEUED, SC_ERROR})
    {
        EXPECT_FALSE(collect_relevant_bits(ver, "/h/discs", code, 1, lookup(), bits, err));
        // The earlier message is cleared, so err is empty after a silent refusal.
        EXPECT_EQ("", err);
    }
}

TEST(AutodownloadRules, RequiredPieces)
{
    struct pieces_case
    {
        std::vector<uint8_t> have;
        std::string bits;
        int expected;
    };
    // The state is 1 when every bit set in bits is also set in have, otherwise 2. With bits
    // 0x0F,0x80, have 0xFF,0x80 covers all of them, while 0xF0 lacks the low four. Bytes missing
    // from have count as absent pieces, and empty bits need nothing.
    const pieces_case cases[] = {
        {{0xFF, 0x80}, std::string("\x0F\x80", 2), 1},
        {{0xF0, 0x80}, std::string("\x0F\x80", 2), 2},
        {{0xFF}, std::string("\x01\x80", 2), 2}, // have shorter than bits
        {{0x00}, std::string(1, '\0'), 1},       // no pieces needed
        {{}, std::string(), 1},
    };
    for (const pieces_case& c : cases)
    {
        SCOPED_TRACE(qorm::bin2hex(c.bits));
        EXPECT_EQ(c.expected, required_pieces_state(c.have, c.bits));
    }
}

TEST(AutodownloadRules, QuestionSaysMoreFromTheSecondOn)
{
    // The flag is passed by reference: the first call sets it, and every later call adds "more".
    bool asked_before = false;
    EXPECT_EQ("OMBRIX will now try to get required files from the internet.", download_question(asked_before));
    EXPECT_EQ("OMBRIX will now try to get more required files from the internet.", download_question(asked_before));
    EXPECT_EQ("OMBRIX will now try to get more required files from the internet.", download_question(asked_before));
}

TEST(AutodownloadRules, TorrentFileIntegrity)
{
    const std::string data = "d8:announce9:http://x/4:infod6:lengthi1eee";
    const std::string md5 = qorm::compute_md5(data.data(), data.size());
    const std::string size = std::to_string(data.size());
    struct mirror_case
    {
        const char* name;
        std::string size;
        std::string md5;
        bool intact;
    };
    // The size must be the exact decimal text, with no sign, leading zero or padding. The digest
    // is compared without regard to case and must have full length.
    const mirror_case cases[] = {
        {"exact", size, md5, true},
        {"upper-case digest", size, qorm::str_toupper(md5), true},
        {"leading zero", "0" + size, md5, false},
        {"plus sign", "+" + size, md5, false},
        {"trailing space", size + " ", md5, false},
        {"one byte more", std::to_string(data.size() + 1), md5, false},
        {"other digest", size, qorm::compute_md5("x", 1), false},
        {"short digest", size, md5.substr(1), false},
        {"empty", "", "", false},
    };
    for (const mirror_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ctrl_torrent_mirror mirror{"http://m/t.torrent", c.md5, c.size};
        EXPECT_EQ(c.intact, torrent_file_intact(data, mirror));
    }
}

// Builds a torrent record; by default it is managed and not running.
bt_vars record(const std::string& filename, const std::string& infohash, bool managed = true, bool active = false)
{
    bt_vars bt;
    bt.filename = filename;
    bt.infohash = infohash;
    bt.managed = managed;
    bt.active = active;
    return bt;
}

TEST(AutodownloadRules, Conflicts)
{
    const std::string hash(20, 'H'), other(20, 'O');
    struct conflict_case
    {
        const char* name;
        std::vector<bt_vars> torrents;
        long expected;
    };
    // The result is the index of the first record in list order that shares the path or the info
    // hash, or -1. A record with an empty info hash has never been opened and matches on hash with
    // nothing.
    const conflict_case cases[] = {
        {"none", {record("/s/x.torrent", other)}, -1},
        {"same path", {record("/s/x.torrent", other), record("/s/t.torrent", other)}, 1},
        {"same hash elsewhere", {record("/u/mine.torrent", hash, false)}, 0},
        {"first in list order", {record("/u/mine.torrent", hash, false), record("/s/t.torrent", hash)}, 0},
        {"never opened", {record("/s/y.torrent", "")}, -1},
    };
    for (const conflict_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, find_torrent_conflict(c.torrents, "/s/t.torrent", hash));
    }
}

TEST(AutodownloadRules, OpeningATorrent)
{
    const std::string hash(20, 'H');
    struct open_case
    {
        const char* name;
        std::vector<bt_vars> torrents;
        std::string infohash;
        open_plan::kind what;
        size_t index;
        std::string err;
    };
    // Without an info hash (a .torrent the user picks), the record is found by path alone. A
    // running match is refused, as is the same hash under another path.
    const open_case cases[] = {
        {"new", {record("/s/a.torrent", std::string(20, 'A'))}, hash, open_plan::add, 0, ""},
        {"same hash, not running",
         {record("/s/a.torrent", ""), record("/s/t.torrent", hash)},
         hash,
         open_plan::reopen,
         1,
         ""},
        {"same hash, running",
         {record("/s/t.torrent", hash, true, true)},
         hash,
         open_plan::refuse,
         0,
         "Torrent is already running, this should never happen!"},
        {"same hash, other path",
         {record("/u/other.torrent", hash)},
         hash,
         open_plan::refuse,
         0,
         "A torrent with the same info hash, but different file path, needs to be removed first."},
        // A .torrent the user picks has no known info hash yet.
        {"user's, new", {record("/s/a.torrent", "")}, "", open_plan::add, 0, ""},
        {"user's, paused",
         {record("/s/a.torrent", ""), record("/s/t.torrent", hash, false)},
         "",
         open_plan::reopen,
         1,
         ""},
        {"user's, running",
         {record("/s/t.torrent", hash, false, true)},
         "",
         open_plan::refuse,
         0,
         "Torrent is already running, this should never happen!"},
    };
    for (const open_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        open_plan plan = plan_open_torrent(c.torrents, "/s/t.torrent", c.infohash);
        EXPECT_EQ(c.what, plan.what);
        // The index means something only for a reopen, so it is checked only there.
        if (c.what == open_plan::reopen)
        {
            EXPECT_EQ(c.index, plan.index);
        }
        EXPECT_EQ(c.err, plan.err);
    }
}

// A renewal the way the main window does it: the old record goes (same
// path), and on success a new one that is not outdated is appended.
class Renewal : public ::testing::Test
{
protected:
    bt_vars outdated(const std::string& name, bool managed = true)
    {
        // The record's hash is 20 copies of the name's first letter, e.g. "a" gives "aaaa…".
        bt_vars bt = record("/s/" + name + ".torrent", std::string(20, name[0]), managed);
        bt.outdated = true;
        return bt;
    }
    std::function<bool(const bt_vars&)> renew(std::set<std::string> failing, bool failure_removes = false)
    {
        // The failure set is captured by value, so the callback stays valid after renew returns.
        return [this, failing, failure_removes](const bt_vars& bt)
        {
            attempts.push_back(bt.filename);
            const bool fails = failing.count(bt.filename) != 0;
            // A plain failure leaves the list untouched; with failure_removes the record is
            // deleted first, as a partly done renewal would leave it.
            if (fails && !failure_removes)
                return false;
            for (auto it = list.begin(); it != list.end(); ++it)
            {
                if (it->filename == bt.filename)
                {
                    list.erase(it);
                    break;
                }
            }
            if (fails)
                return false;
            // Success appends a fresh record that is not outdated, under the same path.
            list.push_back(record(bt.filename, std::string(20, 'n')));
            return true;
        };
    }

    std::vector<bt_vars> list;
    std::vector<std::string> attempts;
};

TEST_F(Renewal, EveryOutdatedManagedTorrentOnce)
{
    list = {outdated("a"), record("/s/keep.torrent", std::string(20, 'k')), outdated("b"), outdated("u", false)};
    // Only outdated managed records are tried, each once: "keep" is current and "u" is unmanaged.
    renew_outdated_torrents(list, renew({}));
    EXPECT_EQ((std::vector<std::string>{"/s/a.torrent", "/s/b.torrent"}), attempts);
    ASSERT_EQ(4u, list.size());
    for (const bt_vars& bt : list)
        EXPECT_EQ(!bt.managed, bt.outdated) << bt.filename;
}

TEST_F(Renewal, GoesOnAfterAFailure)
{
    list = {outdated("a"), outdated("b"), outdated("c")};
    renew_outdated_torrents(list, renew({"/s/a.torrent"}));
    EXPECT_EQ((std::vector<std::string>{"/s/a.torrent", "/s/b.torrent", "/s/c.torrent"}), attempts);
    ASSERT_EQ(3u, list.size());
    // The failed record stays first and outdated, while b and c were renewed and appended.
    EXPECT_TRUE(list[0].outdated);
}

TEST_F(Renewal, FailureThatRemovedRecordsStaysInsideTheList)
{
    // The last record fails after its removal: the scan must end there, and
    // a failure in the middle must not skip the record after it.
    list = {outdated("a"), outdated("b"), outdated("c")};
    renew_outdated_torrents(list, renew({"/s/b.torrent", "/s/c.torrent"}, true));
    EXPECT_EQ((std::vector<std::string>{"/s/a.torrent", "/s/b.torrent", "/s/c.torrent"}), attempts);
    // Removals shrink the list during the scan, yet b and c are each still tried. Only a's fresh
    // record is left.
    ASSERT_EQ(1u, list.size());
    EXPECT_FALSE(list[0].outdated);
}

TEST_F(Renewal, RenewalThatLeavesTheRecordOutdatedEnds)
{
    list = {outdated("a")};
    renew_outdated_torrents(list,
                            [this](const bt_vars& bt)
                            {
                                attempts.push_back(bt.filename);
                                // The callback claims success but leaves the record outdated; the
                                // scan must not try it again, or it would never end.
                                return true; // and changes nothing
                            });
    EXPECT_EQ(std::vector<std::string>{"/s/a.torrent"}, attempts);
}
} // namespace
