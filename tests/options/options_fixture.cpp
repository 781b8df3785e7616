/*
 * Fixture for the options tests. start_loader writes the catalogue and preferences, installs a
 * shell-script grabber in root()/bin, puts that directory first on PATH and starts the loader;
 * SetUp saves the old PATH and TearDown restores it and reloads the control data. grabber_answers
 * and grabber_closes steer the script by writing or removing answer.xml beside it. pick and press
 * send the wx events a user's choice or button press would, so the dialog's own handlers run.
 */
#include "tests/options/options_fixture.h"

#include "storedfiles/control_file.h"
#include "tests/testutil/testutil.h"

#include <cstdlib>
#include <sys/stat.h>
#include <wx/choice.h>

namespace
{
// The first game's three versions use a CFG with two lists, an empty CFG, and a CFG with a label
// only. Two discs fit Deluxe; the B-side disc fits both other versions. The Hard item's ARG is
// what the start test finds in the arguments.
const char OPTIONS_CATALOGUE[] = R"xml(<CONFIG_VER_2>
  <ROMPACK NAME="options test pack"/>
  <GAMELIST>
    <GAME NAME="Harbor Phantom" ID="phantom" IMAGE="">
      <VERSION NAME="Deluxe" ID="phantom_dx" DRIVER="phantom" CFG="phantom_cfg" DISC="disc_phantom"/>
      <VERSION NAME="Bare" ID="phantom_bare" DRIVER="phantomb" CFG="bare_cfg" DISC="disc_phantom_b"/>
      <VERSION NAME="Labelled" ID="phantom_lab" DRIVER="phantoml" CFG="label_cfg" DISC="disc_phantom_b"/>
    </GAME>
    <GAME NAME="Glacier Run" ID="glacier" IMAGE="">
      <VERSION NAME="Standard" ID="glacier_std" DRIVER="glacier" DISC="disc_glacier"/>
    </GAME>
  </GAMELIST>
  <DISCLIST>
    <DISC NAME="Harbor Phantom" ID="disc_phantom" TYPE="phantom"><VERSION ID="phantom_dx"/></DISC>
    <DISC NAME="Harbor Phantom (reissue)" ID="disc_phantom_re" TYPE="phantom_re"><VERSION ID="phantom_dx"/></DISC>
    <DISC NAME="Harbor Phantom B-side" ID="disc_phantom_b" TYPE="phantom_b">
      <VERSION ID="phantom_bare"/><VERSION ID="phantom_lab"/>
    </DISC>
    <DISC NAME="Glacier Run" ID="disc_glacier" TYPE="glacier"><VERSION ID="glacier_std"/></DISC>
  </DISCLIST>
  <GAMECFG>
    <CFG NAME="phantom_cfg">
      <LISTBOX TITLE="Lives" ID="lives" TOOLTIP="Ships at the start.">
        <ITEM NAME="3" ID="l3"/><ITEM NAME="5" ID="l5"><OR BANK="0" VAL="1"/></ITEM>
      </LISTBOX>
      <LISTBOX TITLE="Difficulty" ID="diff" TOOLTIP="">
        <ITEM NAME="Normal" ID="dn"/><ITEM NAME="Hard" ID="dh"><ARG>-hard</ARG></ITEM>
      </LISTBOX>
    </CFG>
    <CFG NAME="bare_cfg"/>
    <CFG NAME="label_cfg"><LABEL TEXT="The switches are set on the cabinet itself."/></CFG>
  </GAMECFG>
  <SERIAL_LDP>
    <LDP NAME="Lumatron LX-1000" DRIVER="lx1000"/>
    <LDP NAME="Orbis VDP-450" DRIVER="vdp450"/>
  </SERIAL_LDP>
</CONFIG_VER_2>
)xml";

// Gives every disc a framefile, so each counts as installed; reissue.txt is what the start test
// looks for.
const char OPTIONS_PREFS[] = "<prefs_ver_30.1.2>\n\t<discs>\n"
                             "\t\t<disc id=\"disc_phantom\" autodownload=\"0\" framefile=\"phantom.txt\" />\n"
                             "\t\t<disc id=\"disc_phantom_re\" autodownload=\"0\" framefile=\"reissue.txt\" />\n"
                             "\t\t<disc id=\"disc_phantom_b\" autodownload=\"0\" framefile=\"bside.txt\" />\n"
                             "\t\t<disc id=\"disc_glacier\" autodownload=\"0\" framefile=\"glacier.txt\" />\n"
                             "\t</discs>\n</prefs_ver_30.1.2>\n";

// Answers with the file next to it, or ends as a closed window does.
const char STAND_IN_GRABBER[] = "#!/bin/sh\n"
                                "dir=$(dirname \"$0\")\n"
                                "[ -f \"$dir/answer.xml\" ] || exit 1\n"
                                "cp \"$dir/answer.xml\" \"$1\"\n";
} // namespace

void options_test::SetUp()
{
    loader_test::SetUp();
    // getenv returns null when PATH is unset; an empty string is stored then.
    const char* path = getenv("PATH");
    m_old_path = path ? path : "";
}

void options_test::TearDown()
{
    setenv("PATH", m_old_path.c_str(), 1);
    // Reloads the control data from g_control_xml, so input bindings a test changed do not carry
    // over to the next test.
    init_control(g_control_xml);
    loader_test::TearDown();
}

void options_test::start_loader()
{
    make_program_dir();
    testutil::write_file(root() + "/config.xml", OPTIONS_CATALOGUE);
    testutil::write_file(home() + "/OmbrixLoaderPrefs.xml", OPTIONS_PREFS);
    // mkdir -p does not fail when the directory already exists; the quotes keep a path with spaces
    // as one argument.
    testutil::run_command("mkdir -p '" + grabber_dir() + "'");
    std::string grabber = grabber_dir() + "/input_grabber";
    testutil::write_file(grabber, STAND_IN_GRABBER);
    // Without the execute bits the script could not be run from PATH.
    chmod(grabber.c_str(), 0755);
    // Built from m_old_path rather than the current PATH, so calling start_loader again does not
    // stack entries.
    setenv("PATH", (grabber_dir() + ":" + m_old_path).c_str(), 1);
    ASSERT_TRUE(start());
}

void options_test::grabber_answers(unsigned keysym, unsigned button, const std::string& name)
{
    // One line with keysym, button and name elements; the script copies this file on every grab
    // until it is removed.
    testutil::write_file(grabber_dir() + "/answer.xml", "<grabbed><keysym>" + std::to_string(keysym) +
                                                            "</keysym><button>" + std::to_string(button) +
                                                            "</button><name>" + name + "</name></grabbed>");
}

void options_test::grabber_closes()
{
    testutil::remove_tree(grabber_dir() + "/answer.xml");
}

void pick(wxWindow* window, int index)
{
    // Fails the test unless the window is a wxChoice.
    auto* choice = dynamic_cast<wxChoice*>(window);
    ASSERT_NE(nullptr, choice);
    // SetSelection sends no event, so the event is built by hand with the index and the control as
    // its object, as a real pick would deliver them.
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    event.SetEventObject(choice);
    choice->ProcessWindowEvent(event);
}

void press(wxWindow* window, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    // FindWindow searches the window and its children; when the id is not found the event carries
    // a null object.
    event.SetEventObject(window->FindWindow(id));
    // Command events travel up to parents, not down to children, so the window passed must be the
    // one handling the id or a child of it: the notebook for its own buttons, the dialog for
    // Apply, OK and Cancel.
    window->ProcessWindowEvent(event);
}
