/*
 * Tests the option models in the_vars: the name, labels and command-line words of each choice,
 * on/off defaults, independent copies, the default key bindings from setup_input_map, and the
 * loader-wide defaults. It also checks how build_the_vars sizes games, discs and confs from a
 * catalogue, and how build_disc_list orders the discs compatible with a game version and reports
 * the ones it cannot match.
 */
#include "options/the_vars.h"

#include "options/disc_list.h"
#include "storedfiles/catalogue.h"

#include "tests/storedfiles/collect_report.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Splits on single spaces: "-x 640 -y 480" gives four words, an empty string gives none, and two
// spaces in a row would give an empty word.
std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    std::string s = text;
    size_t pos = 0;
    while (pos < s.size())
    {
        const size_t end = s.find(' ', pos);
        out.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? s.size() : end + 1;
    }
    return out;
}

// Returns the catalogue by value; a failed parse is only recorded, so callers still get a partly
// filled cfg.
cfg_main parse_catalogue(const std::string& text)
{
    cfg_main cfg;
    std::string err;
    EXPECT_TRUE(parse_cfg_file(text.data(), text.size(), cfg, nullptr, err)) << err;
    return cfg;
}
} // namespace

// All cases share one game_vars, so each set_index replaces the previous case's choice. Setting an
// index equal to the label count must fail, which shows the valid range is 0 to count minus 1.
TEST(GameVars, ChoiceOptionsLabelsAndWords)
{
    game_vars gv;
    struct Case
    {
        auto_choice_cmd* option;
        const char* name;
        size_t labels;
        unsigned int index;
        const char* label;
        const char* words; // "" = adds nothing
    };
    // Portrait sizes such as index 7 put -y before -x, and no-change entries add no words.
    const Case cases[] = {
        {&gv.adv_latency, "Delay before starting a search", 8, 0, "No Delay", ""},
        {&gv.adv_latency, "Delay before starting a search", 8, 7, "Delay 175 ms", "-latency 175"},
        {&gv.adv_seek_delay, "Delay before finishing a search", 3, 0, "Typical Delay",
         "-min_seek_delay 1000 -seek_frames_per_ms 20"},
        {&gv.adv_seek_delay, "Delay before finishing a search", 3, 1, "No Delay", ""},
        {&gv.adv_seek_delay, "Delay before finishing a search", 3, 2, "Big Delay",
         "-min_seek_delay 2000 -seek_frames_per_ms 15"},
        {&gv.sound_idx, "Sound", 3, 1, "Enabled, Prefer Sampled Sounds", "-prefer_samples"},
        {&gv.sound_idx, "Sound", 3, 2, "Disabled", "-nosound"},
        {&gv.sndbuf_idx, "Sound Buffer (samples / sec)", 4, 0, "2048", "-sound_buffer 2048"},
        {&gv.sndbuf_idx, "Sound Buffer (samples / sec)", 4, 1, "512, choppy but responsive", "-sound_buffer 512"},
        {&gv.sndbuf_idx, "Sound Buffer (samples / sec)", 4, 3, "4096, smooth but laggy", "-sound_buffer 4096"},
        {&gv.volume_vldp_idx, "Volume of VLDP", 8, 0, "Don't change", ""},
        {&gv.volume_vldp_idx, "Volume of VLDP", 8, 3, "66%", "-volume_vldp 42"},
        {&gv.volume_vldp_idx, "Volume of VLDP", 8, 7, "Muted", "-volume_vldp 0"},
        {&gv.volume_nonvldp_idx, "Volume of all audio besides VLDP", 8, 1, "Max", "-volume_nonvldp 64"},
        {&gv.volume_nonvldp_idx, "Volume of all audio besides VLDP", 8, 5, "33%", "-volume_nonvldp 21"},
        {&gv.hwaccel_idx, "Hardware Acceleration", 3, 1, "OpenGL", "-opengl"},
        {&gv.hwaccel_idx, "Hardware Acceleration", 3, 2, "No Acceleration", "-nohwaccel"},
        {&gv.rotate_idx, "Rotate Video\n(requires OpenGL Acceleration)", 4, 3, "270 degrees counter-clockwise",
         "-rotate 270"},
        {&gv.scrnsize_idx, "Screen Size", 15, 0, "640x480", "-x 640 -y 480"},
        {&gv.scrnsize_idx, "Screen Size", 15, 6, "1600x1200", "-x 1600 -y 1200"},
        {&gv.scrnsize_idx, "Screen Size", 15, 7, "480x640", "-y 640 -x 480"},
        {&gv.scrnsize_idx, "Screen Size", 15, 13, "1200x1600", "-y 1600 -x 1200"},
        {&gv.scrnsize_idx, "Screen Size", 15, 14, "1680x1050", "-x 1680 -y 1050"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.option->set_index(c.index)) << c.name << " " << c.index;
        EXPECT_EQ(c.option->get_name(), c.name);
        const std::vector<std::string> labels = c.option->get_labels();
        ASSERT_EQ(labels.size(), c.labels) << c.name;
        EXPECT_EQ(labels[c.index], c.label) << c.name;
        const std::vector<std::string> expected = *c.words ? words(c.words) : std::vector<std::string>{};
        EXPECT_EQ(c.option->get_cmd_words(), expected) << c.name << " " << c.label;
        EXPECT_FALSE(c.option->set_index(static_cast<unsigned int>(c.labels))) << c.name;
    }
}

// All on/off options report index 0 whatever their default state.
TEST(GameVars, OnOffOptionsDefaultsAndLabels)
{
    const game_vars gv;
    struct Case
    {
        const auto_bool* option;
        const char* name;
        bool enabled;
    };
    const Case cases[] = {
        {&gv.adv_serversend, "Report Stats", true},
        {&gv.adv_crc, "ROM CRC32 Checking", true},
        {&gv.adv_display_cmd_line, "Display command line", false},
        {&gv.blank_skips, "Blank when skipping", false},
        {&gv.blank_searches, "Blank when searching", true},
        {&gv.blend, "Line Blending", false},
        {&gv.fullscreen, "Fullscreen", false},
        {&gv.scanlines, "Scanlines Effect", false},
        {&gv.ignore_aspect, "Ignore Correct Aspect Ratio", false},
        {&gv.precache, "Precache Video", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.option->get_name(), c.name);
        EXPECT_EQ(c.option->get_enabled(), c.enabled) << c.name;
        EXPECT_EQ(c.option->get_index(), 0u) << c.name;
    }
    EXPECT_EQ(gv.adv_custom_cmd_line, "");
    EXPECT_EQ(gv.selected_ver, 0);
    EXPECT_TRUE(gv.ver_to_disc.empty());
}

// b's change to index 4 must not reach a, and b's words confirm that the copy kept its own choice.
TEST(GameVars, CopiesAreIndependent)
{
    game_vars a;
    a.scrnsize_idx.set_index(3);
    a.inputs[0].set_input(0, 1);
    game_vars b = a;
    b.scrnsize_idx.set_index(4);
    b.inputs[0].set_input(0, 2);
    EXPECT_EQ(a.scrnsize_idx.get_index(), 3u);
    EXPECT_EQ(a.inputs[0].get_input(0), 1u);
    EXPECT_EQ(b.scrnsize_idx.get_cmd_words(), words("-x 1152 -y 864"));
}

// Rows 18 and 20 are changed before setup_input_map, and the table expects the defaults back. So
// the call overwrites existing bindings and leaves slot 2 empty on every row.
TEST(SetupInputMap, DefaultBindings)
{
    game_vars gv;
    struct Row
    {
        unsigned int row;
        const char* title;
        const char* id;
        unsigned int code0;
        const char* name0;
        unsigned int code1;
        const char* name1;
    };
    const Row rows[] = {
        {0, "Up", "KEY_UP", 273, "up", 264, "[8]"},       {3, "Right", "KEY_RIGHT", 275, "right", 262, "[6]"},
        {4, "Start 1", "KEY_START1", 49, "1", 0, ""},     {6, "Button 1", "KEY_BUTTON1", 32, "space", 306, "left ctrl"},
        {9, "Coin 1", "KEY_COIN1", 53, "5", 99, "c"},     {11, "Skill [Easy]", "KEY_SKILL1", 267, "[/]", 0, ""},
        {15, "Test", "KEY_TEST", 283, "f2", 0, ""},       {17, "Screenshot", "KEY_SCREENSHOT", 293, "f12", 0, ""},
        {18, "Quit", "KEY_QUIT", 27, "escape", 113, "q"}, {20, "Tilt/Slam", "KEY_TILT", 116, "t", 0, ""},
    };
    gv.inputs[18].set_input(1, 0);
    gv.inputs[20].set_input(2, 5);
    setup_input_map(&gv);
    for (const Row& r : rows)
    {
        const cfg_input_map& in = gv.inputs[r.row];
        EXPECT_EQ(in.get_title(), r.title);
        EXPECT_EQ(in.get_id(), r.id);
        EXPECT_EQ(in.get_input(0), r.code0) << r.id;
        EXPECT_EQ(in.get_name(0), r.name0) << r.id;
        EXPECT_EQ(in.get_input(1), r.code1) << r.id;
        EXPECT_EQ(in.get_name(1), r.name1) << r.id;
    }
    for (const cfg_input_map& in : gv.inputs)
    {
        EXPECT_EQ(in.get_input(2), 0u) << in.get_id();
        EXPECT_EQ(in.get_name(2), "") << in.get_id();
    }
}

TEST(TheVars, LoaderWideDefaults)
{
    const the_vars v;
    EXPECT_EQ(v.selected_game, -1);
    EXPECT_EQ(v.tab, -1);
    EXPECT_EQ(v.ul_bytes_per_s, 0);
    EXPECT_EQ(v.dl_bytes_per_s, 0);
    EXPECT_EQ(v.max_peers, 50);
    EXPECT_EQ(v.bt_listen_port, 0);
    EXPECT_FALSE(v.firewall_test_failed);
    EXPECT_EQ(v.leech_resistance.get_name(), "Leech Resistance");
    EXPECT_EQ(v.use_bt_verify.get_name(), "Always Use BitTorrent to Verify Files");
    EXPECT_EQ(v.use_torrent.get_name(), "Auto-downloading");
    EXPECT_EQ(v.firewall_test.get_name(), "Incoming Connection Test");
    EXPECT_TRUE(v.leech_resistance.get_enabled() && v.use_bt_verify.get_enabled() && v.use_torrent.get_enabled() &&
                v.firewall_test.get_enabled());
    EXPECT_EQ(v.piece_pri_idx.get_name(), "Piece Selection Priority");
    EXPECT_EQ(v.piece_pri_idx.get_labels(), (std::vector<std::string>{"Rarest First", "Required First"}));
}

// Reads the demo catalogue from the source tree. The torrent and tab set beforehand show that
// build_the_vars clears torrents and resets tab to -1 while sizing the other vectors from cfg.
TEST(TheVars, BuiltFromTheDemoCatalogue)
{
    const cfg_main cfg = parse_catalogue(testutil::read_file(testutil::source_dir() + "/demo/config.xml"));
    the_vars v;
    v.torrents.push_back(bt_vars());
    v.tab = 2;
    build_the_vars(v, cfg);
    EXPECT_TRUE(v.torrents.empty());
    EXPECT_EQ(v.tab, -1);
    ASSERT_EQ(v.games.size(), cfg.games.size());
    for (size_t g = 0; g < cfg.games.size(); ++g)
    {
        EXPECT_EQ(v.games[g].ver_to_disc, std::vector<int>(cfg.games[g].versions.size(), 0));
        EXPECT_EQ(v.games[g].inputs[0].get_id(), "KEY_UP");
    }
    ASSERT_EQ(v.discs.size(), cfg.discs.size());
    for (size_t d = 0; d < cfg.discs.size(); ++d)
    {
        EXPECT_EQ(v.discs[d].type, cfg.discs[d].type);
        EXPECT_EQ(v.discs[d].ldp_type, LDP_VIRTUAL);
        EXPECT_TRUE(v.discs[d].autodownload);
    }
    ASSERT_EQ(v.confs.size(), cfg.gamecfgs.size());
    for (size_t c = 0; c < cfg.gamecfgs.size(); ++c)
    {
        EXPECT_EQ(v.confs[c].name, cfg.gamecfgs[c].name);
        EXPECT_EQ(v.confs[c].itemselected, std::vector<unsigned int>(cfg.gamecfgs[c].listboxes.size(), 0));
        // find_confvars returns the record whose name matches, and nullptr when none does.
        EXPECT_EQ(find_confvars(v, cfg.gamecfgs[c].name), &v.confs[c]);
    }
    EXPECT_EQ(find_confvars(v, "no such set"), nullptr);
}

// For version v on disc d3, d3 comes first, then the other discs listing v in catalogue order. d4
// lists v twice and yields two entries, each with its own args, and d2 is left out. disc_idx 2 is
// d3's position in v.discs.
TEST(DiscList, NamedDiscFirstThenCatalogueOrder)
{
    const cfg_main cfg = parse_catalogue(R"(<CONFIG_VER_2>
        <GAMELIST><GAME ID="g"><VERSION ID="v" DISC="d3"/><VERSION ID="lonely" DISC="x"/></GAME></GAMELIST>
        <DISCLIST>
          <DISC NAME="One" ID="d1" TYPE="t1"><VERSION ID="v"><ARG>-one</ARG></VERSION></DISC>
          <DISC NAME="Two" ID="d2" TYPE="t2"><VERSION ID="other"/></DISC>
          <DISC NAME="Three" ID="d3" TYPE="t3"><VERSION ID="v"/></DISC>
          <DISC NAME="Four" ID="d4" TYPE="t4"><VERSION ID="v"/><VERSION ID="v"><ARG>-second</ARG></VERSION></DISC>
        </DISCLIST></CONFIG_VER_2>)");
    the_vars v;
    build_the_vars(v, cfg);
    collect_report report;
    std::vector<dyn_disc_vars> list;
    build_disc_list(cfg, v, cfg.games[0].versions[0], list, &report);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, "d3");
    EXPECT_EQ(list[0].name, "Three");
    EXPECT_EQ(list[0].type, "t3");
    EXPECT_EQ(list[0].disc_idx, 2);
    EXPECT_EQ(list[1].id, "d1");
    EXPECT_EQ(list[1].args, (std::vector<std::string>{"-one"}));
    EXPECT_EQ(list[2].id, "d4");
    EXPECT_EQ(list[3].id, "d4");
    EXPECT_EQ(list[3].args, (std::vector<std::string>{"-second"}));
    EXPECT_TRUE(report.errors.empty());

    // The version lonely names disc x, which no disc lists. The list from the previous call is
    // emptied and the empty list is reported.
    build_disc_list(cfg, v, cfg.games[0].versions[1], list, &report);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(report.errors, (std::vector<std::string>{"RebuildDiscList() : compatible disc list is empty"}));
}

// Erasing the first record leaves disc a with no record, so it gets disc_idx -1 and a report
// message, but it stays in the list. Disc b's record has shifted to index 0.
TEST(DiscList, DiscWithoutRecordIsReportedAndKept)
{
    const cfg_main cfg = parse_catalogue(R"(<CONFIG_VER_2>
        <GAMELIST><GAME ID="g"><VERSION ID="v" DISC="a"/></GAME></GAMELIST>
        <DISCLIST><DISC ID="a" TYPE="ta"><VERSION ID="v"/></DISC><DISC ID="b" TYPE="tb"><VERSION ID="v"/></DISC>
        </DISCLIST></CONFIG_VER_2>)");
    the_vars v;
    build_the_vars(v, cfg);
    v.discs.erase(v.discs.begin());
    collect_report report;
    std::vector<dyn_disc_vars> list;
    build_disc_list(cfg, v, cfg.games[0].versions[0], list, &report);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "a");
    EXPECT_EQ(list[0].disc_idx, -1);
    EXPECT_EQ(list[1].disc_idx, 0);
    EXPECT_EQ(report.errors,
              (std::vector<std::string>{"RebuildDiscList() unable to find uDiscIdx! ddv.strType is ta"}));
}
