/*
 * Drives the loader's main frame inside the loader_test fixture: start() builds the app on a
 * prepared program directory. The tests then inspect the frame's game list, canvases and sizes, or
 * send it the list, menu and button events a user would cause. Shared state lives in g_the_vars
 * and g_mainframe, so selections, saved preferences and close requests are checked there as well
 * as on the widgets. Message boxes are answered through wxTEST_DIALOG with expect_box, which
 * records each box's title and text. Document links are caught by swapping the browser opener.
 */
#include "tests/app/gui_test.h"

#include "app/main_frame.h"
#include "app/my_app.h"
#include "app/my_canvas.h"
#include "app/one_instance.h"
#include "gui/desktop_open.h"
#include "options/the_vars.h"
#include "tests/options/window_manager.h"
#include "update/version.h"

#include <algorithm>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// Setting the selection alone sends no event, so a listbox event carrying the index is built and
// processed by the list itself, reaching the frame's handler as a click would.
void select_game(MyFrame* f, int index)
{
    f->game_list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, ID_GAME_LIST);
    event.SetInt(index);
    event.SetEventObject(f->game_list);
    f->game_list->ProcessWindowEvent(event);
}

// Size of the game picture canvas; a game without a picture leaves it at 1x1, as the selection
// test shows.
wxSize picture_size(MyFrame* f)
{
    return wxSize(f->game_canvas->GetWidth(), f->game_canvas->GetHeight());
}

TEST_F(loader_test, ListsTheCatalogueAndShowsTheFirstPicture)
{
    make_program_dir();
    ASSERT_TRUE(start());
    ASSERT_NE(nullptr, frame());
    EXPECT_EQ("Ombrix Loader " + get_ver_string(), frame()->GetTitle().utf8_string());
    ASSERT_EQ(3u, frame()->game_list->GetCount());
    EXPECT_EQ("Gloomspire Keep", frame()->game_list->GetString(0).utf8_string());
    EXPECT_EQ("Harbour Heist", frame()->game_list->GetString(1).utf8_string());
    EXPECT_EQ("Comet Cadet", frame()->game_list->GetString(2).utf8_string());
    yield_for(200); // the window is shown; GTK may select row 0 on its own
    EXPECT_EQ(0, frame()->game_list->GetSelection());
    EXPECT_EQ(0, g_the_vars.selected_game);
    EXPECT_EQ(wxSize(120, 90), picture_size(frame()));
    EXPECT_EQ(100, frame()->logo_canvas->GetWidth());
    EXPECT_TRUE(frame()->IsShown());
}

// The panel's contents as laid out, against the room the window gives them.
void expect_contents_fit(MyFrame* f)
{
    // The sizer's minimum size is what the controls need; the client size is what the frame offers
    // below its menu bar, so it must cover both axes.
    wxWindow* panel = f->game_list->GetParent();
    wxSize need = panel->GetSizer()->GetMinSize();
    wxSize have = f->GetClientSize();
    EXPECT_GE(have.x, need.x);
    EXPECT_GE(have.y, need.y);
}

TEST_F(loader_test, WindowKeepsItsSizeWhenTheContentsFit)
{
    make_program_dir();
    ASSERT_TRUE(start());
    yield_for(300); // the menu bar takes its real height once shown
    expect_contents_fit(frame());
    EXPECT_EQ(285, frame()->GetSize().y) << "tall enough as it was made";
    EXPECT_GE(frame()->GetSize().x, 420);
}

TEST_F(loader_test, WindowGrowsToContentsThatDoNotFit)
{
    make_program_dir();
    // A 300x400 image saved over images/blank.jpg is taller than the 285 the window is made with,
    // so the frame has to grow past 400 to fit it.
    wxImage tall(300, 400);
    ASSERT_TRUE(tall.SaveFile(wxString::FromUTF8(root() + "/images/blank.jpg"), wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(start());
    yield_for(300);
    expect_contents_fit(frame());
    EXPECT_GT(frame()->GetSize().y, 400);
}

// With a window manager the frame gets decorations and its menu bar its real
// height only after it is shown; the controls must still lie whole inside
// the client area, the last one with its border below it.
TEST_F(loader_test, UnderAWindowManagerEveryControlLiesInsideTheClientArea)
{
    window_manager wm;
    // Skips rather than fails when no window manager could be started.
    if (!wm.running())
        GTEST_SKIP() << "no window manager (openbox)";
    make_program_dir();
    ASSERT_TRUE(start());
    yield_for(1500); // framed by the window manager, menu bar and pictures in place
    expect_contents_fit(frame());
    wxWindow* panel = frame()->game_list->GetParent();
    // The panel fills the client area exactly, so the room measured next is the whole space inside
    // the frame.
    EXPECT_EQ(frame()->GetClientSize(), panel->GetSize());
    const wxRect room(panel->GetClientSize());
    int lowest = 0;
    for (wxWindow* child : panel->GetChildren())
    {
        EXPECT_TRUE(room.Contains(child->GetRect())) << child->GetName() << " at " << child->GetRect().y << "+"
                                                     << child->GetRect().height << " of " << room.height;
        // GetBottom is the last row inside the rect, so bottom+1 is the first row below it, and
        // adding 5 demands five free rows of border. For example, a control at y=250 with height
        // 20 has bottom 269 and needs a room at least 275 high.
        lowest = std::max(lowest, child->GetRect().GetBottom());
    }
    EXPECT_LE(lowest + 1 + 5, room.GetHeight()) << "the border below the lowest control";
    save_screenshot(frame(), "main_window_openbox.png");
}

TEST_F(loader_test, SelectingAGameShowsItsPictureOrNone)
{
    make_program_dir();
    ASSERT_TRUE(start());
    // Index 2 updates selected_game and shows a 160x100 picture; index 1 has no picture, leaving
    // the canvas at 1x1.
    select_game(frame(), 2);
    EXPECT_EQ(2, g_the_vars.selected_game);
    EXPECT_EQ(wxSize(160, 100), picture_size(frame()));
    select_game(frame(), 1);
    EXPECT_EQ(wxSize(1, 1), picture_size(frame()));
}

TEST_F(loader_test, SelectionIsSavedOnCloseAndRestoredAtTheNextStart)
{
    make_program_dir();
    ASSERT_TRUE(start());
    select_game(frame(), 2);
    // Enabling a per-game option as well shows that game settings, not only the selection, survive
    // the save on close.
    g_the_vars.games[2].fullscreen.set_enabled(true);
    close_window();
    std::string saved = testutil::read_file(home() + "/OmbrixLoaderPrefs.xml");
    // The selection is saved under the game's id, not its list index.
    EXPECT_NE(std::string::npos, saved.find("<games selected=\"comet\">")) << saved;

    ASSERT_TRUE(start());
    yield_for(200);
    EXPECT_EQ(2, g_the_vars.selected_game);
    EXPECT_EQ(2, frame()->game_list->GetSelection());
    EXPECT_EQ(wxSize(160, 100), picture_size(frame()));
    EXPECT_TRUE(g_the_vars.games[2].fullscreen.get_enabled());
}

TEST_F(loader_test, DocumentsOpenInTheDesktopViewer)
{
    make_program_dir();
    ASSERT_TRUE(start());
    std::vector<std::string> opened;
    // The opener is replaced so no real viewer starts. It is set to a no-op afterwards because
    // this lambda refers to the local vector, which goes out of scope when the test ends.
    set_browser_opener([&](const std::string& target) { opened.push_back(target); });
    const int ids[] = {ID_VIEW_LOG, ID_OMBRIX_CHANGELOG, ID_LOADER_CHANGELOG};
    for (int id : ids)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame()->ProcessWindowEvent(event);
    }
    wxCommandEvent donate(wxEVT_BUTTON, ID_DONATE);
    frame()->ProcessWindowEvent(donate);
    set_browser_opener([](const std::string&) {});
    ASSERT_EQ(4u, opened.size());
    // The log lies in the home directory, the game's changelog in the program directory, and the
    // loader's own changelog is passed as a bare name; the donate target need only start with
    // https.
    EXPECT_EQ(home() + "/ombrix_log.txt", opened[0]);
    EXPECT_EQ(root() + "/ombrix-changelog.txt", opened[1]);
    EXPECT_EQ("ombrixloader-changelog.txt", opened[2]);
    EXPECT_EQ(0u, opened[3].find("https://"));
}

TEST_F(loader_test, AboutAndTransfersBoxes)
{
    make_program_dir();
    ASSERT_TRUE(start());
    boxes seen;
    std::vector<long> icons;
    // With auto-downloading off, the transfers item shows a note box instead of a transfers
    // window, so both menu items give one box each.
    g_the_vars.use_torrent.set_enabled(false);
    wxTEST_DIALOG(
        {
            wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
            frame()->ProcessWindowEvent(about);
            wxCommandEvent transfers(wxEVT_MENU, ID_TRANSFERS);
            frame()->ProcessWindowEvent(transfers);
        },
        expect_box(seen, wxID_OK, &icons), expect_box(seen, wxID_OK, &icons));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("About Ombrix Loader", seen[0].first);
    EXPECT_EQ("Note", seen[1].first);
    EXPECT_EQ("Auto-downloading is disabled, so there are no transfers to view.", seen[1].second);
    // The about box is an information box; a note has no icon.
    EXPECT_EQ((std::vector<long>{wxICON_INFORMATION, wxICON_NONE}), icons);
}
} // namespace

namespace
{
TEST_F(loader_test, RestoreAndQuitRequestsActOnTheMainWindow)
{
    make_program_dir();
    ASSERT_TRUE(start());
    // Notify on this object is what acts on the restore and quit flags below.
    ASSERT_NE(nullptr, app().m_pOneInstance);

    frame()->Hide();
    // The flag is set by hand; Notify must clear it and show the hidden frame.
    g_bRestoreFlag = true;
    app().m_pOneInstance->Notify();
    EXPECT_FALSE(g_bRestoreFlag);
    EXPECT_TRUE(frame()->IsShown());

    // The desktop asking to end the session becomes a quit request, unless
    // the user is only logging off.
    wxCloseEvent logoff(wxEVT_QUERY_END_SESSION);
    logoff.SetLoggingOff(true);
    app().OnShutdown(logoff);
    EXPECT_FALSE(g_bQuitFlag);
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    query.SetLoggingOff(false);
    app().OnShutdown(query);
    EXPECT_TRUE(g_bQuitFlag);

    // A quit request while hidden shows the window, then runs the full close.
    testutil::remove_tree(home() + "/OmbrixLoaderPrefs.xml");
    frame()->Hide();
    app().m_pOneInstance->Notify();
    EXPECT_FALSE(g_bQuitFlag);
    // The close finishes through the event loop, so the test yields until g_mainframe is cleared.
    EXPECT_TRUE(yield_until([] { return g_mainframe == nullptr; }));
    // Cleared by hand because the frame it pointed to has been destroyed.
    app().m_pFrame = nullptr;
    EXPECT_TRUE(testutil::file_exists(home() + "/OmbrixLoaderPrefs.xml"));
}
} // namespace
