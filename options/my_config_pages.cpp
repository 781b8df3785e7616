// The Video, Audio and Advanced pages of the options dialog: a grid of the
// game's options, each with its help text, and the custom command line.
#include "options/my_config.h"

#include "gui/wx_text.h"

#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
// Two columns, name and drop-down, with 10 pixels between rows and 5 between columns.
wxFlexGridSizer* option_grid()
{
    return new wxFlexGridSizer(2, 10, 5);
}

// One row: the option's name and its drop-down showing the current choice.
wxChoice* add_option(wxFlexGridSizer* grid, wxWindow* page, const auto_choice& option, const char* tooltip,
                     int id = wxID_ANY)
{
    // AddAutoFlex adds the name and the drop-down to the grid and hands the drop-down back through
    // the pointer, which is used right after. The selection is the option's stored index, not
    // necessarily the recommended entry; a null tooltip leaves none.
    wxChoice* choice = nullptr;
    option.AddAutoFlex(grid, page, &choice, id);
    choice->SetSelection(static_cast<int>(option.get_index()));
    if (tooltip)
        choice->SetToolTip(tooltip);
    return choice;
}
} // namespace

// Each drop-down is kept in a member so that apply_changes can read it and HandleTabChange can
// enable it. Only hardware acceleration gets its own id, ID_HWACCEL, so that OnHwAccelChange can
// follow it and enable rotation.
void MyConfig::CreateVideoPage()
{
    wxPanel* page = new_page();
    // Each page gets a grid of its own, since a sizer can belong to only one layout.
    wxFlexGridSizer* grid = option_grid();
    fullscreen = add_option(grid, page, gv->fullscreen, nullptr);
    scrnsize = add_option(grid, page, gv->scrnsize_idx, nullptr);
    hwaccel = add_option(grid, page, gv->hwaccel_idx,
                         "OpenGL is best, but is still experimental.\n"
                         "Disabling hardware acceleration is safer but slower.",
                         ID_HWACCEL);
    rotate = add_option(grid, page, gv->rotate_idx,
                        "If your monitor is rotated, you may want this.  "
                        "Rotation only works with OpenGL acceleration.");
    ignore_aspect = add_option(
        grid, page, gv->ignore_aspect,
        "Ignoring the aspect ratio may cause the video to look stretched when using non-standard window sizes.");
    blank_searches = add_option(grid, page, gv->blank_searches, "This blanks the screen on every search.");
    blank_skips = add_option(grid, page, gv->blank_skips, "This blanks the screen on every skip (instant search).");
    blend = add_option(grid, page, gv->blend,
                       "This will help smooth out any 'horizontal lines' in your video, at the cost of some detail.");
    scanlines = add_option(grid, page, gv->scanlines,
                           "This may make your game look more like an arcade monitor than a computer screen.");
    precache = add_option(grid, page, gv->precache,
                          "This will load all video into memory before starting the game,\n"
                          "which may improve performance, especially with skips and seeks.\n"
                          "This is especially useful when playing from a CD or DVD.\n"
                          "This may require a lot of memory!");
    // finish_page takes the grid itself, as the page has no other content.
    finish_page(page, grid);
    AddPage(page, "Video");
}

// HandleTabChange touches none of these four, so they stay enabled as created; apply_changes reads
// all of them back.
void MyConfig::CreateAudioPage()
{
    wxPanel* page = new_page();
    wxFlexGridSizer* grid = option_grid();
    sound = add_option(grid, page, gv->sound_idx,
                       "Emulated sound is more authentic, but uses more resources.\n"
                       "Samples may work better on slower machines.\n"
                       "NOTE : Preference will be ignored unless a game has both samples and emulated sound "
                       "available.");
    sndbuf =
        add_option(grid, page, gv->sndbuf_idx, "Set this to as small as you can without the sound becoming choppy.");
    volume_vldp = add_option(grid, page, gv->volume_vldp_idx, nullptr);
    volume_nonvldp = add_option(grid, page, gv->volume_nonvldp_idx, nullptr);
    finish_page(page, grid);
    AddPage(page, "Audio");
}

// Seek delay is enabled by HandleTabChange only when the selected player uses the virtual player
// options; the other choices stay as created.
void MyConfig::CreateAdvancedPage()
{
    wxPanel* page = new_page();
    wxFlexGridSizer* grid = option_grid();
    latency = add_option(grid, page, gv->adv_latency, "If scenes end too early, adding some delay here may help.");
    seek_delay =
        add_option(grid, page, gv->adv_seek_delay, "If new scenes start too quickly, adding some delay here may help.");
    serversend = add_option(grid, page, gv->adv_serversend,
                            "By default, OMBRIX will send anonymous stats to a central server. If you don't have an "
                            "internet connection, or if you don't wish to participate, disable this.");
    crc = add_option(grid, page, gv->adv_crc,
                     "By default, OMBRIX performs CRC32 checking on all ROM images. The only time you don't want "
                     "this is if you are experimenting with ROMs that OMBRIX doesn't expect. ");
    display_cmd_line = add_option(grid, page, gv->adv_display_cmd_line,
                                  "Enabling this will cause the command-line to be displayed before OMBRIX runs.\n"
                                  "This is useful for those who want to launch OMBRIX manually without creating "
                                  "their own command-line from scratch.");

    // The grid and the text field share a vertical sizer so that the field, marked to expand,
    // spans the page width below the options.
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(grid, 0, wxEXPAND);
    content->Add(new wxStaticText(page, wxID_ANY, "Custom command-line settings"), 0, wxTOP, 15);
    // The field starts with the stored custom command line; apply_changes removes any double
    // quotes from it before storing.
    custom_cmd_line = new wxTextCtrl(page, wxID_ANY, to_wx(gv->adv_custom_cmd_line));
    content->Add(custom_cmd_line, 0, wxEXPAND | wxTOP, 5);
    finish_page(page, content);
    AddPage(page, "Advanced");
}
