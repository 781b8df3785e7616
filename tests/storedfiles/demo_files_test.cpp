// The demo catalogue, control file and update pointer file are fixtures for
// the loader's demo and for later tests: they must read without a single
// report and hang together (every disc of the catalogue known to the control
// file, every game driver with its support files).
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"

#include "tests/storedfiles/collect_report.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Builds the path under the source tree's demo directory and returns the whole file as one string,
// so each test reads the shipped fixture afresh.
std::string demo(const std::string& name)
{
    return testutil::read_file(testutil::source_dir() + "/demo/" + name);
}
} // namespace

TEST(DemoFiles, CatalogueReadsCleanlyAndUsesEveryElement)
{
    const std::string text = demo("config.xml");
    cfg_main cfg;
    collect_report report;
    std::string err;
    // The collector is passed so every error and note the parser raises is kept; the catalogue
    // must parse and must also leave both lists empty.
    ASSERT_TRUE(parse_cfg_file(text.data(), text.size(), cfg, &report, err)) << err;
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_TRUE(report.notes.empty());

    EXPECT_FALSE(cfg.name.empty());
    // Together with the next check the game count must lie in 4..6 inclusive; a demo with 3 or 7
    // games fails one of the two.
    EXPECT_GE(cfg.games.size(), 4u);
    EXPECT_LE(cfg.games.size(), 6u);
    // Each flag turns true once any element in the catalogue uses that feature; the last check
    // needs all eight, so removing the only use of a feature from the demo fails the test.
    bool version_args = false, version_sets = false, disc_args = false, label = false, cfg_sets = false,
         item_args = false, item_ors = false, no_options = false;
    for (const cfg_game& g : cfg.games)
    {
        EXPECT_FALSE(g.image.empty()) << g.id;
        // ASSERT leaves the test here, since a game without versions would give the disc and
        // configuration checks below nothing to check.
        ASSERT_FALSE(g.versions.empty()) << g.id;
        for (const cfg_gamever& v : g.versions)
        {
            version_args |= !v.args.empty();
            version_sets |= !v.sets.empty();
            // Every version must name a game configuration that resolves within this same
            // catalogue.
            EXPECT_NE(find_gamecfg(cfg, v.cfg), nullptr) << v.id;
            // A version is tied to a disc by two ids: some disc's id must equal the version's disc
            // field, and that disc must have a version whose id equals the game version's id.
            bool has_named_disc = false;
            for (const cfg_disc& d : cfg.discs)
                for (const cfg_discver& dv : d.versions)
                    has_named_disc |= dv.id == v.id && d.id == v.disc;
            EXPECT_TRUE(has_named_disc) << v.id;
        }
    }
    for (const cfg_disc& d : cfg.discs)
        for (const cfg_discver& dv : d.versions)
            disc_args |= !dv.args.empty();
    for (const cfg_gamecfg& gc : cfg.gamecfgs)
    {
        label |= !gc.label.empty();
        cfg_sets |= !gc.sets.empty();
        // A configuration with neither a label nor any list box offers nothing to choose; the demo
        // must contain at least one.
        no_options |= gc.label.empty() && gc.listboxes.empty();
        for (const cfg_listbox& lb : gc.listboxes)
            for (const cfg_listitem& item : lb.items)
            {
                item_args |= !item.args.empty();
                item_ors |= !item.ors.empty();
            }
    }
    EXPECT_TRUE(version_args && version_sets && disc_args && label && cfg_sets && item_args && item_ors && no_options);
    // At least two serial player entries must be present in the catalogue.
    EXPECT_GE(cfg.serial_ldps.size(), 2u);
}

TEST(DemoFiles, ControlFileMatchesTheCatalogue)
{
    const std::string cfg_text = demo("config.xml");
    cfg_main cfg;
    std::string err;
    ASSERT_TRUE(parse_cfg_file(cfg_text.data(), cfg_text.size(), cfg, nullptr, err));

    const std::string text = demo("control.xml");
    ctrl_main ctrl;
    // The path is the install directory the control file is read against; a parse failure prints
    // the parser's message.
    ASSERT_TRUE(parse_control_file(text.data(), text.size(), "/home/demo/.ombrix", ctrl, err)) << err;
    ASSERT_EQ(ctrl.sections.size(), 1u);
    EXPECT_TRUE(ctrl.sections[0].has_torrent);

    bool some_downloadable = false, some_not = false;
    for (const cfg_disc& d : cfg.discs)
    {
        // Discs are looked up by type, not by id, so every disc type in the catalogue must appear
        // in the control file with at least one version.
        const ctrl_disc* cd = control_find_disc(ctrl, d.type);
        ASSERT_NE(cd, nullptr) << d.type;
        ASSERT_FALSE(cd->versions.empty()) << d.type;
        for (const ctrl_version& v : cd->versions)
        {
            EXPECT_FALSE(v.files.empty()) << v.id;
            EXPECT_FALSE(v.framefile.empty()) << v.id;
            if (v.has_torrent)
            {
                // A version marked as having a torrent must point by infohash at a torrent the
                // control file really lists.
                EXPECT_NE(control_find_torrent(ctrl, v.infohash), nullptr) << v.id;
            }
        }
        (control_download_available(cd) ? some_downloadable : some_not) = true;
    }
    EXPECT_TRUE(some_downloadable);
    EXPECT_TRUE(some_not) << "the demo shows a disc that must be installed by hand";

    // Collects every game driver name from all game groups; each catalogue version's driver must
    // occur, and the count of 1 holds because a set keeps one copy.
    std::set<std::string> drivers;
    for (const ctrl_gamegroup& gg : ctrl.gamegroups)
        for (const ctrl_version& v : gg.games)
            drivers.insert(v.name);
    for (const cfg_game& g : cfg.games)
        for (const cfg_gamever& v : g.versions)
            EXPECT_EQ(drivers.count(v.driver), 1u) << v.driver;
    for (const ctrl_torrentgroup& tg : ctrl.torrentgroups)
        for (const ctrl_torrent& t : tg.torrents)
        {
            // The infohash holds 20 raw bytes, and every torrent needs at least one mirror.
            EXPECT_EQ(t.infohash.size(), 20u) << t.name;
            EXPECT_FALSE(t.mirrors.empty()) << t.name;
        }
}

TEST(DemoFiles, UpdatePointerFileHasBothChannels)
{
    const std::string text = demo("controlptr.xml");
    ctrlptr_main ptr;
    std::string err;
    ASSERT_TRUE(parse_ctrlptr_file(text.data(), text.size(), ptr, err)) << err;
    // Both release channels are checked the same way, each with a control file URL list and a
    // loader and an emulator download.
    for (const cptr_channel* ch : {&ptr.stable, &ptr.dev})
    {
        EXPECT_FALSE(ch->ctrl.urls.empty());
        for (const cptr_download* item : {&ch->loader, &ch->emulator})
        {
            EXPECT_FALSE(item->major.empty());
            EXPECT_FALSE(item->build.empty());
            // sha512 holds the 64 raw digest bytes, not the 128-character hex text.
            EXPECT_EQ(item->sha512.size(), 64u);
            EXPECT_FALSE(item->length.empty());
            EXPECT_FALSE(item->urls.empty());
        }
    }
}
