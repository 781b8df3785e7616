// The self-update without a window: versions, the archive checks, unpacking
// (hostile archives included) and the updater scripts.
#include "storedfiles/ctrlptr_file.h"
#include "storedfiles/package_maker.h"
#include "support/qor_digest.h"
#include "support/qor_process.h"
#include "tests/testutil/testutil.h"
#include "update/self_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

// Each call writes through write_zip to the same made.zip in the scratch directory and returns its
// bytes, so a later call replaces the file but not the strings already returned.
std::string make_zip(const testutil::scratch_dir& dir, const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string err;
    std::string path = dir.file("made.zip");
    EXPECT_TRUE(write_zip(path, members, err)) << err;
    return read_file(path);
}

// The announced length is the decimal size of the data and the digest is its SHA-512, so
// check_update_archive accepts exactly these bytes.
cptr_download item_for(const std::string& data)
{
    cptr_download item;
    item.length = std::to_string(data.size());
    item.sha512 = qor_digest::of(qor_digest::SHA512, data);
    item.urls = {"http://127.0.0.1/a.zip"};
    return item;
}

// The cases compare against this loader's own version, which version_test pins at 2.1.45: equal or
// older is not newer, 2.1.46 and 3.0.0 are newer.
TEST(SelfUpdate, AnnouncedVersionsAgainstThisLoader)
{
    struct
    {
        const char *major, *minor, *build;
        bool newer;
    } cases[] = {
        {"2", "1", "45", false}, {"2", "0", "99", false}, {"2", "1", "46", true},
        {"3", "0", "0", true},   {"", "", "", false},     {"02", "1", "0045", false},
    };
    // Empty parts give no newer version, and "02"/"0045" compare as 2 and 45, so leading zeros
    // make 2.1.45 equal rather than newer.
    for (const auto& c : cases)
    {
        cptr_download item;
        item.major = c.major;
        item.minor = c.minor;
        item.build = c.build;
        EXPECT_EQ(c.newer, is_newer(announced_version(item), own_version()))
            << c.major << "." << c.minor << "." << c.build;
    }
}

// The manifest reader ignores tag case and the root element's name, but needs major, minor and
// build all inside a version element; a truncated document, a missing build or a missing file
// reports not found.
TEST(SelfUpdate, InstalledEmulatorVersion)
{
    testutil::scratch_dir dir;
    struct
    {
        const char* manifest;
        bool found;
        version_triple v;
    } cases[] = {
        {"<Manifest><Version><Major>1</Major><MINOR>4</MINOR><build>2</build></Version></Manifest>", true, {1, 4, 2}},
        {"<anything><version><major>0</major><minor>0</minor><build>7</build></version></anything>", true, {0, 0, 7}},
        {"<m><version><major>1</major><minor>4</minor></version></m>", false, {}},
        {"<m><major>1</major><minor>4</minor><build>2</build></m>", false, {}},
        {"<m><version>", false, {}},
    };
    for (const auto& c : cases)
    {
        write_file(dir.file("OmbrixManifest.xml"), c.manifest);
        version_triple v;
        EXPECT_EQ(c.found, read_installed_version(dir.file("OmbrixManifest.xml"), v)) << c.manifest;
        if (c.found)
        {
            // The triple is compared only when found, since v is left unchecked for failing cases.
            EXPECT_TRUE(v.major == c.v.major && v.minor == c.v.minor && v.build == c.v.build) << c.manifest;
        }
    }
    version_triple v;
    EXPECT_FALSE(read_installed_version(dir.file("missing.xml"), v));
}

TEST(SelfUpdate, ArchiveMustHaveTheAnnouncedLengthAndDigest)
{
    const std::string data(5000, 'z');
    cptr_download item = item_for(data);
    std::string err;
    // The same bytes that produced the announcement pass both the length and the digest check.
    EXPECT_TRUE(check_update_archive(item, data, err));

    // Dropping one byte makes 4999 bytes, so the size check fails before the digest is looked at.
    EXPECT_FALSE(check_update_archive(item, data.substr(1), err));
    EXPECT_EQ("Download succeeded, but file size is incorrect.", err);

    // A length beyond 32 bits is not the same number cut short.
    cptr_download huge = item;
    huge.length = "4294972296"; // 2^32 + 5000
    // 4294972296 taken modulo 2^32 is 5000, the real data size, so this case fails only if the
    // full 64-bit length is compared.
    EXPECT_EQ(4294972296u, announced_length(huge));
    EXPECT_FALSE(check_update_archive(huge, data, err));
    EXPECT_EQ("Download succeeded, but file size is incorrect.", err);

    std::string other = data;
    other[2500] = 'y';
    // Same length but one changed byte, so only the SHA-512 comparison catches it.
    EXPECT_FALSE(check_update_archive(item, other, err));
    EXPECT_EQ("Download succeeded, but the file is corrupt.", err);
}

namespace
{
// Two updates in turn into a cache under home: the second extracts over the
// first, whose directories must not look missing.
void check_two_updates(const testutil::scratch_dir& dir, const std::string& home)
{
    SCOPED_TRACE(home);
    std::string cache = home + "/cache";
    // The target is cache/updates/update- followed by the prefix and the platform name, and an
    // empty prefix leaves just update-linux_x86.
    std::string target = update_dir_in(cache, "ombrix-");
    EXPECT_EQ(cache + "/updates/update-ombrix-linux_x86", target);
    EXPECT_EQ(cache + "/updates/update-linux_x86", update_dir_in(cache, ""));

    std::string data = make_zip(dir, {{"update_ombrix.sh", "exit 0\n"}, {"bin/", ""}, {"bin/ombrix", "new"}});
    std::vector<std::string> stages;
    std::string err;
    // The callback receives each stage name as installation reaches it, verification strictly
    // before extraction.
    ASSERT_TRUE(install_update_archive(data, cache, target, err, [&](const std::string& s) { stages.push_back(s); }))
        << err;
    EXPECT_EQ((std::vector<std::string>{"Verifying file(s)...", "Extracting file(s)..."}), stages);
    EXPECT_EQ("exit 0\n", read_file(target + "/update_ombrix.sh"));
    EXPECT_EQ("new", read_file(target + "/bin/ombrix"));
    // The downloaded bytes are kept beside the target directory as target.zip.
    EXPECT_EQ(data, read_file(target + ".zip"));

    // The second archive has the same member names, so extraction must overwrite both files and
    // reuse the existing bin directory.
    data = make_zip(dir, {{"update_ombrix.sh", "exit 1\n"}, {"bin/", ""}, {"bin/ombrix", "newer"}});
    ASSERT_TRUE(install_update_archive(data, cache, target, err)) << err;
    EXPECT_EQ("exit 1\n", read_file(target + "/update_ombrix.sh"));
    EXPECT_EQ("newer", read_file(target + "/bin/ombrix"));
}
} // namespace

TEST(SelfUpdate, UnpacksIntoTheUpdateDirectory)
{
    testutil::scratch_dir dir;
    check_two_updates(dir, dir.path());
}

// On tmpfs (and overlayfs) a directory cannot be sought to its end: the
// directories the first update made must still be found by the second.
TEST(SelfUpdate, UnpacksTwiceOnTmpfs)
{
    testutil::scratch_dir dir;
    testutil::small_tmpfs tmpfs("1m");
    // The tmpfs is limited to 1m, and without root it cannot be mounted, so the test is skipped
    // rather than failed.
    if (!tmpfs.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    check_two_updates(dir, tmpfs.path());
}

TEST(SelfUpdate, DamagedArchivesFail)
{
    testutil::scratch_dir dir;
    std::string cache = dir.file("cache");
    std::string target = update_dir_in(cache, "");
    std::string err;
    EXPECT_FALSE(install_update_archive("not a zip", cache, target, err));
    // The message names target.zip, so the bytes are written there first and opening that file as
    // a zip is what fails.
    EXPECT_EQ("Could not open downloaded .zip file " + target + ".zip", err);

    // A member whose stored bytes were altered fails the integrity pass.
    std::string data = make_zip(dir, {{"update.sh", std::string(4000, 'u')}});
    data[30 + 9 + 2] ^= 0x55; // inside the deflated bytes, after the local header and name
    EXPECT_FALSE(install_update_archive(data, cache, target, err));
    EXPECT_EQ("Downloaded .zip file was corrupt", err);
    // The integrity pass runs before any member is written, so a corrupt member leaves nothing
    // extracted.
    EXPECT_FALSE(file_exists(target + "/update.sh"));
}

TEST(SelfUpdate, HostileArchivesWriteNothingOutsideTheUpdateDirectory)
{
    testutil::scratch_dir dir;
    std::string cache = dir.file("cache");
    std::string target = update_dir_in(cache, "");
    write_file(dir.file("victim"), "untouched");
    const std::string absolute = dir.file("absolute");
    struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"dot-dot first", {{"../../../victim", "owned"}, {"update.sh", "x"}}},
        {"dot-dot after a good member", {{"update.sh", "x"}, {"sub/", ""}, {"sub/../../../../victim", "owned"}}},
        {"absolute", {{"update.sh", "x"}, {absolute, "owned"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string err;
        // Each case mixes good members with one that resolves outside the target; the install must
        // fail as a whole.
        EXPECT_FALSE(install_update_archive(make_zip(dir, c.members), cache, target, err));
        // find returning 0 checks that the message starts with this text; the path that follows it
        // is not checked.
        EXPECT_EQ(0u, err.find("Unable to obtain write access to ")) << err;
        EXPECT_EQ("untouched", read_file(dir.file("victim")));
        EXPECT_FALSE(file_exists(absolute));
        // Whatever the first pass opened inside stays empty.
        if (file_exists(target + "/update.sh"))
        {
            EXPECT_EQ("", read_file(target + "/update.sh"));
        }
    }
}

TEST(SelfUpdate, UpdaterArguments)
{
    // The emulator updater gets only -dl_dir and the directory, run through /bin/bash from the
    // update directory.
    EXPECT_EQ((std::vector<std::string>{"/bin/bash", "/c/u/update_ombrix.sh", "-dl_dir", "/games/ombrix"}),
              ombrix_updater_args("/c/u", "/games/ombrix"));
    // The loader's own arguments follow -dl_args as separate elements, so "/h h" stays one
    // argument despite its space.
    EXPECT_EQ((std::vector<std::string>{"/bin/bash", "/c/u/update.sh", "-dl_dir", "/games", "-dl_args", "-homedir",
                                        "/h h", "-test_key", "k.zip"}),
              loader_updater_args("/c/u", "/games", {"-homedir", "/h h", "-test_key", "k.zip"}));
    // -dl_args is passed even when the loader has no arguments to forward.
    EXPECT_EQ((std::vector<std::string>{"/bin/bash", "/c/u/update.sh", "-dl_dir", "/games", "-dl_args"}),
              loader_updater_args("/c/u", "/games", {}));
}

TEST(SelfUpdate, WaitsForTheUpdaterAndReportsItsStatus)
{
    testutil::scratch_dir dir;
    // The script writes its arguments beside itself, sleeps, then exits with status 1, so the wait
    // must span several polls and report that status.
    write_file(dir.file("update_ombrix.sh"), "echo \"$@\" > \"$(dirname \"$0\")/args\"\nsleep 0.2\nexit 1\n");
    pid_t pid = 0;
    ASSERT_TRUE(spawn_executable(ombrix_updater_args(dir.path(), "/games/ombrix"), pid));
    int polls = 0;
    int code = -5;
    // The callback counts each poll while the child is still running.
    ASSERT_TRUE(wait_for_updater(
        pid, code, [&] { ++polls; }, 20));
    EXPECT_EQ(1, code);
    EXPECT_GT(polls, 1);
    EXPECT_EQ("-dl_dir /games/ombrix\n", read_file(dir.file("args")));

    // Waiting for a process that is not our child fails.
    EXPECT_FALSE(wait_for_updater(1, code, nullptr, 20));
}

TEST(SelfUpdate, MirrorIsPickedByTheClock)
{
    cptr_download item;
    item.urls = {"a", "b", "c"};
    // The expectations match the clock taken modulo the mirror count: 3000 % 3 is 0 gives "a",
    // 3001 gives "b", 3002 gives "c".
    EXPECT_EQ("a", pick_update_url(item, 3000));
    EXPECT_EQ("b", pick_update_url(item, 3001));
    EXPECT_EQ("c", pick_update_url(item, 3002));
}
} // namespace
