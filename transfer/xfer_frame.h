// The transfers window: every torrent of the option model with its status,
// the statistics and peers of the selected torrent, and the group's rates in
// the status bar; context menus pause, resume and remove torrents and open
// a torrent's completed files and connection log. It has no timer of its
// own: the controller pushes fresh data into it once a second. It is handed
// the controller it asks, the option model whose torrents it lists and the
// main window it reports to.
#pragma once

#include "bt/torrent_stats.h"
#include "transfer/xfer_texts.h"

#include <functional>
#include <string>
#include <wx/colour.h>
#include <wx/frame.h>

class wxFlexGridSizer;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxPanel;
class wxSizer;
class wxStaticText;
class XferControl;
class transfer_shell;
struct the_vars;

// The colour of a status everywhere in the loader.
wxColour CodeToColor(status_code code, bool tracker_error);

class XferFrame : public wxFrame
{
public:
    enum
    {
        ID_PEER_LIST = 46,
        ID_TORRENT_LIST = 47,
        ID_TOGGLE = 48,
        ID_REMOVE = 49,
        ID_SHOW_COMPLETED = 50,
        ID_SHOW_CONNECT_LOG = 51,
        ID_PEER_SHOW_COMPLETED = 52
    };

    XferFrame(const wxString& title, const wxPoint& pos, const wxSize& size, XferControl& control, the_vars& vars,
              transfer_shell& shell);
    ~XferFrame() override;

    void refresh_torrents();
    void refresh_stats(const torrent_stats& stats, const std::string& infohash);
    void clear_stats();
    void refresh_group_stats(const torrent_group_stats& gs);
    void ChangeText(wxStaticText* label, const std::string& text);
    bool get_selected_idx(unsigned& idx);

    // Where the rows' statistics come from: the controller's, unless a test
    // supplies its own.
    using stats_source = std::function<const torrent_stats&(const bt_vars&)>;
    void set_stats_source(stats_source source) { m_stats_source = std::move(source); }

    // The context menus, as a right click on row idx pops them up.
    wxMenu* torrent_menu(unsigned idx);
    wxMenu* peer_menu();

    void OnTorrentSelected(wxListEvent& event);
    void OnTorrentRightClick(wxListEvent& event);
    void OnPeerRightClick(wxListEvent& event);
    void OnTorrentToggle(wxCommandEvent& event);
    void OnTorrentRemove(wxCommandEvent& event);
    void OnShowCompleted(wxCommandEvent& event);
    void OnShowConnectLog(wxCommandEvent& event);
    void OnPeerShowCompleted(wxCommandEvent& event);

    int selected_idx = -1;
    int context_idx = -1;
    wxListCtrl* torrent_list = nullptr;
    wxListCtrl* peer_list = nullptr;
    wxStaticText* values[STATS_LABELS] = {};

private:
    void size_columns(wxListCtrl* list, const char* const* names, const char* const* samples, int count);
    // Inserts "[empty]" rows or deletes rows until the list has count rows.
    static void set_row_count(wxListCtrl* list, int count);
    bt_vars* context_record();

    const torrent_stats& stats_for(const bt_vars& bt) const;

    XferControl& m_control;
    the_vars& m_vars;
    transfer_shell& m_shell;
    stats_source m_stats_source;
    wxPanel* panel = nullptr;
    wxFlexGridSizer* grid = nullptr;
    wxSizer* vertical = nullptr;
};
