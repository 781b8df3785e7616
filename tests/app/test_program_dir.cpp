#include "tests/app/test_program_dir.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>
#include <wx/image.h>

const char TEST_CATALOGUE[] = R"(<CONFIG_VER_2>
  <ROMPACK NAME="test pack"/>
  <GAMELIST>
    <GAME NAME="Dragon's Lair" ID="lair" IMAGE="lair.jpg">
      <VERSION NAME="Original" ID="lair_a" DRIVER="lair" CFG="lair_cfg" DISC="lair_disc"/>
    </GAME>
    <GAME NAME="Cliff Hanger" ID="cliff" IMAGE="">
      <VERSION NAME="Original" ID="cliff_a" DRIVER="cliff" DISC="cliff_disc"/>
    </GAME>
    <GAME NAME="Space Ace" ID="ace" IMAGE="ace.jpg">
      <VERSION NAME="Original" ID="ace_a" DRIVER="ace" DISC="ace_disc"/>
    </GAME>
  </GAMELIST>
  <DISCLIST>
    <DISC NAME="Lair" ID="lair_disc" TYPE="lair"><VERSION ID="lair_a"><ARG>-fastboot</ARG></VERSION></DISC>
    <DISC NAME="Cliff" ID="cliff_disc" TYPE="cliff"><VERSION ID="cliff_a"/></DISC>
    <DISC NAME="Ace" ID="ace_disc" TYPE="ace"><VERSION ID="ace_a"/></DISC>
  </DISCLIST>
  <GAMECFG>
    <CFG NAME="lair_cfg"><SET BANK="0" VAL="3"/>
      <LISTBOX TITLE="Lives" ID="lives"><ITEM NAME="3" ID="3"><OR BANK="1" VAL="128"/></ITEM></LISTBOX>
    </CFG>
  </GAMECFG>
</CONFIG_VER_2>
)";

namespace
{
void picture(const std::string& path, int w, int h, wxBitmapType type)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage img(w, h);
    img.SetRGB(wxRect(0, 0, w, h), 40, 90, 160);
    ASSERT_TRUE(img.SaveFile(wxString::FromUTF8(path), type)) << path;
}

// Discs installed by hand, so a start needs no control file.
const char MANUAL_DISCS_PREFS[] = "<prefs_ver_30.1.2>\n\t<discs>\n"
                                  "\t\t<disc id=\"lair_disc\" autodownload=\"0\" framefile=\"lair.txt\" />\n"
                                  "\t\t<disc id=\"cliff_disc\" autodownload=\"0\" framefile=\"cliff.txt\" />\n"
                                  "\t\t<disc id=\"ace_disc\" autodownload=\"0\" framefile=\"ace.txt\" />\n"
                                  "\t</discs>\n</prefs_ver_30.1.2>\n";
} // namespace

void write_test_program_dir(const std::string& root, bool with_emulator)
{
    testutil::write_file(root + "/config.xml", TEST_CATALOGUE);
    testutil::run_command("mkdir -p '" + root + "/images' '" + root + "/home'");
    picture(root + "/images/lair.jpg", 120, 90, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/ace.jpg", 160, 100, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/blank.jpg", 100, 80, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/logo.jpg", 100, 20, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/donate.png", 40, 20, wxBITMAP_TYPE_PNG);
    testutil::write_file(root + "/home/OmbrixLoaderPrefs.xml", MANUAL_DISCS_PREFS);
    if (with_emulator)
        testutil::run_command(std::string("cp '") + TEST_OMBRIX_PATH + "' '" + root + "/ombrix'");
}
