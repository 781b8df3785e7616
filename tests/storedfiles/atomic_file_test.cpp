/*
 * Checks that atomic_write_file leaves the target holding exactly the given bytes, including an
 * embedded NUL, a high byte and the empty string. It also checks that the replaced file's
 * permission bits are kept. On failure the call must return false with a message naming the path
 * and leave the directory listing unchanged, so no temporary file is left behind whether the write
 * succeeds or fails.
 */
#include "storedfiles/atomic_file.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

TEST(AtomicFile, CreatesAndReplacesLeavingNoTemporaryFile)
{
    testutil::scratch_dir dir;
    const std::string path = dir.file("prefs.xml");
    std::string err;
    ASSERT_TRUE(atomic_write_file(path, "first", err)) << err;
    EXPECT_EQ(testutil::read_file(path), "first");

    // Five bytes with an embedded NUL, so the length is passed explicitly; a plain C-string
    // constructor would stop after the first byte.
    const std::string binary("a\0b\n\xff", 5);
    ASSERT_TRUE(atomic_write_file(path, binary, err)) << err;
    EXPECT_EQ(testutil::read_file(path), binary);

    ASSERT_TRUE(atomic_write_file(path, "", err)) << err;
    EXPECT_EQ(testutil::read_file(path), "");
    // After three writes only the target is listed, so no temporary name is left beside it.
    EXPECT_EQ(testutil::list_dir(dir.path()), std::vector<std::string>{"prefs.xml"});
}

TEST(AtomicFile, KeepsTheModeOfTheReplacedFile)
{
    testutil::scratch_dir dir;
    const std::string path = dir.file("prefs.xml");
    testutil::write_file(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string err;
    ASSERT_TRUE(atomic_write_file(path, "new", err)) << err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailuresLeaveTheOldStateAndNoTemporaryFile)
{
    testutil::scratch_dir dir;
    std::string err;

    EXPECT_FALSE(atomic_write_file(dir.file("missing/prefs.xml"), "x", err));
    EXPECT_NE(err.find(dir.file("missing/prefs.xml")), std::string::npos) << err;

    // A directory in the way: the rename fails after the data was written.
    const std::string blocked = dir.file("blocked");
    // The directory gets a child so it is not empty and cannot simply be replaced by the rename.
    testutil::run_command("mkdir -p '" + blocked + "/inside'");
    err.clear();
    EXPECT_FALSE(atomic_write_file(blocked, "x", err));
    EXPECT_EQ(err.rfind("Cannot replace " + blocked + ": ", 0), 0u) << err;
    EXPECT_TRUE(testutil::file_exists(blocked + "/inside"));
    EXPECT_EQ(testutil::list_dir(dir.path()), std::vector<std::string>{"blocked"});
}
