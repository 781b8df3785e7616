// Stands in for the Ombrix emulator in the demo program directory: it shows
// the argument vector the loader built and what it found of the frame file
// it was given, and ends with status 0 when closed, so a player trying the
// loader sees exactly what a real start would receive.
#include <wx/wx.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{
// What a real emulator would look at first: the frame file names the
// directory of the video segments (relative to itself), then one line per
// segment: its first frame and its file.
wxString describe_framefile(int argc, const wxCmdLineArgsArray& argv)
{
    std::string path;
    for (int i = 0; i + 1 < argc; ++i)
        if (argv[i].utf8_string() == "-framefile")
            path = argv[i + 1].utf8_string();
    if (path.empty())
        return "No frame file was given.";
    std::ifstream in(path);
    std::string dir;
    if (!in || !std::getline(in, dir))
        return wxString::FromUTF8("The frame file " + path + " cannot be read.");
    const size_t slash = path.rfind('/');
    const std::string base = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + dir;
    unsigned segments = 0, present = 0;
    double mib = 0;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string frame, name;
        if (!(words >> frame >> name))
            continue;
        ++segments;
        struct stat st;
        if (stat((base + "/" + name).c_str(), &st) == 0)
        {
            ++present;
            mib += double(st.st_size) / (1024 * 1024);
        }
    }
    return wxString::Format("Frame file %s: %u video segments listed, %u present (%.1f MiB).", wxString::FromUTF8(path),
                            segments, present, mib);
}

class DemoFrame : public wxFrame
{
public:
    DemoFrame(const wxString& args_text, const wxString& framefile_text)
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
        sizer->Add(new wxStaticText(panel, wxID_ANY, framefile_text), 0, wxLEFT | wxRIGHT | wxTOP, 8);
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
        auto* frame = new DemoFrame(text, describe_framefile(argc, argv));
        frame->Show();
        return true;
    }
};
} // namespace

wxIMPLEMENT_APP(DemoApp);
