/*
 * Drives the laserdisc configuration dialog inside a live frame. Each test sets the stored
 * disc_vars and the control-file data, opens the dialog for disc 0, picks choices and presses
 * buttons. It then checks which sections show, which warnings carry text and what was written
 * back. OK stores the dialog's values even when validation keeps the dialog open with a message
 * box; Apply stores without closing, and Cancel leaves the last applied values. The helpers turn
 * visible parts and warnings into short letter strings, so each expectation is one comparison
 * using the letters of the laser_visibility rules.
 */
#include "tests/options/options_fixture.h"

#include "app/main_frame.h"
#include "options/my_laser_config.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
using boxes = std::vector<std::pair<std::string, std::string>>;

const int DISC = 0; // "Harbor Phantom", type "phantom"

const char ALMOST_DONE[] = "You're almost done.\nItems marked in red show what to do.";

class LaserDialog : public options_test
{
protected:
    void SetUp() override
    {
        options_test::SetUp();
        start_loader();
    }
    void TearDown() override
    {
        // Resets the framefile chooser so one test's hook cannot answer Browse in the next.
        set_framefile_chooser(nullptr);
        options_test::TearDown();
    }

    // The stored settings of the disc the dialog edits; tests set them before opening and read
    // them after OK or Apply.
    disc_vars& dv() { return g_the_vars.discs[DISC]; }

    // The control file lists the disc with two versions; the first carries
    // a torrent when offered.
    void control_lists_disc(const std::string& motd, bool offered)
    {
        ctrl_disc disc;
        disc.name = "phantom";
        disc.motd = motd;
        ctrl_version first;
        first.name = "First pressing";
        first.has_torrent = offered;
        ctrl_version second;
        second.name = "Restored pressing";
        disc.versions = {first, second};
        ctrl_discgroup group;
        group.discs.push_back(disc);
        // The group is appended, so a caller needing a clean control file resets it first, as the
        // offer test does with init_control.
        g_control_xml.discgroups.push_back(group);
    }

    std::unique_ptr<MyLaserConfig> open()
    {
        auto dlg = std::make_unique<MyLaserConfig>(frame(), DISC, "Harbor Phantom - Laserdisc Configuration");
        dlg->Show();
        // Lets pending events run so layout and shown state settle before any check.
        yield_for(20);
        return dlg;
    }

    // Presses OK expecting the "More Configuration Needed!" box.
    void ok_is_refused(MyLaserConfig& dlg)
    {
        boxes seen;
        // wxTEST_DIALOG answers the modal box raised by OK and records its title and text.
        wxTEST_DIALOG(press(&dlg, ID_LASER_OK), expect_box(seen));
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ("More Configuration Needed!", seen[0].first);
        EXPECT_EQ(ALMOST_DONE, seen[0].second);
        EXPECT_TRUE(dlg.IsShown()) << "the dialog stays open";
    }

    // Which warnings show: p(layer) d(ownload) f(ramefile).
    static std::string warnings(MyLaserConfig& dlg)
    {
        std::string out;
        // A warning counts as shown when its label has text, not by its visibility.
        if (!dlg.player_warning->GetLabel().empty())
            out += "p";
        if (!dlg.download_warning->GetLabel().empty())
            out += "d";
        if (!dlg.framefile_warning->GetLabel().empty())
            out += "f";
        return out;
    }
    // Which parts show: n(o player) v(irtual) a(utomatic: its version choice)
    // m(anual: the framefile field) s(erial).
    static std::string parts(MyLaserConfig& dlg)
    {
        std::string out;
        // The no-player section is a sizer, so its first window stands for it.
        if (dlg.no_player_section->GetItem(size_t(0))->GetWindow()->IsShown())
            out += "n";
        if (dlg.download_choice->IsShown())
            out += "v";
        // version_choice may be null, so it is tested before use.
        if (dlg.version_choice && dlg.version_choice->IsShown())
            out += "a";
        if (dlg.framefile_text->IsShown())
            out += "m";
        if (dlg.port_choice->IsShown())
            out += "s";
        return out;
    }
};

TEST_F(LaserDialog, OpensOverTheWindowThatOpenedIt)
{
    // Two frame positions show that centring follows the frame rather than a fixed place.
    for (const wxPoint at : {wxPoint(50, 50), wxPoint(400, 350)})
    {
        SCOPED_TRACE(at.x);
        frame()->Move(at);
        yield_for(50);
        auto dlg = open();
        yield_for(100);
        expect_centred_on_parent(dlg.get());
    }
}

TEST_F(LaserDialog, ShowsTheStoredSetup)
{
    control_lists_disc("", true);
    // Stored indexes, read back below as selections and labels: download version 1, port 5, baud
    // index 1 and serial player index 1.
    dv().download_ver = 1;
    dv().framefile = "/discs/phantom.txt";
    dv().altaudio = "-remix";
    dv().autodownload = true;
    dv().port = 5;
    dv().LdpBaudIdx = 1;
    dv().SLdpTypeIdx = 1;
    auto dlg = open();
    EXPECT_EQ("Harbor Phantom - Laserdisc Configuration", dlg->GetTitle().utf8_string());
    EXPECT_EQ(LDP_VIRTUAL, dlg->player_choice->GetSelection());
    // Entry 0 carries the recommended mark, so labels are compared with the asterisk.
    EXPECT_EQ("Yes, use Virtual Laserdisc Player. *", dlg->player_choice->GetString(0).utf8_string());
    ASSERT_NE(nullptr, dlg->version_choice);
    EXPECT_EQ(1, dlg->version_choice->GetSelection());
    EXPECT_EQ("First pressing *", dlg->version_choice->GetString(0).utf8_string());
    EXPECT_EQ("/discs/phantom.txt", dlg->framefile_text->GetValue().utf8_string());
    EXPECT_EQ("-remix", dlg->altaudio_text->GetValue().utf8_string());
    EXPECT_EQ("Port 5 (COM6)", dlg->port_choice->GetStringSelection().utf8_string());
    EXPECT_EQ("4800", dlg->baud_choice->GetStringSelection().utf8_string());
    EXPECT_EQ("Orbis VDP-450", dlg->serial_player_choice->GetStringSelection().utf8_string());
    EXPECT_EQ("va", parts(*dlg));
    EXPECT_EQ("", warnings(*dlg));
}

TEST_F(LaserDialog, SwitchingPlayerAndDownloadShowsTheMatchingParts)
{
    control_lists_disc("", true);
    auto dlg = open();
    // Picking fires the choice's event, so the dialog re-lays out at once.
    pick(dlg->download_choice, 1);
    EXPECT_EQ("vm", parts(*dlg)) << "manual: framefile fields, no version choice";
    pick(dlg->player_choice, LDP_SERIAL);
    EXPECT_EQ("s", parts(*dlg));
    pick(dlg->player_choice, LDP_NONE);
    EXPECT_EQ("n", parts(*dlg));
    pick(dlg->player_choice, LDP_VIRTUAL);
    EXPECT_EQ("vm", parts(*dlg));
    pick(dlg->download_choice, 0);
    EXPECT_EQ("va", parts(*dlg));
    // After parts are shown and hidden, the dialog is at least its best height.
    EXPECT_GE(dlg->GetSize().GetHeight(), dlg->GetBestSize().GetHeight()) << "fitted to what shows";
}

TEST_F(LaserDialog, UnknownPlayerKindOpensUndecidedAndOkAsksForIt)
{
    // 7 is no player kind the dialog offers, so no entry is selected.
    dv().ldp_type = 7;
    auto dlg = open();
    EXPECT_EQ(wxNOT_FOUND, dlg->player_choice->GetSelection());
    EXPECT_EQ("", parts(*dlg));
    ok_is_refused(*dlg);
    EXPECT_EQ("p", warnings(*dlg));
    EXPECT_EQ(LASER_WARN_PLAYER_TEXT, dlg->player_warning->GetLabel().utf8_string());
    // OK writes -1 before refusing to close.
    EXPECT_EQ(-1, dv().ldp_type) << "stored even though it is not complete";
    pick(dlg->player_choice, LDP_NONE);
    EXPECT_EQ("", warnings(*dlg)) << "choosing clears the warning";
    press(dlg.get(), ID_LASER_OK);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(LDP_NONE, dv().ldp_type);
}

TEST_F(LaserDialog, ManualInstallationNeedsAFramefile)
{
    // Manual installation with no framefile, so OK must warn about the framefile only.
    dv().autodownload = false;
    dv().framefile = "";
    auto dlg = open();
    EXPECT_EQ("vm", parts(*dlg));
    dlg->altaudio_text->ChangeValue("-alt");
    ok_is_refused(*dlg);
    EXPECT_EQ("f", warnings(*dlg));
    EXPECT_EQ(LASER_WARN_FRAMEFILE_TEXT, dlg->framefile_warning->GetLabel().utf8_string());
    EXPECT_FALSE(dv().autodownload);
    EXPECT_EQ("-alt", dv().altaudio) << "what was typed is stored";

    // Browse fills the field and clears the warning.
    std::string asked_in;
    // The hook replaces the file dialog: it receives the start folder, fills the path and returns
    // false to cancel.
    set_framefile_chooser(
        [&](wxWindow*, const std::string& start, std::string& path)
        {
            asked_in = start;
            path = "/media/discs/phantom/frames.txt";
            return true;
        });
    press(dlg.get(), ID_LASER_BROWSE);
    // With an empty framefile, Browse starts in the home folder.
    EXPECT_EQ(home(), asked_in);
    EXPECT_EQ("/media/discs/phantom/frames.txt", dlg->framefile_text->GetValue().utf8_string());
    EXPECT_EQ("", warnings(*dlg));
    set_framefile_chooser([](wxWindow*, const std::string&, std::string&) { return false; });
    press(dlg.get(), ID_LASER_BROWSE);
    EXPECT_EQ("/media/discs/phantom/frames.txt", dlg->framefile_text->GetValue().utf8_string()) << "cancelled";

    press(dlg.get(), ID_LASER_OK);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ("/media/discs/phantom/frames.txt", dv().framefile);
}

TEST_F(LaserDialog, AutomaticDownloadOfADiscNobodyOffers)
{
    struct offer_case
    {
        const char* what;
        bool listed;
        bool offered;
        const char* motd;
        bool valid;
    };
    // Only a listed disc with a torrent can be downloaded; a message shows when the control file
    // gives one, blue at first and red once OK refuses.
    const offer_case cases[] = {
        {"not in the control file", false, false, "", false},
        {"listed without a torrent, with a message", true, false, "Pressing withdrawn.", false},
        {"offered", true, true, "New pressing available.", true},
    };
    for (const offer_case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Resets the control data so the previous case's disc does not linger.
        init_control(g_control_xml);
        if (c.listed)
            control_lists_disc(c.motd, c.offered);
        dv().autodownload = true;
        auto dlg = open();
        // The message text exists only when the motd is non-empty.
        ASSERT_EQ(c.motd[0] != '\0', dlg->motd_text != nullptr);
        if (dlg->motd_text)
        {
            EXPECT_EQ(wxColour(0, 0, 255), dlg->motd_text->GetForegroundColour());
        }
        if (c.valid)
        {
            pick(dlg->version_choice, 1);
            press(dlg.get(), ID_LASER_OK);
            EXPECT_FALSE(dlg->IsShown());
            EXPECT_EQ(1, dv().download_ver);
            continue;
        }
        ok_is_refused(*dlg);
        EXPECT_EQ("d", warnings(*dlg));
        EXPECT_EQ(LASER_WARN_DOWNLOAD_TEXT, dlg->download_warning->GetLabel().utf8_string());
        if (dlg->motd_text)
        {
            EXPECT_EQ(wxColour(255, 0, 0), dlg->motd_text->GetForegroundColour()) << "the message turns red";
        }
        // Switching to manual download clears the download warning straight away.
        pick(dlg->download_choice, 1);
        EXPECT_EQ("", warnings(*dlg));
    }
}

TEST_F(LaserDialog, SerialPlayerKeepsTheHiddenVirtualSettings)
{
    dv().autodownload = false;
    dv().framefile = "phantom.txt";
    dv().altaudio = "-x";
    auto dlg = open();
    // Switching to serial hides the virtual settings, yet OK keeps them as stored.
    pick(dlg->player_choice, LDP_SERIAL);
    EXPECT_EQ("s", parts(*dlg));
    pick(dlg->serial_player_choice, 1);
    pick(dlg->port_choice, 3);
    pick(dlg->baud_choice, 1);
    press(dlg.get(), ID_LASER_OK);
    EXPECT_FALSE(dlg->IsShown()) << "a serial player needs nothing more";
    EXPECT_EQ(LDP_SERIAL, dv().ldp_type);
    EXPECT_EQ(1, dv().SLdpTypeIdx);
    EXPECT_EQ(3, dv().port);
    EXPECT_EQ(1, dv().LdpBaudIdx);
    EXPECT_FALSE(dv().autodownload);
    EXPECT_EQ("phantom.txt", dv().framefile);
    EXPECT_EQ("-x", dv().altaudio);
}

TEST_F(LaserDialog, CancelStoresNothingSinceTheLastApply)
{
    auto dlg = open();
    pick(dlg->player_choice, LDP_NONE);
    // Apply stores the none player without closing, making it the state Cancel returns to.
    press(dlg.get(), ID_LASER_APPLY);
    EXPECT_EQ(LDP_NONE, dv().ldp_type);
    pick(dlg->player_choice, LDP_SERIAL);
    pick(dlg->port_choice, 7);
    press(dlg.get(), ID_LASER_CANCEL);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(LDP_NONE, dv().ldp_type);
    // Port stays at 0, since the pick of port 7 was never applied.
    EXPECT_EQ(0, dv().port);
}
} // namespace
