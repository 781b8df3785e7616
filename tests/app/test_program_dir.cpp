/*
 * Builds a program directory on disk for loader tests. It writes the catalogue as config.xml,
 * creates images and home, saves one-colour pictures through wxWidgets, and writes preferences
 * that install all three discs by hand. When asked, it also copies the emulator binary in. The
 * catalogue and the pictures match by name: gloom.jpg and comet.jpg are the IMAGE values of two
 * games, while Harbour Heist has an empty IMAGE and no picture is made for it.
 */
#include "tests/app/test_program_dir.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>
#include <wx/image.h>

// Gloom is the only game with a CFG (gloom_cfg, one listbox) and a disc ARG. Every DISC ID here
// also appears in MANUAL_DISCS_PREFS.
const char TEST_CATALOGUE[] = R"(<CONFIG_VER_2>
  <ROMPACK NAME="test pack"/>
  <GAMELIST>
    <GAME NAME="Gloomspire Keep" ID="gloom" IMAGE="gloom.jpg">
      <VERSION NAME="Original" ID="gloom_a" DRIVER="gloom" CFG="gloom_cfg" DISC="gloom_disc"/>
    </GAME>
    <GAME NAME="Harbour Heist" ID="heist" IMAGE="">
      <VERSION NAME="Original" ID="heist_a" DRIVER="heist" DISC="heist_disc"/>
    </GAME>
    <GAME NAME="Comet Cadet" ID="comet" IMAGE="comet.jpg">
      <VERSION NAME="Original" ID="comet_a" DRIVER="comet" DISC="comet_disc"/>
    </GAME>
  </GAMELIST>
  <DISCLIST>
    <DISC NAME="Gloom" ID="gloom_disc" TYPE="gloom"><VERSION ID="gloom_a"><ARG>-fastboot</ARG></VERSION></DISC>
    <DISC NAME="Heist" ID="heist_disc" TYPE="heist"><VERSION ID="heist_a"/></DISC>
    <DISC NAME="Comet" ID="comet_disc" TYPE="comet"><VERSION ID="comet_a"/></DISC>
  </DISCLIST>
  <GAMECFG>
    <CFG NAME="gloom_cfg"><SET BANK="0" VAL="3"/>
      <LISTBOX TITLE="Lives" ID="lives"><ITEM NAME="3" ID="3"><OR BANK="1" VAL="128"/></ITEM></LISTBOX>
    </CFG>
  </GAMECFG>
</CONFIG_VER_2>
)";

namespace
{
// Saves a w by h image filled with the colour (40, 90, 160). Because ASSERT_TRUE only returns from
// this void helper, a failed save marks the test failed but lets the caller go on.
void picture(const std::string& path, int w, int h, wxBitmapType type)
{
    // wxImage can only save a format whose handler is registered. Checking first keeps repeated
    // calls from adding duplicate handlers.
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
                                  "\t\t<disc id=\"gloom_disc\" autodownload=\"0\" framefile=\"gloom.txt\" />\n"
                                  "\t\t<disc id=\"heist_disc\" autodownload=\"0\" framefile=\"heist.txt\" />\n"
                                  "\t\t<disc id=\"comet_disc\" autodownload=\"0\" framefile=\"comet.txt\" />\n"
                                  "\t</discs>\n</prefs_ver_30.1.2>\n";
} // namespace

// root must already exist; mkdir -p creates images and home beneath it. Paths are single-quoted
// for the shell.
void write_test_program_dir(const std::string& root, bool with_emulator)
{
    testutil::write_file(root + "/config.xml", TEST_CATALOGUE);
    testutil::run_command("mkdir -p '" + root + "/images' '" + root + "/home'");
    picture(root + "/images/gloom.jpg", 120, 90, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/comet.jpg", 160, 100, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/blank.jpg", 100, 80, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/logo.jpg", 100, 20, wxBITMAP_TYPE_JPEG);
    picture(root + "/images/donate.png", 40, 20, wxBITMAP_TYPE_PNG);
    // Each disc entry has autodownload off and its own framefile, which the preferences comment
    // ties to starting without a control file.
    testutil::write_file(root + "/home/OmbrixLoaderPrefs.xml", MANUAL_DISCS_PREFS);
    // Only with_emulator copies the binary named by TEST_OMBRIX_PATH to root/ombrix; without it
    // the directory has no emulator.
    if (with_emulator)
        testutil::run_command(std::string("cp '") + TEST_OMBRIX_PATH + "' '" + root + "/ombrix'");
}
