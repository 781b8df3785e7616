/*
 * Edits the settings of one laserdisc in a modal dialog: whether to simulate a player, use a
 * physical one on a serial port, or use none, and for the simulated player whether missing files
 * are fetched automatically or a framefile and audio suffix are given by hand. The constructor
 * finds the disc record and its control catalogue entry, builds every section once, and Initialize
 * copies the record into the controls. ResetLaserdiscPageLayout then shows only the sections that
 * laser_visibility picks for the player kind and the download answer, refitting the dialog after
 * each change. OK writes to the record, then validates and marks problems in red; Apply only
 * writes.
 */
#include "options/my_laser_config.h"

#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "options/dialog_rules.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Texts that validate places in the red labels, one for each warning result of
// validate_laser_setup.
const char* const LASER_WARN_PLAYER_TEXT = "You must choose whether to simulate a laserdisc player!";
const char* const LASER_WARN_DOWNLOAD_TEXT =
    "You must choose 'No' here because the files cannot be found on the internet";
const char* const LASER_WARN_FRAMEFILE_TEXT =
    "You must specify a framefile when installing the video/audio files manually.";

namespace
{
const int FIELD_WIDTH = 350;

// The position in this list is what is stored as ldp_type, so Initialize accepts only 0 to 2.
const char* const PLAYER_LABELS[] = {
    "Yes, use Virtual Laserdisc Player.",
    "No, I definitely have a physical laserdisc player attached to my computer.",
    "No, I don't want to play a game.  I want to disable video/audio for testing.",
};
// Entry 0 stands for autodownload being true and entry 1 for false.
const char* const DOWNLOAD_LABELS[] = {
    "Yes, do it automatically.",
    "No, I will install any missing video/audio files manually.",
};
// The selected position is stored as the port; the list has 8 entries, as fixed_choice is told.
const char* const PORT_LABELS[] = {"Port 0 (COM1)", "Port 1 (COM2)", "Port 2 (COM3)", "Port 3 (COM4)",
                                   "Port 4 (COM5)", "Port 5 (COM6)", "Port 6 (COM7)", "Port 7 (COM8)"};
const char* const BAUD_LABELS[] = {"9600", "4800"};

// Also turns the message of the day red when validate reports the download warning.
const wxColour WARNING_RED(255, 0, 0);
const wxColour MOTD_BLUE(0, 0, 255);

// The chooser is a function-local static, built on first use and replaced for the rest of the run
// by set_framefile_chooser. The default asks for an existing *.txt file starting in start_dir; on
// cancel it returns false and leaves path unchanged.
framefile_chooser& chooser()
{
    static framefile_chooser c = [](wxWindow* parent, const std::string& start_dir, std::string& path)
    {
        wxFileDialog dlg(parent, "Find your framefile", to_wx(start_dir), wxEmptyString, "*.txt",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK)
            return false;
        path = from_wx(dlg.GetPath());
        return true;
    };
    return c;
}

// The count n must match the labels array; each call here passes its length.
wxChoice* fixed_choice(wxWindow* parent, int id, const char* const* labels, int n)
{
    auto_choice option;
    option.set_choices(labels, n);
    return option.MakeChoice(parent, id);
}

// With entries present, an index outside them selects the first, so a stored port of 9 shows port
// 0; an empty choice is left alone.
void select_in_range(wxChoice* choice, int i)
{
    if (choice->GetCount() > 0)
        choice->SetSelection(i >= 0 && static_cast<unsigned>(i) < choice->GetCount() ? i : 0);
}

// wxNullColour is not OK, so passing it keeps the default text colour.
wxStaticText* bold_text(wxWindow* parent, const std::string& text, const wxColour& colour)
{
    auto* label = new wxStaticText(parent, wxID_ANY, to_wx(text));
    label->SetFont(label->GetFont().Bold());
    if (colour.IsOk())
        label->SetForegroundColour(colour);
    return label;
}
} // namespace

void set_framefile_chooser(framefile_chooser c)
{
    chooser() = std::move(c);
}

// A disc index outside g_the_vars.discs points dv at the scratch member, so the dialog still works
// but its edits reach no stored disc. ctrl_disc must be found before CreateLaserdiscPage, which
// builds the automatic part from it, and the controls must exist before Initialize fills them.
MyLaserConfig::MyLaserConfig(wxWindow* parent, int idx, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      disc_idx(idx)
{
    bool known = idx >= 0 && static_cast<size_t>(idx) < g_the_vars.discs.size();
    dv = known ? &g_the_vars.discs[idx] : &scratch;
    ctrl_disc = control_find_disc(g_control_xml, dv->type);

    CreateLaserdiscPage();
    Initialize();

    SetEscapeId(ID_LASER_CANCEL);
    Bind(wxEVT_BUTTON, &MyLaserConfig::OnOK, this, ID_LASER_OK);
    Bind(wxEVT_BUTTON, &MyLaserConfig::OnCancel, this, ID_LASER_CANCEL);
    Bind(wxEVT_BUTTON, &MyLaserConfig::OnApply, this, ID_LASER_APPLY);
    Bind(wxEVT_CHOICE, &MyLaserConfig::OnPlayerType, this, ID_LASER_PLAYER_TYPE);
    Bind(wxEVT_CHOICE, &MyLaserConfig::OnVLDPChoices, this, ID_LASER_DOWNLOAD);
    Bind(wxEVT_BUTTON, &MyLaserConfig::OnBrowseFramefile, this, ID_LASER_BROWSE);
}

// Every section is built once, whatever the player kind; ResetLaserdiscPageLayout only shows or
// hides them, so the control pointers stay valid for the dialog's life.
void MyLaserConfig::CreateLaserdiscPage()
{
    page = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    page_sizer = new wxBoxSizer(wxVERTICAL);
    auto* content = new wxBoxSizer(wxVERTICAL);

    // Which player.
    content->Add(new wxStaticText(page, wxID_ANY,
                                  "All games require a laserdisc player.\n"
                                  "Most people don't have a laserdisc player, and will need OMBRIX to simulate one.\n"
                                  "Should OMBRIX simulate a laserdisc player?"),
                 0, wxBOTTOM, 5);
    player_choice = fixed_choice(page, ID_LASER_PLAYER_TYPE, PLAYER_LABELS, 3);
    player_choice->SetToolTip("If unsure, choose Virtual Laserdisc Player.");
    content->Add(player_choice, 0, wxEXPAND);
    // The warning labels stay empty until validate fills them; a later change to the matching
    // control clears them again.
    player_warning = bold_text(page, "", WARNING_RED);
    content->Add(player_warning, 0, wxTOP, 5);

    // No player.
    no_player_section = new wxBoxSizer(wxVERTICAL);
    no_player_section->Add(new wxStaticText(page, wxID_ANY,
                                            "WARNING : This is probably not what you want,\n"
                                            "it's for testing only!\n"
                                            "If you don't have a laserdisc player, choose Virtual Laserdisc Player."),
                           0, wxTOP, 10);
    content->Add(no_player_section, 0, wxEXPAND);

    // The virtual player.
    virtual_section = new wxStaticBoxSizer(wxVERTICAL, page, "Virtual Laserdisc Player Options");
    wxWindow* vbox = virtual_section->GetStaticBox();
    virtual_section->Add(
        new wxStaticText(vbox, wxID_ANY,
                         "OMBRIX's Virtual Laserdisc Player requires video/audio files from the original game's "
                         "laserdisc.\nIf these files are missing, should OMBRIX try to get them automatically from "
                         "the internet?"),
        0, wxALL, 5);
    download_choice = fixed_choice(vbox, ID_LASER_DOWNLOAD, DOWNLOAD_LABELS, 2);
    download_choice->SetToolTip("If unsure, choose 'Yes'.");
    virtual_section->Add(download_choice, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    download_warning = bold_text(vbox, "", WARNING_RED);
    virtual_section->Add(download_warning, 0, wxALL, 5);

    auto* automatic = new wxBoxSizer(wxVERTICAL);
    // Without a control catalogue entry the automatic part stays empty, and motd_text and
    // version_choice stay null, which Initialize, validate and apply_changes check before use.
    if (ctrl_disc)
    {
        if (!ctrl_disc->motd.empty())
        {
            automatic->Add(bold_text(vbox, "Message Of The Day:", wxNullColour), 0, wxTOP, 5);
            motd_text = bold_text(vbox, ctrl_disc->motd, MOTD_BLUE);
            automatic->Add(motd_text, 0, wxTOP, 2);
        }
        if (!ctrl_disc->versions.empty())
        {
            auto_choice versions;
            for (const ctrl_version& ver : ctrl_disc->versions)
                versions.add_choice(ver.name);
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(new wxStaticText(vbox, wxID_ANY, "Version to get"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
            // The position chosen here is stored as download_ver.
            version_choice = versions.MakeChoice(vbox, ID_LASER_VERSION);
            row->Add(version_choice, 1, wxALIGN_CENTER_VERTICAL);
            automatic->Add(row, 0, wxEXPAND | wxTOP, 5);
        }
    }
    automatic_part = automatic;
    virtual_section->Add(automatic, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* manual = new wxBoxSizer(wxVERTICAL);
    manual->Add(new wxStaticText(vbox, wxID_ANY, "MPEG Framefile Location"), 0, wxTOP, 5);
    auto* frame_row = new wxBoxSizer(wxHORIZONTAL);
    framefile_text = new wxTextCtrl(vbox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(FIELD_WIDTH, -1));
    framefile_text->SetToolTip("The OMBRIX online documentation explains what a framefile is.");
    frame_row->Add(framefile_text, 1, wxALIGN_CENTER_VERTICAL);
    frame_row->Add(new wxButton(vbox, ID_LASER_BROWSE, "Browse"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    manual->Add(frame_row, 0, wxEXPAND | wxTOP, 2);
    framefile_warning = bold_text(vbox, "", WARNING_RED);
    manual->Add(framefile_warning, 0, wxTOP, 2);
    manual->Add(new wxStaticText(vbox, wxID_ANY, "Optional Alternate Audio File Suffix"), 0, wxTOP, 5);
    altaudio_text = new wxTextCtrl(vbox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(FIELD_WIDTH, -1));
    altaudio_text->SetToolTip("If OMBRIX wanted to load 'myfile.ogg' and you put '-blah' in this box,\n"
                              "then OMBRIX would instead try to load 'myfile-blah.ogg'.");
    manual->Add(altaudio_text, 0, wxTOP, 2);
    manual_part = manual;
    virtual_section->Add(manual, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    content->Add(virtual_section, 0, wxEXPAND | wxTOP, 10);

    // A real player.
    serial_section = new wxStaticBoxSizer(wxVERTICAL, page, "LDP Options");
    wxWindow* sbox = serial_section->GetStaticBox();
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    auto_choice players;
    // The player list comes from the configuration catalogue and may be empty, in which case
    // apply_changes keeps the stored index.
    for (const cfg_serial_ldp& ldp : g_config_xml.serial_ldps)
        players.add_choice(ldp.name);
    serial_player_choice = players.MakeChoice(sbox, wxID_ANY);
    port_choice = fixed_choice(sbox, wxID_ANY, PORT_LABELS, 8);
    baud_choice = fixed_choice(sbox, wxID_ANY, BAUD_LABELS, 2);
    const std::pair<const char*, wxChoice*> rows[] = {
        {"Laserdisc Player Type", serial_player_choice}, {"Serial Port", port_choice}, {"Baud Rate", baud_choice}};
    for (const auto& row : rows)
    {
        grid->Add(new wxStaticText(sbox, wxID_ANY, row.first), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(row.second, 0, wxEXPAND);
    }
    serial_section->Add(grid, 0, wxEXPAND | wxALL, 5);
    content->Add(serial_section, 0, wxEXPAND | wxTOP, 10);

    // Proportion 1 lets the content with its recommended note fill the page as the dialog grows.
    page_sizer->Add(auto_choice::AddAutoMsg(content, page), 1, wxEXPAND | wxALL, 10);
    page->SetSizer(page_sizer);

    // The buttons belong to the dialog, not the page, so they stay below whatever sections are
    // shown.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_LASER_OK, "&OK"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, ID_LASER_CANCEL, "&Cancel"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, ID_LASER_APPLY, "&Apply"), 0, wxALL, 4);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(page, 1, wxEXPAND);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(top);
}

// Loads the record into the controls and resets the warnings. player_type caches the choice, -1
// when unanswered, and is what the layout, validate and apply_changes use.
void MyLaserConfig::Initialize()
{
    player_warning->SetLabel(wxEmptyString);
    download_warning->SetLabel(wxEmptyString);
    framefile_warning->SetLabel(wxEmptyString);
    // A stored kind that is none of the three leaves the question open.
    if (dv->ldp_type >= 0 && dv->ldp_type < 3)
        player_choice->SetSelection(dv->ldp_type);
    else
        player_choice->SetSelection(wxNOT_FOUND);
    framefile_text->ChangeValue(to_wx(dv->framefile));
    altaudio_text->ChangeValue(to_wx(dv->altaudio));
    download_choice->SetSelection(dv->autodownload ? 0 : 1);
    if (version_choice)
        select_in_range(version_choice, dv->download_ver);
    select_in_range(serial_player_choice, dv->SLdpTypeIdx);
    select_in_range(port_choice, dv->port);
    select_in_range(baud_choice, dv->LdpBaudIdx);
    player_type = player_choice->GetSelection();
    ResetLaserdiscPageLayout();
}

// Resetting the minimum size before Fit lets the dialog shrink when sections were hidden; setting
// it to the fitted size afterwards keeps the user from shrinking it below its contents while still
// allowing it to grow.
void MyLaserConfig::fit_to_contents()
{
    page->Layout();
    Layout();
    SetMinSize(wxDefaultSize);
    Fit();
    SetMinSize(GetSize());
}

void MyLaserConfig::ResetLaserdiscPageLayout()
{
    // The three flags are the player kind, whether the manual install is chosen (download entry 1)
    // and whether the disc has a catalogue entry. The sections sit in nested sizers, so the page
    // sizer searches recursively.
    laser_sections show = laser_visibility(player_type, download_choice->GetSelection() == 1, ctrl_disc != nullptr);
    page_sizer->Show(no_player_section, show.no_player, true);
    page_sizer->Show(virtual_section, show.virtual_player, true);
    page_sizer->Show(serial_section, show.serial, true);
    // The automatic and manual parts are direct children of the virtual section and are switched
    // only while that section is shown.
    if (show.virtual_player)
    {
        virtual_section->Show(automatic_part, show.automatic);
        virtual_section->Show(manual_part, show.manual);
    }
    fit_to_contents();
}

// New text changes the label's size, so the dialog is fitted again.
void MyLaserConfig::set_warning(wxStaticText* label, const char* text)
{
    label->SetLabel(text);
    fit_to_contents();
}

void MyLaserConfig::OnPlayerType(wxCommandEvent&)
{
    // Answering the player question clears its warning after the layout follows the new kind.
    player_type = player_choice->GetSelection();
    ResetLaserdiscPageLayout();
    set_warning(player_warning, "");
}

void MyLaserConfig::OnVLDPChoices(wxCommandEvent&)
{
    // A new download answer swaps the automatic and manual parts and clears the download warning.
    ResetLaserdiscPageLayout();
    set_warning(download_warning, "");
}

void MyLaserConfig::OnBrowseFramefile(wxCommandEvent&)
{
    std::string path;
    // The browser starts in the home directory; cancelling changes nothing.
    if (!chooser()(this, get_homedir(), path))
        return;
    framefile_text->ChangeValue(to_wx(path));
    set_warning(framefile_warning, "");
}

bool MyLaserConfig::validate()
{
    bool manual = download_choice->GetSelection() == 1;
    // validate_laser_setup weighs the player kind, the manual flag, the framefile text and whether
    // a download is available for this disc; each warning fills one label and returns false, so at
    // most one warning is added per call.
    switch (validate_laser_setup(player_type, manual, from_wx(framefile_text->GetValue()),
                                 control_download_available(ctrl_disc)))
    {
    case LASER_VALID:
        return true;
    case LASER_WARN_PLAYER:
        set_warning(player_warning, LASER_WARN_PLAYER_TEXT);
        return false;
    case LASER_WARN_FRAMEFILE:
        set_warning(framefile_warning, LASER_WARN_FRAMEFILE_TEXT);
        return false;
    case LASER_WARN_DOWNLOAD:
        if (motd_text)
        {
            motd_text->SetForegroundColour(WARNING_RED);
            motd_text->Refresh();
        }
        set_warning(download_warning, LASER_WARN_DOWNLOAD_TEXT);
        return false;
    }
    // Any other result counts as not valid.
    return false;
}

// Writes straight into the disc record, or into scratch for an unknown disc, without validating;
// port and baud hold a selection because their lists are fixed and non-empty.
void MyLaserConfig::apply_changes()
{
    dv->ldp_type = player_type;
    dv->autodownload = download_choice->GetSelection() == 0;
    dv->framefile = from_wx(framefile_text->GetValue());
    dv->altaudio = from_wx(altaudio_text->GetValue());
    if (version_choice)
        dv->download_ver = version_choice->GetSelection();
    // A catalogue without serial players leaves nothing to choose.
    if (serial_player_choice->GetSelection() >= 0)
        dv->SLdpTypeIdx = serial_player_choice->GetSelection();
    dv->port = port_choice->GetSelection();
    dv->LdpBaudIdx = baud_choice->GetSelection();
}

void MyLaserConfig::OnOK(wxCommandEvent&)
{
    // The values are written before validation, so they stay stored even when problems keep the
    // dialog open and the message points to the red items.
    apply_changes();
    if (validate())
    {
        EndDialog(wxID_OK);
        return;
    }
    wxMessageBox("You're almost done.\nItems marked in red show what to do.", "More Configuration Needed!",
                 wxOK | wxICON_ERROR, this);
}

void MyLaserConfig::OnCancel(wxCommandEvent&)
{
    // Closes without writing; changes from an earlier Apply remain.
    EndDialog(wxID_CANCEL);
}

void MyLaserConfig::OnApply(wxCommandEvent&)
{
    apply_changes();
}
