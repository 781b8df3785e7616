/*
 * Tests parse_control_file, which reads a V101 control document into ctrl_main, plus the lookups
 * that search the parsed groups. It resolves directory attributes against the HOME root and turns
 * INFOHASH hex into binary. Torrent groups, disc groups, game groups and the current release's
 * section each become records. FILE and TORRENT rows attach to the version most recently opened in
 * their own kind of group. Successive parses append to the same ctrl_main until init_control
 * empties it. The tests also cover case-insensitive names, refused documents, how far a failed
 * parse gets, and hash lengths.
 */
#include "storedfiles/control_file.h"

#include "support/qorm.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Base directory passed to every parse; expected paths are built by prefixing it.
const std::string HOME = "/home/player/.ombrix";
// Forty hex digits, which hex2bin turns into 20 bytes; HASH_B differs from HASH_A so lookups by
// hash can tell the torrents apart.
const std::string HASH_A = "0123456789abcdef0123456789abcdef01234567";
const std::string HASH_B = "fedcba9876543210fedcba9876543210fedcba98";

bool parse(const std::string& text, ctrl_main& ctrl, std::string& err)
{
    return parse_control_file(text.data(), text.size(), HOME, ctrl, err);
}

// Converts hex into the binary form the parser stores, so expected hashes are compared byte for
// byte.
std::string bin(const std::string& hex)
{
    std::string out;
    qorm::hex2bin(hex, out);
    return out;
}

// Holds a MOTD directly in V101, a section for another release and a V102 block, none of which may
// produce records.
const std::string FULL = R"(<OMBRIXCONTROL>
  <V101>
    <MOTD>ignored</MOTD>
    <TORRENTGROUP SAVEDIR="torrents//sub/">
      <TORRENT NAME="disc1" INFOHASH=")" +
                         HASH_A + R"(">
        <WARNING>Big download</WARNING>
        <MIRROR URL="http://127.0.0.1/a.torrent" MD5="m1" SIZE="100" />
        <MIRROR URL="http://127.0.0.1/b.torrent" MD5="m2" SIZE="200" />
      </TORRENT>
      <TORRENT NAME="roms" INFOHASH=")" +
                         HASH_B + R"(" />
    </TORRENTGROUP>
    <DISCGROUP ROOTDIR="vldp">
      <DISC NAME="Disc1">
        <MOTD>First. </MOTD>
        <MOTD>Second.</MOTD>
        <VERSION NAME="Capture" ID="cap1" DIR="disc1" FRAMEFILE="disc1.txt">
          <TORRENT INFOHASH=")" +
                         HASH_A + R"(" />
          <FILE NAME="disc1.txt" MD5="f1" SIZE="10" />
          <FILE NAME="disc1.m2v" MD5="f2" SIZE="20" />
        </VERSION>
        <VERSION NAME="No dir" ID="cap2" />
      </DISC>
    </DISCGROUP>
    <GAMEGROUP ROOTDIR="roms">
      <GAME NAME="drv" ID="drv_roms">
        <TORRENT INFOHASH=")" +
                         HASH_B + R"(" />
        <FILE NAME="drv.zip" MD5="z1" SIZE="30" />
      </GAME>
    </GAMEGROUP>
    <SECTION_0.99.8 NAME="General" ID="gen" DIR="support">
      <FILE NAME="sound/a.wav" MD5="s1" SIZE="40" />
    </SECTION_0.99.8>
    <SECTION_0.99.7 NAME="Old" ID="old">
      <FILE NAME="old.wav" MD5="s2" SIZE="50" />
    </SECTION_0.99.7>
  </V101>
  <V102><TORRENTGROUP SAVEDIR="future"/></V102>
</OMBRIXCONTROL>)";
} // namespace

TEST(ControlFile, EveryRowFillsItsRecord)
{
    ctrl_main ctrl;
    std::string err;
    ASSERT_TRUE(parse(FULL, ctrl, err)) << err;

    ASSERT_EQ(ctrl.torrentgroups.size(), 1u) << "the V102 group is another format's";
    const ctrl_torrentgroup& tg = ctrl.torrentgroups[0];
    // SAVEDIR 'torrents//sub/' becomes HOME + '/torrents/sub/': the doubled slash is collapsed,
    // the trailing slash kept, and each torrent copies its group's savedir.
    EXPECT_EQ(tg.savedir, HOME + "/torrents/sub/");
    ASSERT_EQ(tg.torrents.size(), 2u);
    const ctrl_torrent& t = tg.torrents[0];
    EXPECT_EQ(t.name, "disc1");
    EXPECT_EQ(t.savedir, tg.savedir);
    EXPECT_EQ(t.infohash, bin(HASH_A));
    EXPECT_EQ(t.infohash.size(), 20u);
    EXPECT_EQ(t.warning, "Big download");
    ASSERT_EQ(t.mirrors.size(), 2u);
    EXPECT_EQ(t.mirrors[1].url, "http://127.0.0.1/b.torrent");
    EXPECT_EQ(t.mirrors[1].md5, "m2");
    EXPECT_EQ(t.mirrors[1].size, "200");
    EXPECT_EQ(tg.torrents[1].warning, "");

    ASSERT_EQ(ctrl.discgroups.size(), 1u);
    EXPECT_EQ(ctrl.discgroups[0].rootdir, HOME + "/vldp");
    const ctrl_disc& disc = ctrl.discgroups[0].discs.at(0);
    EXPECT_EQ(disc.name, "Disc1");
    // Several MOTD children are joined as given, so 'First. ' plus 'Second.' keeps the single
    // space from the first one.
    EXPECT_EQ(disc.motd, "First. Second.");
    ASSERT_EQ(disc.versions.size(), 2u);
    const ctrl_version& v = disc.versions[0];
    EXPECT_EQ(v.name, "Capture");
    EXPECT_EQ(v.id, "cap1");
    EXPECT_EQ(v.dir, "disc1");
    EXPECT_EQ(v.framefile, "disc1.txt");
    EXPECT_EQ(v.rootdir, HOME + "/vldp");
    EXPECT_TRUE(v.has_torrent);
    EXPECT_EQ(v.infohash, bin(HASH_A));
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[1].name, "disc1.m2v");
    EXPECT_EQ(v.files[1].md5, "f2");
    EXPECT_EQ(v.files[1].size, "20");
    const ctrl_version& bare = disc.versions[1];
    // A VERSION without DIR gets '.', so rootdir + '/' + dir still names the group root.
    EXPECT_EQ(bare.dir, ".");
    EXPECT_EQ(bare.rootdir + "/" + bare.dir, HOME + "/vldp/.");
    EXPECT_FALSE(bare.has_torrent);
    EXPECT_EQ(bare.infohash, "");
    EXPECT_EQ(bare.framefile, "");

    ASSERT_EQ(ctrl.gamegroups.size(), 1u);
    const ctrl_version& game = ctrl.gamegroups[0].games.at(0);
    EXPECT_EQ(game.name, "drv");
    EXPECT_EQ(game.rootdir, HOME + "/roms");
    EXPECT_TRUE(game.has_torrent);
    ASSERT_EQ(game.files.size(), 1u);
    EXPECT_EQ(game.files[0].name, "drv.zip");

    ASSERT_EQ(ctrl.sections.size(), 1u) << "only this release's section";
    EXPECT_EQ(ctrl.sections[0].id, "gen");
    // The section's rootdir is HOME itself even though DIR='support' is given; its file names keep
    // their own subdirectories.
    EXPECT_EQ(ctrl.sections[0].rootdir, HOME);
    ASSERT_EQ(ctrl.sections[0].files.size(), 1u);
    EXPECT_EQ(ctrl.sections[0].files[0].name, "sound/a.wav");
}

TEST(ControlFile, FilesGoToTheVersionOfTheirPlace)
{
    // A game version appended after the disc version must not catch the
    // disc's later files, and the other way round.
    ctrl_main ctrl;
    std::string err;
    ASSERT_TRUE(parse(R"(<OMBRIXCONTROL><V101>
        <DISCGROUP ROOTDIR="d"><DISC NAME="x"><VERSION ID="dv"/></DISC></DISCGROUP>
        <GAMEGROUP ROOTDIR="g"><GAME ID="gv"/></GAMEGROUP>
        <SECTION_0.99.8 ID="sv"/>
        <DISCGROUP ROOTDIR="d2"><DISC NAME="y"><VERSION ID="dv2"><FILE NAME="disc-file"/></VERSION></DISC></DISCGROUP>
        <GAMEGROUP ROOTDIR="g2"><GAME ID="gv2"><FILE NAME="game-file"/></GAME></GAMEGROUP>
      </V101></OMBRIXCONTROL>)",
                      ctrl, err))
        << err;
    EXPECT_TRUE(ctrl.discgroups[0].discs[0].versions[0].files.empty());
    EXPECT_EQ(ctrl.discgroups[1].discs[0].versions[0].files.at(0).name, "disc-file");
    EXPECT_TRUE(ctrl.gamegroups[0].games[0].files.empty());
    EXPECT_EQ(ctrl.gamegroups[1].games[0].files.at(0).name, "game-file");
    EXPECT_TRUE(ctrl.sections[0].files.empty());
}

TEST(ControlFile, NamesIgnoreCase)
{
    ctrl_main ctrl;
    std::string err;
    // Lower and mixed case element and attribute names still reach the version's DIR and the
    // file's MD5.
    ASSERT_TRUE(parse("<ombrixcontrol><v101><discgroup rootdir='r'><Disc Name='lower'><version id='v' dir='x'>"
                      "<file name='f' md5='m' size='1'/></version></Disc></discgroup></v101></ombrixcontrol>",
                      ctrl, err))
        << err;
    const ctrl_version& v = ctrl.discgroups.at(0).discs.at(0).versions.at(0);
    EXPECT_EQ(v.dir, "x");
    EXPECT_EQ(v.files.at(0).md5, "m");
}

TEST(ControlFile, RefusedInput)
{
    struct Case
    {
        std::string doc;
        const char* err_prefix;
    };
    const Case cases[] = {
        {"<CONTROL><V101/></CONTROL>", "Control file version mismatch"},
        {"<OMBRIXCONTROL><V101>", "Parse error at line 1:\n"},
        {"", "Parse error at line 1:\n"},
        {"<OMBRIXCONTROL><V101><GAMEGROUP ROOTDIR='r'><GAME ID='twice'><TORRENT INFOHASH='" + HASH_A +
             "'/><TORRENT INFOHASH='" + HASH_B + "'/></GAME></GAMEGROUP></V101></OMBRIXCONTROL>",
         "Control file error: version twice names more than one torrent"},
    };
    for (const Case& c : cases)
    {
        ctrl_main ctrl;
        std::string err;
        EXPECT_FALSE(parse(c.doc, ctrl, err)) << c.doc;
        EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << c.doc << " -> " << err;
    }
}

TEST(ControlFile, SecondTorrentStopsTheWalk)
{
    ctrl_main ctrl;
    std::string err;
    // The walk stops at the second TORRENT, so the later FILE and the DISCGROUP after the game are
    // never read, yet the version already holds the second hash.
    EXPECT_FALSE(parse("<OMBRIXCONTROL><V101><GAMEGROUP ROOTDIR='r'><GAME ID='g'><TORRENT INFOHASH='" + HASH_A +
                           "'/><TORRENT INFOHASH='" + HASH_B +
                           "'/><FILE NAME='after'/></GAME></GAMEGROUP><DISCGROUP/></V101></OMBRIXCONTROL>",
                       ctrl, err));
    const ctrl_version& g = ctrl.gamegroups.at(0).games.at(0);
    EXPECT_TRUE(g.has_torrent);
    EXPECT_EQ(g.infohash, bin(HASH_B)) << "the hash is taken before the check";
    EXPECT_TRUE(g.files.empty());
    EXPECT_TRUE(ctrl.discgroups.empty());
}

TEST(ControlFile, InfohashLengths)
{
    struct Case
    {
        std::string hex;
        size_t bytes;
    };
    // Trace: 40 digits give 20 bytes, 16 give 8 and 48 give 24, so any even length is stored. 39
    // or 41 digits, and the empty string, give an empty hash without failing the parse.
    const Case cases[] = {
        {HASH_A, 20},
        {HASH_A.substr(0, 39), 0},
        {HASH_A + "0", 0},
        {HASH_A.substr(0, 16), 8},
        {HASH_A + "01234567", 24},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        ctrl_main ctrl;
        std::string err;
        ASSERT_TRUE(parse("<OMBRIXCONTROL><V101><TORRENTGROUP SAVEDIR='t'><TORRENT NAME='n' INFOHASH='" + c.hex +
                              "'/></TORRENTGROUP><SECTION_0.99.8><TORRENT INFOHASH='" + c.hex +
                              "'/></SECTION_0.99.8></V101></OMBRIXCONTROL>",
                          ctrl, err))
            << err;
        EXPECT_EQ(ctrl.torrentgroups[0].torrents[0].infohash.size(), c.bytes) << c.hex;
        EXPECT_EQ(ctrl.sections[0].infohash.size(), c.bytes) << c.hex;
        // has_torrent is set by the TORRENT row itself, even when its hash came out empty.
        EXPECT_TRUE(ctrl.sections[0].has_torrent);
    }
}

TEST(ControlFile, ParsesAppendAndInitEmpties)
{
    ctrl_main ctrl;
    std::string err;
    ASSERT_TRUE(parse(FULL, ctrl, err));
    // Parsing FULL twice doubles the lists because each parse appends; init_control is what clears
    // ctrl_main.
    ASSERT_TRUE(parse(FULL, ctrl, err));
    EXPECT_EQ(ctrl.torrentgroups.size(), 2u);
    EXPECT_EQ(ctrl.sections.size(), 2u);
    init_control(ctrl);
    EXPECT_TRUE(ctrl.torrentgroups.empty());
    EXPECT_TRUE(ctrl.discgroups.empty());
    EXPECT_TRUE(ctrl.gamegroups.empty());
    EXPECT_TRUE(ctrl.sections.empty());
}

TEST(ControlFile, Lookups)
{
    ctrl_main ctrl;
    std::string err;
    ASSERT_TRUE(parse(FULL, ctrl, err));
    ASSERT_TRUE(parse(R"(<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR="other">
        <DISC NAME="LATER"><VERSION ID="a"/><VERSION ID="b"><TORRENT INFOHASH=")" +
                          HASH_B + R"("/></VERSION></DISC>
        <DISC NAME="disc1"><VERSION ID="dup"/></DISC>
      </DISCGROUP></V101></OMBRIXCONTROL>)",
                      ctrl, err))
        << err;

    // Searching by binary hash finds 'roms' from FULL. A 19-byte prefix of the same hash matches
    // nothing, so the whole value is compared.
    const ctrl_torrent* by_hash = control_find_torrent(ctrl, bin(HASH_B));
    ASSERT_NE(by_hash, nullptr);
    EXPECT_EQ(by_hash->name, "roms");
    EXPECT_EQ(control_find_torrent(ctrl, bin(HASH_B).substr(0, 19)), nullptr);

    // The path is matched against savedir + '/' + name + '.torrent' as a plain string. Because
    // savedir already ends in '/', the match needs the doubled slash, and the single-slash path
    // fails.
    const ctrl_torrent* by_path = control_find_torrent_name(ctrl, HOME + "/torrents/sub//disc1.torrent");
    ASSERT_NE(by_path, nullptr);
    EXPECT_EQ(by_path->name, "disc1");
    EXPECT_EQ(control_find_torrent_name(ctrl, HOME + "/torrents/sub/disc1.torrent"), nullptr) << "exact comparison";

    // Disc names compare without case but in full. 'DISC1' finds FULL's Disc1 ahead of the later
    // group's disc1, and 'disc' finds nothing.
    const ctrl_disc* upper = control_find_disc(ctrl, "DISC1");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper, &ctrl.discgroups[0].discs[0]) << "the first disc group wins";
    const ctrl_disc* later = control_find_disc(ctrl, "later");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(control_find_disc(ctrl, "disc"), nullptr);

    // A download counts as available only if the disc's first version has a torrent. Disc1's does;
    // LATER's first version has none though its second does. A null disc, or one with no versions,
    // gives false.
    EXPECT_TRUE(control_download_available(upper));
    EXPECT_FALSE(control_download_available(later)) << "only the first version counts";
    EXPECT_FALSE(control_download_available(nullptr));
    ctrl_disc empty;
    EXPECT_FALSE(control_download_available(&empty));
}
