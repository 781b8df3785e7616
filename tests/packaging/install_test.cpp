// The installation as a user gets it: "cmake --install" of this build into a
// scratch prefix, then its layout, the desktop files through their
// validators, the manual pages through man's own checks, the tools'
// versions, and the installed loader started through its launcher on the
// test's virtual display with the demo update server. Uses the
// single-instance ports (CTest resource lock).
#include "storedfiles/catalogue.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "tests/packaging/package_checks.h"
#include "tests/testutil/testutil.h"
#include "update/version.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace package_checks;

namespace
{
class installed : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<testutil::scratch_dir>();
        s_prefix = s_dir->file("usr");
        s_install = run(shell_quoted(CMAKE_COMMAND) + " --install " + shell_quoted(testutil::binary_dir()) +
                        " --prefix " + shell_quoted(s_prefix) + " 2>&1");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override { ASSERT_EQ(0, s_install.status) << s_install.output; }

    static std::string path(const std::string& rel) { return s_prefix + "/" + rel; }
    static std::string progdir() { return path(OMBRIX_INSTALL_PROGDIR); }

    static std::unique_ptr<testutil::scratch_dir> s_dir;
    static std::string s_prefix;
    static command_result s_install;
};
std::unique_ptr<testutil::scratch_dir> installed::s_dir;
std::string installed::s_prefix;
command_result installed::s_install;

const std::string APP_ID = OMBRIX_APP_ID;
const char* const TOOLS[] = {"ombrix-torrent", "ombrix-pack"};
const char* const MAN_PAGES[] = {"man6/ombrixloader.6.gz", "man1/ombrix-torrent.1.gz", "man1/ombrix-pack.1.gz"};
const std::string GAMESDIR = OMBRIX_INSTALL_GAMESDIR;

TEST_F(installed, EverythingIsWhereTheDesktopAndThePackageExpectIt)
{
    struct entry
    {
        std::string path;
        file_kind kind;
    };
    std::vector<entry> expected = {
        {GAMESDIR + "/ombrixloader", EXECUTABLE},
        {"bin/ombrix-torrent", EXECUTABLE},
        {"bin/ombrix-pack", EXECUTABLE},
        {std::string(OMBRIX_INSTALL_PROGDIR) + "/ombrixloader", EXECUTABLE},
        {std::string(OMBRIX_INSTALL_PROGDIR) + "/config.xml", RELATIVE_LINK},
        {std::string(OMBRIX_INSTALL_PROGDIR) + "/images", RELATIVE_LINK},
        {"share/ombrixloader/config.xml", REGULAR},
        {"share/applications/" + APP_ID + ".desktop", REGULAR},
        {"share/metainfo/" + APP_ID + ".metainfo.xml", REGULAR},
        {"share/icons/hicolor/scalable/apps/" + APP_ID + ".svg", REGULAR},
        {"share/man/man6/ombrixloader.6.gz", REGULAR},
        {"share/man/man1/ombrix-torrent.1.gz", REGULAR},
        {"share/man/man1/ombrix-pack.1.gz", REGULAR},
        {std::string(OMBRIX_INSTALL_UNITDIR) + "/ombrix-torrent.service", REGULAR},
        {"share/doc/ombrixloader/copyright", REGULAR},
        {"share/doc/ombrixloader/changelog.gz", REGULAR},
        {"share/doc/ombrixloader-tools/copyright", REGULAR},
        {"share/doc/ombrixloader-tools/changelog.gz", REGULAR},
    };
    if (HAVE_INPUT_GRABBER)
        expected.push_back({std::string(OMBRIX_INSTALL_PROGDIR) + "/input_grabber", EXECUTABLE});
    for (const entry& e : expected)
        EXPECT_EQ(e.kind, kind_of(path(e.path), s_prefix)) << e.path;

    // Only the programs a user runs are on PATH; the program directory holds
    // no build helper or test stand-in (an installed "ombrix" would shadow
    // the real emulator).
    EXPECT_EQ((std::vector<std::string>{"ombrix-pack", "ombrix-torrent"}), sorted(testutil::list_dir(path("bin"))));
    EXPECT_EQ(std::vector<std::string>{"ombrixloader"}, testutil::list_dir(path(GAMESDIR)));
    EXPECT_FALSE(testutil::file_exists(progdir() + "/ombrix"));
}

TEST_F(installed, ProgramDirectoryHoldsEveryPictureTheCatalogueNames)
{
    std::string err;
    cfg_main catalogue;
    std::string data = testutil::read_file(progdir() + "/config.xml");
    ASSERT_TRUE(parse_cfg_file(data.data(), data.size(), catalogue, nullptr, err)) << err;
    ASSERT_FALSE(catalogue.games.empty());
    for (const cfg_game& game : catalogue.games)
    {
        if (!game.image.empty())
        {
            EXPECT_TRUE(testutil::file_exists(progdir() + "/images/" + game.image)) << game.image;
        }
    }
}

TEST_F(installed, IconsHaveTheSizesTheirDirectoriesName)
{
    const std::string theme = path("share/icons/hicolor");
    std::vector<unsigned> sizes;
    for (const std::string& dir : sorted(testutil::list_dir(theme)))
    {
        unsigned w = 0, h = 0;
        if (dir == "scalable" || sscanf(dir.c_str(), "%ux%u", &w, &h) != 2)
            continue;
        sizes.push_back(w);
        png_info png = read_png_info(testutil::read_file(theme + "/" + dir + "/apps/" + APP_ID + ".png"));
        EXPECT_TRUE(png.ok) << dir;
        EXPECT_EQ(w, png.width) << dir;
        EXPECT_EQ(h, png.height) << dir;
        EXPECT_TRUE(png.has_alpha) << dir << ": the disc is round, its corners must be see-through";
    }
    for (unsigned usual : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), usual), sizes.end()) << usual << "x" << usual;
    EXPECT_NE(std::string::npos, testutil::read_file(theme + "/scalable/apps/" + APP_ID + ".svg").find("<svg "));
}

TEST_F(installed, DesktopEntryAndAppStreamDataPassTheirValidators)
{
    const std::string desktop = path("share/applications/" + APP_ID + ".desktop");
    const std::string metainfo = path("share/metainfo/" + APP_ID + ".metainfo.xml");
    command_result d = run("desktop-file-validate " + shell_quoted(desktop));
    EXPECT_EQ(0, d.status) << d.output;
    EXPECT_EQ("", d.output);
    command_result a = run("appstreamcli validate --no-net --explain " + shell_quoted(metainfo));
    EXPECT_EQ(0, a.status) << a.output;

    // What the validators cannot see: the entry starts this installation's
    // launcher, shows an icon that is installed, and the AppStream data
    // launch this entry.
    const std::string entry = testutil::read_file(desktop);
    EXPECT_EQ(path(GAMESDIR + "/ombrixloader"), key_value(entry, "Exec"));
    EXPECT_TRUE(testutil::file_exists(path("share/icons/hicolor/48x48/apps/" + key_value(entry, "Icon") + ".png")));
    EXPECT_NE(std::string::npos, testutil::read_file(metainfo).find(">" + APP_ID + ".desktop</launchable>"));
}

TEST_F(installed, ManualPagesFormatCleanlyAndNameThisInstallation)
{
    for (const char* page : MAN_PAGES)
    {
        const std::string file = path(std::string("share/man/") + page);
        // How lintian checks pages: warnings of the formatter on stderr.
        command_result warnings = run("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                                      shell_quoted(file) + " 2>&1 >/dev/null");
        EXPECT_EQ("", warnings.output) << page;
        command_result text = run("LC_ALL=C MANWIDTH=200 man -l " + shell_quoted(file) + " 2>/dev/null");
        EXPECT_EQ(0, text.status) << page;
        for (const char* section : {"SYNOPSIS", "FILES", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(std::string::npos, text.output.find(std::string("\n") + section + "\n"))
                << page << ": " << section;
        EXPECT_NE(std::string::npos, text.output.find(get_ver_string().substr(1))) << page;
    }
    // Paths are filled in when installing, so they are this prefix's.
    command_result loader =
        run("LC_ALL=C MANWIDTH=200 man -l " + shell_quoted(path("share/man/man6/ombrixloader.6.gz")) + " 2>/dev/null");
    EXPECT_NE(std::string::npos, loader.output.find(progdir() + "/")) << loader.output;
}

TEST_F(installed, ManualPagesDescribeEveryOptionTheToolsAccept)
{
    for (const char* tool : TOOLS)
    {
        command_result help = run(shell_quoted(path(std::string("bin/") + tool)) + " --help");
        ASSERT_EQ(0, help.status) << tool;
        command_result page = run("LC_ALL=C MANWIDTH=200 man -l " +
                                  shell_quoted(path(std::string("share/man/man1/") + tool + ".1.gz")) + " 2>/dev/null");
        std::vector<std::string> options = long_options(help.output);
        EXPECT_GE(options.size(), 2u) << tool;
        for (const std::string& option : options)
            EXPECT_NE(std::string::npos, page.output.find(option)) << tool << " " << option;
    }
}

TEST_F(installed, ToolsPrintTheLoadersVersion)
{
    for (const char* tool : TOOLS)
    {
        command_result r = run(shell_quoted(path(std::string("bin/") + tool)) + " --version");
        EXPECT_EQ(0, r.status) << tool;
        EXPECT_EQ(std::string(tool) + " " + get_ver_string() + "\n", r.output);
    }
}

TEST_F(installed, ServiceUnitIsValidAndItsCommandSeeds)
{
    const std::string unit_file = path(std::string(OMBRIX_INSTALL_UNITDIR) + "/ombrix-torrent.service");
    const std::string unit = testutil::read_file(unit_file);
    if (run("command -v systemd-analyze").status == 0)
    {
        command_result verify = run("systemd-analyze verify --man=no " + shell_quoted(unit_file) + " 2>&1");
        EXPECT_EQ(0, verify.status) << verify.output;
        // The sandbox stays as tight as it is (lower is tighter).
        command_result security =
            run("systemd-analyze security --offline=yes " + shell_quoted(unit_file) + " 2>&1 | tail -n 1");
        const std::string key = "Overall exposure level for ombrix-torrent.service: ";
        const size_t at = security.output.find(key);
        ASSERT_NE(std::string::npos, at) << security.output;
        EXPECT_LE(std::stod(security.output.substr(at + key.size())), 1.4) << security.output;
    }
    for (const char* line : {"DynamicUser=yes", "StateDirectory=ombrix-torrent", "PrivateMounts=yes"})
        EXPECT_NE(std::string::npos, unit.find(std::string("\n") + line + "\n")) << line;
    // Bounds of its own; a seeder that needs more sets them in a drop-in.
    for (const char* setting : {"LimitNOFILE=", "TasksMax=", "MemoryMax="})
        EXPECT_NE(std::string::npos, unit.find(std::string("\n") + setting)) << setting;

    // The shell line the service runs, with its directories moved here: it
    // starts this installation's tool on the torrents and the options given.
    const std::string key = "\nExecStart=/bin/sh -c '";
    size_t begin = unit.find(key);
    ASSERT_NE(std::string::npos, begin) << unit;
    begin += key.size();
    std::string script = unit.substr(begin, unit.find("'\n", begin) - begin);
    EXPECT_EQ(0u, script.find("exec " + path("bin/ombrix-torrent") + " --seed ")) << script;
    testutil::scratch_dir work;
    script = replace_all(replace_all(replace_all(script, "%S/ombrix-torrent", work.file("data")), "/etc/ombrix-torrent",
                                     work.file("etc")),
                         "$$", "$");
    testutil::run_command("mkdir " + shell_quoted(work.file("data")) + " " + shell_quoted(work.file("etc")));
    testutil::write_file(work.file("data/game.bin"), std::string(100000, 'g'));
    ASSERT_EQ(0, run("mktorrent -a http://127.0.0.1:9/announce -o " + shell_quoted(work.file("etc/game.torrent")) +
                     " " + shell_quoted(work.file("data/game.bin")) + " >/dev/null 2>&1")
                     .status);
    const std::string port = std::to_string(testutil::free_loopback_port());
    command_result seeding = run("OMBRIX_TORRENT_OPTIONS='--port " + port + "' timeout -k 40 -s INT 4 /bin/sh -c " +
                                 shell_quoted(script) + " 2>&1");
    EXPECT_NE(std::string::npos, seeding.output.find("listening on port " + port + "\n")) << seeding.output;
    EXPECT_NE(std::string::npos, seeding.output.find("game.torrent: ")) << seeding.output;
}

TEST_F(installed, NoInstalledFileNamesTheBuildTree)
{
    // A build-tree path in an installed file breaks as soon as the build
    // goes; programs must not look for libraries there either.
    for (const std::string& file : installed_files(s_prefix))
    {
        if (is_elf(file))
        {
            EXPECT_EQ("", run("readelf -d " + shell_quoted(file) + " | grep -E 'R(UN)?PATH'").output) << file;
        }
        else
        {
            EXPECT_EQ(std::string::npos, testutil::read_file(file).find(testutil::binary_dir())) << file;
        }
    }
}

// The loader, started through its launcher as a user would: from the menu
// (the launcher found along PATH, any working directory) or through a link
// of the user's own to the launcher, with the demo update server.
class launcher : public installed
{
protected:
    void TearDown() override { run(update_server_script() + " stop --dir " + shell_quoted(m_server.path())); }

    static std::string update_server_script()
    {
        return shell_quoted(testutil::source_dir() + "/tools/update-server/update-server.sh");
    }

    // Starts the loader through `command` (a shell command line that execs
    // the launcher; the loader's arguments are added) and checks what runs.
    void start_and_check(const std::string& command)
    {
        const std::string home = m_home.file("my home");
        const std::string source = testutil::source_dir();
        const std::string script =
            "cd / && base=$(" + update_server_script() + " start --pack " + shell_quoted(path("bin/ombrix-pack")) +
            " --key " + shell_quoted(source + "/demo/keys/private_key.pem") + " --src " +
            shell_quoted(source + "/demo/update-server") + " --dir " + shell_quoted(m_server.path()) + ") && " +
            command + " -homedir " + shell_quoted(home) + " -test_controlptr_url \"$base/updates/controlptr.xml\"" +
            " -test_key " + shell_quoted(source + "/demo/keys/rsa_key.zip");
        pid_t pid = 0;
        ASSERT_TRUE(spawn_executable({"/bin/sh", "-c", script}, pid));
        struct stopper
        {
            pid_t pid;
            ~stopper() { stop_process(pid); }
        } stop{pid};

        ASSERT_TRUE(wait_until([] { return visible_windows("^Ombrix Loader v").size() == 1; }, 30000))
            << "no main window; update server: " << testutil::read_file(m_server.file("logs/error.log"));
        // The steering files were fetched through the arguments given, and no
        // box complains about anything.
        EXPECT_TRUE(wait_until([&] { return testutil::file_exists(home + "/cache/control.xml.pk3"); }, 20000));
        make_delay(1000);
        EXPECT_EQ(
            std::vector<std::string>{},
            visible_windows("^(Fatal error!|Error!|Config File Error!|Cannot Update!|Cannot Update Control File!)$"));

        // The shells exec'd their way to the loader, which runs from its
        // program directory.
        EXPECT_EQ(real_path(progdir() + "/ombrixloader"), link_target("/proc/" + std::to_string(pid) + "/exe"));
        EXPECT_EQ(real_path(progdir()), link_target("/proc/" + std::to_string(pid) + "/cwd"));
    }

    testutil::scratch_dir m_server, m_home;
};

TEST_F(launcher, FoundAlongPathStartsTheInstalledLoaderInItsProgramDirectory)
{
    start_and_check("PATH=" + shell_quoted(path(GAMESDIR)) + ":\"$PATH\" exec ombrixloader");
}

TEST_F(launcher, WorksThroughALinkToIt)
{
    const std::string link = m_home.file("ombrixloader");
    ASSERT_EQ(0, symlink(path(GAMESDIR + "/ombrixloader").c_str(), link.c_str()));
    start_and_check("exec " + shell_quoted(link));
}
} // namespace
