// The two-bar progress dialog, and the main window's verification behind it:
// the question asked once per start, Cancel from the dialog, and the boxes
// for files that cannot be hashed or do not match.
#include "tests/app/gui_test.h"

#include "acquire/md5_cache.h"
#include "app/main_frame.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "transfer/dual_progress.h"

#include <sys/stat.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/timer.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

CDualProgress* open_dual_progress()
{
    for (wxWindow* w : wxTopLevelWindows)
    {
        if (auto* d = dynamic_cast<CDualProgress*>(w))
        {
            if (!d->IsBeingDeleted())
                return d;
        }
    }
    return nullptr;
}

// What the dialog's bar shows (bar 0 is the upper one), read from the
// gauge itself.
int gauge_value(CDualProgress* dialog, unsigned bar)
{
    std::vector<wxGauge*> gauges;
    for (wxWindow* panel : dialog->GetChildren())
        for (wxWindow* child : panel->GetChildren())
            if (auto* gauge = dynamic_cast<wxGauge*>(child))
                gauges.push_back(gauge);
    EXPECT_EQ(2u, gauges.size());
    return bar < gauges.size() ? gauges[bar]->GetValue() : -1;
}

// The dialog moves its bars when it lets events run, at most every 25 ms;
// an update after a longer pause always does.
bool update_after_pause(CDualProgress* dialog, unsigned bar, unsigned long long value)
{
    wxMilliSleep(30);
    return dialog->UpdateProgress(bar, value);
}

void press_cancel(CDualProgress* dialog)
{
    auto* button = wxDynamicCast(dialog->FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(nullptr, button);
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

TEST(DualProgress, BarsAndCancel)
{
    CDualProgress* dialog = new CDualProgress(nullptr, "Verifying one or more possibly large files ...", "Please Wait");
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ("Please Wait", dialog->GetTitle().utf8_string());
    EXPECT_EQ("Verifying one or more possibly large files ...", dialog->GetText());

    dialog->SetMax(0, 3000);
    dialog->SetMax(1, 5ull << 40);
    dialog->SetMax(7, 1); // ignored
    EXPECT_TRUE(update_after_pause(dialog, 0, 1500));
    EXPECT_EQ(512, gauge_value(dialog, 0));
    EXPECT_EQ(0, gauge_value(dialog, 1));
    EXPECT_TRUE(update_after_pause(dialog, 1, 5ull << 40));
    EXPECT_EQ(1024, gauge_value(dialog, 1));
    EXPECT_TRUE(update_after_pause(dialog, 1, (5ull << 40) / 4));
    EXPECT_EQ(256, gauge_value(dialog, 1));
    EXPECT_TRUE(update_after_pause(dialog, 0, ~0ull)); // beyond the maximum: full, no overflow
    EXPECT_EQ(1024, gauge_value(dialog, 0));
    dialog->SetMax(0, 0);
    EXPECT_TRUE(update_after_pause(dialog, 0, 10));
    EXPECT_EQ(0, gauge_value(dialog, 0));
    EXPECT_EQ(256, gauge_value(dialog, 1));
    EXPECT_TRUE(dialog->UpdateProgress(2, 10)); // only lets events run

    const int narrow = dialog->GetSize().x;
    dialog->UpdateText("Verifying " + std::string(120, 'x') + "/gloom.m2v");
    EXPECT_EQ("Verifying " + std::string(120, 'x') + "/gloom.m2v", dialog->GetText());
    EXPECT_GT(dialog->GetSize().x, narrow);

    press_cancel(dialog);
    EXPECT_FALSE(dialog->UpdateProgress(0, 1));
    EXPECT_FALSE(dialog->UpdateProgress(1, 2));
    EXPECT_FALSE(dialog->UpdateProgress(5, 2));
    EXPECT_TRUE(dialog->IsShown());
    dialog->Destroy();
    yield_for(20);
}

TEST(DualProgress, CloseBoxCancels)
{
    CDualProgress* dialog = new CDualProgress(nullptr, "text", "caption");
    dialog->Close();
    EXPECT_FALSE(dialog->UpdateProgress(0, 1));
    dialog->Destroy();
    yield_for(20);
}

std::string pattern(size_t size, char seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + (i >> 10));
    return s;
}

// A started loader and a version of three files, the second large enough
// that the dialog can be reached while it is hashed.
class Verification : public loader_test
{
protected:
    void SetUp() override
    {
        loader_test::SetUp();
        make_program_dir();
        ASSERT_TRUE(start());
        ver.rootdir = home();
        ver.dir = "discs/gloom";
        ASSERT_EQ(0, testutil::run_command("mkdir -p '" + home() + "/discs/gloom'"));
        add("a.m2v", pattern(1 << 20, 'a'));
        add("b.m2v", pattern(48 << 20, 'b'));
        add("c.ogg", pattern(1 << 20, 'c'));
    }
    void add(const std::string& name, const std::string& content)
    {
        testutil::write_file(path(name), content);
        ver.files.push_back({name, qorm::compute_md5(content.data(), content.size()), std::to_string(content.size())});
    }
    std::string path(const std::string& name) const { return home() + "/discs/gloom/" + name; }
    unsigned status(size_t i) const { return get_status_one_file(version_directory(ver), ver.files[i]); }

    ctrl_version ver;
};

TEST_F(Verification, AskedOncePerStartThenChecked)
{
    boxes seen;
    bool aborted = false;
    frame()->verify_confirmed = false;
    wxTEST_DIALOG(EXPECT_FALSE(frame()->prompt_verify(&ver, "Video/Audio", aborted)), expect_box(seen, wxID_CANCEL));
    EXPECT_TRUE(aborted);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Video/Audio Verification Needed", seen[0].first);
    EXPECT_EQ("OMBRIX will now verify its files.", seen[0].second);
    EXPECT_EQ(STATUS_UNVERIFIED, status(0));

    wxTEST_DIALOG(EXPECT_TRUE(frame()->prompt_verify(&ver, "Video/Audio", aborted)), expect_box(seen));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(2u, seen.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(STATUS_READY, status(i));
    yield_for(20);
    EXPECT_EQ(nullptr, open_dual_progress());

    // Agreed once in this attempt: no second question.
    testutil::run_command("touch -d @1600000000 '" + path("c.ogg") + "'");
    EXPECT_TRUE(frame()->prompt_verify(&ver, "Game Support", aborted));
    EXPECT_EQ(STATUS_READY, status(2));
}

TEST_F(Verification, CancelDuringTheSecondFile)
{
    std::string shown_text;
    int shown_bar = -1;
    wxTimer watcher;
    watcher.Bind(wxEVT_TIMER,
                 [&](wxTimerEvent&)
                 {
                     CDualProgress* dialog = open_dual_progress();
                     if (!dialog || dialog->GetText() != "Verifying " + path("b.m2v") || dialog->WasCanceled())
                         return;
                     shown_text = dialog->GetText();
                     shown_bar = gauge_value(dialog, 1);
                     if (gauge_value(dialog, 0) < 300)
                         return; // let the file bar fill a little for the picture
                     save_screenshot(dialog, "verify_dual_progress.png");
                     press_cancel(dialog);
                 });
    watcher.Start(2);
    bool aborted = false;
    EXPECT_FALSE(frame()->do_verify(&ver, aborted));
    watcher.Stop();
    EXPECT_TRUE(aborted);
    EXPECT_EQ("Verifying " + path("b.m2v"), shown_text);
    // The total bar had gone past the first file's share (1 of 50 MiB).
    EXPECT_GE(shown_bar, 1024 / 50);
    EXPECT_EQ(STATUS_READY, status(0));
    EXPECT_FALSE(testutil::file_exists(path("b.m2v") + ".md5"));
    EXPECT_FALSE(testutil::file_exists(path("c.ogg") + ".md5"));
    yield_for(20);
    EXPECT_EQ(nullptr, open_dual_progress());
}

TEST_F(Verification, MismatchAndUnwritableRecordAreShown)
{
    std::string damaged = testutil::read_file(path("c.ogg"));
    damaged[5] ^= 0x20;
    testutil::write_file(path("c.ogg"), damaged);
    // The record of a.m2v cannot be created: a directory holds its name.
    ASSERT_EQ(0, mkdir((path("a.m2v") + ".md5").c_str(), 0755));
    boxes seen;
    bool aborted = false;
    wxTEST_DIALOG(EXPECT_FALSE(frame()->do_verify(&ver, aborted)), expect_box(seen), expect_box(seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    EXPECT_EQ("Could not create verification file! Without this file, OMBRIX will have to verify the files every "
              "time.",
              seen[0].second);
    EXPECT_EQ("Error!", seen[1].first);
    EXPECT_EQ("Verification failed for file: " + path("c.ogg"), seen[1].second);
    EXPECT_TRUE(aborted); // the verdict holds for this start only
    EXPECT_EQ(STATUS_MD5_MISMATCH, status(2));
}
} // namespace
