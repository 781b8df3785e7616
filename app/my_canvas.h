// A borderless picture panel: the selected game's picture and the logo on the
// main window. It owns one bitmap and paints it at its own size.
#pragma once

#include <string>
#include <wx/bitmap.h>
#include <wx/scrolwin.h>

class MyCanvas : public wxScrolledWindow
{
public:
    MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    // Loads "images/" + name as a JPEG file and sizes the canvas to it. A
    // missing or unreadable file leaves an invalid bitmap that paints nothing.
    void new_image(const std::string& name);
    // An empty 1 x 1 bitmap.
    void clear_image();

    int GetWidth() const { return m_bitmap.IsOk() ? m_bitmap.GetWidth() : 0; }
    int GetHeight() const { return m_bitmap.IsOk() ? m_bitmap.GetHeight() : 0; }
    const wxBitmap& bitmap() const { return m_bitmap; }

private:
    void OnPaint(wxPaintEvent& event);

    wxBitmap m_bitmap;
};
