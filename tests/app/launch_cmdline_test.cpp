/*
 * Checks build_launch_cmdline against a small in-memory catalogue. Each case starts from a fresh
 * fixture whose variables are built from that catalogue, applies one change, builds the disc list
 * for the chosen version, and compares the words, joined by spaces, with a whole expected command
 * line. Further tests cover the selections it refuses with a message, the bank words written after
 * set_bank, and the quoting used for the displayed text.
 */
#include "app/launch_cmdline.h"

#include "options/disc_list.h"
#include "options/the_vars.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
// Uses the id as both name and id. args are the words the item adds. As the expected lines show,
// each pair in ors is a bank number and a value ORed into it, so {"1", "128"} gives bank 1 the
// bits 10000000.
cfg_listitem item(const char* id, std::vector<std::string> args, std::vector<cfg_or> ors)
{
    cfg_listitem it;
    it.name = id;
    it.id = id;
    it.args = std::move(args);
    it.ors = std::move(ors);
    return it;
}

// Sets name to the id as well. sets, when given, are the version's own bank settings, which
// override the option set's.
cfg_gamever version(const char* id, const char* driver, const char* cfg, const char* disc,
                    std::vector<cfg_bank_set> sets = {})
{
    cfg_gamever v;
    v.id = id;
    v.name = id;
    v.driver = driver;
    v.cfg = cfg;
    v.disc = disc;
    v.sets = std::move(sets);
    return v;
}

// Two games sharing an option set with DIP switches, two discs (one for
// both versions of the first game), two serial players.
cfg_main make_catalogue()
{
    cfg_main c;
    // Serial players are picked by index, as the serial cases expect: 0 is cv900 and 1 is tl45.
    c.serial_ldps = {{"Corvex CV-900", "cv900"}, {"Tessaly TL-45", "tl45"}};

    cfg_gamecfg gc;
    gc.name = "gloom_cfg";
    // The option set starts bank 0 at 3, which prints as 00000011.
    gc.sets = {{"0", "3"}};
    cfg_listbox lives;
    lives.title = "Lives";
    lives.items = {item("3", {}, {{"1", "128"}}), item("5", {"-lives5"}, {{"1", "64"}})};
    cfg_listbox difficulty;
    difficulty.title = "Difficulty";
    difficulty.items = {item("easy", {}, {}), item("hard", {"-hard"}, {{"3", "1"}})};
    gc.listboxes = {lives, difficulty};
    c.gamecfgs = {gc};

    cfg_game gloom;
    gloom.name = "Gloomspire Keep";
    gloom.id = "gloom";
    gloom.versions = {version("gloom_a", "gloom", "gloom_cfg", "gloom_us"),
                      version("gloom_b", "gloom_b", "", "gloom_us", {{"2", "5"}}),
                      version("gloom_c", "gloom_c", "gloom_cfg", "gloom_us", {{"0", "8"}})};
    c.games = {gloom};

    cfg_disc us;
    us.name = "Gloomspire Keep (US)";
    us.id = "gloom_us";
    us.type = "gloom_us_type";
    // Only gloom_a's disc entry carries -fastboot, so the gloom_b and gloom_c lines lack it.
    us.versions = {{"gloom_a", {"-fastboot"}}, {"gloom_b", {}}, {"gloom_c", {}}};
    c.discs = {us};
    return c;
}

struct fixture
{
    cfg_main catalogue = make_catalogue();
    the_vars vars;
    ctrl_version disc_version;
    std::vector<dyn_disc_vars> discs;
    unsigned ver = 0;

    // With auto-download off, the framefile given by hand, /f/gloom.txt, is used. With it on, the
    // path is joined from the control-file version: /h/.ombrix/discs, then gloom, then gloom.txt.
    fixture()
    {
        build_the_vars(vars, catalogue);
        vars.discs[0].autodownload = false;
        vars.discs[0].framefile = "/f/gloom.txt";
        disc_version.rootdir = "/h/.ombrix/discs";
        disc_version.dir = "gloom";
        disc_version.framefile = "gloom.txt";
    }

    bool build(std::vector<std::string>& out, std::string& err, bool with_disc_version = true)
    {
        // ver picks the version: 0 is gloom_a, 1 is gloom_b with no option set, and 2 is gloom_c.
        const cfg_gamever& v = catalogue.games[0].versions[ver];
        build_disc_list(catalogue, vars, v, discs, nullptr);
        launch_selection sel;
        sel.catalogue = &catalogue;
        sel.version = &v;
        sel.gamecfg = find_gamecfg(catalogue, v.cfg);
        // gloom_b names no option set, so it gets no conf vars and no list-box words or bits.
        sel.confvars = sel.gamecfg ? find_confvars(vars, sel.gamecfg->name) : nullptr;
        sel.game = &vars.games[0];
        // at throws if build_disc_list produced no disc, instead of reading past the end.
        sel.disc = &discs.at(0);
        sel.disc_settings = &vars.discs[0];
        // Passing false leaves the control-file version null, which the auto-download refusal
        // below depends on.
        sel.disc_version = with_disc_version ? &disc_version : nullptr;
        sel.home_dir = "/h/.ombrix";
        return build_launch_cmdline(sel, out, err);
    }
};

std::string join(const std::vector<std::string>& words)
{
    // Joins with single spaces and no space at either end, so an empty list gives an empty string.
    std::string s;
    for (const auto& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

const char HEAD[] = "./ombrix gloom vldp -fastboot -framefile /f/gloom.txt";
const char TAIL[] = "-homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480";

struct launch_case
{
    const char* name;
    std::function<void(fixture&)> setup;
    const char* expected;
};

// With the defaults, the expected line has a VLDP player and the framefile given by hand. Then
// come -blank_searches and the seek-delay words, then -homedir, the banks, the sound buffer and
// the screen size.
const std::vector<launch_case> CASES = {
    {"defaults", [](fixture&) {},
     "./ombrix gloom vldp -fastboot -framefile /f/gloom.txt -blank_searches -min_seek_delay 1000 "
     "-seek_frames_per_ms 20 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"auto-download framefile from the control-file version", [](fixture& f) { f.vars.discs[0].autodownload = true; },
     "./ombrix gloom vldp -fastboot -framefile /h/.ombrix/discs/gloom/gloom.txt -blank_searches -min_seek_delay 1000 "
     "-seek_frames_per_ms 20 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"serial player at 4800 baud on port 3",
     [](fixture& f)
     {
         // Index 1 picks tl45 and 4800 baud. With a serial player the expected line holds no
         // framefile and no video switch, even with blend on.
         f.vars.discs[0].ldp_type = LDP_SERIAL;
         f.vars.discs[0].SLdpTypeIdx = 1;
         f.vars.discs[0].LdpBaudIdx = 1;
         f.vars.discs[0].port = 3;
         f.vars.games[0].blend.set_enabled(true);
     },
     "./ombrix gloom tl45 -fastboot -baud 4800 -port 3 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 "
     "-sound_buffer 2048 -x 640 -y 480"},
    {"serial player at 9600 baud", [](fixture& f) { f.vars.discs[0].ldp_type = LDP_SERIAL; },
     "./ombrix gloom cv900 -fastboot -baud 9600 -port 0 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 "
     "-sound_buffer 2048 -x 640 -y 480"},
    {"no player", [](fixture& f) { f.vars.discs[0].ldp_type = LDP_NONE; },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 "
     "-x 640 -y 480"},
    {"the game version's own arguments follow the disc's",
     [](fixture& f)
     {
         f.catalogue.games[0].versions[0].args = {"-region_jp", "-twoplayer"};
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -region_jp -twoplayer -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 "
     "-sound_buffer 2048 -x 640 -y 480"},
    {"every video switch, in order",
     [](fixture& f)
     {
         game_vars& g = f.vars.games[0];
         // The expected order comes from the builder, not from the order set here. Turning
         // blank_searches off and setting seek delay index 1 drop -blank_searches and both
         // seek-delay words.
         g.precache.set_enabled(true);
         g.blank_skips.set_enabled(true);
         g.blank_searches.set_enabled(false);
         g.ignore_aspect.set_enabled(true);
         g.scanlines.set_enabled(true);
         g.blend.set_enabled(true);
         g.adv_seek_delay.set_index(1);
     },
     "./ombrix gloom vldp -fastboot -framefile /f/gloom.txt -blend -scanlines -ignore_aspect_ratio -blank_skips "
     "-precache -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"alternate audio with files installed by hand", [](fixture& f) { f.vars.discs[0].altaudio = "_alt"; },
     "./ombrix gloom vldp -fastboot -framefile /f/gloom.txt -blank_searches -altaudio _alt -min_seek_delay 1000 "
     "-seek_frames_per_ms 20 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"alternate audio is not sent under auto-download",
     [](fixture& f)
     {
         f.vars.discs[0].altaudio = "_alt";
         f.vars.discs[0].autodownload = true;
         f.vars.games[0].adv_seek_delay.set_index(1);
         f.vars.games[0].blank_searches.set_enabled(false);
     },
     "./ombrix gloom vldp -fastboot -framefile /h/.ombrix/discs/gloom/gloom.txt -homedir /h/.ombrix -bank 0 00000011 "
     "-bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"rotation without OpenGL sends no rotate", [](fixture& f) { f.vars.games[0].rotate_idx.set_index(1); },
     "./ombrix gloom vldp -fastboot -framefile /f/gloom.txt -blank_searches -min_seek_delay 1000 "
     "-seek_frames_per_ms 20 -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"rotation with OpenGL",
     [](fixture& f)
     {
         // Rotation is sent only when hardware acceleration at index 1 adds -opengl, and both
         // words follow the screen size.
         f.vars.games[0].rotate_idx.set_index(1);
         f.vars.games[0].hwaccel_idx.set_index(1);
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 "
     "-x 640 -y 480 -opengl -rotate 90"},
    {"choice words after the banks, in order",
     [](fixture& f)
     {
         game_vars& g = f.vars.games[0];
         // Each of these settings puts its word at a fixed place after the banks, in the order the
         // expected line gives.
         g.adv_latency.set_index(2);
         g.adv_crc.set_enabled(false);
         g.adv_serversend.set_enabled(false);
         g.sound_idx.set_index(2);
         g.sndbuf_idx.set_index(1);
         g.volume_vldp_idx.set_index(1);
         g.volume_nonvldp_idx.set_index(7);
         g.fullscreen.set_enabled(true);
         g.scrnsize_idx.set_index(7);
         g.hwaccel_idx.set_index(2);
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -latency 50 -nocrc "
     "-noserversend -nosound -sound_buffer 512 -volume_vldp 64 -volume_nonvldp 0 -fullscreen -y 640 -x 480 "
     "-nohwaccel"},
    {"custom words with double spaces",
     [](fixture& f)
     {
         // The extra spaces yield no empty words: only -a and -b are appended, at the very end.
         f.vars.games[0].adv_custom_cmd_line = "  -a  -b ";
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -bank 0 00000011 -bank 1 10000000 -sound_buffer 2048 "
     "-x 640 -y 480 -a -b"},
    {"a version's own bank 2 sends zero banks 0 and 1 first",
     [](fixture& f)
     {
         // gloom_b's own setting {2, 5} fills bank 2 with 00000101. Banks 0 and 1 get no value and
         // are sent as zeros.
         f.ver = 1;
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom_b noldp -homedir /h/.ombrix -bank 0 00000000 -bank 1 00000000 -bank 2 00000101 "
     "-sound_buffer 2048 -x 640 -y 480"},
    {"a version's bank setting replaces the option set's",
     [](fixture& f)
     {
         // gloom_c's {0, 8} replaces bank 0's 3 from the option set with 8, printed 00001000. Bank
         // 1 keeps 128 from the first lives item.
         f.ver = 2;
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom_c noldp -homedir /h/.ombrix -bank 0 00001000 -bank 1 10000000 -sound_buffer 2048 -x 640 -y 480"},
    {"list-box words and ORs with a gap",
     [](fixture& f)
     {
         // This picks the second item in each box. -lives5 ORs 64 into bank 1 (01000000) and -hard
         // ORs 1 into bank 3. Bank 2, which nothing sets, is still sent as 00000000.
         f.vars.confs[0].itemselected = {1, 1};
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -lives5 -hard -bank 0 00000011 -bank 1 01000000 "
     "-bank 2 00000000 -bank 3 00000001 -sound_buffer 2048 -x 640 -y 480"},
    {"a stored item beyond the list adds nothing",
     [](fixture& f)
     {
         // Index 7 is past the two lives items, so that box adds no words or bits and bank 1 is
         // not sent at all. easy adds nothing either.
         f.vars.confs[0].itemselected = {7, 0};
         f.vars.discs[0].ldp_type = LDP_NONE;
     },
     "./ombrix gloom noldp -fastboot -homedir /h/.ombrix -bank 0 00000011 -sound_buffer 2048 -x 640 -y 480"},
};

TEST(LaunchCmdline, Cases)
{
    for (const launch_case& c : CASES)
    {
        // SCOPED_TRACE names the case in any failure, and ASSERT_TRUE ends the whole test at the
        // first refused build.
        SCOPED_TRACE(c.name);
        fixture f;
        c.setup(f);
        std::vector<std::string> out;
        std::string err;
        ASSERT_TRUE(f.build(out, err)) << err;
        EXPECT_EQ(c.expected, join(out));
    }
}

TEST(LaunchCmdline, RefusedSelections)
{
    struct refused
    {
        const char* name;
        std::function<void(fixture&)> setup;
        bool with_disc_version;
        const char* err;
    };
    // Each of these must make the build return false and set exactly this message.
    const refused cases[] = {
        {"auto-download without a control-file version", [](fixture& f) { f.vars.discs[0].autodownload = true; }, false,
         "get_active_disc_version() is returning NULL, this should never happen!"},
        {"serial player beyond the catalogue",
         [](fixture& f)
         {
             f.vars.discs[0].ldp_type = LDP_SERIAL;
             // Index 2 is one past the two serial players in the catalogue.
             f.vars.discs[0].SLdpTypeIdx = 2;
         },
         true, "The selected serial laserdisc player is not in the catalogue."},
        {"unknown player kind", [](fixture& f) { f.vars.discs[0].ldp_type = 100; }, true,
         "Unknown laserdisc player type: 100"},
    };
    for (const refused& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture f;
        c.setup(f);
        std::vector<std::string> out;
        std::string err;
        EXPECT_FALSE(f.build(out, err, c.with_disc_version));
        EXPECT_EQ(c.err, err);
    }
}

TEST(LaunchCmdline, BankWords)
{
    std::vector<uint8_t> bytes;
    // Setting bank 2 first grows the list to three bytes, with banks 0 and 1 at zero.
    set_bank(bytes, {"2", "255"});
    // 257 is 256 + 1, so bank 0 keeps 1 and prints as 00000001.
    set_bank(bytes, {"0", "257"}); // low 8 bits
    std::vector<std::string> out;
    append_bank_words(bytes, out);
    EXPECT_EQ("-bank 0 00000001 -bank 1 00000000 -bank 2 11111111", join(out));
}

TEST(LaunchCmdline, DisplayTextQuotesWordsWithSpacesOnly)
{
    // Every word is followed by one space and is quoted only when it holds a space.
    EXPECT_EQ("./ombrix -framefile \"/my discs/gloom.txt\" -x 640 ",
              cmdline_display_text({"./ombrix", "-framefile", "/my discs/gloom.txt", "-x", "640"}));
    // Quote marks inside a word are dropped. a "b" becomes "a b", quoted because of its space, and
    // a"b becomes ab.
    EXPECT_EQ("\"a b\" ab ", cmdline_display_text({"a \"b\"", "a\"b"}));
    EXPECT_EQ("", cmdline_display_text({}));
}
} // namespace
