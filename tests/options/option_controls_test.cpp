/*
 * Checks how option values build their wx controls. MakeChoice fills a wxChoice with the option's
 * labels plus any extras, and in every case here the first entry gets a trailing asterisk.
 * AddAutoFlex adds a label and its choice to a two-column grid. AddAutoMsg wraps a sizer in a
 * column with the green recommended note beneath it. Each test owns a bare dialog as the parent
 * for these controls.
 */
#include "tests/app/gui_test.h"

#include "options/the_vars.h"

#include <memory>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace
{
struct controls_panel
{
    // Owns a parentless dialog for the test's controls; Destroy on leaving frees the dialog
    // together with its child windows.
    controls_panel() : dialog(new wxDialog(nullptr, wxID_ANY, "controls")) {}
    ~controls_panel() { dialog->Destroy(); }
    wxDialog* dialog;
};

std::vector<std::string> items_of(wxChoice* choice)
{
    std::vector<std::string> items;
    // Labels are read back as UTF-8 so comparisons are plain std::string.
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        items.push_back(choice->GetString(i).utf8_string());
    return items;
}

TEST(OptionControls, MakeChoiceMarksTheRecommendedEntryAndAppendsExtras)
{
    controls_panel p;
    game_vars gv;
    // The option's index is 4, yet the new choice selects entry 0, because selecting the index is
    // left to the caller.
    gv.volume_vldp_idx.set_index(4);
    wxChoice* volume = gv.volume_vldp_idx.MakeChoice(p.dialog, 77);
    EXPECT_EQ(77, volume->GetId());
    EXPECT_EQ((std::vector<std::string>{"Don't change *", "Max", "75%", "66%", "50%", "33%", "25%", "Muted"}),
              items_of(volume));
    EXPECT_EQ(0, volume->GetSelection()) << "the caller selects the option's index";

    // Lists built at run time: no fixed labels, only extras (the first is
    // still the recommended one); and an empty list selects nothing.
    auto_choice versions;
    // A label with non-ASCII UTF-8 bytes keeps them intact and still gets the mark.
    versions.add_choice("Version \xc3\xa9");
    versions.add_choice("Beta");
    EXPECT_EQ((std::vector<std::string>{"Version \xc3\xa9 *", "Beta"}), items_of(versions.MakeChoice(p.dialog, 1)));
    EXPECT_EQ(wxNOT_FOUND, auto_choice().MakeChoice(p.dialog, 2)->GetSelection());
}

TEST(OptionControls, AddAutoFlexAddsTheNameAndTheChoice)
{
    controls_panel p;
    game_vars gv;
    auto* grid = new wxFlexGridSizer(2, 10, 5);
    p.dialog->SetSizer(grid);
    wxChoice* sound = nullptr;
    // A pointer argument receives the new choice; nullptr, as for fullscreen, skips that.
    gv.sound_idx.AddAutoFlex(grid, p.dialog, &sound, 31);
    gv.fullscreen.AddAutoFlex(grid, p.dialog, nullptr, 32);
    // Two options make four items, each a label followed by its choice.
    ASSERT_EQ(4u, grid->GetItemCount());
    auto* label = dynamic_cast<wxStaticText*>(grid->GetItem(size_t(0))->GetWindow());
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("Sound", label->GetLabel().utf8_string());
    // Labels are centred vertically against the choice beside them, and choices expand to fill
    // their column.
    EXPECT_TRUE(grid->GetItem(size_t(0))->GetFlag() & wxALIGN_CENTER_VERTICAL);
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(sound, grid->GetItem(size_t(1))->GetWindow());
    EXPECT_EQ(31, sound->GetId());
    EXPECT_TRUE(grid->GetItem(size_t(1))->GetFlag() & wxEXPAND);
    auto* onoff = dynamic_cast<wxChoice*>(grid->GetItem(size_t(3))->GetWindow());
    ASSERT_NE(nullptr, onoff);
    EXPECT_EQ((std::vector<std::string>{"Disabled *", "Enabled"}), items_of(onoff));
}

TEST(OptionControls, AddAutoMsgPutsTheGreenNoteUnderTheSizer)
{
    controls_panel p;
    auto* grid = new wxFlexGridSizer(2, 10, 5);
    wxBoxSizer* column = auto_choice::AddAutoMsg(grid, p.dialog);
    p.dialog->SetSizer(column);
    EXPECT_EQ(wxVERTICAL, column->GetOrientation());
    ASSERT_EQ(2u, column->GetItemCount());
    EXPECT_EQ(grid, column->GetItem(size_t(0))->GetSizer());
    wxSizerItem* note_item = column->GetItem(size_t(1));
    auto* note = dynamic_cast<wxStaticText*>(note_item->GetWindow());
    ASSERT_NE(nullptr, note);
    EXPECT_EQ("* Recommended", note->GetLabel().utf8_string());
    EXPECT_EQ(wxColour(0, 80, 0), note->GetForegroundColour());
    // Only the top border is set, 10 pixels, separating the note from the grid above it.
    EXPECT_EQ(wxTOP, note_item->GetFlag() & wxALL);
    EXPECT_EQ(10, note_item->GetBorder());
}
} // namespace
