/*
 * Tests how prefs writes the_vars out as text and reads that text back, using the small catalogue
 * and control file below. Each test builds a Fixture, which parses both files and builds the_vars
 * from the catalogue. A test then either changes the_vars and compares build_text or save with a
 * golden file, or feeds text to parse and checks the fields it set, the error it returned and the
 * messages collected in report. The golden file must equal the text written from
 * change_everything, and reading it back must give that same model.
 */
#include "options/prefs.h"

#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"

#include "tests/storedfiles/collect_report.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Two games: Alpha has versions a1 and a2 on config acfg, and Beta has b1. There are three discs,
// so discs[0] is dA and discs[2] is dB. acfg has two listboxes, so confs[0].itemselected has two
// entries. The item id j&amp;2 decodes to j&2, which puts an ampersand into item ids.
const char* const CATALOGUE = R"(<CONFIG_VER_2>
  <GAMELIST>
    <GAME NAME="Alpha" ID="alpha">
      <VERSION NAME="A1" ID="a1" CFG="acfg" DISC="dA" />
      <VERSION NAME="A2" ID="a2" CFG="acfg" DISC="dA" />
    </GAME>
    <GAME NAME="Beta" ID="beta"><VERSION NAME="B1" ID="b1" CFG="none" DISC="dB" /></GAME>
  </GAMELIST>
  <DISCLIST>
    <DISC NAME="Disc A" ID="dA" TYPE="ta"><VERSION ID="a1" /><VERSION ID="a2" /></DISC>
    <DISC NAME="Disc A2" ID="dA2" TYPE="ta2"><VERSION ID="a2" /></DISC>
    <DISC NAME="Disc B" ID="dB" TYPE="tb"><VERSION ID="b1" /></DISC>
  </DISCLIST>
  <GAMECFG>
    <CFG NAME="acfg">
      <LISTBOX ID="lb1"><ITEM ID="i0" /><ITEM ID="i1" /></LISTBOX>
      <LISTBOX ID="lb2"><ITEM ID="j0" /><ITEM ID="j1" /><ITEM ID="j&amp;2" /></LISTBOX>
    </CFG>
    <CFG NAME="none" />
  </GAMECFG>
</CONFIG_VER_2>)";

// One disc named TA with versions v0 and v1. The tests expect dA's download_ver of v1 to resolve
// to index 1 against this list, and dB to find nothing here because no entry exists for its type
// tb.
const char* const CONTROL = R"(<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR="vldp">
  <DISC NAME="TA"><VERSION ID="v0" /><VERSION ID="v1" /></DISC>
</DISCGROUP></V101></OMBRIXCONTROL>)";

// p is declared last because members are constructed in declaration order, so the four objects it
// points to exist before it does.
struct Fixture
{
    cfg_main cfg;
    ctrl_main ctrl;
    the_vars vars;
    collect_report report;
    prefs p{&vars, &cfg, &ctrl, &report};

    // Failures use EXPECT rather than ASSERT, so a bad catalogue or control file is recorded but
    // the test still runs on whatever was parsed.
    Fixture()
    {
        std::string err;
        const std::string c = CATALOGUE;
        EXPECT_TRUE(parse_cfg_file(c.data(), c.size(), cfg, nullptr, err)) << err;
        const std::string k = CONTROL;
        EXPECT_TRUE(parse_control_file(k.data(), k.size(), "/home", ctrl, err)) << err;
        // Needs the parsed catalogue: it sizes games, discs and confs to match cfg, and the tests
        // index these vectors by catalogue position.
        build_the_vars(vars, cfg);
    }

    // Returns the result of prefs::parse on the text; on failure err holds the message the tests
    // compare.
    bool parse(const std::string& text, std::string& err) { return p.parse(text.data(), text.size(), err); }
    // For tests that only check success and ignore the message.
    bool parse(const std::string& text)
    {
        std::string err;
        return parse(text, err);
    }
};

// The model the golden file describes: something changed in every record.
void change_everything(the_vars& v)
{
    v.tab = -1;
    v.use_torrent.set_enabled(false);
    // The URL with a query and an ampersand checks escaping in attribute values; the two keys are
    // inserted in reverse order.
    v.http_last_modified["http://127.0.0.1/b"] = "Tue, 01 Dec 2026 10:00:00 GMT";
    v.http_last_modified["http://127.0.0.1/a?x=1&y=2"] = "Mon, 30 Nov 2026 08:00:00 GMT";
    v.ul_bytes_per_s = 1000;
    v.dl_bytes_per_s = 2000;
    v.leech_resistance.set_enabled(false);
    v.piece_pri_idx.set_index(1);
    v.max_peers = 40;
    v.bt_listen_port = 6881;
    v.firewall_test_failed = true;
    v.encryption.set_index(1);
    bt_vars t;
    t.filename = "/t/a&b \"c\".torrent";
    t.savedir = "/t";
    for (char i = 0; i < 20; ++i)
        t.infohash += i;
    // Five billion is above 2^32 (4294967296), so the count only round-trips if it keeps 64 bits.
    t.ul_bytes = 5000000000ull;
    t.dl_bytes = 7;
    t.active = true;
    v.torrents.push_back(t);
    bt_completed c;
    c.filename = "/t/file.bin";
    c.timestamp = 1765000000;
    c.md5 = "0123456789abcdef0123456789abcdef";
    c.length = "1048576";
    v.completed.push_back(c);
    // Index 1 is Beta, the second game in CATALOGUE.
    v.selected_game = 1;

    game_vars& a = v.games[0];
    // Index 1 is version a2 of Alpha.
    a.selected_ver = 1;
    a.ver_to_disc[1] = 1;
    a.fullscreen.set_enabled(true);
    a.scrnsize_idx.set_index(7);
    a.hwaccel_idx.set_index(1);
    a.rotate_idx.set_index(1);
    a.blank_searches.set_enabled(false);
    a.sound_idx.set_index(2);
    // Row 18 keeps its default slots 0 and 1; only slot 2 gets a code and a name.
    a.inputs[18].set_input(2, 3);
    a.inputs[18].set_name(2, "joy 3");
    a.adv_latency.set_index(2);
    a.adv_seek_delay.set_index(1);
    a.adv_serversend.set_enabled(false);
    a.adv_display_cmd_line.set_enabled(true);
    a.adv_custom_cmd_line = "-foo <x>";

    disc_vars& d = v.discs[0];
    d.ldp_type = LDP_SERIAL;
    d.autodownload = false;
    d.framefile = "/f/a.txt";
    d.altaudio = "-alt";
    d.download_ver = 1;
    d.SLdpTypeIdx = 1;
    d.port = 3;
    d.LdpBaudIdx = 1;
    v.discs[2].ldp_type = 7;

    // Picks i1 in lb1 and j&2 in lb2, so the ampersand item id must be escaped on write.
    v.confs[0].itemselected = {1, 2};
}

std::string golden()
{
    // The golden file lives in the source tree, not in the build directory.
    return testutil::read_file(testutil::source_dir() + "/tests/options/data/golden_prefs.xml");
}
} // namespace

// build_text and save must both yield exactly the golden bytes, and writing must report nothing
// through report.
TEST(Prefs, WritesTheGoldenFileByteForByte)
{
    Fixture f;
    change_everything(f.vars);
    EXPECT_EQ(f.p.build_text(), golden());

    testutil::scratch_dir dir;
    const std::string path = dir.file(PREFS_PATH);
    ASSERT_TRUE(f.p.save(path));
    EXPECT_EQ(testutil::read_file(path), golden());
    EXPECT_TRUE(f.report.errors.empty());
}

// Besides the fields change_everything sets, this checks that fields the golden file leaves out
// stay at their defaults: use_bt_verify, firewall_test and adv_crc on, managed off, and slot 1 of
// row 18 at 113.
TEST(Prefs, ReadsTheGoldenFileIntoEveryField)
{
    Fixture f;
    std::string err;
    ASSERT_TRUE(f.parse(golden(), err)) << err;
    EXPECT_TRUE(f.report.errors.empty());
    const the_vars& v = f.vars;
    EXPECT_EQ(v.tab, -1);
    EXPECT_FALSE(v.use_torrent.get_enabled());
    ASSERT_EQ(v.http_last_modified.size(), 2u);
    EXPECT_EQ(v.http_last_modified.at("http://127.0.0.1/a?x=1&y=2"), "Mon, 30 Nov 2026 08:00:00 GMT");
    EXPECT_EQ(v.ul_bytes_per_s, 1000);
    EXPECT_EQ(v.dl_bytes_per_s, 2000);
    EXPECT_FALSE(v.leech_resistance.get_enabled());
    EXPECT_TRUE(v.use_bt_verify.get_enabled());
    EXPECT_EQ(v.piece_pri_idx.get_index(), 1u);
    EXPECT_EQ(v.max_peers, 40);
    EXPECT_EQ(v.bt_listen_port, 6881);
    EXPECT_TRUE(v.firewall_test.get_enabled());
    EXPECT_TRUE(v.firewall_test_failed);
    EXPECT_EQ(v.encryption.get_index(), 1u);
    ASSERT_EQ(v.torrents.size(), 1u);
    EXPECT_EQ(v.torrents[0].filename, "/t/a&b \"c\".torrent");
    EXPECT_EQ(v.torrents[0].infohash.size(), 20u);
    EXPECT_EQ(v.torrents[0].infohash[19], 19);
    EXPECT_EQ(v.torrents[0].ul_bytes, 5000000000ull);
    EXPECT_TRUE(v.torrents[0].active);
    EXPECT_FALSE(v.torrents[0].managed);
    ASSERT_EQ(v.completed.size(), 1u);
    EXPECT_EQ(v.completed[0].timestamp, 1765000000u);
    EXPECT_EQ(v.completed[0].length, "1048576");
    EXPECT_EQ(v.selected_game, 1);

    const game_vars& a = v.games[0];
    EXPECT_EQ(a.selected_ver, 1);
    // Only the entry for the second version was written, so the first stays 0.
    EXPECT_EQ(a.ver_to_disc, (std::vector<int>{0, 1}));
    EXPECT_TRUE(a.fullscreen.get_enabled());
    EXPECT_EQ(a.scrnsize_idx.get_index(), 7u);
    EXPECT_EQ(a.rotate_idx.get_index(), 1u);
    EXPECT_FALSE(a.blank_searches.get_enabled());
    EXPECT_EQ(a.sound_idx.get_index(), 2u);
    EXPECT_EQ(a.inputs[18].get_input(2), 3u);
    EXPECT_EQ(a.inputs[18].get_name(2), "joy 3");
    EXPECT_EQ(a.inputs[18].get_input(1), 113u);
    EXPECT_EQ(a.adv_latency.get_index(), 2u);
    EXPECT_EQ(a.adv_seek_delay.get_index(), 1u);
    EXPECT_FALSE(a.adv_serversend.get_enabled());
    EXPECT_TRUE(a.adv_crc.get_enabled());
    EXPECT_TRUE(a.adv_display_cmd_line.get_enabled());
    EXPECT_EQ(a.adv_custom_cmd_line, "-foo <x>");

    const disc_vars& d = v.discs[0];
    EXPECT_EQ(d.ldp_type, LDP_SERIAL);
    EXPECT_FALSE(d.autodownload);
    EXPECT_EQ(d.framefile, "/f/a.txt");
    EXPECT_EQ(d.altaudio, "-alt");
    EXPECT_EQ(d.download_ver, 1);
    EXPECT_EQ(d.SLdpTypeIdx, 1);
    EXPECT_EQ(d.port, 3);
    EXPECT_EQ(d.LdpBaudIdx, 1);
    EXPECT_EQ(v.discs[2].ldp_type, 100) << "\"unknown\" reads as no known player";
    EXPECT_EQ(v.confs[0].itemselected, (std::vector<unsigned int>{1, 2}));

    // Reading the golden file and writing it again changes nothing but the
    // player kind that had no name.
    Fixture g;
    change_everything(g.vars);
    g.vars.discs[2].ldp_type = 100;
    EXPECT_EQ(f.p.build_text(), g.p.build_text());
}

// In the default model, every option still at its default is left out of the text. firewall_test=
// carries the equals sign so that firewall_test_failed, which may be written, does not match.
// selected also covers selected_game and selected_ver.
TEST(Prefs, DefaultsRoundTripAndStayOutOfTheFile)
{
    Fixture f;
    const std::string text = f.p.build_text();
    for (const char* absent : {"use_torrent",    "leech_resistance", "use_bt_verify",
                               "firewall_test=", "selected",         "ver_to_disc",
                               "download_ver",   "itemselected",     "fullscreen",
                               "blank_searches", "blank_skips",      "blend",
                               "scanlines",      "ignore_aspect",    "precache",
                               "adv_serversend", "adv_crc",          "adv_display_cmd_line",
                               "<torrent",       "<completed",       "http_last_modified",
                               "encryption"})
    {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // Reading the default text into a new fixture and writing it again gives the same text, and
    // the game selection stays unset.
    Fixture g;
    ASSERT_TRUE(g.parse(text));
    EXPECT_EQ(g.p.build_text(), text);
    EXPECT_EQ(g.vars.selected_game, -1);
}

// Each case must be rejected as a whole: a wrong version tag, an element left open, and empty
// input. Even the first case, whose globals hold a valid tab, must leave tab at -1.
TEST(Prefs, WholeFileRefusals)
{
    struct Case
    {
        std::string text;
        const char* err_prefix;
    };
    const Case cases[] = {
        {"<prefs_ver_30.1.1><globals tab=\"2\" /></prefs_ver_30.1.1>", "Preference file version mismatch"},
        {"<prefs_ver_30.1.2><globals tab=\"2\" >", "Parse error at line 1:\n"},
        {"", "Parse error at line 1:\n"},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        std::string err;
        EXPECT_FALSE(f.parse(c.text, err)) << c.text;
        // rfind with position 0 returns 0 only when err begins with the prefix, so this is a
        // starts-with test.
        EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << err;
        EXPECT_EQ(f.vars.tab, -1) << "nothing applied";
    }
}

// Element and attribute names match in any case. BETA, ALPHA, A2, da, ACFG and J1 still find their
// catalogue entries. Player kinds, however, must be lower case: Serial is unknown and reads as
// 100, while none reads as LDP_NONE. J1 matches j1 in the second listbox and leaves the first at
// 0.
TEST(Prefs, NamesIgnoreCaseValuesDoNot)
{
    Fixture f;
    std::string err;
    ASSERT_TRUE(f.parse(R"(<PREFS_VER_30.1.2>
        <GLOBALS TAB="3"><BTG MAX_PEERS="12" /></GLOBALS>
        <Games Selected="BETA"><GAME ID="ALPHA" Selected="A2"><VIDEO Fullscreen="1" /></GAME></Games>
        <DISCS><Disc Id="da" Ldp_Type="Serial" /><DISC id="dA2" ldp_type="none" /></DISCS>
        <CFG NAME="ACFG"><ItemSelected>J1</ItemSelected></CFG>
      </PREFS_VER_30.1.2>)",
                        err))
        << err;
    EXPECT_EQ(f.vars.tab, 3);
    EXPECT_EQ(f.vars.max_peers, 12);
    EXPECT_EQ(f.vars.selected_game, 1);
    EXPECT_EQ(f.vars.games[0].selected_ver, 1);
    EXPECT_TRUE(f.vars.games[0].fullscreen.get_enabled());
    EXPECT_EQ(f.vars.discs[0].ldp_type, 100) << "player kinds are lower case";
    EXPECT_EQ(f.vars.discs[1].ldp_type, LDP_NONE);
    EXPECT_EQ(f.vars.confs[0].itemselected, (std::vector<unsigned int>{0, 1}));
}

// An unknown game, disc or list item id fails the parse with the exact message given. Alpha's
// fullscreen, read before it, stays applied, while Beta's fullscreen, dB's port 5 and item i1,
// which come after it, are not.
TEST(Prefs, UnknownIdsStopTheParseKeepingWhatCameBefore)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* err;
    };
    const Case cases[] = {
        {"game",
         "<games><game id=\"alpha\"><video fullscreen=\"1\" /></game><game id=\"gone\" /></games>"
         "<games><game id=\"beta\"><video fullscreen=\"1\" /></game></games>",
         "Error in prefs file. Cannot locate game section gone"},
        {"disc",
         "<games><game id=\"alpha\"><video fullscreen=\"1\" /></game></games>"
         "<discs><disc id=\"gone\" /><disc id=\"dB\" port=\"5\" /></discs>",
         "Error in prefs file. Cannot locate disc section gone"},
        {"list item",
         "<games><game id=\"alpha\"><video fullscreen=\"1\" /></game></games>"
         "<cfg name=\"acfg\"><itemselected>gone</itemselected><itemselected>i1</itemselected></cfg>",
         "ListItem was not found: gone"},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        std::string err;
        EXPECT_FALSE(f.parse(std::string("<prefs_ver_30.1.2>") + c.text + "</prefs_ver_30.1.2>", err)) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_TRUE(f.vars.games[0].fullscreen.get_enabled()) << c.what;
        EXPECT_FALSE(f.vars.games[1].fullscreen.get_enabled()) << c.what;
        // discs[2] is dB, whose port=5 follows the unknown disc.
        EXPECT_EQ(f.vars.discs[2].port, 0) << c.what;
        // The first listbox keeps index 0 because i1 comes after the unknown item.
        EXPECT_EQ(f.vars.confs[0].itemselected[0], 0u) << c.what;
    }
}

// Unlike the previous test, these unknown ids are skipped and the parse succeeds. Unknown selected
// values keep -1 and 0, and a disc id that is not found leaves the mapping at 0. The lower-case
// key_up does not match, so row 0 keeps 273. An unknown cfg name is skipped with no report.
TEST(Prefs, SkippedAndReportedIds)
{
    Fixture f;
    std::string err;
    ASSERT_TRUE(f.parse(R"(<prefs_ver_30.1.2>
        <games selected="nobody">
          <game id="alpha" selected="nothing">
            <ver_to_disc game_ver_id="A2"><disc id="dA2" /></ver_to_disc>
            <ver_to_disc game_ver_id="a2"><disc id="nodisc" /></ver_to_disc>
            <input><switch id="KEY_NONE" inp0="9" /><switch id="key_up" inp0="9" /><switch id="KEY_DOWN" inp1="7" name1="x" /></input>
          </game>
        </games>
        <discs><disc id="dA" download_ver="nover" /><disc id="dB" download_ver="v1" /></discs>
        <cfg name="nosuchcfg"><itemselected>whatever</itemselected></cfg>
      </prefs_ver_30.1.2>)",
                        err))
        << err;
    // Only the ver_to_disc whose version id differs in case is reported; the other skips add no
    // message.
    EXPECT_EQ(f.report.errors, (std::vector<std::string>{"Unable to find game version: A2"}))
        << "version ids are exact";
    EXPECT_EQ(f.vars.selected_game, -1);
    EXPECT_EQ(f.vars.games[0].selected_ver, 0);
    EXPECT_EQ(f.vars.games[0].ver_to_disc, (std::vector<int>{0, 0}));
    EXPECT_EQ(f.vars.games[0].inputs[0].get_input(0), 273u) << "switch ids are exact";
    EXPECT_EQ(f.vars.games[0].inputs[2].get_input(1), 7u);
    EXPECT_EQ(f.vars.games[0].inputs[2].get_name(1), "x");
    EXPECT_EQ(f.vars.discs[0].download_ver, 0);
    EXPECT_EQ(f.vars.discs[2].download_ver, 0) << "the control file does not list tb";
}

// At start-up the preferences are read before the control file has come:
// the chosen disc version is kept by its id, resolved once the control file
// is there, and written back as it was read by a run that has none.
TEST(Prefs, DownloadVersionWaitsForTheControlFile)
{
    const std::string file =
        "<prefs_ver_30.1.2><discs><disc id=\"dA\" download_ver=\"V1\" /></discs></prefs_ver_30.1.2>";
    // Lists TA but only v0, so V1 cannot resolve.
    const char* const without_version = R"(<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR="vldp">
      <DISC NAME="TA"><VERSION ID="v0" /></DISC></DISCGROUP></V101></OMBRIXCONTROL>)";
    struct
    {
        const char* name;
        const char* control; // loaded after the preferences; nullptr: none
        int index;
        const char* written; // nullptr: no download_ver at all
    } cases[] = {
        {"control file with the version", CONTROL, 1, "download_ver=\"v1\""},
        {"no control file", nullptr, 0, "download_ver=\"V1\""},
        {"control file without the disc", "<OMBRIXCONTROL><V101 /></OMBRIXCONTROL>", 0, "download_ver=\"V1\""},
        {"control file without the version", without_version, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        // The fixture has already loaded CONTROL; the no-control case expects V1 to stay
        // unresolved after this call.
        init_control(f.ctrl);
        ASSERT_TRUE(f.parse(file)) << c.name;
        // Parsing only stores the id; the index stays 0 until apply_download_versions runs.
        EXPECT_EQ(f.vars.discs[0].download_ver, 0) << c.name;
        if (c.control)
        {
            std::string err;
            const std::string k = c.control;
            ASSERT_TRUE(parse_control_file(k.data(), k.size(), "/home", f.ctrl, err)) << c.name << ": " << err;
        }
        f.p.apply_download_versions();
        EXPECT_EQ(f.vars.discs[0].download_ver, c.index) << c.name;
        const std::string text = f.p.build_text();
        if (c.written)
        {
            EXPECT_NE(text.find(c.written), std::string::npos) << c.name << "\n" << text;
        }
        else
        {
            EXPECT_EQ(text.find("download_ver"), std::string::npos) << c.name << "\n" << text;
        }
    }
}

// An index equal to or past the number of labels falls back to 0: piece_pri_idx 2 of 2 labels,
// scrnsize_idx 15 of 15, sound_idx 99. hwaccel_idx 2 is within its 3 labels and is kept.
TEST(Prefs, OutOfRangeChoicesFallBackToDefault)
{
    Fixture f;
    ASSERT_TRUE(f.parse("<prefs_ver_30.1.2><globals><btg piece_pri_idx=\"2\" /></globals><games><game id=\"beta\">"
                        "<video scrnsize_idx=\"15\" hwaccel_idx=\"2\" /><audio sound_idx=\"99\" /></game></games>"
                        "</prefs_ver_30.1.2>"));
    EXPECT_EQ(f.vars.piece_pri_idx.get_index(), 0u);
    EXPECT_EQ(f.vars.games[1].scrnsize_idx.get_index(), 0u);
    EXPECT_EQ(f.vars.games[1].hwaccel_idx.get_index(), 2u);
    EXPECT_EQ(f.vars.games[1].sound_idx.get_index(), 0u);
}

// last_modified binds to the URL seen most recently, even within an element whose own url
// attribute comes later. So two overwrites one for u1, and u2 and u3 add no entry, which leaves a
// single entry.
TEST(Prefs, LastModifiedBeforeUrlUsesThePreviousUrl)
{
    Fixture f;
    ASSERT_TRUE(f.parse("<prefs_ver_30.1.2><globals>"
                        "<http_last_modified url=\"u1\" last_modified=\"one\" />"
                        "<http_last_modified last_modified=\"two\" url=\"u2\" />"
                        "<http_last_modified url=\"u3\" />"
                        "</globals></prefs_ver_30.1.2>"));
    EXPECT_EQ(f.vars.http_last_modified.size(), 1u);
    EXPECT_EQ(f.vars.http_last_modified["u1"], "two");
}

// Each torrent or completed element appends a record wherever it appears inside globals. The stray
// torrent outside btg still adds a second record, but its filename attribute is not taken there.
TEST(Prefs, TorrentAndCompletedAppendWherEverTheyStand)
{
    Fixture f;
    ASSERT_TRUE(f.parse("<prefs_ver_30.1.2><globals><btg><torrent filename=\"a\" /><completed filename=\"c\" />"
                        "</btg><torrent filename=\"stray\" /></globals></prefs_ver_30.1.2>"));
    ASSERT_EQ(f.vars.torrents.size(), 2u);
    EXPECT_EQ(f.vars.torrents[0].filename, "a");
    EXPECT_EQ(f.vars.torrents[1].filename, "") << "appended, not filled";
    ASSERT_EQ(f.vars.completed.size(), 1u);
    EXPECT_EQ(f.vars.completed[0].filename, "c");
}

// Each index lies outside its catalogue range: 5 of 2 versions, disc indexes 3 and 2, download 9,
// item 7, game 2 of 2. None can be turned into an id, so none of these attributes is written, not
// even the in-range second item index 0.
TEST(Prefs, ChoicesThatCannotBeNamedAreLeftOut)
{
    Fixture f;
    f.vars.games[0].selected_ver = 5;
    f.vars.games[0].ver_to_disc = {3, 2};
    f.vars.discs[0].download_ver = 9;
    f.vars.confs[0].itemselected = {7, 0};
    f.vars.selected_game = 2;
    const std::string text = f.p.build_text();
    for (const char* absent : {"selected", "ver_to_disc", "download_ver", "itemselected"})
    {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}
