/*
 * Builds and refreshes the transfers window: a torrent list, a grid of name and value labels for
 * one torrent's statistics, and a peer list, stacked in one vertical sizer on a single panel. The
 * refresh methods are called from outside with fresh data. They resize each list to the data's row
 * count and rewrite only the cells whose text changed. Right clicks store the clicked row in
 * context_idx, and the menu handlers check that index against the current torrent vector each time
 * they use it.
 */
#include "transfer/xfer_frame.h"

#include "bt/torrent_peer.h"
#include "gui/wx_text.h"
#include "options/the_vars.h"
#include "transfer/port_test.h"
#include "transfer/transfer_shell.h"
#include "transfer/xfer_control.h"

#include <algorithm>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

namespace
{
// Text that rows carry between being inserted and being filled by a refresh.
const char EMPTY_ROW[] = "[empty]";
// Paths in the torrent column may be long; the column grows up to this.
const int MAX_TORRENT_COLUMN = 600;
// The statistics grid's last value column takes the width the window has
// left, so its long values (the info hash, the status with a file's path
// and the system's reason, the tracker's address) are shortened in the
// middle, with the whole text as a tool tip, instead of running off the
// window's edge.
const int ELASTIC_COLUMN = 7;
// What the shortened values keep at least, in characters.
const int ELASTIC_MIN_CHARS = 16;
// The torrent list shows at least this many rows; it grows with the window.
const int MIN_TORRENT_ROWS = 6;

// These labels get the middle ellipsis style and wxEXPAND in the grid, and ChangeText caps their
// minimum width.
bool is_elastic(int label)
{
    return label == SL_INFO_HASH || label == SL_STATUS || label == SL_ANNOUNCE;
}
} // namespace

const torrent_stats& XferFrame::stats_for(const bt_vars& bt) const
{
    // A source set through set_stats_source takes precedence; otherwise the controller's
    // statistics are used, and refresh_torrents uses the returned reference at once.
    if (m_stats_source)
        return m_stats_source(bt);
    return m_control.GetStats(bt);
}

namespace
{
wxColour colour_of(status_colour colour)
{
    // COLOUR_RED, and any value the switch does not list, falls through to red.
    switch (colour)
    {
    case COLOUR_BLUE:
        return *wxBLUE;
    case COLOUR_GREEN:
        return wxColour(0, 144, 0);
    case COLOUR_DARK_RED:
        return wxColour(112, 0, 0);
    case COLOUR_GOLD:
        return wxColour("GOLD");
    case COLOUR_GREY:
        return wxColour("GREY");
    case COLOUR_RED:
        break;
    }
    return *wxRED;
}
} // namespace

wxColour CodeToColor(status_code code, bool tracker_error)
{
    // Combines status_colour_of with colour_of, so this frame and the progress dialog colour a
    // status the same way.
    return colour_of(status_colour_of(code, tracker_error));
}

XferFrame::XferFrame(const wxString& title, const wxPoint& pos, const wxSize& size, XferControl& control,
                     the_vars& vars, transfer_shell& shell)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE), m_control(control), m_vars(vars),
      m_shell(shell)
{
    CreateStatusBar(1, wxSTB_SIZEGRIP);
    panel = new wxPanel(this);
    // Each of the STATS_LABELS entries adds two cells, a name and a value, so the 8 columns hold
    // four pairs per row, with 5 px gaps both ways.
    grid = new wxFlexGridSizer(6, 8, 5, 5);
    for (int i = 0; i < STATS_LABELS; ++i)
    {
        grid->Add(new wxStaticText(panel, wxID_ANY, STATS_LABEL_NAMES[i]), 0, wxALIGN_CENTER_VERTICAL);
        const bool elastic = is_elastic(i);
        values[i] = new wxStaticText(panel, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                     elastic ? wxST_ELLIPSIZE_MIDDLE : 0);
        grid->Add(values[i], 0, wxALIGN_CENTER_VERTICAL | (elastic ? wxEXPAND : 0));
    }
    // Only column 7 grows, and it is the value cell of each row's fourth pair.
    grid->AddGrowableCol(ELASTIC_COLUMN);

    torrent_list =
        new wxListCtrl(panel, ID_TORRENT_LIST, wxDefaultPosition, wxSize(800, 100), wxLC_REPORT | wxLC_SINGLE_SEL);
    size_columns(torrent_list, TORRENT_COLUMN_NAMES, TORRENT_COLUMN_SAMPLES, TORRENT_COLUMNS);
    // The sample row tells the height of a row and, above it, the header's.
    wxRect row;
    // The sample row left by size_columns is row 0, so row.y is the header's height. With a 24 px
    // header and 20 px rows the minimum height is 24 + 6*20 + 10 = 154.
    if (torrent_list->GetItemRect(0, row) && row.height > 0)
        torrent_list->SetMinSize(wxSize(800, row.y + MIN_TORRENT_ROWS * row.height + row.height / 2));
    peer_list = new wxListCtrl(panel, ID_PEER_LIST, wxDefaultPosition, wxSize(800, 200), wxLC_REPORT);
    size_columns(peer_list, PEER_COLUMN_NAMES, PEER_COLUMN_SAMPLES, PEER_COLUMNS);

    // The two lists have proportion 1 and the grid 0, so extra height goes only to the lists.
    vertical = new wxBoxSizer(wxVERTICAL);
    // Both lists share what the window has beyond the grid.
    vertical->Add(torrent_list, 1, wxEXPAND | wxALL, 10);
    vertical->Add(grid, 0, wxEXPAND | wxLEFT | wxTOP | wxRIGHT, 10);
    vertical->Add(peer_list, 1, wxEXPAND | wxALL, 10);
    panel->SetSizer(vertical);

    Bind(wxEVT_LIST_ITEM_SELECTED, &XferFrame::OnTorrentSelected, this, ID_TORRENT_LIST);
    // Both right click bindings use the same event type; the list's id decides which handler runs.
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &XferFrame::OnTorrentRightClick, this, ID_TORRENT_LIST);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &XferFrame::OnPeerRightClick, this, ID_PEER_LIST);
    Bind(wxEVT_MENU, &XferFrame::OnTorrentToggle, this, ID_TOGGLE);
    Bind(wxEVT_MENU, &XferFrame::OnTorrentRemove, this, ID_REMOVE);
    Bind(wxEVT_MENU, &XferFrame::OnShowCompleted, this, ID_SHOW_COMPLETED);
    Bind(wxEVT_MENU, &XferFrame::OnShowConnectLog, this, ID_SHOW_CONNECT_LOG);
    Bind(wxEVT_MENU, &XferFrame::OnPeerShowCompleted, this, ID_PEER_SHOW_COMPLETED);
}

XferFrame::~XferFrame()
{
    // Tells the shell the frame is going away, so it stops pushing data into it.
    m_shell.XferFrameDying();
}

// The list is sized by a sample row of the widest texts it will hold; the
// row stays until the first refresh. Headers wider than their samples keep
// room for the header.
void XferFrame::size_columns(wxListCtrl* list, const char* const* names, const char* const* samples, int count)
{
    list->Hide();
    for (int c = 0; c < count; ++c)
        list->AppendColumn(names[c]);
    // The sample row keeps the EMPTY_ROW text only until the loop below overwrites column 0 with
    // samples[0].
    long row = list->InsertItem(0, EMPTY_ROW);
    for (int c = 0; c < count; ++c)
        list->SetItem(row, c, samples[c]);
    list->Show();
    for (int c = 0; c < count; ++c)
    {
        // Each column is measured twice, once by its content and once by its header, and keeps the
        // larger. For example, content of 80 px and a header of 120 px give 120.
        list->SetColumnWidth(c, wxLIST_AUTOSIZE);
        int by_text = list->GetColumnWidth(c);
        list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
        list->SetColumnWidth(c, std::max(by_text, list->GetColumnWidth(c)));
    }
}

void XferFrame::set_row_count(wxListCtrl* list, int count)
{
    // Rows are added and removed only at the end, so surviving rows keep their index and their
    // text, which the refreshes' compare-before-set then skips. A count of 0 also removes the
    // sample row.
    while (list->GetItemCount() < count)
        list->InsertItem(list->GetItemCount(), EMPTY_ROW);
    while (list->GetItemCount() > count)
        list->DeleteItem(list->GetItemCount() - 1);
}

void XferFrame::refresh_torrents()
{
    const std::vector<bt_vars>& torrents = m_vars.torrents;
    set_row_count(torrent_list, static_cast<int>(torrents.size()));
    // Starting from the current width means this column never shrinks.
    int widest = torrent_list->GetColumnWidth(TC_TORRENT);
    for (size_t i = 0; i < torrents.size(); ++i)
    {
        const long row = static_cast<long>(i);
        const bt_vars& bt = torrents[i];
        // Each row's statistics are fetched and used before the next call to stats_for.
        const torrent_stats& stats = stats_for(bt);
        // The firewall flag lets a torrent that receives without incoming connections read
        // "Firewalled".
        torrent_row texts = torrent_row_texts(bt, stats, g_bFirewallPresent);
        for (int c = 0; c < TORRENT_COLUMNS; ++c)
        {
            wxString text = to_wx(texts.cells[c]);
            // Cells are written only when their text differs, so unchanged rows cost no update.
            if (torrent_list->GetItemText(row, c) != text)
                torrent_list->SetItem(row, c, text);
        }
        wxColour colour = colour_of(texts.status.colour);
        if (torrent_list->GetItemTextColour(row) != colour)
            torrent_list->SetItemTextColour(row, colour);
        // A width of 200, with a filename 450 px wide, becomes 466; a 700 px filename gives 716,
        // which the cap below cuts to 600.
        widest = std::max(widest, torrent_list->GetTextExtent(to_wx(bt.filename)).x + 16);
    }
    widest = std::min(widest, MAX_TORRENT_COLUMN);
    if (widest > torrent_list->GetColumnWidth(TC_TORRENT))
        torrent_list->SetColumnWidth(TC_TORRENT, widest);
}

void XferFrame::ChangeText(wxStaticText* label, const std::string& text)
{
    wxString value = to_wx(text);
    // Returning early on equal text skips recomputing the minimum size and tool tip.
    if (label->GetLabel() == value)
        return;
    label->SetLabel(value);
    wxSize size = label->GetBestSize();
    if (label->HasFlag(wxST_ELLIPSIZE_MIDDLE))
    {
        // A long value's minimum width is capped at sixteen '0' characters, so it is shortened in
        // the middle instead of widening the grid.
        size.x = std::min(size.x, label->GetTextExtent(wxString(ELASTIC_MIN_CHARS, '0')).x);
        // Empty text removes the tool tip, so clear_stats leaves no stale tool tips.
        if (value.empty())
            label->UnsetToolTip();
        else
            label->SetToolTip(value);
    }
    label->SetMinSize(size);
}

void XferFrame::refresh_stats(const torrent_stats& stats, const std::string& infohash)
{
    auto texts = stats_label_texts(stats, infohash);
    for (int i = 0; i < STATS_LABELS; ++i)
    {
        // An empty entry leaves that label showing what it had.
        if (texts[i])
            ChangeText(values[i], *texts[i]);
    }
    wxColour colour = CodeToColor(stats.status, stats.tracker_error);
    if (values[SL_STATUS]->GetForegroundColour() != colour)
        values[SL_STATUS]->SetForegroundColour(colour);

    set_row_count(peer_list, static_cast<int>(stats.peers.size()));
    for (size_t i = 0; i < stats.peers.size(); ++i)
    {
        auto cells = peer_row_texts(stats.peers[i], stats.total_pieces);
        // Only the columns before PC_GOOD are written; any later peer columns keep whatever they
        // hold.
        for (int c = 0; c < PC_GOOD; ++c)
        {
            wxString text = to_wx(cells[c]);
            if (peer_list->GetItemText(static_cast<long>(i), c) != text)
                peer_list->SetItem(static_cast<long>(i), c, text);
        }
    }
    // Values change their minimum sizes, so the grid and then the whole column are laid out again.
    grid->Layout();
    vertical->Layout();
}

void XferFrame::clear_stats()
{
    // Goes through ChangeText so elastic labels drop their tool tips too.
    for (wxStaticText* label : values)
        ChangeText(label, "");
    peer_list->DeleteAllItems();
    grid->Layout();
    vertical->Layout();
}

void XferFrame::refresh_group_stats(const torrent_group_stats& gs)
{
    SetStatusText(to_wx(group_stats_text(gs, m_vars)));
}

bool XferFrame::get_selected_idx(unsigned& idx)
{
    const size_t count = m_vars.torrents.size();
    // Returns false only when there are no torrents.
    if (count == 0)
        return false;
    // A stale or unset selection falls back to row 0. For example, with 3 torrents, a selected_idx
    // of 5 or -1 gives 0.
    idx = selected_idx >= 0 && static_cast<size_t>(selected_idx) < count ? static_cast<unsigned>(selected_idx) : 0;
    return true;
}

wxMenu* XferFrame::torrent_menu(unsigned idx)
{
    // The caller owns the returned menu.
    auto* menu = new wxMenu;
    // An idx past the end is treated as inactive and offers "Resume Torrent".
    bool active = idx < m_vars.torrents.size() && m_vars.torrents[idx].active;
    menu->Append(ID_TOGGLE, active ? "Pause Torrent" : "Resume Torrent");
    menu->Append(ID_REMOVE, "Remove Torrent");
    menu->Append(ID_SHOW_COMPLETED, "Show Completed Files");
    menu->Append(ID_SHOW_CONNECT_LOG, "Show Connection Log");
    return menu;
}

wxMenu* XferFrame::peer_menu()
{
    auto* menu = new wxMenu;
    menu->Append(ID_PEER_SHOW_COMPLETED, "Show Completed Files");
    return menu;
}

void XferFrame::OnTorrentSelected(wxListEvent& event)
{
    if (event.GetIndex() < 0)
        return;
    // The selection is kept only as a row index, so it is not updated when rows shift.
    selected_idx = static_cast<int>(event.GetIndex());
    m_control.SelectionWasUpdated();
}

void XferFrame::OnTorrentRightClick(wxListEvent& event)
{
    if (event.GetIndex() < 0)
        return;
    context_idx = static_cast<int>(event.GetIndex());
    wxMenu* menu = torrent_menu(static_cast<unsigned>(context_idx));
    // The event's point is in the list's coordinates; adding the list's position moves it into its
    // parent's. PopupMenu returns after the menu closes, so the menu is deleted here.
    PopupMenu(menu, torrent_list->GetPosition() + event.GetPoint());
    delete menu;
}

void XferFrame::OnPeerRightClick(wxListEvent& event)
{
    if (event.GetIndex() < 0)
        return;
    // Here context_idx holds a peer row, overwriting any torrent row stored before;
    // OnPeerShowCompleted reads it that way.
    context_idx = static_cast<int>(event.GetIndex());
    wxMenu* menu = peer_menu();
    PopupMenu(menu);
    delete menu;
}

bt_vars* XferFrame::context_record()
{
    // Returns null when nothing was right-clicked (-1) or when the row is past the current
    // torrents, for example after a removal. The pointer lasts only until the vector changes.
    if (context_idx < 0 || static_cast<size_t>(context_idx) >= m_vars.torrents.size())
        return nullptr;
    return &m_vars.torrents[context_idx];
}

void XferFrame::OnTorrentToggle(wxCommandEvent&)
{
    bt_vars* bt = context_record();
    if (!bt)
        return;
    std::string err;
    if (bt->active)
    {
        if (!m_control.CloseTorrentFile(bt, this, err))
            m_shell.do_error(err);
    }
    else if (!m_control.OpenTorrentFile(bt, err))
    {
        // An outdated managed torrent is replaced by the control file's.
        bool renewed = bt->managed && bt->outdated && m_shell.UpdateManagedTorrent(bt, err);
        if (!renewed)
            m_shell.do_error(err);
    }
    // Runs after either branch, failed or not, so the controller re-reads the torrent's state.
    m_control.SelectionWasUpdated();
}

void XferFrame::OnTorrentRemove(wxCommandEvent&)
{
    // The first check avoids asking about a row that no longer exists.
    if (!context_record() ||
        wxMessageBox("Are you sure you want to remove the torrent?", "Please Confirm", wxOK | wxCANCEL, this) != wxOK)
        return;
    // The answer took a while: the record is looked up again.
    bt_vars* bt = context_record();
    if (!bt)
        return;
    if (bt->active)
    {
        std::string err;
        if (!m_control.CloseTorrentFile(bt, this, err))
            m_shell.do_error(err);
    }
    // context_idx was checked by context_record just above. Erasing shifts later torrents down, so
    // selected_idx may now name another torrent or lie past the end, where get_selected_idx falls
    // back to 0.
    m_vars.torrents.erase(m_vars.torrents.begin() + context_idx);
    m_control.SelectionWasUpdated();
}

void XferFrame::OnShowCompleted(wxCommandEvent&)
{
    bt_vars* bt = context_record();
    torrent_stats stats;
    // Fresh statistics are fetched, and the completed files are shown from their have_bits.
    if (bt && m_control.UpdateStats(bt, stats))
        m_control.ShowCompletedFiles(this, stats.have_bits.data(), bt->infohash);
}

void XferFrame::OnShowConnectLog(wxCommandEvent&)
{
    bt_vars* bt = context_record();
    if (bt)
        m_control.ShowConnectLog(this, bt->infohash);
}

void XferFrame::OnPeerShowCompleted(wxCommandEvent&)
{
    unsigned row = 0;
    // The peer menu works on the selected torrent (row 0 by fallback), not on context_idx, which
    // holds the peer row.
    if (!get_selected_idx(row))
        return;
    const bt_vars& bt = m_vars.torrents[row];
    torrent_stats stats;
    // The peer row is checked against the freshly fetched peers, since the list may have changed
    // since the right click.
    if (!m_control.UpdateStats(&bt, stats) || context_idx < 0 || static_cast<size_t>(context_idx) >= stats.peers.size())
        return;
    m_control.ShowCompletedFiles(this, stats.peers[context_idx].bitfield.data(), bt.infohash);
}
