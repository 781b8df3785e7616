/*
 * Loads a JPEG from the images directory into the canvas's one bitmap and paints it at the
 * top-left corner. A valid picture sets both the canvas size and its minimum size, so the main
 * window's layout can grow around it.
 */
#include "app/my_canvas.h"

#include "gui/wx_text.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>

MyCanvas::MyCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, id, pos, size, wxNO_BORDER)
{
    Bind(wxEVT_PAINT, &MyCanvas::OnPaint, this);
}

void MyCanvas::new_image(const std::string& name)
{
    wxImage image;
    wxLogNull quiet; // a missing picture is not worth a box of its own
    if (image.LoadFile(to_wx("images/" + name), wxBITMAP_TYPE_JPEG))
        m_bitmap = wxBitmap(image);
    else
        m_bitmap = wxBitmap();
    // A failed load keeps the previous size.
    if (m_bitmap.IsOk())
    {
        SetSize(m_bitmap.GetWidth(), m_bitmap.GetHeight());
        SetMinSize(wxSize(m_bitmap.GetWidth(), m_bitmap.GetHeight()));
    }
}

void MyCanvas::clear_image()
{
    m_bitmap = wxBitmap(1, 1);
}

void MyCanvas::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (m_bitmap.IsOk())
        dc.DrawBitmap(m_bitmap, 0, 0, false);
}
