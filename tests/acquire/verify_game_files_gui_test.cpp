// "Verify Game Files" in the loader against real parts on loopback (the
// lab of the Start tests): damage found behind a seeding torrent's back is
// fetched again; intact files, a loader that may not download and Cancel
// each end with their own box.
#include "tests/acquire/autodownload_gui_fixture.h"

#include <wx/menu.h>

using namespace adgui;

// "Verify Game Files" on a game whose torrent seeds: a byte changed, and
// then a byte changed and a file deleted, behind the running torrent's back
// are found, fetched again through the usual question and progress, checked
// once more, and reported; the game is not started.
class VerifyGameFiles : public Autodownload, public ::testing::WithParamInterface<bool>
{
};

TEST_P(VerifyGameFiles, RepairsWhatTheSeedingTorrentLost)
{
    if (!need_lab())
        GTEST_SKIP() << "no network namespace, nginx or opentracker";
    adlab::lab_torrent& t = start_with_gloom_in_place(GetParam());
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(open_by_hand_until(t, [](const torrent_stats& s) { return (s.status & 16) != 0; }));

    // A byte changed alone leaves every file as large as the running
    // torrent thinks; its resume file, written when the repair closes it,
    // would vouch for the changed piece.
    struct round
    {
        const char* name;
        bool delete_audio;
        std::string listed;
    };
    const round rounds[] = {
        {"a byte changed", false, "\n    " + data("gloom.m2v") + " (was damaged)"},
        {"a byte changed and a file deleted", true,
         "\n    " + data("gloom.m2v") + " (was damaged)\n    " + data("gloom.ogg") + " (was missing)"},
    };
    for (const round& r : rounds)
    {
        SCOPED_TRACE(r.name);
        std::string damaged = t.files[1].data;
        damaged[PIECE + 5] ^= 0x55;
        testutil::write_file(data("gloom.m2v"), damaged);
        if (r.delete_audio)
            std::remove(data("gloom.ogg").c_str());

        boxes seen;
        std::vector<long> icons;
        progress_seen progress;
        wxTEST_DIALOG(
            {
                wxCommandEvent event(wxEVT_MENU, ID_VERIFY_FILES);
                frame()->ProcessWindowEvent(event);
            },
            expect_box(seen), expect_progress(progress).Optional(), expect_box(seen, wxID_OK, &icons));
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("Video/Audio Files Needed", seen[0].first);
        EXPECT_EQ("Game Files Repaired", seen[1].first);
        EXPECT_EQ("The game files are intact now. These were fetched again:" + r.listed, seen[1].second);
        ASSERT_EQ(1u, icons.size());
        EXPECT_EQ(wxICON_INFORMATION, icons[0]);

        for (const btfixture::file& f : t.files)
            EXPECT_TRUE(f.data == testutil::read_file(data(f.path))) << f.path << " differs from the seeder's";
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(STATUS_READY, file_status(i)) << i;
        EXPECT_FALSE(emulator_ran());
        EXPECT_FALSE(frame()->ready_notice_pending);
        ASSERT_EQ(1u, g_the_vars.torrents.size());
        EXPECT_TRUE(g_the_vars.torrents[0].active);
    }
}
// By MD5, and by the torrent's piece hashes.
INSTANTIATE_TEST_SUITE_P(Autodownload, VerifyGameFiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "ByPieceHashes" : "ByMD5"; });

// Without a download: the files all intact, one missing while
// auto-downloading is off, and a Cancel in the middle of the check.
TEST_F(Autodownload, VerifyGameFilesIntactUnrepairableAndCancelled)
{
    start_loader(local_files_control());
    wxMenuItem* item = frame()->GetMenuBar()->FindItem(ID_VERIFY_FILES);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ("&Verify Game Files", item->GetItemLabel().utf8_string());
    EXPECT_TRUE(item->IsEnabled());
    const auto verify = [this]
    {
        wxCommandEvent event(wxEVT_MENU, ID_VERIFY_FILES);
        frame()->ProcessWindowEvent(event);
    };

    boxes seen;
    std::vector<long> icons;
    wxTEST_DIALOG(verify(), expect_box(seen, wxID_OK, &icons));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Game Files Intact", seen[0].first);
    EXPECT_EQ("All 3 game files are intact.", seen[0].second);
    EXPECT_EQ(wxICON_INFORMATION, icons[0]);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(STATUS_READY, file_status(i)) << i;

    g_the_vars.use_torrent.set_enabled(false);
    std::remove(data("gloom.ogg").c_str());
    seen.clear();
    icons.clear();
    wxTEST_DIALOG(verify(), expect_box(seen, wxID_OK, &icons));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    EXPECT_EQ("These game files could not be repaired:\n    " + data("gloom.ogg") +
                  " (was missing): auto-downloading is disabled in the preferences",
              seen[0].second);
    EXPECT_EQ(wxICON_ERROR, icons[0]);
    EXPECT_FALSE(testutil::file_exists(data("gloom.ogg") + ".md5"));
    g_the_vars.use_torrent.set_enabled(true);

    // Cancelled while the video is hashed: the record it had stays.
    const std::string m2v_record = testutil::read_file(data("gloom.m2v") + ".md5");
    cancel_when_hashing cancel(data("gloom.m2v"));
    seen.clear();
    wxTEST_DIALOG(verify(), expect_box(seen));
    EXPECT_TRUE(cancel.pressed);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Verification Cancelled", seen[0].first) << seen[0].second;
    EXPECT_EQ(m2v_record, testutil::read_file(data("gloom.m2v") + ".md5"));
    EXPECT_EQ(STATUS_READY, file_status(0));
    EXPECT_FALSE(emulator_ran());
}
