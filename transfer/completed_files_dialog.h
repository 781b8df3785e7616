// How far each file of a torrent is, measured against one piece bit string
// (the torrent's own, or a peer's): path, size and percentage per line.
#pragma once

#include "bt/qor_torrent.h"

#include <list>
#include <wx/dialog.h>

class wxListBox;

class CCompletedFiles : public wxDialog
{
public:
    enum
    {
        ID_LIST = 58
    };

    // owner is cleared when the dialog goes.
    CCompletedFiles(wxWindow* parent, const std::list<filestatus>& files, CCompletedFiles** owner);
    ~CCompletedFiles() override;

    void UpdateList(const std::list<filestatus>& files);
    wxListBox* list() const { return m_list; }

private:
    void OnClose(wxCloseEvent& event);

    wxListBox* m_list = nullptr;
    CCompletedFiles** m_owner;
};
