// Stands in for the Ombrix emulator in the demo program directory: it shows
// the argument vector the loader built and ends with status 0 when closed, so
// a player trying the loader sees exactly what a real start would receive.
#include <wx/wx.h>

namespace
{
class DemoFrame : public wxFrame
{
public:
    explicit DemoFrame(const wxString& args_text)
        : wxFrame(nullptr, wxID_ANY, "Ombrix (demo)", wxDefaultPosition, wxDefaultSize)
    {
        auto* panel = new wxPanel(this);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(panel, wxID_ANY,
                                    "This is the demo stand-in for the Ombrix emulator.\n"
                                    "The loader started it with these arguments:"),
                   0, wxALL, 8);
        auto* text = new wxTextCtrl(panel, wxID_ANY, args_text, wxDefaultPosition, wxSize(560, 300),
                                    wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
        text->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
        text->SetInsertionPoint(0);
        text->ShowPosition(0);
        sizer->Add(text, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
        auto* close = new wxButton(panel, wxID_CLOSE, "&Close");
        sizer->Add(close, 0, wxALIGN_RIGHT | wxALL, 8);
        panel->SetSizer(sizer);
        sizer->SetSizeHints(this);
        close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    }
};

class DemoApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxString text;
        for (int i = 0; i < argc; ++i)
            text << "argv[" << i << "] = " << wxString::FromUTF8(argv[i].utf8_string()) << "\n";
        auto* frame = new DemoFrame(text);
        frame->Show();
        return true;
    }
};
} // namespace

wxIMPLEMENT_APP(DemoApp);
