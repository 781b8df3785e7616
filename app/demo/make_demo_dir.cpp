// Fills the demo program directory at build time: draws the pictures that the
// demo catalogue names (and the loader's own blank, logo and donation
// pictures) into images/, and gives the demo home directory a first
// preferences file: the discs that the demo swarm offers are fetched
// automatically, every other disc is installed by hand, from discs/ (its
// frame file and the small video and audio files it names are made here),
// and writes the two change logs that the Help menu opens.
//
//   make_demo_dir DEMODIR     (DEMODIR holds config.xml, images/ and home/)
#include "app/demo/demo_pictures.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/qor_xml.h"
#include "tools/demo-swarm/demo_swarm.h"

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <wx/init.h>

namespace
{
bool save(const wxImage& img, const std::string& path, wxBitmapType type)
{
    wxImage copy = img;
    copy.SetOption(wxIMAGE_OPTION_QUALITY, 92);
    if (copy.SaveFile(wxString::FromUTF8(path), type))
        return true;
    std::fprintf(stderr, "make_demo_dir: cannot write %s\n", path.c_str());
    return false;
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        std::fprintf(stderr, "make_demo_dir: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool file_exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// The catalogue's discs that the demo swarm does not offer: installed by hand.
std::vector<const cfg_disc*> hand_installed_discs(const cfg_main& catalogue)
{
    const std::vector<std::string> offered = demo_swarm::offered_disc_types(demo_swarm::demo_layout());
    std::vector<const cfg_disc*> discs;
    for (const cfg_disc& disc : catalogue.discs)
        if (std::find(offered.begin(), offered.end(), disc.type) == offered.end())
            discs.push_back(&disc);
    return discs;
}

bool write_first_prefs(const cfg_main& catalogue, const std::string& path)
{
    std::string text = "<prefs_ver_30.1.2>\n\t<discs>\n";
    for (const cfg_disc* disc : hand_installed_discs(catalogue))
        text += "\t\t<disc id=\"" + qor_xml::escape(disc->id, true) + "\" autodownload=\"0\" framefile=\"" +
                qor_xml::escape("discs/" + disc->type + ".txt", true) + "\" />\n";
    text += "\t</discs>\n</prefs_ver_30.1.2>\n";
    return write_text(path, text);
}

// The files of every hand-installed disc under dir/discs, as a player would
// have copied them from the discs they own (one to three video segments).
bool write_hand_installed_discs(const cfg_main& catalogue, const std::string& dir)
{
    mkdir((dir + "/discs").c_str(), 0755);
    unsigned n = 0;
    for (const cfg_disc* disc : hand_installed_discs(catalogue))
    {
        for (const demo_swarm::file& f : demo_swarm::hand_installed_disc(disc->type, 1 + n % 3, 5000 + 100 * n))
        {
            if (!write_text(dir + "/discs/" + f.name, f.content))
                return false;
        }
        ++n;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_demo_dir DEMODIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::ifstream in(dir + "/config.xml", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    cfg_main catalogue;
    std::string err;
    if (!in || !parse_cfg_file(data.data(), data.size(), catalogue, nullptr, err))
    {
        std::fprintf(stderr, "make_demo_dir: %s/config.xml: %s\n", dir.c_str(), err.c_str());
        return 1;
    }

    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxPNGHandler);

    const std::string images = dir + "/images/";
    bool ok = save(blank_picture(), images + "blank.jpg", wxBITMAP_TYPE_JPEG) &&
              save(logo_picture(), images + "logo.jpg", wxBITMAP_TYPE_JPEG) &&
              save(donate_picture(), images + "donate.png", wxBITMAP_TYPE_PNG);
    for (const cfg_game& game : catalogue.games)
    {
        if (ok && !game.image.empty())
            ok = save(game_picture(game.name), images + game.image, wxBITMAP_TYPE_JPEG);
    }
    // A player's own choices from an earlier demo run stay.
    const std::string prefs = dir + "/home/OmbrixLoaderPrefs.xml";
    if (ok && !file_exists(prefs))
        ok = write_first_prefs(catalogue, prefs);
    ok = ok && write_hand_installed_discs(catalogue, dir);
    // What the Help menu's two change logs show.
    ok = ok && write_text(dir + "/ombrix-changelog.txt",
                          "Ombrix (demo stand-in)\n\n"
                          "The ./ombrix of the demo program directory stands in for the emulator: it shows\n"
                          "the command line and the frame file that the loader gave it. A real Ombrix\n"
                          "installation keeps its change log here.\n");
    ok = ok && write_text(dir + "/ombrixloader-changelog.txt",
                          "Ombrix Loader (demo build)\n\n"
                          "This loader was built from the sources it came with; what changed is in their\n"
                          "history. An installed loader keeps its change log here.\n");
    return ok ? 0 : 1;
}
