// The demo's five games as tools/demo.sh gives them to a player: the demo
// program directory the build makes (catalogue, the discs installed by hand,
// the first preferences) and the demo swarm's files in place and verified,
// as after their first download. Every version of every game reaches the
// emulator with a frame file that names video segments that are all there.
#include "tests/app/gui_test.h"

#include "acquire/md5_cache.h"
#include "app/main_frame.h"
#include "options/the_vars.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tools/demo-swarm/demo_swarm.h"

#include <sstream>
#include <sys/stat.h>
#include <wx/listbox.h>

namespace
{
class DemoGames : public loader_test
{
protected:
    // The demo program directory with the recording stand-in for ./ombrix.
    void make_demo_program_dir()
    {
        const std::string demo = testutil::binary_dir() + "/demo";
        ASSERT_EQ(0, testutil::run_command("mkdir -p '" + home() + "' && cp '" + demo + "/config.xml' '" + root() +
                                           "/' && cp -R '" + demo + "/discs' '" + root() + "/' && cp '" + demo +
                                           "/home/OmbrixLoaderPrefs.xml' '" + home() +
                                           "/' && cp '" TEST_OMBRIX_PATH "' '" + root() + "/ombrix'"));
        testutil::write_file(root() + "/standin_digests", "");
    }

    // The swarm's files at a small scale in the home directory, with their
    // verification records, and the control file that offers them.
    void place_swarm_files()
    {
        const std::vector<demo_swarm::torrent> layout = demo_swarm::demo_layout(64);
        std::vector<demo_swarm::made_torrent> made(layout.size());
        for (size_t i = 0; i < layout.size(); ++i)
        {
            std::string err;
            ASSERT_TRUE(demo_swarm::make_torrent(layout[i], home() + "/" + layout[i].savedir,
                                                 "http://127.0.0.1:1/announce", made[i], err))
                << err;
        }
        const std::string xml = demo_swarm::control_xml(layout, made, "http://127.0.0.1:1");
        init_control(g_control_xml);
        std::string err;
        ASSERT_TRUE(parse_control_file(xml.data(), xml.size(), home(), g_control_xml, err)) << err;
        auto verify = [](const ctrl_version& ver)
        {
            for (const ctrl_file& f : ver.files)
            {
                const std::string path = version_directory(ver) + "/" + f.name;
                struct stat st;
                std::string md5, err;
                ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
                ASSERT_TRUE(qorm::hex2bin(f.md5, md5));
                ASSERT_TRUE(write_md5_file(path, reinterpret_cast<const unsigned char*>(md5.data()),
                                           static_cast<uint64_t>(st.st_mtime), err))
                    << err;
            }
        };
        for (const ctrl_discgroup& group : g_control_xml.discgroups)
            for (const ctrl_disc& disc : group.discs)
                for (const ctrl_version& ver : disc.versions)
                    verify(ver);
        for (const ctrl_gamegroup& group : g_control_xml.gamegroups)
            for (const ctrl_version& ver : group.games)
                verify(ver);
        for (const ctrl_version& ver : g_control_xml.sections)
            verify(ver);
    }

    void select(int game, int version)
    {
        frame()->game_list->SetSelection(game);
        wxCommandEvent event(wxEVT_LISTBOX, ID_GAME_LIST);
        event.SetInt(game);
        event.SetEventObject(frame()->game_list);
        frame()->game_list->ProcessWindowEvent(event);
        g_the_vars.games[game].selected_ver = version;
        frame()->invalidate_disc_list();
    }

    // What the stand-in was given: its -framefile, and each file it found
    // through it with its MD5 ("" when it could not be read).
    std::string given_framefile() const
    {
        std::istringstream args(testutil::read_file(root() + "/standin_args.txt"));
        for (std::string line; std::getline(args, line);)
            if (line == "-framefile" && std::getline(args, line))
                return line;
        return "";
    }
    std::vector<std::pair<std::string, std::string>> given_files() const
    {
        std::vector<std::pair<std::string, std::string>> files;
        std::istringstream lines(testutil::read_file(root() + "/standin_files.txt"));
        for (std::string line; std::getline(lines, line);)
        {
            const size_t space = line.rfind(' ');
            files.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
        return files;
    }
};

TEST_F(DemoGames, EveryVersionReachesTheEmulatorWithItsFrameFile)
{
    ASSERT_NO_FATAL_FAILURE(make_demo_program_dir());
    ASSERT_TRUE(start());
    ASSERT_NO_FATAL_FAILURE(place_swarm_files());
    g_the_vars.use_bt_verify.set_enabled(false);

    struct demo_version
    {
        const char* game;
        int version;
        std::string framefile; // as the emulator is given it
    };
    const std::string vldp = home() + "/vldp";
    const demo_version versions[] = {
        {"Starlance Vanguard", 0, vldp + "/starlance_2007/starlance.txt"},
        {"Starlance Vanguard", 1, "discs/starlance_j.txt"},
        {"Crypt of the Ember King", 0, vldp + "/emberking/emberking.txt"},
        {"Crypt of the Ember King", 1, "discs/emberking_proto.txt"},
        {"Neon Courier", 0, "discs/neoncourier.txt"},
        {"Tidewater Rescue", 0, "discs/tidewater.txt"},
        {"Clockwork Sheriff", 0, "discs/clocksheriff.txt"},
        {"Clockwork Sheriff", 1, "discs/clocksheriff.txt"},
    };
    ASSERT_EQ(5u, frame()->game_list->GetCount());
    for (const demo_version& v : versions)
    {
        SCOPED_TRACE(std::string(v.game) + " version " + std::to_string(v.version));
        const int game = frame()->game_list->FindString(v.game);
        ASSERT_NE(wxNOT_FOUND, game);
        select(game, v.version);
        std::remove((root() + "/standin_args.txt").c_str());
        wxCommandEvent start_event(wxEVT_BUTTON, ID_START);
        frame()->ProcessWindowEvent(start_event); // no question: every file is there and verified
        ASSERT_TRUE(testutil::file_exists(root() + "/standin_args.txt")) << "the emulator did not start";
        EXPECT_EQ(v.framefile, given_framefile());
        const auto files = given_files();
        ASSERT_GE(files.size(), 2u) << "a frame file and at least one video segment";
        EXPECT_EQ(v.framefile, files[0].first);
        for (const auto& f : files)
            EXPECT_EQ(32u, f.second.size()) << f.first << " cannot be read";
    }
}
} // namespace
