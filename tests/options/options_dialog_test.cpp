/*
 * Drives the configuration dialog in process against the catalogue the fixture writes. Each test
 * opens MyPreConfig on the main frame, works its notebook widgets through pick and press, then
 * checks the widgets and the global g_the_vars. The tests hold the dialog to one rule: edits stay
 * in the dialog until Apply or OK write them back, Cancel drops them, and Apply leaves the dialog
 * open for more edits. Input rows are rebound by running an input_grabber found on PATH; one test
 * uses the real grabber under a window manager. The last test goes from Configure through Start to
 * the emulator's recorded arguments and the written input file.
 */
#include "tests/options/options_fixture.h"

#include "app/main_frame.h"
#include "options/my_config.h"
#include "options/my_laser_config.h"
#include "options/the_vars.h"
#include "support/qor_process.h"
#include "tests/options/window_manager.h"
#include "tests/testutil/testutil.h"

#include <sstream>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

// Version indexes follow the order of the first game's three VERSION entries in the catalogue that
// options_fixture.cpp writes.
enum
{
    VER_DELUXE = 0,
    VER_BARE = 1,
    VER_LABELLED = 2
};
// Indexes into g_the_vars.discs, in the catalogue's DISCLIST order.
enum
{
    DISC_PHANTOM = 0,
    DISC_REISSUE = 1,
    DISC_BSIDE = 2
};
// Row indexes into the input list, which has 21 rows; only these three are used here.
enum
{
    ROW_UP = 0,
    ROW_QUIT = 18,
    ROW_PAUSE = 19
};

// Item texts in order, so a whole choice can be compared against one vector; the default item
// carries a trailing " *".
std::vector<std::string> items_of(wxChoice* choice)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        items.push_back(choice->GetString(i).utf8_string());
    return items;
}

std::string cell(wxListCtrl* list, long row, int column)
{
    return list->GetItemText(row, column).utf8_string();
}

// Per-game settings of the first game in the catalogue, the one with three versions.
game_vars& phantom()
{
    return g_the_vars.games[0];
}

// Opens the dialog the way Configure does and lets the test act on it
// while it is up; the answer is what ShowModal returns.
class drive_config : public wxExpectModalBase<MyPreConfig, drive_config>
{
public:
    explicit drive_config(std::function<int(MyPreConfig*)> act) : m_act(std::move(act)) {}

protected:
    // wxExpectModalBase calls this when a MyPreConfig is shown modally under wxTEST_DIALOG; the
    // int returned becomes ShowModal's result.
    int OnInvoked(MyPreConfig* dlg) const override { return m_act(dlg); }

private:
    std::function<int(MyPreConfig*)> m_act;
};

class OptionsDialog : public options_test
{
protected:
    // SetItemState makes the list send its selection event; yield_for lets it be handled, so
    // input_row has followed before the check.
    void select_input_row(MyConfig* nb, long row)
    {
        nb->input_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        yield_for(10);
        ASSERT_EQ(row, nb->input_row);
    }
};

TEST_F(OptionsDialog, OpensOnTheStoredPage)
{
    start_loader();
    // Pairs of stored tab and expected page. With five pages, -1, 5 and 7 are all out of range and
    // open the game page, while valid pages open as stored.
    const std::pair<int, int> cases[] = {
        {-1, PAGE_GAME}, {7, PAGE_GAME}, {5, PAGE_GAME}, {PAGE_INPUT, PAGE_INPUT}, {PAGE_ADVANCED, PAGE_ADVANCED}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        g_the_vars.tab = c.first;
        MyPreConfig dlg(frame(), *frame());
        EXPECT_EQ("Configuration", dlg.GetTitle());
        EXPECT_EQ(c.second, dlg.notebook->GetSelection());
        EXPECT_EQ(c.first, g_the_vars.tab) << "opening changes nothing";
    }
    // An out-of-range tab is stored first, so the check after Apply shows the page actually on
    // screen being written back.
    g_the_vars.tab = 7;
    MyPreConfig dlg(frame(), *frame());
    dlg.notebook->SetSelection(PAGE_AUDIO);
    press(&dlg, ID_CONFIG_APPLY);
    EXPECT_EQ(PAGE_AUDIO, g_the_vars.tab) << "the page shown is remembered";
}

TEST_F(OptionsDialog, PagesShowTheGamesOptions)
{
    start_loader();
    // Index 7 of the screen-size choice is expected to read "480x640"; item 0 is the one marked as
    // default.
    phantom().scrnsize_idx.set_index(7);
    phantom().sndbuf_idx.set_index(3);
    phantom().adv_custom_cmd_line = "-bonus 2";
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    const char* const titles[] = {"Game / Laserdisc", "Video", "Audio", "Input", "Advanced"};
    ASSERT_EQ(5u, nb->GetPageCount());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(titles[i], nb->GetPageText(i).utf8_string());
    EXPECT_EQ("480x640", nb->scrnsize->GetStringSelection().utf8_string());
    EXPECT_EQ("640x480 *", nb->scrnsize->GetString(0).utf8_string());
    EXPECT_EQ(3, nb->sndbuf->GetSelection());
    EXPECT_EQ("-bonus 2", nb->custom_cmd_line->GetValue().utf8_string());
    EXPECT_EQ((std::vector<std::string>{"Deluxe *", "Bare", "Labelled"}), items_of(nb->ver_choice));
    EXPECT_EQ("OpenGL is best, but is still experimental.\nDisabling hardware acceleration is safer but slower.",
              nb->hwaccel->GetToolTipText().utf8_string());
    EXPECT_EQ(ID_HWACCEL, nb->hwaccel->GetId());
}

TEST_F(OptionsDialog, VersionChangeRebuildsTheGameOptions)
{
    start_loader();
    // One entry per option list of the Deluxe CFG: Lives gets item 1 and Difficulty item 0.
    g_the_vars.confs[0].itemselected = {1, 0};
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;

    struct version_case
    {
        int version;
        std::vector<std::string> rows; // titles of the option rows
        const char* info;              // the text above them, "" for none
    };
    const version_case cases[] = {
        {VER_DELUXE, {"Lives", "Difficulty"}, ""},
        {VER_BARE, {}, "This game has no options"},
        {VER_LABELLED, {}, "The switches are set on the cabinet itself."},
        {VER_DELUXE, {"Lives", "Difficulty"}, ""},
    };
    // The first pass checks the dialog as opened, on Deluxe, without picking. The last pass
    // returns to Deluxe, so its rows must be built again and not left over.
    bool first = true;
    for (const version_case& c : cases)
    {
        SCOPED_TRACE(c.version);
        if (!first)
            pick(nb->ver_choice, c.version);
        first = false;
        std::vector<std::string> rows;
        for (const m_listbox_holder& row : nb->listbox_rows)
            rows.push_back(row.label->GetLabel().utf8_string());
        EXPECT_EQ(c.rows, rows);
        EXPECT_EQ(c.info, nb->info_text ? nb->info_text->GetLabel().utf8_string() : std::string());
        // options_grid holds a label and a choice for each row, hence twice the row count. With no
        // rows the grid is taken out of the box and the info text is shown instead.
        EXPECT_EQ(c.rows.empty(), nb->grid_detached) << "the grid is in the box only with rows";
        EXPECT_EQ(c.rows.size() * 2, nb->options_grid->GetItemCount());
    }
    ASSERT_EQ(2u, nb->listbox_rows.size());
    wxChoice* lives = nb->listbox_rows[0].choice;
    EXPECT_EQ((std::vector<std::string>{"3 *", "5"}), items_of(lives));
    // Item 1 because itemselected[0] was set to 1 before opening.
    EXPECT_EQ(1, lives->GetSelection()) << "the stored choice is shown";
    EXPECT_EQ("Ships at the start.", lives->GetToolTipText().utf8_string());
    EXPECT_EQ("", nb->listbox_rows[1].choice->GetToolTipText().utf8_string());
    EXPECT_GE(dlg.GetSize().GetWidth(), dlg.GetBestSize().GetWidth()) << "the dialog fits its contents";
}

TEST_F(OptionsDialog, DiscChoiceOffersTheFittingDiscs)
{
    start_loader();
    // One disc index per version. The index counts within the discs that fit that version, so {1,
    // 0, 0} gives Deluxe its second fitting disc, the reissue.
    phantom().ver_to_disc = {1, 0, 0};
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    EXPECT_EQ((std::vector<std::string>{"Harbor Phantom *", "Harbor Phantom (reissue)"}), items_of(nb->disc_choice));
    EXPECT_EQ(1, nb->disc_choice->GetSelection());
    EXPECT_TRUE(nb->disc_choice->IsEnabled());

    pick(nb->ver_choice, VER_BARE);
    // Bare fits only the B-side disc, so its list has one item, and its index 0 counts within that
    // list, not in DISCLIST order.
    EXPECT_EQ((std::vector<std::string>{"Harbor Phantom B-side *"}), items_of(nb->disc_choice));
    EXPECT_EQ(0, nb->disc_choice->GetSelection());
    EXPECT_FALSE(nb->disc_choice->IsEnabled()) << "a single disc leaves nothing to choose";

    pick(nb->ver_choice, VER_DELUXE);
    // Returning to Deluxe shows entry 1 from ver_to_disc again; the pick on Bare did not overwrite
    // it.
    EXPECT_EQ(1, nb->disc_choice->GetSelection()) << "each version keeps its own disc";
    pick(nb->disc_choice, 0);
    // The pick writes the dialog's own ver_to_disc; phantom() is changed only by Apply or OK, as
    // the next test checks.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), nb->ver_to_disc);
}

TEST_F(OptionsDialog, CancelKeepsTheVersionAndDiscsOkAndApplyStoreThem)
{
    start_loader();
    phantom().ver_to_disc = {1, 0, 0};
    {
        MyPreConfig dlg(frame(), *frame());
        pick(dlg.notebook->ver_choice, VER_DELUXE);
        pick(dlg.notebook->disc_choice, 0);
        pick(dlg.notebook->ver_choice, VER_LABELLED);
        press(&dlg, ID_CONFIG_CANCEL);
    }
    // Cancel leaves both selected_ver and ver_to_disc as they were before the dialog opened.
    EXPECT_EQ(0, phantom().selected_ver);
    EXPECT_EQ((std::vector<int>{1, 0, 0}), phantom().ver_to_disc);
    {
        MyPreConfig dlg(frame(), *frame());
        pick(dlg.notebook->disc_choice, 0);
        pick(dlg.notebook->ver_choice, VER_LABELLED);
        press(&dlg, ID_CONFIG_APPLY);
        // Apply writes at once and keeps the dialog open; the Cancel that follows discards only
        // the edits made after it.
        EXPECT_EQ(VER_LABELLED, phantom().selected_ver);
        pick(dlg.notebook->ver_choice, VER_BARE);
        press(&dlg, ID_CONFIG_CANCEL);
    }
    EXPECT_EQ(VER_LABELLED, phantom().selected_ver) << "what Apply stored stays";
    EXPECT_EQ((std::vector<int>{0, 0, 0}), phantom().ver_to_disc);
}

TEST_F(OptionsDialog, GameOptionListsAreStoredForTheChosenVersion)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    // Row 1 is Difficulty; item 1 is Hard.
    pick(dlg.notebook->listbox_rows[1].choice, 1);
    press(&dlg, ID_CONFIG_OK);
    // itemselected is stored for the selected version, one entry per list: Lives 0, Difficulty 1.
    EXPECT_EQ((std::vector<unsigned>{0, 1}), g_the_vars.confs[0].itemselected);
}

TEST_F(OptionsDialog, VirtualPlayerOptionsFollowThePlayerAndKeepTheirValues)
{
    start_loader();
    g_the_vars.tab = PAGE_GAME;
    phantom().blend.set_enabled(true);
    phantom().adv_seek_delay.set_index(2);
    struct player_case
    {
        int ldp_type;
        bool editable;
    };
    // The player type of the selected disc decides whether the video choices below and seek delay
    // can be edited; only LDP_VIRTUAL allows it, and 9, an unknown type, is treated as not
    // virtual.
    for (player_case c : {player_case{LDP_SERIAL, false}, player_case{LDP_NONE, false}, player_case{LDP_VIRTUAL, true},
                          player_case{9, false}})
    {
        SCOPED_TRACE(c.ldp_type);
        g_the_vars.discs[DISC_PHANTOM].ldp_type = c.ldp_type;
        MyPreConfig dlg(frame(), *frame());
        MyConfig* nb = dlg.notebook;
        nb->SetSelection(PAGE_VIDEO);
        for (wxChoice* ch :
             {nb->blend, nb->scanlines, nb->blank_searches, nb->blank_skips, nb->ignore_aspect, nb->precache})
            EXPECT_EQ(c.editable, ch->IsEnabled());
        EXPECT_TRUE(nb->fullscreen->IsEnabled());
        EXPECT_EQ(1, nb->blend->GetSelection()) << "a greyed option still shows its value";
        nb->SetSelection(PAGE_ADVANCED);
        EXPECT_EQ(c.editable, nb->seek_delay->IsEnabled());
        // OK while the choices are greyed must still write their unchanged values back, as the
        // next two checks show.
        press(&dlg, ID_CONFIG_OK);
        EXPECT_TRUE(phantom().blend.get_enabled()) << "and keeps it";
        EXPECT_EQ(2u, phantom().adv_seek_delay.get_index());
    }

    // The player of the disc chosen now counts, not the stored one.
    g_the_vars.discs[DISC_PHANTOM].ldp_type = LDP_VIRTUAL;
    g_the_vars.discs[DISC_REISSUE].ldp_type = LDP_SERIAL;
    MyPreConfig dlg(frame(), *frame());
    // Among Deluxe's fitting discs, index 1 is the reissue, whose serial player disables the
    // options even though the stored disc is virtual.
    pick(dlg.notebook->disc_choice, 1);
    dlg.notebook->SetSelection(PAGE_VIDEO);
    EXPECT_FALSE(dlg.notebook->blend->IsEnabled());
}

TEST_F(OptionsDialog, RotationOnlyWithOpenGl)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    nb->SetSelection(PAGE_VIDEO);
    EXPECT_FALSE(nb->rotate->IsEnabled());
    // Only hwaccel index 1 enables rotation; the index the dialog opens with and index 2 leave it
    // greyed.
    pick(nb->hwaccel, 1);
    EXPECT_TRUE(nb->rotate->IsEnabled());
    pick(nb->rotate, 2);
    pick(nb->hwaccel, 2);
    EXPECT_FALSE(nb->rotate->IsEnabled());
    press(&dlg, ID_CONFIG_OK);
    // The rotation picked while it was enabled is kept after hwaccel greys it again.
    EXPECT_EQ(2u, phantom().hwaccel_idx.get_index());
    EXPECT_EQ(2u, phantom().rotate_idx.get_index());
}

TEST_F(OptionsDialog, CustomCommandLineLosesDoubleQuotesWithANote)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    // ChangeValue sets the text without sending a text event, so only Apply's own processing sees
    // it.
    dlg.notebook->custom_cmd_line->ChangeValue("-prefix \"my files\" -z");
    boxes seen;
    // wxTEST_DIALOG runs the press and expects a message box during it; the pairs collected in
    // seen are checked below as caption and message.
    wxTEST_DIALOG(press(&dlg, ID_CONFIG_APPLY), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Note", seen[0].first);
    EXPECT_EQ("Double quotes were removed from the custom command line.\nSpaces must always separate arguments.",
              seen[0].second);
    // Quotes are dropped and the spaces inside them kept, so "my files" becomes two arguments.
    EXPECT_EQ("-prefix my files -z", phantom().adv_custom_cmd_line);
    EXPECT_EQ("-prefix my files -z", dlg.notebook->custom_cmd_line->GetValue().utf8_string());
    press(&dlg, ID_CONFIG_APPLY); // nothing left to remove: no note
}

TEST_F(OptionsDialog, InputPageBindsThroughTheGrabberOnlyWhenApplied)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    wxListCtrl* list = nb->input_list;
    // One row per input, with the four columns checked below: name, primary key, secondary key and
    // button.
    ASSERT_EQ(21, list->GetItemCount());
    EXPECT_EQ("Up", cell(list, ROW_UP, 0));
    EXPECT_EQ("[8]", cell(list, ROW_UP, 2));
    EXPECT_EQ("", cell(list, ROW_UP, 3));
    const char* const headers[] = {"Input Name", "Primary Key", "Secondary Key", "Button"};
    for (int c = 0; c < 4; ++c)
    {
        wxListItem col;
        col.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, col);
        EXPECT_EQ(headers[c], col.GetText().utf8_string());
    }
    // Change and Clear are disabled until a row is selected.
    EXPECT_FALSE(nb->input_change->IsEnabled());
    EXPECT_FALSE(nb->input_clear->IsEnabled());

    select_input_row(nb, ROW_PAUSE);
    EXPECT_TRUE(nb->input_change->IsEnabled());
    EXPECT_TRUE(nb->input_clear->IsEnabled());
    // Writes answer.xml; the grabber script copies it to the path given as its first argument.
    grabber_answers(113, 0, "q");
    press(nb, ID_INPUT_CHANGE);
    // Binding q to Pause removes it from Quit's secondary slot, where it sat before; the cells
    // change now, while the model still holds 113 for Quit.
    EXPECT_EQ("q", cell(list, ROW_PAUSE, 1));
    EXPECT_EQ("p", cell(list, ROW_PAUSE, 2));
    EXPECT_EQ("escape", cell(list, ROW_QUIT, 1));
    EXPECT_EQ("", cell(list, ROW_QUIT, 2));
    EXPECT_EQ(113u, phantom().inputs[ROW_QUIT].get_input(1)) << "the model waits for Apply";
    EXPECT_FALSE(testutil::file_exists(home() + "/grabbed.xml")) << "the answer is removed once read";

    // With answer.xml removed the script exits 1 without writing, as a closed grabber window
    // would.
    grabber_closes();
    select_input_row(nb, ROW_UP);
    press(nb, ID_INPUT_CHANGE);
    EXPECT_EQ("up", cell(list, ROW_UP, 1)) << "a closed grabber binds nothing";

    // An answer with only a button fills the Button column of the selected row.
    grabber_answers(0, 4, "button 4");
    press(nb, ID_INPUT_CHANGE);
    EXPECT_EQ("button 4", cell(list, ROW_UP, 3));
    // Clear empties the key and button cells of the selected row.
    press(nb, ID_INPUT_CLEAR);
    EXPECT_EQ("", cell(list, ROW_UP, 1));
    EXPECT_EQ("", cell(list, ROW_UP, 3));

    press(&dlg, ID_CONFIG_APPLY);
    EXPECT_EQ(113u, phantom().inputs[ROW_PAUSE].get_input(0));
    EXPECT_EQ("q", phantom().inputs[ROW_PAUSE].get_name(0));
    EXPECT_EQ(0u, phantom().inputs[ROW_QUIT].get_input(1));
    EXPECT_EQ(0u, phantom().inputs[ROW_UP].get_input(0));
    // games[1] is the second game; Apply without the all-games box does not touch it.
    EXPECT_EQ(273u, g_the_vars.games[1].inputs[ROW_UP].get_input(0)) << "other games keep theirs";
}

TEST_F(OptionsDialog, ChangeWithTheRealGrabberBindsTheKey)
{
    start_loader();
    window_manager wm;
    ASSERT_TRUE(wm.running());
    std::string grabber(GRABBER_PATH);
    // The real grabber's directory goes first on PATH, ahead of the fixture's script directory;
    // TearDown restores PATH.
    setenv("PATH", (grabber.substr(0, grabber.rfind('/')) + ":" + getenv("PATH")).c_str(), 1);
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    select_input_row(nb, ROW_PAUSE);
    // The keyboard is used while Change waits for the grabber.
    pid_t typist = 0;
    // The typist is started before Change because Change waits until the grabber ends; the command
    // is built from the grabber window's prompt text and the Escape key to send.
    ASSERT_TRUE(spawn_executable(
        {"sh", "-c", type_into_window_command("Press a key or a joystick button", "key Escape")}, typist));
    press(nb, ID_INPUT_CHANGE);
    int status = -1;
    // A result of 2 from wait_executable is taken as still running, so this polls until the typist
    // ends or the 20000 limit passes.
    EXPECT_TRUE(yield_until([&] { return wait_executable(typist, &status) != 2; }, 20000));
    EXPECT_EQ(0, status);
    EXPECT_EQ("escape", cell(nb->input_list, ROW_PAUSE, 1));
    EXPECT_EQ("p", cell(nb->input_list, ROW_PAUSE, 2));
    EXPECT_EQ("q", cell(nb->input_list, ROW_QUIT, 1)) << "escape left Quit";
    press(&dlg, ID_CONFIG_OK);
    EXPECT_EQ(27u, phantom().inputs[ROW_PAUSE].get_input(0));
}

TEST_F(OptionsDialog, AGrabberThatCannotStartIsReported)
{
    start_loader();
    testutil::remove_tree(grabber_dir() + "/input_grabber"); // nowhere on PATH, nor beside the loader
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    select_input_row(nb, ROW_UP);
    boxes seen;
    // The grabber cannot be started, so Change shows an error box and the row keeps its binding.
    wxTEST_DIALOG(press(nb, ID_INPUT_CHANGE), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error!", seen[0].first);
    EXPECT_EQ("Error starting input grab", seen[0].second);
    EXPECT_EQ("up", cell(nb->input_list, ROW_UP, 1));
}

TEST_F(OptionsDialog, ActivatingARowRunsChange)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    grabber_answers(293, 0, "f12");
    // The event a list sends when a row is activated; m_itemIndex is set directly, so Change runs
    // on Pause without Pause having been selected first.
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_INPUT_LIST);
    activate.m_itemIndex = ROW_PAUSE;
    nb->input_list->ProcessWindowEvent(activate);
    EXPECT_EQ("f12", cell(nb->input_list, ROW_PAUSE, 1));
}

TEST_F(OptionsDialog, ResetToDefaultsThenCancelChangesNothing)
{
    start_loader();
    phantom().inputs[ROW_UP].set_input(0, 119);
    phantom().inputs[ROW_UP].set_name(0, "w");
    {
        MyPreConfig dlg(frame(), *frame());
        EXPECT_EQ("w", cell(dlg.notebook->input_list, ROW_UP, 1));
        // Reset changes only the list; the Cancel that follows leaves the stored 119 in place.
        press(dlg.notebook, ID_INPUT_RESET);
        EXPECT_EQ("up", cell(dlg.notebook->input_list, ROW_UP, 1));
        press(&dlg, ID_CONFIG_CANCEL);
    }
    EXPECT_EQ(119u, phantom().inputs[ROW_UP].get_input(0));
    {
        MyPreConfig dlg(frame(), *frame());
        press(dlg.notebook, ID_INPUT_RESET);
        press(&dlg, ID_CONFIG_OK);
    }
    // After Reset and OK, the model holds the same default the list showed, "up".
    EXPECT_EQ(273u, phantom().inputs[ROW_UP].get_input(0));
    EXPECT_EQ("up", phantom().inputs[ROW_UP].get_name(0));
}

TEST_F(OptionsDialog, InputSettingsForAllGames)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    MyConfig* nb = dlg.notebook;
    select_input_row(nb, ROW_PAUSE);
    grabber_answers(113, 0, "q");
    press(nb, ID_INPUT_CHANGE);
    // SetValue on a checkbox sends no event; Apply reads the box when it runs.
    nb->input_all_games->SetValue(true);
    boxes seen;
    wxTEST_DIALOG(press(&dlg, ID_CONFIG_APPLY), expect_box(seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Input settings were applied to all games.", seen[0].second);
    // Applying to all games clears the box again, so a later Apply affects the current game only.
    EXPECT_FALSE(nb->input_all_games->GetValue());
    for (const game_vars& gv : g_the_vars.games)
    {
        EXPECT_EQ(113u, gv.inputs[ROW_PAUSE].get_input(0));
        EXPECT_EQ(0u, gv.inputs[ROW_QUIT].get_input(1));
    }
}

TEST_F(OptionsDialog, ConfigureOpensTheLaserdiscDialogForTheChosenDisc)
{
    start_loader();
    MyPreConfig dlg(frame(), *frame());
    pick(dlg.notebook->disc_choice, DISC_REISSUE);
    std::string caption;
    int edited = -1;
    class expect_laser : public wxExpectModalBase<MyLaserConfig, expect_laser>
    {
    public:
        expect_laser(std::string& c, int& e) : m_caption(c), m_edited(e) {}

    protected:
        // OnInvoked is const, so the results go out through the references; returning wxID_CANCEL
        // closes the laserdisc dialog without saving.
        int OnInvoked(MyLaserConfig* d) const override
        {
            m_caption = d->GetTitle().utf8_string();
            m_edited = d->disc_idx;
            return wxID_CANCEL;
        }

    private:
        std::string& m_caption;
        int& m_edited;
    };
    wxTEST_DIALOG(press(dlg.notebook, ID_DISC_CONFIG), expect_laser(caption, edited));
    EXPECT_EQ("Harbor Phantom (reissue) - Laserdisc Configuration", caption);
    EXPECT_EQ(DISC_REISSUE, edited);
}

// Reads the arguments the stand-in emulator recorded.
std::vector<std::string> recorded_args(const std::string& root)
{
    std::vector<std::string> lines;
    // One recorded argument per line, in order; index 1 is checked as the game id.
    std::istringstream in(testutil::read_file(root + "/standin_args.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has_words(const std::vector<std::string>& args, const std::vector<std::string>& words)
{
    // True only when the words appear next to each other in args, in the same order.
    return std::search(args.begin(), args.end(), words.begin(), words.end()) != args.end();
}

TEST_F(OptionsDialog, TheNextStartUsesWhatOkStored)
{
    start_loader();
    testutil::write_file(root() + "/standin_exit.txt", "0");
    grabber_answers(113, 0, "q");
    // Configure's modal dialog is worked entirely inside drive_config: OK stores the edits before
    // ShowModal returns wxID_OK, and Start then runs with them.
    wxTEST_DIALOG(
        {
            wxCommandEvent configure(wxEVT_BUTTON, ID_CONFIG);
            frame()->ProcessWindowEvent(configure);
        },
        drive_config(
            [this](MyPreConfig* dlg)
            {
                MyConfig* nb = dlg->notebook;
                pick(nb->disc_choice, DISC_REISSUE);
                pick(nb->listbox_rows[1].choice, 1);
                pick(nb->fullscreen, 1);
                pick(nb->scrnsize, 3);
                pick(nb->sound, 2);
                nb->custom_cmd_line->ChangeValue("-extra 1");
                select_input_row(nb, ROW_PAUSE);
                // Uses the grabber answer written before the dialog opened, keysym 113 named q,
                // and binds it to Pause.
                press(nb, ID_INPUT_CHANGE);
                press(dlg, ID_CONFIG_OK);
                return wxID_OK;
            }));
    wxCommandEvent start(wxEVT_BUTTON, ID_START);
    frame()->ProcessWindowEvent(start);
    std::vector<std::string> args = recorded_args(root());
    ASSERT_FALSE(args.empty());
    EXPECT_EQ("phantom", args.at(1));
    EXPECT_TRUE(has_words(args, {"-framefile", "reissue.txt"})) << "the disc chosen in the dialog";
    EXPECT_TRUE(has_words(args, {"-fullscreen"}));
    // Screen-size index 3 is expected to become -x 1024 -y 768.
    EXPECT_TRUE(has_words(args, {"-x", "1024", "-y", "768"}));
    EXPECT_TRUE(has_words(args, {"-nosound"}));
    EXPECT_TRUE(has_words(args, {"-hard"}));
    EXPECT_TRUE(has_words(args, {"-extra", "1"}));
    std::string ini = testutil::read_file(home() + "/ombinput.ini");
    // Lines are CRLF separated, each with three values for the input's slots: Pause now has 113
    // first and keeps its second value, while Quit's second value falls to 0 because q moved away
    // from it.
    EXPECT_NE(std::string::npos, ini.find("\r\nKEY_QUIT = 27 0 0\r\nKEY_PAUSE = 113 112 0\r\n")) << ini;
}
} // namespace
