// The demo swarm at the small scale the end-to-end tests use: the files it
// makes are what its .torrent files and control file say (checked by the
// engine's own verification and by MD5), and the control file leads the
// loader from each version to the files of the torrent that carries it.
#include "tools/demo-swarm/demo_swarm.h"

#include "bt/qor_torrent.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "support/qor_digest.h"
#include "support/qorm.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using demo_swarm::made_torrent;
using demo_swarm::torrent;

// The scale every test here passes to demo_swarm::demo_layout, so each test builds and checks the
// same layout.
const unsigned SMALL = 64;

// Chunks of 1, 3, 8, 13, 0, 200 and 775 bytes add up to 1000, so the joined pieces must equal one
// 1000-byte fill from the same seed: the bytes depend only on the seed and their position, however
// the calls split them, even with an empty chunk among them. Seed 8 must give different bytes from
// seed 7.
TEST(DemoSwarm, SeededStreamIsTheSameWhateverTheChunks)
{
    std::string whole(1000, '\0');
    demo_swarm::seeded_stream(7).fill(whole);
    demo_swarm::seeded_stream pieces(7);
    std::string joined;
    for (size_t n : {1, 3, 8, 13, 0, 200, 775})
    {
        std::string chunk(n, '\0');
        pieces.fill(chunk);
        joined += chunk;
    }
    EXPECT_EQ(whole, joined);
    std::string other(1000, '\0');
    demo_swarm::seeded_stream(8).fill(other);
    EXPECT_NE(whole, other);
}

// make_all fills layout and made side by side, so made[i] is always the result for layout[i]; the
// tests below rely on that index match.
class DemoSwarmFiles : public ::testing::Test
{
protected:
    // Makes the small layout with its data under home, each torrent in its
    // torrent group's directory as the loader would save it.
    void make_all()
    {
        layout = demo_swarm::demo_layout(SMALL);
        // make_torrent writes into made[i], so the vector is sized before the loop.
        made.resize(layout.size());
        for (size_t i = 0; i < layout.size(); ++i)
        {
            std::string err;
            ASSERT_TRUE(
                demo_swarm::make_torrent(layout[i], savedir(layout[i]), "http://127.0.0.1:1/announce", made[i], err))
                << err;
        }
    }
    // Every test reads and opens files through this path, so the data is always looked up where
    // make_all put it.
    std::string savedir(const torrent& t) const { return qorm::standardize_path(home.path() + "/" + t.savedir); }

    testutil::scratch_dir home;
    std::vector<torrent> layout;
    std::vector<made_torrent> made;
};

TEST_F(DemoSwarmFiles, EngineFindsEveryPieceAndTheMd5SumsHold)
{
    make_all();
    uint64_t total = 0;
    for (size_t i = 0; i < layout.size(); ++i)
    {
        qor_torrent t(6881, "-TEST01-", "test");
        // verify gives one character per piece; a string made only of '1's shows the engine
        // checked every piece of the data on disk against the metainfo.
        const std::string have = btfixture::verify(t, made[i].metainfo, savedir(layout[i]));
        EXPECT_EQ(std::string(have.size(), '1'), have) << layout[i].name;
        // The info hash the engine computes from the metainfo must match the hex that make_torrent
        // reported, which is what the control file and the seeders use.
        EXPECT_EQ(made[i].info_hash_hex, qorm::bin2hex(t.get_info_hash())) << layout[i].name;
        for (size_t f = 0; f < layout[i].files.size(); ++f)
        {
            const std::string bytes =
                testutil::read_file(demo_swarm::file_path(savedir(layout[i]), layout[i], layout[i].files[f]));
            total += bytes.size();
            // Each file's MD5 as make_torrent recorded it must match the bytes read back from
            // disk.
            EXPECT_EQ(made[i].file_md5[f], qorm::bin2hex(qor_digest::of(qor_digest::MD5, bytes)))
                << layout[i].files[f].name;
        }
    }
    // A few MiB: small enough for every CI run, big enough for many pieces.
    EXPECT_GT(total, 2u << 20);
    // The total must lie between 2u << 20 = 2097152 bytes and 16u << 20 = 16777216 bytes.
    EXPECT_LT(total, 16u << 20);
}

TEST_F(DemoSwarmFiles, ControlFileLeadsEachVersionToItsTorrentsFiles)
{
    make_all();
    const std::string xml = demo_swarm::control_xml(layout, made, "http://mirror");
    ctrl_main ctrl;
    std::string err;
    ASSERT_TRUE(parse_control_file(xml.data(), xml.size(), home.path(), ctrl, err)) << err;

    std::vector<const ctrl_version*> versions;
    for (const ctrl_discgroup& g : ctrl.discgroups)
        for (const ctrl_disc& d : g.discs)
        {
            ASSERT_EQ(1u, d.versions.size()) << d.name;
            const ctrl_version& v = d.versions[0];
            // Each disc version's framefile must be one of its own files.
            EXPECT_TRUE(
                std::any_of(v.files.begin(), v.files.end(), [&](const ctrl_file& f) { return f.name == v.framefile; }))
                << v.id;
            versions.push_back(&v);
        }
    for (const ctrl_gamegroup& g : ctrl.gamegroups)
        for (const ctrl_version& v : g.games)
            versions.push_back(&v);
    for (const ctrl_version& v : ctrl.sections)
        versions.push_back(&v);
    ASSERT_EQ(layout.size(), versions.size());

    for (const ctrl_version* v : versions)
    {
        ASSERT_TRUE(v->has_torrent) << v->id;
        // control_find_torrent looks the torrent up by the version's info hash; null means the
        // control file has no torrent for that hash.
        const ctrl_torrent* t = control_find_torrent(ctrl, v->infohash);
        ASSERT_NE(nullptr, t) << v->id;
        const std::string dir = v->rootdir + "/" + v->dir;
        // find returning 0 means the version's directory starts with the torrent's savedir, so the
        // version's files lie inside the torrent's save directory.
        EXPECT_EQ(0u, dir.find(t->savedir)) << dir << " is not inside " << t->savedir;

        const size_t i = static_cast<size_t>(std::find_if(made.begin(), made.end(),
                                                          [&](const made_torrent& m)
                                                          { return m.info_hash_hex == qorm::bin2hex(v->infohash); }) -
                                             made.begin());
        ASSERT_LT(i, made.size());
        ASSERT_EQ(1u, t->mirrors.size());
        EXPECT_EQ("http://mirror/torrents/" + t->name + ".torrent", t->mirrors[0].url);
        // The mirror's size is the metainfo length written as a decimal string, and its md5 is the
        // hex MD5 of the metainfo bytes.
        EXPECT_EQ(std::to_string(made[i].metainfo.size()), t->mirrors[0].size);
        EXPECT_EQ(qorm::bin2hex(qor_digest::of(qor_digest::MD5, made[i].metainfo)), t->mirrors[0].md5);

        // The torrent opened from its group's directory knows every file of
        // the version by the path the loader builds for it.
        qor_torrent engine(6881, "-TEST01-", "test");
        ASSERT_TRUE(
            engine.open(made[i].metainfo.data(), static_cast<unsigned>(made[i].metainfo.size()), t->savedir, err))
            << err;
        for (const ctrl_file& f : v->files)
        {
            // An empty piece-bit list means the engine does not know the path the loader builds,
            // so a non-empty one shows the engine and the loader agree on where the file lives.
            EXPECT_FALSE(engine.get_file_piece_bits(dir + "/" + f.name).empty()) << dir << "/" << f.name;
            // The size in the control file is compared, as a decimal string, with the length of
            // the file actually on disk.
            EXPECT_EQ(std::to_string(testutil::read_file(qorm::standardize_path(dir + "/" + f.name)).size()), f.size);
        }
    }
}

// Reads the real demo configuration, not generated data, and checks it against the layout.
TEST_F(DemoSwarmFiles, CatalogueGamesOfTheOfferedDiscsHaveTheirRoms)
{
    const std::string text = testutil::read_file(testutil::source_dir() + "/demo/config.xml");
    cfg_main cfg;
    std::string err;
    ASSERT_TRUE(parse_cfg_file(text.data(), text.size(), cfg, nullptr, err)) << err;
    layout = demo_swarm::demo_layout(SMALL);
    const std::vector<std::string> offered = demo_swarm::offered_disc_types(layout);
    // The small layout offers exactly two disc types.
    ASSERT_EQ(2u, offered.size());
    for (const std::string& type : offered)
    {
        // Each offered type must exist as a disc in the configuration.
        auto disc = std::find_if(cfg.discs.begin(), cfg.discs.end(), [&](const cfg_disc& d) { return d.type == type; });
        ASSERT_NE(cfg.discs.end(), disc) << type;
        bool played = false;
        for (const cfg_game& g : cfg.games)
            for (const cfg_gamever& v : g.versions)
            {
                // Only game versions played on this disc count.
                if (v.disc != disc->id)
                    continue;
                played = true;
                // Every such version needs a GAME_FILES torrent whose owner is that version's
                // driver.
                EXPECT_TRUE(std::any_of(layout.begin(), layout.end(),
                                        [&](const torrent& t)
                                        { return t.kind == demo_swarm::GAME_FILES && t.owner == v.driver; }))
                    << v.driver;
            }
        // At least one game must use each offered disc, so the check above is never empty.
        EXPECT_TRUE(played) << type;
    }
}

TEST_F(DemoSwarmFiles, SecondMakeKeepsGoodFilesAndRewritesOneOfAnotherSize)
{
    make_all();
    const torrent& disc = layout[0];
    const std::string kept = demo_swarm::file_path(savedir(disc), disc, disc.files[1]);
    const std::string cut = demo_swarm::file_path(savedir(disc), disc, disc.files[2]);
    btfixture::set_mtime(kept, 1000000000);
    const std::string whole = testutil::read_file(cut);
    // The third file is cut to its first 100 bytes, so its size no longer matches and the second
    // make must write it again in full.
    testutil::write_file(cut, whole.substr(0, 100));

    made_torrent again;
    std::string err;
    ASSERT_TRUE(demo_swarm::make_torrent(disc, savedir(disc), "http://127.0.0.1:1/announce", again, err)) << err;
    EXPECT_EQ(1000000000, btfixture::mtime_of(kept));
    EXPECT_EQ(whole, testutil::read_file(cut));
    // The rewritten data gives metainfo identical, byte for byte, to the first make.
    EXPECT_EQ(made[0].metainfo, again.metainfo);
}
// The demo names a tracker that is never there and its update server as a
// web seed: keys beside the info dictionary, so the info hash, which the
// control file and the seeders know, is the same with them as without.
TEST_F(DemoSwarmFiles, MoreSourcesLeaveTheInfoHashAlone)
{
    make_all();
    demo_swarm::more_sources more;
    more.first_trackers = {"http://127.0.0.1:2/announce"};
    more.web_seed = "http://127.0.0.1:3/seeds/";
    for (size_t i = 0; i < layout.size(); ++i)
    {
        made_torrent with;
        std::string err;
        // An empty save directory is passed here; the info hash must still equal the one from
        // make_all.
        ASSERT_TRUE(demo_swarm::make_torrent(layout[i], "", "http://127.0.0.1:1/announce", with, err, more)) << err;
        EXPECT_EQ(with.info_hash_hex, made[i].info_hash_hex);
        metafile mf;
        bencode b;
        unsigned pos = 0;
        const bencode_val root = b.decode_r(with.metainfo.data(), static_cast<unsigned>(with.metainfo.size()), pos);
        ASSERT_TRUE(b.metafile_parse(&mf, &root)) << b.get_errmsg();
        // The extra first tracker forms its own tier ahead of the announce URL, and the web seed
        // lands in url_list.
        const std::vector<std::vector<std::string>> tiers = {{"http://127.0.0.1:2/announce"},
                                                             {"http://127.0.0.1:1/announce"}};
        EXPECT_EQ(mf.announce_list, tiers);
        EXPECT_EQ(mf.url_list, std::vector<std::string>{"http://127.0.0.1:3/seeds/"});
    }
}
} // namespace
