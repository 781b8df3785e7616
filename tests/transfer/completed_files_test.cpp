// Completed-file records: which files a finished torrent leaves records
// for, and which records still count at the next opening (same version
// file, size and modification time).
#include "transfer/completed_files.h"

#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

namespace
{
class CompletedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A disc version and a game version, each with one file; a general
        // version whose file lies in the same place as the game's would.
        ctrl_version disc_ver;
        disc_ver.rootdir = dir.path();
        disc_ver.dir = "disc";
        disc_ver.files.push_back({"video.m2v", std::string(32, 'a'), "10"});
        ctrl_disc disc;
        disc.versions.push_back(disc_ver);
        ctrl_discgroup discs;
        discs.discs.push_back(disc);
        ctrl.discgroups.push_back(discs);

        ctrl_version game_ver;
        game_ver.rootdir = dir.path();
        game_ver.dir = "roms/./game";
        game_ver.files.push_back({"rom.bin", std::string(32, 'b'), "4"});
        ctrl_gamegroup games;
        games.games.push_back(game_ver);
        ctrl.gamegroups.push_back(games);

        ctrl_version general;
        general.rootdir = dir.path();
        general.dir = "support";
        general.files.push_back({"general.dat", std::string(32, 'c'), "3"});
        ctrl.sections.push_back(general);

        testutil::run_command("mkdir -p " + dir.file("disc") + " " + dir.file("roms/game") + " " + dir.file("support"));
        video = dir.file("disc/video.m2v");
        rom = dir.file("roms/game/rom.bin");
        general_file = dir.file("support/general.dat");
        testutil::write_file(video, "0123456789");
        testutil::write_file(rom, "abcd");
        testutil::write_file(general_file, "xyz");
        btfixture::set_mtime(video, 1000000);
        btfixture::set_mtime(rom, 2000000);
    }

    testutil::scratch_dir dir;
    ctrl_main ctrl;
    std::string video, rom, general_file;
};
} // namespace

TEST_F(CompletedFiles, ManagedRecordsNeedAVersionFile)
{
    std::vector<bt_completed> records;
    add_completed_records(ctrl, true,
                          {{"10", video},
                           {"4", rom},
                           {"11", video},            // the wrong size for that version file
                           {"3", general_file},      // general versions are not searched
                           {"5", dir.file("gone")}}, // not on disk
                          records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].filename, video);
    EXPECT_EQ(records[0].timestamp, 1000000u);
    EXPECT_EQ(records[0].md5, std::string(32, 'a'));
    EXPECT_EQ(records[0].length, "10");
    EXPECT_EQ(records[1].filename, rom); // game versions after disc versions; the path was standardized
    EXPECT_EQ(records[1].md5, std::string(32, 'b'));
}

TEST_F(CompletedFiles, UnmanagedRecordsCarryNoMd5AndAreNeverTrusted)
{
    std::vector<bt_completed> records;
    add_completed_records(ctrl, false, {{"3", general_file}, {"10", video}}, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].md5, "");
    EXPECT_EQ(records[1].md5, "");
    // Even the one that lies where a version file does.
    EXPECT_TRUE(completed_list(records, ctrl).empty());
}

TEST_F(CompletedFiles, ARecordCountsOnlyWhileTheFileIsUnchanged)
{
    std::vector<bt_completed> records;
    add_completed_records(ctrl, true, {{"10", video}, {"4", rom}}, records);
    ASSERT_EQ(records.size(), 2u);
    auto paths = [&]
    {
        std::vector<std::string> out;
        for (const filelist& f : completed_list(records, ctrl))
            out.push_back(f.path + ":" + f.length);
        return out;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{video + ":10", rom + ":4"}));

    btfixture::set_mtime(video, 1000001); // touched since
    EXPECT_EQ(paths(), (std::vector<std::string>{rom + ":4"}));
    btfixture::set_mtime(video, 1000000);

    testutil::write_file(rom, "abcde"); // grew
    btfixture::set_mtime(rom, 2000000);
    EXPECT_EQ(paths(), (std::vector<std::string>{video + ":10"}));

    ctrl.discgroups[0].discs[0].versions[0].files[0].md5 = std::string(32, 'f'); // a new version of the file
    EXPECT_TRUE(paths().empty());
}

TEST_F(CompletedFiles, VersionFilePathsAreStandardized)
{
    const ctrl_version& game_ver = ctrl.gamegroups[0].games[0];
    EXPECT_EQ(make_version_file_path(game_ver, game_ver.files[0]), qorm::standardize_path(rom));
    EXPECT_EQ(find_version_file(ctrl, rom, "4"), &game_ver.files[0]);
    EXPECT_EQ(find_version_file(ctrl, rom, "5"), nullptr);
}
