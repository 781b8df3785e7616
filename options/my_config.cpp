// The options dialog's frame, its construction, the Game / Laserdisc page
// with the version and disc choices, the enabling rules and applying. The
// Video, Audio and Advanced pages are in my_config_pages.cpp, the Input page
// in my_config_input.cpp.
#include "options/my_config.h"

#include "gui/wx_text.h"
#include "options/dialog_rules.h"
#include "options/game_selection.h"
#include "options/my_laser_config.h"
#include "storedfiles/catalogue.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
// Pixel width the info text in the "Game Options" box wraps at, so a long label grows downward
// rather than widening the dialog.
const int INFO_WRAP = 300;

// Selects i when the choice holds it, else the recommended first entry.
void select_or_first(wxChoice* choice, int i)
{
    // An empty choice keeps no selection; an index outside 0..count-1 selects entry 0, so with 3
    // entries both i = 5 and i = -1 give 0.
    if (choice->GetCount() == 0)
        return;
    choice->SetSelection(i >= 0 && static_cast<unsigned>(i) < choice->GetCount() ? i : 0);
}
} // namespace

// Only binds handlers; the controls come from CreateInitialPages, which must run before any
// handler or HandleTabChange uses them. Command events of the child controls travel up to this
// notebook, so they are bound here by id.
MyConfig::MyConfig(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   game_selection& selection)
    : wxNotebook(parent, id, pos, size, style), the_vars(&g_the_vars), gv(selection.get_active_gamevars()),
      m_selection(selection)
{
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MyConfig::OnTabChange, this, ID_CONFIG_NOTEBOOK);
    Bind(wxEVT_CHOICE, &MyConfig::OnGameVerType, this, ID_GAME_VERSION);
    Bind(wxEVT_CHOICE, &MyConfig::OnDiscType, this, ID_DISC_TYPE);
    Bind(wxEVT_CHOICE, &MyConfig::OnHwAccelChange, this, ID_HWACCEL);
    Bind(wxEVT_BUTTON, &MyConfig::OnDiscConfigClicked, this, ID_DISC_CONFIG);
    Bind(wxEVT_LIST_ITEM_SELECTED, &MyConfig::OnInputSelected, this, ID_INPUT_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &MyConfig::OnInputDeselected, this, ID_INPUT_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &MyConfig::OnInputActivated, this, ID_INPUT_LIST);
    Bind(wxEVT_BUTTON, &MyConfig::OnInputChangeClicked, this, ID_INPUT_CHANGE);
    Bind(wxEVT_BUTTON, &MyConfig::OnInputClearClicked, this, ID_INPUT_CLEAR);
    Bind(wxEVT_BUTTON, &MyConfig::OnInputResetClicked, this, ID_INPUT_RESET);
}

// The grid stays out of its box after a version without list boxes is shown, which is the case
// this delete covers.
MyConfig::~MyConfig()
{
    // A grid taken out of its box belongs to nobody else.
    if (grid_detached)
        delete options_grid;
}

wxPanel* MyConfig::new_page()
{
    return new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
}

// The stretch spacers on both sides centre the content horizontally, and the panel takes ownership
// of the row as its sizer.
void MyConfig::finish_page(wxPanel* page, wxSizer* content)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(auto_choice::AddAutoMsg(content, page), 0, wxALL, 10);
    row->AddStretchSpacer();
    page->SetSizer(row);
}

// The call order fixes each page's index, which must match PAGE_GAME to PAGE_ADVANCED, since pages
// are looked up by those numbers.
void MyConfig::CreateInitialPages()
{
    CreateGamePage();
    CreateVideoPage();
    CreateAudioPage();
    CreateInputPage();
    CreateAdvancedPage();
}

// The disc list and the options grid start empty; HandleGameVerSelection fills them once the
// dialog picks a version.
void MyConfig::CreateGamePage()
{
    wxPanel* page = new_page();
    auto* content = new wxBoxSizer(wxVERTICAL);

    content->Add(new wxStaticText(page, wxID_ANY, "Game version:"), 0, wxALIGN_CENTER_HORIZONTAL);
    auto_choice versions;
    const cfg_game& game = g_config_xml.games[the_vars->selected_game];
    for (const cfg_gamever& ver : game.versions)
        versions.add_choice(ver.name);
    ver_choice = versions.MakeChoice(page, ID_GAME_VERSION);
    content->Add(ver_choice, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);

    auto* disc_box = new wxStaticBoxSizer(wxHORIZONTAL, page, "Laserdisc Type");
    disc_choice = new wxChoice(disc_box->GetStaticBox(), ID_DISC_TYPE);
    disc_button = new wxButton(disc_box->GetStaticBox(), ID_DISC_CONFIG, "Configure Laserdisc");
    disc_box->Add(disc_choice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    disc_box->Add(disc_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    content->Add(disc_box, 0, wxEXPAND | wxTOP, 10);

    options_box = new wxStaticBoxSizer(wxVERTICAL, page, "Game Options");
    // Column 1 grows so the choices stretch to the box width; the grid starts inside the box,
    // matching grid_detached = false.
    options_grid = new wxFlexGridSizer(2, 5, 5);
    options_grid->AddGrowableCol(1);
    options_box->Add(options_grid, 0, wxEXPAND | wxALL, 10);
    content->Add(options_box, 0, wxEXPAND | wxTOP, 10);

    finish_page(page, content);
    AddPage(page, "Game / Laserdisc");
}

void MyConfig::HandleGameVerSelection(int v)
{
    // Detaching only takes a window out of the sizer, so each row of the previous version is
    // destroyed explicitly.
    for (m_listbox_holder& row : listbox_rows)
    {
        options_grid->Detach(row.label);
        options_grid->Detach(row.choice);
        row.label->Destroy();
        row.choice->Destroy();
    }
    listbox_rows.clear();
    if (info_text)
    {
        options_box->Detach(info_text);
        info_text->Destroy();
        info_text = nullptr;
    }

    wxWindow* box = options_box->GetStaticBox();
    const cfg_gamecfg* gc = m_selection.get_active_gamever_cfg(static_cast<unsigned>(v));
    if (gc)
    {
        const conf_vars* cv = m_selection.get_confvars(gc->name);
        for (size_t i = 0; i < gc->listboxes.size(); ++i)
        {
            const cfg_listbox& lb = gc->listboxes[i];
            m_listbox_holder row;
            row.label = new wxStaticText(box, wxID_ANY, to_wx(lb.title));
            auto_choice items;
            for (const cfg_listitem& item : lb.items)
                items.add_choice(item.name);
            row.choice = items.MakeChoice(box, wxID_ANY);
            if (!lb.tooltip.empty())
                row.choice->SetToolTip(to_wx(lb.tooltip));
            // The saved index for list box i comes from itemselected; no config, no entry or an
            // out-of-range value shows the first item, so a saved 2 on a two-item list selects 0.
            select_or_first(row.choice, cv && i < cv->itemselected.size() ? static_cast<int>(cv->itemselected[i]) : 0);
            options_grid->Add(row.label, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
            options_grid->Add(row.choice, 0, wxEXPAND);
            listbox_rows.push_back(row);
        }

        // Taking the grid out and adding it back after the info text puts the text above it;
        // grid_detached records that the box no longer owns the grid. Without list boxes the grid
        // stays out.
        if (!grid_detached)
        {
            options_box->Detach(options_grid);
            grid_detached = true;
        }
        std::string info = gc->label;
        if (info.empty() && gc->listboxes.empty())
            info = "This game has no options";
        if (!info.empty())
        {
            info_text = new wxStaticText(box, wxID_ANY, to_wx(info));
            info_text->Wrap(INFO_WRAP);
            options_box->Add(info_text, 0, wxALL, 10);
        }
        if (!gc->listboxes.empty())
        {
            options_box->Add(options_grid, 0, wxEXPAND | wxALL, 10);
            grid_detached = false;
        }
    }

    // Without a version entry the list stays empty, which disables both disc controls below.
    discs.clear();
    if (const cfg_gamever* ver = m_selection.get_active_game_version(static_cast<unsigned>(v)))
        m_selection.RebuildDiscList(discs, *ver);
    disc_choice->Clear();
    for (size_t i = 0; i < discs.size(); ++i)
        disc_choice->Append(to_wx(discs[i].name + (i == 0 ? " *" : "")));
    // ver_to_disc holds one disc position per version; a version outside it leaves the disc choice
    // unselected.
    if (v >= 0 && static_cast<size_t>(v) < ver_to_disc.size())
    {
        select_or_first(disc_choice, ver_to_disc[v]);
        // A stored position the list no longer has becomes the one shown.
        if (disc_choice->GetSelection() >= 0)
            ver_to_disc[v] = disc_choice->GetSelection();
    }
    // Choosing needs two or more discs, but a single disc can still be configured.
    disc_choice->Enable(discs.size() >= 2);
    disc_button->Enable(!discs.empty());

    // The options area changes size with the version, so the page and then the whole dialog are
    // laid out and fitted again.
    wxWindow* page = GetPage(PAGE_GAME);
    page->Layout();
    if (wxWindow* top = wxGetTopLevelParent(this))
    {
        top->Layout();
        top->Fit();
    }
}

void MyConfig::OnGameVerType(wxCommandEvent&)
{
    HandleGameVerSelection(ver_choice->GetSelection());
}

// Only the working copy changes; gv->ver_to_disc receives it in apply_changes.
void MyConfig::OnDiscType(wxCommandEvent&)
{
    int v = ver_choice->GetSelection();
    if (v >= 0 && static_cast<size_t>(v) < ver_to_disc.size())
        ver_to_disc[v] = disc_choice->GetSelection();
}

// Each entry points into the_vars->discs through disc_idx. The laserdisc dialog writes that shared
// record itself on its own OK or Apply, so Cancel in this dialog does not undo those edits.
void MyConfig::OnDiscConfigClicked(wxCommandEvent&)
{
    int sel = disc_choice->GetSelection();
    if (sel < 0 || static_cast<size_t>(sel) >= discs.size())
        return;
    const dyn_disc_vars& entry = discs[sel];
    if (entry.disc_idx < 0 || static_cast<size_t>(entry.disc_idx) >= the_vars->discs.size())
    {
        m_selection.do_error("OnDiscConfigClicked() found no settings for this disc, this should never happen!");
        return;
    }
    MyLaserConfig dlg(this, entry.disc_idx, to_wx(entry.name + " - Laserdisc Configuration"));
    dlg.ShowModal();
}

void MyConfig::HandleTabChange(int page)
{
    // While disc_choice is null, -1 is passed. Only the Video and Advanced pages hold controls
    // that depend on the player; on other pages nothing changes.
    int player = selected_player_type(discs, disc_choice ? disc_choice->GetSelection() : -1, *the_vars);
    bool virtual_player = virtual_player_options_enabled(player);
    if (page == PAGE_VIDEO)
    {
        for (wxChoice* c : {blend, scanlines, blank_searches, blank_skips, ignore_aspect, precache})
            c->Enable(virtual_player);
        // Rotation is enabled only while hardware acceleration is at index 1, the same rule
        // OnHwAccelChange applies.
        rotate->Enable(hwaccel->GetSelection() == 1);
    }
    else if (page == PAGE_ADVANCED)
    {
        seek_delay->Enable(virtual_player);
    }
}

void MyConfig::OnTabChange(wxBookCtrlEvent& event)
{
    // Until MyPreConfig sets initialized, page changes enable nothing here; its constructor
    // applies the enabling itself. Skip keeps the notebook's own handling.
    if (initialized)
        HandleTabChange(event.GetSelection());
    event.Skip();
}

void MyConfig::OnHwAccelChange(wxCommandEvent&)
{
    rotate->Enable(hwaccel->GetSelection() == 1);
}

namespace
{
// No selection (-1) leaves the stored option untouched.
void take(auto_choice& option, wxChoice* control)
{
    int sel = control->GetSelection();
    if (sel >= 0)
        option.set_index(static_cast<unsigned>(sel));
}
} // namespace

// OK and Apply both call this, so it can run several times per dialog; gv changes only here. The
// tab is kept so that the next opening starts on this page.
void MyConfig::apply_changes()
{
    take(gv->adv_crc, crc);
    take(gv->adv_display_cmd_line, display_cmd_line);
    take(gv->adv_serversend, serversend);
    take(gv->adv_latency, latency);
    take(gv->adv_seek_delay, seek_delay);

    bool removed = false;
    // ChangeValue rewrites the field without a text event, so after quotes were removed it shows
    // what was stored.
    gv->adv_custom_cmd_line = strip_double_quotes(from_wx(custom_cmd_line->GetValue()), removed);
    if (removed)
    {
        custom_cmd_line->ChangeValue(to_wx(gv->adv_custom_cmd_line));
        m_selection.do_notify(
            "Double quotes were removed from the custom command line.\nSpaces must always separate arguments.");
    }

    take(gv->sound_idx, sound);
    take(gv->sndbuf_idx, sndbuf);
    take(gv->volume_vldp_idx, volume_vldp);
    take(gv->volume_nonvldp_idx, volume_nonvldp);

    store_bindings(input_work, *gv);
    // The box is cleared afterwards so that a later Apply does not copy the bindings to every game
    // again without a new tick.
    if (input_all_games->GetValue())
    {
        for (game_vars& other : the_vars->games)
            store_bindings(input_work, other);
        m_selection.do_notify("Input settings were applied to all games.");
        input_all_games->SetValue(false);
    }

    // No selection keeps the stored version; the disc vector is copied whole, including entries
    // for versions not shown now.
    if (ver_choice->GetSelection() >= 0)
        gv->selected_ver = ver_choice->GetSelection();
    gv->ver_to_disc = ver_to_disc;

    take(gv->blend, blend);
    take(gv->hwaccel_idx, hwaccel);
    take(gv->rotate_idx, rotate);
    take(gv->ignore_aspect, ignore_aspect);
    take(gv->fullscreen, fullscreen);
    take(gv->precache, precache);
    take(gv->scrnsize_idx, scrnsize);
    take(gv->scanlines, scanlines);
    take(gv->blank_searches, blank_searches);
    take(gv->blank_skips, blank_skips);

    the_vars->tab = GetSelection();
    apply_gamecfg_changes();
}

void MyConfig::apply_gamecfg_changes()
{
    // Rows match by position the list boxes of the selected version, from which
    // HandleGameVerSelection built them; the loop stops at the shorter of the rows and
    // itemselected.
    const cfg_gamecfg* gc = m_selection.get_active_gamever_cfg(static_cast<unsigned>(ver_choice->GetSelection()));
    if (!gc)
        return;
    conf_vars* cv = m_selection.get_confvars(gc->name);
    if (!cv)
        return;
    for (size_t i = 0; i < listbox_rows.size() && i < cv->itemselected.size(); ++i)
    {
        int sel = listbox_rows[i].choice->GetSelection();
        if (sel >= 0)
            cv->itemselected[i] = static_cast<unsigned>(sel);
    }
}

// ---- the dialog ------------------------------------------------------------

MyPreConfig::MyPreConfig(wxWindow* parent, game_selection& selection) : wxDialog(parent, wxID_ANY, "Configuration")
{
    // The id matches the notebook's page-change binding; the pages are created at once because
    // everything below uses their controls.
    notebook = new MyConfig(this, ID_CONFIG_NOTEBOOK, wxDefaultPosition, wxDefaultSize, 0, selection);
    notebook->CreateInitialPages();

    ok_button = new wxButton(this, ID_CONFIG_OK, "&OK");
    cancel_button = new wxButton(this, ID_CONFIG_CANCEL, "Cancel");
    apply_button = new wxButton(this, ID_CONFIG_APPLY, "Apply");
    hsizer = new wxBoxSizer(wxHORIZONTAL);
    hsizer->Add(ok_button, 0, wxALL, 4);
    hsizer->Add(cancel_button, 0, wxALL, 4);
    hsizer->Add(apply_button, 0, wxALL, 4);
    vsizer = new wxBoxSizer(wxVERTICAL);
    vsizer->Add(notebook, 1, wxEXPAND);
    vsizer->Add(hsizer, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(vsizer);
    // Escape sends ID_CONFIG_CANCEL and so takes the Cancel button's path.
    SetEscapeId(ID_CONFIG_CANCEL);

    // The largest page sets the size, so turning pages never resizes.
    wxSize min_size;
    // IncTo keeps the larger width and the larger height, so pages needing 300x200 and 250x400
    // give 300x400.
    for (int page = 0; page < CONFIG_PAGE_COUNT; ++page)
    {
        notebook->ChangeSelection(page);
        notebook->HandleTabChange(page);
        Layout();
        min_size.IncTo(vsizer->GetMinSize());
    }
    SetMinClientSize(min_size);
    Fit();

    game_vars* gv = notebook->gv;
    const cfg_game& game = g_config_xml.games[notebook->the_vars->selected_game];
    // The working copy gets one entry per version: extra stored entries are dropped and missing
    // ones become 0, the recommended disc, so a stored {1} with three versions gives {1, 0, 0}.
    notebook->ver_to_disc = gv->ver_to_disc;
    notebook->ver_to_disc.resize(game.versions.size(), 0);
    int ver =
        gv->selected_ver >= 0 && static_cast<size_t>(gv->selected_ver) < game.versions.size() ? gv->selected_ver : 0;
    select_or_first(notebook->ver_choice, ver);
    // Runs after ver_to_disc is filled, because it reads and corrects the stored disc positions.
    notebook->HandleGameVerSelection(ver);

    // ChangeSelection sends no page-change event, so the enabling is applied directly before
    // initialized lets OnTabChange take over.
    int page = initial_config_page(notebook->the_vars->tab);
    notebook->ChangeSelection(page);
    notebook->HandleTabChange(page);
    notebook->initialized = true;

    Bind(wxEVT_BUTTON, &MyPreConfig::OnOK, this, ID_CONFIG_OK);
    Bind(wxEVT_BUTTON, &MyPreConfig::OnCancel, this, ID_CONFIG_CANCEL);
    Bind(wxEVT_BUTTON, &MyPreConfig::OnApply, this, ID_CONFIG_APPLY);
}

void MyPreConfig::OnOK(wxCommandEvent&)
{
    notebook->apply_changes();
    EndDialog(wxID_OK);
}

void MyPreConfig::OnCancel(wxCommandEvent&)
{
    // Closes without applying; values that an earlier Apply wrote stay.
    EndDialog(wxID_CANCEL);
}

void MyPreConfig::OnApply(wxCommandEvent&)
{
    notebook->apply_changes();
}
