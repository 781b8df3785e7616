/*
 * Runs parse_cfg_file over inline XML catalogues and checks the cfg_main records it fills: games
 * with their versions, arguments and bank settings, discs, option groups with list boxes and
 * items, and serial players. A collect_report gathers reported errors and notes apart from the err
 * string, which carries syntax failures. The cases cover case-insensitive names, a different root,
 * elements outside their parent, content problems that are reported while the record is kept,
 * syntax errors, reparsing into the same cfg_main, and a null report.
 */
#include "storedfiles/catalogue.h"

#include "tests/storedfiles/collect_report.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Passes the report by address so the reader can call its do_error and do_notify;
// NullReportIsAllowed calls parse_cfg_file directly to pass nullptr instead.
bool parse(const std::string& text, cfg_main& cfg, collect_report& report, std::string& err)
{
    return parse_cfg_file(text.data(), text.size(), cfg, &report, err);
}

// In this document each element kind appears in its expected parent: VERSION under DISC carries
// only an ID and arguments, and OR appears inside ITEM.
const char* const FULL = R"(<CONFIG_VER_2>
  <ROMPACK NAME="Pack" />
  <GAMELIST>
    <GAME NAME="Game One" ID="g1" IMAGE="one.jpg">
      <VERSION NAME="V A" ID="va" DRIVER="drva" CFG="cfg1" DISC="d1">
        <ARG>-one</ARG><ARG>-two</ARG>
        <SET BANK="1" VAL="5" />
      </VERSION>
      <VERSION NAME="V B" ID="vb" DRIVER="drvb" CFG="cfg1" DISC="d2" />
    </GAME>
    <GAME NAME="Game Two" ID="g2" />
  </GAMELIST>
  <DISCLIST>
    <DISC NAME="Disc One" ID="d1" TYPE="t1">
      <VERSION ID="va"><ARG>-disc</ARG></VERSION>
    </DISC>
    <DISC NAME="Disc Two" ID="d2" TYPE="t2"><VERSION ID="vb" /></DISC>
  </DISCLIST>
  <GAMECFG>
    <CFG NAME="cfg1">
      <LABEL TEXT="Label text" />
      <SET BANK="0" VAL="3" />
      <LISTBOX TITLE="Lives" ID="lives" TOOLTIP="tip">
        <ITEM NAME="Three" ID="l3" />
        <ITEM NAME="Five" ID="l5"><OR BANK="0" VAL="4" /><ARG>-five</ARG></ITEM>
      </LISTBOX>
    </CFG>
  </GAMECFG>
  <SERIAL_LDP><LDP NAME="Player" DRIVER="pl" /></SERIAL_LDP>
</CONFIG_VER_2>)";
} // namespace

TEST(Catalogue, EveryElementFillsItsRecord)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    ASSERT_TRUE(parse(FULL, cfg, report, err)) << err;
    // On success err holds this placeholder text rather than staying empty, so success is told by
    // the return value, not by err.empty().
    EXPECT_EQ(err, "(empty message)");
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.notes.empty());

    EXPECT_EQ(cfg.name, "Pack");
    ASSERT_EQ(cfg.games.size(), 2u);
    const cfg_game& g1 = cfg.games[0];
    EXPECT_EQ(g1.name, "Game One");
    EXPECT_EQ(g1.id, "g1");
    EXPECT_EQ(g1.image, "one.jpg");
    ASSERT_EQ(g1.versions.size(), 2u);
    const cfg_gamever& va = g1.versions[0];
    EXPECT_EQ(va.name, "V A");
    EXPECT_EQ(va.id, "va");
    EXPECT_EQ(va.driver, "drva");
    EXPECT_EQ(va.cfg, "cfg1");
    EXPECT_EQ(va.disc, "d1");
    EXPECT_EQ(va.args, (std::vector<std::string>{"-one", "-two"}));
    ASSERT_EQ(va.sets.size(), 1u);
    EXPECT_EQ(va.sets[0].bank, "1");
    EXPECT_EQ(va.sets[0].val, "5");
    // An absent IMAGE attribute gives an empty string, and a GAME with no VERSION children gives
    // an empty list.
    EXPECT_EQ(cfg.games[1].image, "");
    EXPECT_TRUE(cfg.games[1].versions.empty());

    ASSERT_EQ(cfg.discs.size(), 2u);
    EXPECT_EQ(cfg.discs[0].name, "Disc One");
    EXPECT_EQ(cfg.discs[0].id, "d1");
    EXPECT_EQ(cfg.discs[0].type, "t1");
    ASSERT_EQ(cfg.discs[0].versions.size(), 1u);
    EXPECT_EQ(cfg.discs[0].versions[0].id, "va");
    EXPECT_EQ(cfg.discs[0].versions[0].args, (std::vector<std::string>{"-disc"}));

    ASSERT_EQ(cfg.gamecfgs.size(), 1u);
    const cfg_gamecfg& gc = cfg.gamecfgs[0];
    EXPECT_EQ(gc.name, "cfg1");
    EXPECT_EQ(gc.label, "Label text");
    ASSERT_EQ(gc.sets.size(), 1u);
    EXPECT_EQ(gc.sets[0].val, "3");
    ASSERT_EQ(gc.listboxes.size(), 1u);
    EXPECT_EQ(gc.listboxes[0].title, "Lives");
    EXPECT_EQ(gc.listboxes[0].id, "lives");
    EXPECT_EQ(gc.listboxes[0].tooltip, "tip");
    ASSERT_EQ(gc.listboxes[0].items.size(), 2u);
    const cfg_listitem& five = gc.listboxes[0].items[1];
    EXPECT_EQ(five.name, "Five");
    EXPECT_EQ(five.id, "l5");
    ASSERT_EQ(five.ors.size(), 1u);
    EXPECT_EQ(five.ors[0].bank, "0");
    EXPECT_EQ(five.ors[0].val, "4");
    EXPECT_EQ(five.args, (std::vector<std::string>{"-five"}));

    ASSERT_EQ(cfg.serial_ldps.size(), 1u);
    EXPECT_EQ(cfg.serial_ldps[0].name, "Player");
    EXPECT_EQ(cfg.serial_ldps[0].driver, "pl");

    // find_gamecfg returns a pointer into cfg.gamecfgs and compares names case-sensitively, unlike
    // element and attribute names.
    EXPECT_EQ(find_gamecfg(cfg, "cfg1"), &cfg.gamecfgs[0]);
    EXPECT_EQ(find_gamecfg(cfg, "CFG1"), nullptr);
}

TEST(Catalogue, NamesAreMatchedIgnoringCaseValuesKeptAsTheyAre)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    // Element and attribute names are written in lower and mixed case; values such as ID1, D and
    // -X must come back unchanged.
    ASSERT_TRUE(parse("<config_ver_2><gamelist><Game name=\"Mixed Case\" Id=\"ID1\"><version id=\"v\" driver=\"D\">"
                      "<arg>-X</arg></version></Game></gamelist></config_ver_2>",
                      cfg, report, err));
    ASSERT_EQ(cfg.games.size(), 1u);
    EXPECT_EQ(cfg.games[0].name, "Mixed Case");
    EXPECT_EQ(cfg.games[0].id, "ID1");
    ASSERT_EQ(cfg.games[0].versions.size(), 1u);
    EXPECT_EQ(cfg.games[0].versions[0].driver, "D");
    EXPECT_EQ(cfg.games[0].versions[0].args, (std::vector<std::string>{"-X"}));
}

TEST(Catalogue, OtherRootGivesEmptyCatalogue)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    // A well-formed document with another root is not an error: parsing succeeds and nothing is
    // read.
    ASSERT_TRUE(
        parse("<CONFIG_VER_3><GAMELIST><GAME NAME=\"x\" ID=\"x\"/></GAMELIST></CONFIG_VER_3>", cfg, report, err));
    EXPECT_TRUE(cfg.games.empty());
    EXPECT_EQ(err, "(empty message)");
}

TEST(Catalogue, ElementsInTheWrongPlaceAreIgnored)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    // Each stray element sits outside its parent: GAME outside GAMELIST, VERSION, LISTBOX and ITEM
    // without their GAME, DISC, CFG or LISTBOX, ARG and SET directly in GAME or DISC, LDP outside
    // SERIAL_LDP. Only the properly placed GAME and DISC become records, and nothing is reported.
    ASSERT_TRUE(parse(R"(<CONFIG_VER_2>
        <GAME NAME="outside list" ID="o" />
        <GAMELIST>
          <VERSION ID="stray" />
          <GAME NAME="g" ID="g"><ARG>-lost</ARG><SET BANK="0" VAL="1"/></GAME>
          <LISTBOX ID="nope" />
        </GAMELIST>
        <DISCLIST><VERSION ID="v"/><DISC ID="d" TYPE="t"><ARG>-lost</ARG></DISC></DISCLIST>
        <GAMECFG><LISTBOX ID="no cfg"/><ITEM ID="no box"/></GAMECFG>
        <LDP NAME="not in serial list" />
      </CONFIG_VER_2>)",
                      cfg, report, err))
        << err;
    ASSERT_EQ(cfg.games.size(), 1u);
    EXPECT_EQ(cfg.games[0].id, "g");
    EXPECT_TRUE(cfg.games[0].versions.empty());
    ASSERT_EQ(cfg.discs.size(), 1u);
    EXPECT_TRUE(cfg.discs[0].versions.empty());
    EXPECT_TRUE(cfg.gamecfgs.empty());
    EXPECT_TRUE(cfg.serial_ldps.empty());
    EXPECT_TRUE(report.errors.empty());
}

TEST(Catalogue, ContentProblemsAreReportedAndKept)
{
    struct Case
    {
        const char* what;
        std::string doc;
        std::vector<std::string> errors;
        std::vector<std::string> notes;
    };
    const std::string head = "<CONFIG_VER_2>";
    const std::string tail = "</CONFIG_VER_2>";
    // Trace for duplicate types: discs a, b, c, d with types same, same, other, same give one
    // error for b (matching a) and two for d (matching a and b), three in all.
    const Case cases[] = {
        {"duplicate disc type, once per earlier disc",
         head +
             "<DISCLIST><DISC ID='a' TYPE='same'/><DISC ID='b' TYPE='same'/><DISC ID='c' TYPE='other'/>"
             "<DISC ID='d' TYPE='same'/></DISCLIST>" +
             tail,
         {"Duplicate laserdisc type detected: same", "Duplicate laserdisc type detected: same",
          "Duplicate laserdisc type detected: same"},
         {}},
        {"item without ID",
         head + "<GAMECFG><CFG NAME='c'><LISTBOX ID='lb'><ITEM NAME='Nameless'/></LISTBOX></CFG></GAMECFG>" + tail,
         {"ListItem missing ID: Nameless"},
         {}},
        {"argument with a space",
         head + "<GAMELIST><GAME ID='g'><VERSION ID='v'><ARG>-a b</ARG></VERSION></GAME></GAMELIST>" + tail,
         {"Error in configuration .xml file.  Argument was found to contain a space: -a b"},
         {}},
        {"argument with a line break only",
         head + "<GAMELIST><GAME ID='g'><VERSION ID='v'><ARG>-a\nb</ARG></VERSION></GAME></GAMELIST>" + tail,
         {},
         {}},
        {"bank value 0 in a version and in an option set; OR value 0 is fine",
         head +
             "<GAMELIST><GAME ID='g'><VERSION ID='v'><SET BANK='1' VAL='0'/></VERSION></GAME></GAMELIST>"
             "<GAMECFG><CFG NAME='c'><SET BANK='2' VAL='00'/><LISTBOX ID='lb'><ITEM ID='i'>"
             "<OR BANK='0' VAL='0'/></ITEM></LISTBOX></CFG></GAMECFG>" +
             tail,
         {},
         {"NOTE: <set> detected with val of 0, this is redundant",
          "NOTE: <set> detected with val of 0, this is redundant"}},
    };
    for (const Case& c : cases)
    {
        cfg_main cfg;
        collect_report report;
        std::string err;
        ASSERT_TRUE(parse(c.doc, cfg, report, err)) << c.what << ": " << err;
        // Errors and notes are compared as whole ordered lists, so repeat counts matter. Only a
        // space in an argument is an error, not a line break. VAL 0 in a version SET and VAL 00 in
        // a CFG SET each give one note, while an OR with VAL 0 gives none.
        EXPECT_EQ(report.errors, c.errors) << c.what;
        EXPECT_EQ(report.notes, c.notes) << c.what;
    }
}

TEST(Catalogue, ReportedRecordsStay)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    // The three errors come from the space in ' -lead', the second disc of type t and the ITEM
    // without ID. Each offending value or record is still stored as written.
    ASSERT_TRUE(parse(R"(<CONFIG_VER_2>
        <GAMELIST><GAME ID="g"><VERSION ID="v"><ARG> -lead</ARG><ARG>-a
b</ARG></VERSION></GAME></GAMELIST>
        <DISCLIST><DISC ID="a" TYPE="t"/><DISC ID="b" TYPE="t"/></DISCLIST>
        <GAMECFG><CFG NAME="c"><LISTBOX ID="lb"><ITEM NAME="n"/></LISTBOX></CFG></GAMECFG>
      </CONFIG_VER_2>)",
                      cfg, report, err));
    EXPECT_EQ(cfg.games[0].versions[0].args, (std::vector<std::string>{" -lead", "-a\nb"}));
    EXPECT_EQ(cfg.discs.size(), 2u);
    ASSERT_EQ(cfg.gamecfgs[0].listboxes[0].items.size(), 1u);
    EXPECT_EQ(cfg.gamecfgs[0].listboxes[0].items[0].id, "");
    EXPECT_EQ(report.errors.size(), 3u);
}

TEST(Catalogue, SyntaxErrorFailsAndLeavesNothing)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    EXPECT_FALSE(parse("<CONFIG_VER_2>\n<GAMELIST><GAME ID=\"g\"/>\n<DISCLIST><DISC ID=\"d\" TYPE=\"t\"/></DISCLIST>\n"
                       "<SERIAL_LDP><LDP NAME=\"p\"/></SERIAL_LDP>\n</CONFIG_VER_2>",
                       cfg, report, err));
    EXPECT_EQ(err.rfind("Parse error at line 5:\n", 0), 0u) << err;
    EXPECT_TRUE(cfg.games.empty());
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_TRUE(cfg.serial_ldps.empty());
}

TEST(Catalogue, ParsingAgainReplacesTheCatalogue)
{
    cfg_main cfg;
    collect_report report;
    std::string err;
    ASSERT_TRUE(parse(FULL, cfg, report, err));
    // The second parse reuses cfg and report. Its disc of type t1 would clash with Disc One from
    // FULL if earlier state survived, so the empty error list shows the catalogue was reset.
    ASSERT_TRUE(parse("<CONFIG_VER_2><DISCLIST><DISC ID='x' TYPE='t1'/></DISCLIST></CONFIG_VER_2>", cfg, report, err));
    EXPECT_TRUE(cfg.games.empty());
    EXPECT_EQ(cfg.name, "");
    ASSERT_EQ(cfg.discs.size(), 1u);
    EXPECT_TRUE(report.errors.empty()) << "the earlier catalogue's disc types are gone";
}

TEST(Catalogue, NullReportIsAllowed)
{
    cfg_main cfg;
    std::string err;
    // Two discs of the same type would be reported, but with no report the parse still succeeds
    // and keeps both discs.
    const std::string doc = "<CONFIG_VER_2><DISCLIST><DISC TYPE='t'/><DISC TYPE='t'/></DISCLIST></CONFIG_VER_2>";
    EXPECT_TRUE(parse_cfg_file(doc.data(), doc.size(), cfg, nullptr, err));
    EXPECT_EQ(cfg.discs.size(), 2u);
}
