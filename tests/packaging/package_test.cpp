// The Debian packages of this build, made by CPack into a scratch directory:
// their control fields, their contents, lintian's verdict (printed for the
// log), and, as root on a machine without them, "dpkg -i" followed by
// "dpkg -r" leaving nothing behind.
#include "support/qor_timer.h"
#include "tests/packaging/package_checks.h"
#include "tests/testutil/testutil.h"
#include "update/version.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace package_checks;

namespace
{
// Package names as CPack gives them; they key s_debs and are passed straight to dpkg and lintian.
const std::string LOADER = "ombrixloader";
const std::string TOOLS = "ombrixloader-tools";

// The packages are built once per suite, and SetUp stops every test with CPack's log when either
// .deb is missing, so the helpers below may assume both exist.
class debian_packages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<testutil::scratch_dir>();
        // CPack's exit status is not kept; success is judged by which .deb files appear, and the
        // output serves as the log. timeout stops a hung build after ten minutes.
        s_log = run("timeout 600 " + shell_quoted(CPACK_COMMAND) + " --config " +
                    shell_quoted(testutil::binary_dir() + "/CPackConfig.cmake") + " -G DEB -B " +
                    shell_quoted(s_dir->path()) + " 2>&1")
                    .output;
        for (const std::string& name : testutil::list_dir(s_dir->path()))
        {
            // Debian file names take the form name_version_arch.deb, so the text before the first
            // underscore is the package name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                s_debs[name.substr(0, name.find('_'))] = s_dir->file(name);
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ASSERT_EQ(1u, s_debs.count(LOADER)) << s_log;
        ASSERT_EQ(1u, s_debs.count(TOOLS)) << s_log;
    }

    static std::string deb(const std::string& package) { return s_debs.at(package); }

    static std::string field(const std::string& package, const std::string& name)
    {
        // Trailing newlines are cut so single-line fields compare with plain strings, while a
        // multi-line Description keeps its inner ones.
        std::string value = run("dpkg-deb -f " + shell_quoted(deb(package)) + " " + name).output;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    struct entry
    {
        std::string owner; // "root/root"
        bool directory = false;
    };
    // Every entry by its path, without the leading "." (directories without
    // the trailing "/").
    static std::map<std::string, entry> contents(const std::string& package)
    {
        std::map<std::string, entry> entries;
        std::istringstream in(run("dpkg-deb -c " + shell_quoted(deb(package))).output);
        std::string mode, owner, size, date, time, path;
        // Each listing line reads as mode, owner/group, size, date, time and path; for a link the
        // rest of the line holds the arrow and target, read off so the next round starts on a
        // fresh line.
        while (in >> mode >> owner >> size >> date >> time >> path)
        {
            std::string rest;
            std::getline(in, rest); // " -> target" of a link
            // Paths arrive as "./usr/bin/x", directories with a trailing slash: "./usr/share/doc/"
            // becomes "/usr/share/doc", and the archive root "./" becomes "." and is skipped.
            if (path.size() > 1 && path.back() == '/')
                path.pop_back();
            if (path != ".")
                entries[path.substr(1)] = {owner, mode[0] == 'd'};
        }
        return entries;
    }

    static std::string member(const std::string& package, const std::string& path)
    {
        // Extracts one file of the data archive to standard output; the "." prefix matches the
        // archive's names, and zcat -f passes non-gzip files through unchanged, so compressed
        // manual pages and plain unit files both come back as text.
        return run("dpkg-deb --fsys-tarfile " + shell_quoted(deb(package)) + " | tar -xOf - ." + path + " | zcat -f")
            .output;
    }

    static std::unique_ptr<testutil::scratch_dir> s_dir;
    static std::string s_log;
    static std::map<std::string, std::string> s_debs; // package name -> .deb
};
std::unique_ptr<testutil::scratch_dir> debian_packages::s_dir;
std::string debian_packages::s_log;
std::map<std::string, std::string> debian_packages::s_debs;

TEST_F(debian_packages, ControlFieldsDescribeEachPackageAndItsLibraries)
{
    struct expected
    {
        std::string package, section;
        std::vector<std::string> libraries, not_libraries;
    };
    // A seeder's server takes the tools without the desktop libraries.
    const expected cases[] = {
        {LOADER, "games", {"libc6 ", "libwxgtk3.2-1 ", "libssl3 ", "libexpat1 ", "libminizip1 "}, {}},
        {TOOLS, "net", {"libc6 ", "libssl3 "}, {"libwx", "libgtk"}},
    };
    std::string arch = run("dpkg --print-architecture").output;
    // Only the first line, without its newline, so it compares with the field.
    arch = arch.substr(0, arch.find('\n'));
    for (const expected& e : cases)
    {
        // Version must equal the loader's version string without its first character.
        EXPECT_EQ(get_ver_string().substr(1), field(e.package, "Version")) << e.package;
        EXPECT_EQ(arch, field(e.package, "Architecture")) << e.package;
        EXPECT_EQ(e.section, field(e.package, "Section")) << e.package;
        const std::string depends = field(e.package, "Depends");
        // The trailing space ends the name where a version follows, so "libssl3 " does not match a
        // longer name that starts the same way.
        for (const std::string& library : e.libraries)
            EXPECT_NE(std::string::npos, depends.find(library)) << e.package << ": " << depends;
        // These are prefixes: any dependency whose name starts with one fails.
        for (const std::string& library : e.not_libraries)
            EXPECT_EQ(std::string::npos, depends.find(library)) << e.package << ": " << depends;
        // A synopsis and a long description of several lines.
        const std::string description = field(e.package, "Description");
        // With its last newline trimmed, more than four newlines means at least six lines: the
        // synopsis and five or more of long description.
        EXPECT_GT(std::count(description.begin(), description.end(), '\n'), 4) << description;
    }
    EXPECT_EQ("xdg-utils", field(LOADER, "Recommends"));
}

// What the loader's package recommends (the opener of its Help menu) is
// installed by the bootstrap too, so the demo and the tests have it.
TEST_F(debian_packages, WhatTheLoaderRecommendsTheBootstrapInstalls)
{
    const std::string script = testutil::read_file(testutil::source_dir() + "/tools/bootstrap.sh");
    const size_t start = script.find("packages=(");
    ASSERT_NE(std::string::npos, start);
    std::set<std::string> installed;
    // 10 is the length of "packages=(", so the text runs from just after it to the newline before
    // a ")" that starts a line.
    std::istringstream lines(script.substr(start + 10, script.find("\n)", start) - start - 10));
    for (std::string line; std::getline(lines, line);)
    {
        // Anything after # is a shell comment and dropped; each remaining word is a package name.
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;)
            installed.insert(word);
    }
    const std::string recommends = field(LOADER, "Recommends");
    ASSERT_FALSE(recommends.empty());
    std::istringstream names(recommends);
    for (std::string name; std::getline(names, name, ',');)
    {
        // Items are comma-separated; leading spaces go, and the name ends at the first space,
        // cutting off a version in parentheses.
        name = name.substr(name.find_first_not_of(' '));
        name = name.substr(0, name.find(' ')); // without a version
        EXPECT_TRUE(installed.count(name)) << name << " is not installed by tools/bootstrap.sh";
    }
}

TEST_F(debian_packages, ContentsAreTheInstallationUnderUsrInOnePackageEach)
{
    // Samples of each package's files, not full lists; the loop below checks every entry of both
    // packages.
    const std::map<std::string, std::vector<std::string>> expected = {
        {LOADER,
         {"/usr/games/ombrixloader", "/usr/lib/ombrixloader/ombrixloader", "/usr/lib/ombrixloader/config.xml",
          "/usr/share/man/man6/ombrixloader.6.gz", "/usr/share/doc/ombrixloader/copyright",
          "/usr/share/doc/ombrixloader/changelog.gz"}},
        {TOOLS,
         {"/usr/bin/ombrix-torrent", "/usr/bin/ombrix-pack", "/usr/lib/systemd/system/ombrix-torrent.service",
          "/usr/share/man/man1/ombrix-torrent.1.gz", "/usr/share/doc/ombrixloader-tools/copyright",
          "/usr/share/doc/ombrixloader-tools/changelog.gz"}},
    };
    std::map<std::string, std::string> files_of; // file -> package
    for (const auto& [package, paths] : expected)
    {
        std::map<std::string, entry> entries = contents(package);
        for (const std::string& path : paths)
            EXPECT_EQ(1u, entries.count(path)) << package << ": " << path;
        for (const auto& [path, e] : entries)
        {
            // rfind at position 0 only looks at the start, so these are prefix tests.
            EXPECT_EQ(0u, path.rfind("/usr", 0)) << path;
            EXPECT_NE(0u, path.rfind("/usr/local", 0)) << path;
            EXPECT_EQ("root/root", e.owner) << path;
            // Two packages may share directories, never a file: dpkg would
            // refuse the second.
            if (!e.directory)
            {
                // files_of spans both packages, so a file the second package lists that the first
                // already holds is reported.
                EXPECT_EQ(0u, files_of.count(path)) << path << " is in " << files_of[path] << " and " << package;
                files_of[path] = package;
            }
        }
    }
    // Files that name installed paths name the packages', not the build's.
    EXPECT_NE(
        std::string::npos,
        member(TOOLS, "/usr/lib/systemd/system/ombrix-torrent.service").find("exec /usr/bin/ombrix-torrent --seed "));
    EXPECT_NE(std::string::npos,
              member(LOADER, "/usr/share/man/man6/ombrixloader.6.gz").find("/usr/lib/ombrixloader/"));
    EXPECT_NE(std::string::npos, member(LOADER, "/usr/share/doc/ombrixloader/changelog.gz")
                                     .find(LOADER + " (" + get_ver_string().substr(1) + ") "));
}

TEST_F(debian_packages, LintianFindsNoErrors)
{
    command_result r = run("timeout 600 lintian --tag-display-limit 0 --display-info " + shell_quoted(deb(LOADER)) +
                           " " + shell_quoted(deb(TOOLS)) + " 2>&1");
    // The warnings and notes go to the log for whoever reads it.
    std::cout << "lintian:\n" << r.output << std::flush;
    EXPECT_NE(-1, r.status) << "lintian did not run";
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(0u, line.rfind("E: ", 0)) << line;
}

// Runs dpkg; waits (a bounded while) when another dpkg holds its lock.
command_result dpkg(const std::string& args)
{
    command_result r;
    uint32_t start = refresh_timer();
    do
    {
        // Retries once a second while dpkg reports its lock held, for up to two minutes; the last
        // result is returned even if the lock never came free.
        r = run("DEBIAN_FRONTEND=noninteractive timeout 300 dpkg " + args + " 2>&1");
        if (r.output.find("is locked by another process") == std::string::npos)
            break;
        make_delay(1000);
    } while (!time_elapsed(120000, start));
    return r;
}

// What dpkg records for a package: "installed", "not-installed" ...
std::string dpkg_status(const std::string& package)
{
    std::string s = run("dpkg-query -W -f='${db:Status-Status}' " + package + " 2>/dev/null").output;
    // dpkg-query prints nothing for a package it has no record of, which is read as not installed.
    return s.empty() ? "not-installed" : s;
}

std::set<std::string> entries_of(const std::string& dir)
{
    std::vector<std::string> names = testutil::list_dir(dir);
    // A set, so the before-and-after comparison ignores listing order.
    return std::set<std::string>(names.begin(), names.end());
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat, so a dangling link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(debian_packages, InstallAndRemoveLeaveNothingBehind)
{
    if (getuid() != 0)
        GTEST_SKIP() << "dpkg -i needs root";
    // A machine that already has either package is left alone, since the purge at the end would
    // remove it.
    if (dpkg_status(LOADER) != "not-installed" || dpkg_status(TOOLS) != "not-installed")
        GTEST_SKIP() << "this machine has the packages already; they stay as they are";

    // What the packages would put in place, which of those paths (shared
    // directories) are there anyway, and what those directories hold.
    std::set<std::string> paths, there_before;
    std::map<std::string, std::set<std::string>> shared_dirs;
    for (const std::string& package : {LOADER, TOOLS})
    {
        for (const auto& entry : contents(package))
            paths.insert(entry.first);
    }
    // Paths already present before installing must still exist after removal; for directories
    // their listings are kept to catch files added beside them.
    for (const std::string& path : paths)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        there_before.insert(path);
        if (S_ISDIR(st.st_mode))
            shared_dirs[path] = entries_of(path);
    }

    // The destructor purges both packages on every way out, a failed ASSERT included, so a
    // half-finished run does not leave them installed; it is declared before dpkg -i so it covers
    // that call.
    struct purge_at_end
    {
        ~purge_at_end() { dpkg("--purge " + LOADER + " " + TOOLS); }
    } purge;
    command_result install = dpkg("-i " + shell_quoted(deb(LOADER)) + " " + shell_quoted(deb(TOOLS)));
    ASSERT_EQ(0, install.status) << install.output;
    EXPECT_EQ("installed", dpkg_status(LOADER));
    EXPECT_EQ("installed", dpkg_status(TOOLS));
    EXPECT_EQ("ombrix-torrent " + get_ver_string() + "\n", run("ombrix-torrent --version").output);
    // The catalogue is reached from the program directory.
    EXPECT_TRUE(testutil::file_exists("/usr/lib/ombrixloader/config.xml"));
    // The service is installed, not enabled.
    EXPECT_TRUE(exists("/usr/lib/systemd/system/ombrix-torrent.service"));
    // Enabling a unit creates links under /etc/systemd, so none may exist after installing.
    EXPECT_EQ("", run("find /etc/systemd -name 'ombrix-torrent*' 2>/dev/null").output);

    // Removal calls dpkg directly, without the lock retries, and with -r rather than --purge.
    command_result remove = run("DEBIAN_FRONTEND=noninteractive timeout 300 dpkg -r " + LOADER + " " + TOOLS + " 2>&1");
    ASSERT_EQ(0, remove.status) << remove.output;
    EXPECT_EQ("not-installed", dpkg_status(LOADER));
    EXPECT_EQ("not-installed", dpkg_status(TOOLS));
    // Each path the packages held exists afterwards exactly when it existed before installing.
    for (const std::string& path : paths)
        EXPECT_EQ(there_before.count(path) == 1, exists(path)) << path;
    // Nothing new beside them either (caches that triggers write, say).
    for (const auto& [dir, before] : shared_dirs)
        EXPECT_EQ(before, entries_of(dir)) << dir;
    // dpkg keeps per-package files in /var/lib/dpkg/info named after the package; once removed, ls
    // finds none and prints nothing.
    EXPECT_EQ("", run("ls /var/lib/dpkg/info/" + LOADER + ".* /var/lib/dpkg/info/" + TOOLS + ".* 2>/dev/null").output);
}
} // namespace
