/*
 * Checks qor_io's file layer inside scratch directories: open modes, end of file, truncation,
 * 64-bit sizes and offsets, directory creation and existence, free space, modification time,
 * whole-file reads and opening below a base directory. Each stream comes from qor_open or
 * qor_open_beneath and is released with qor_close, which also accepts null. The tests read size,
 * eof and file straight from the returned struct.
 */
#include "support/qor_io.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testutil::read_file;
using testutil::scratch_dir;
using testutil::write_file;

TEST(QorIo, OpenModes)
{
    scratch_dir dir;
    std::string path = dir.file("f");

    EXPECT_EQ(qor_open(path.c_str(), OPEN_READ), nullptr);
    // Mode 77 is no known mode and, like OPEN_READ, fails on the still missing file.
    EXPECT_EQ(qor_open(path.c_str(), 77), nullptr) << "unknown modes read";

    qor_io* io = qor_open(path.c_str(), OPEN_READWRITE);
    ASSERT_NE(io, nullptr) << "read/write creates a missing file";
    EXPECT_EQ(io->size, 0u);
    EXPECT_TRUE(qor_write("hello", 5, nullptr, io));
    qor_close(io);

    io = qor_open(path.c_str(), OPEN_READWRITE);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->size, 5u) << "read/write keeps an existing file";
    qor_close(io);

    io = qor_open(path.c_str(), OPEN_APPEND);
    ASSERT_NE(io, nullptr);
    // Seeking to the start does not move where appended bytes land.
    EXPECT_TRUE(qor_seek(0, from_start, io));
    EXPECT_TRUE(qor_write("!", 1, nullptr, io));
    qor_close(io);
    EXPECT_EQ(read_file(path), "hello!") << "append writes at the end whatever the position";

    io = qor_open(path.c_str(), OPEN_CREATE);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->size, 0u) << "create truncates";
    qor_close(io);
    EXPECT_EQ(read_file(path), "");

    qor_close(nullptr);
}

TEST(QorIo, ShortReadSetsEofAndStays)
{
    scratch_dir dir;
    std::string path = dir.file("f");
    write_file(path, std::string(100, 'x'));
    qor_io* io = qor_open(path.c_str(), OPEN_READ);
    ASSERT_NE(io, nullptr);
    char buf[100];
    size_t got = 0;
    ASSERT_TRUE(qor_seek(90, from_start, io));
    // Only 10 bytes remain after offset 90; the short read still returns true, reports 10 in got
    // and sets eof.
    EXPECT_TRUE(qor_read(buf, 100, &got, io));
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(io->eof);
    ASSERT_TRUE(qor_seek(0, from_start, io));
    EXPECT_TRUE(qor_read(buf, 10, nullptr, io));
    EXPECT_TRUE(io->eof) << "never cleared";
    qor_close(io);
}

TEST(QorIo, TruncateAlwaysRewindsAndRecordsSize)
{
    scratch_dir dir;
    std::string path = dir.file("f");
    write_file(path, "0123456789");
    qor_io* io = qor_open(path.c_str(), OPEN_READWRITE);
    ASSERT_NE(io, nullptr);
    ASSERT_TRUE(qor_seek(7, from_start, io));
    // Truncating at position 7 moves the stream to offset 0, so the next read returns '0', the
    // first byte.
    EXPECT_TRUE(qor_truncate(4, io));
    EXPECT_EQ(io->size, 4u);
    char c = 0;
    qor_read(&c, 1, nullptr, io);
    EXPECT_EQ(c, '0');
    // Growing the file fills the 16 new bytes with zeros, as the final content check shows.
    EXPECT_TRUE(qor_truncate(20, io));
    EXPECT_EQ(io->size, 20u);
    qor_close(io);
    EXPECT_EQ(read_file(path), std::string("0123") + std::string(16, '\0'));

    // A read-only stream cannot be truncated, and is still rewound.
    io = qor_open(path.c_str(), OPEN_READ);
    ASSERT_NE(io, nullptr);
    ASSERT_TRUE(qor_seek(5, from_start, io));
    EXPECT_FALSE(qor_truncate(2, io));
    EXPECT_EQ(io->size, 20u);
    // ftello on the underlying FILE shows the stream position directly.
    EXPECT_EQ(ftello(io->file), 0);
    qor_close(io);
}

TEST(QorIo, SizesAndSeeksBeyondFourGiB)
{
    scratch_dir dir;
    std::string path = dir.file("big");
    const uint64_t size = (5ull << 30) + 3; // sparse: no blocks are written
    qor_io* io = qor_open(path.c_str(), OPEN_READWRITE);
    ASSERT_NE(io, nullptr);
    // Five GiB plus 3 exceeds 32 bits, so size, seek and position must all hold 64-bit values; the
    // last byte sits at offset size-1.
    ASSERT_TRUE(qor_truncate(size, io));
    ASSERT_TRUE(qor_seek(size - 1, from_start, io));
    ASSERT_TRUE(qor_write("z", 1, nullptr, io));
    qor_close(io);

    io = qor_open(path.c_str(), OPEN_READ);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->size, size);
    ASSERT_TRUE(qor_seek(size - 1, from_start, io));
    char c = 0;
    size_t got = 0;
    qor_read(&c, 1, &got, io);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'z');
    // After the final byte is read, the position equals the size.
    EXPECT_EQ(static_cast<uint64_t>(ftello(io->file)), size);
    qor_close(io);
}

namespace
{
// Takes any root, so the same checks run on an ordinary scratch directory and on a mounted tmpfs.
void check_directories(const std::string& root)
{
    SCOPED_TRACE(root);
    std::string sub = root + "/sub";
    EXPECT_FALSE(qor_file_exists(sub.c_str()));
    EXPECT_TRUE(qor_mkdir(sub.c_str()));
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    // qor_mkdir creates directories with permission bits 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(qor_file_exists(sub.c_str())) << "a directory exists";
    EXPECT_TRUE(qor_mkdir(sub.c_str())) << "an existing directory is fine";
    // qor_mkdir makes only the last component; a missing parent makes it fail.
    EXPECT_FALSE(qor_mkdir((root + "/missing/child").c_str())) << "parents are not created";
    write_file(root + "/file", "x");
    EXPECT_TRUE(qor_file_exists((root + "/file").c_str()));
}
} // namespace

TEST(QorIo, DirectoriesAndExistence)
{
    scratch_dir dir;
    check_directories(dir.path());

    uint64_t free_bytes = 0;
    // Free space comes back through the reference argument.
    EXPECT_TRUE(qor_get_freespace(dir.path().c_str(), free_bytes));
    EXPECT_GT(free_bytes, 0u);
    // A missing path makes the free-space query fail.
    EXPECT_FALSE(qor_get_freespace(dir.file("missing").c_str(), free_bytes));
}

// On tmpfs (and overlayfs) a directory opens but cannot be sought to its
// end, so existence must not depend on opening.
TEST(QorIo, DirectoriesAndExistenceOnTmpfs)
{
    testutil::small_tmpfs tmpfs("64k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    check_directories(tmpfs.path());
}

TEST(QorIo, ModificationTime)
{
    scratch_dir dir;
    std::string path = dir.file("f");
    write_file(path, "x");
    qor_io* io = qor_open(path.c_str(), OPEN_READ);
    ASSERT_NE(io, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The modification time taken from the open stream is in whole seconds and matches stat's
    // st_mtime.
    EXPECT_EQ(qor_get_time_last_modified(io), static_cast<int64_t>(st.st_mtime));
    qor_close(io);
}

TEST(QorIo, WholeFileReads)
{
    scratch_dir dir;
    write_file(dir.file("small"), std::string("ab\0c", 4));
    write_file(dir.file("empty"), "");
    struct read_case
    {
        const char* name;
        uint64_t max_size;
        bool ok;
        std::string content;
    };
    // max_size is inclusive: four bytes pass at limit 4 and fail at 3, and a failed read leaves
    // out as "untouched".
    const read_case cases[] = {
        {"small", UINT64_MAX, true, std::string("ab\0c", 4)},
        {"small", 4, true, std::string("ab\0c", 4)},
        {"small", 3, false, "untouched"}, // too large: nothing is read
        {"empty", 0, true, ""},
        {"missing", UINT64_MAX, false, "untouched"},
    };
    for (const read_case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_size));
        std::string out = "untouched";
        // out is preset, so each case shows whether a failure left it unchanged.
        EXPECT_EQ(c.ok, read_whole_file(dir.file(c.name), out, c.max_size));
        EXPECT_EQ(c.content, out);
    }
    // A directory opens, and its end lies beyond what memory can hold.
    std::string out;
    EXPECT_FALSE(read_whole_file(dir.path(), out));
}

// Opening below a base directory: a link anywhere below it is refused as a
// link, and any other failure keeps the system's reason.
TEST(QorIo, OpenBeneathRefusesLinksAndKeepsTheReason)
{
    scratch_dir dir;
    const std::string base = dir.file("base");
    ASSERT_TRUE(qor_mkdir(base.c_str()));
    ASSERT_TRUE(qor_mkdir(dir.file("outside").c_str()));
    write_file(dir.file("outside/f"), "outside");
    write_file(base + "/plain", "inside");
    ASSERT_EQ(0, symlink(dir.file("outside/f").c_str(), (base + "/file_link").c_str()));
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), (base + "/dir_link").c_str()));
    ASSERT_EQ(0, mkfifo((base + "/fifo").c_str(), 0600));
    struct open_case
    {
        const char* relative;
        int mode;
        const char* err_end; // empty: opens
    };
    // Each path is relative to base. An empty err_end means the open must succeed; otherwise err
    // must contain that text. "new/dir/file" shows that missing directories below base are created
    // for writing, and the dir_link cases show a link is refused even as an inner component.
    const open_case cases[] = {
        {"plain", OPEN_READ, ""},
        {"./plain", OPEN_READWRITE, ""},
        {"new/dir/file", OPEN_READWRITE, ""},
        {"file_link", OPEN_READWRITE, QOR_LINK_NOT_FOLLOWED},
        {"dir_link/f", OPEN_READ, QOR_LINK_NOT_FOLLOWED},
        {"dir_link/new", OPEN_READWRITE, QOR_LINK_NOT_FOLLOWED},
        {"../outside/f", OPEN_READ, ": leads out of "},
        {"fifo", OPEN_READ, " is not a regular file"},
        {"missing", OPEN_READ, ": No such file or directory"},
    };
    for (const open_case& c : cases)
    {
        SCOPED_TRACE(c.relative);
        std::string err;
        qor_io* io = qor_open_beneath(base, c.relative, c.mode, true, err);
        if (!*c.err_end)
        {
            EXPECT_NE(nullptr, io) << err;
            qor_close(io);
            continue;
        }
        EXPECT_EQ(nullptr, io);
        // io is null here; qor_close accepts null, as OpenModes checks.
        qor_close(io);
        EXPECT_NE(std::string::npos, err.find(c.err_end)) << err;
    }
    // OPEN_READWRITE on file_link must not have reached the target, so its text is unchanged.
    EXPECT_EQ("outside", read_file(dir.file("outside/f"))) << "nothing written through a link";

    // Mounted read-only, so creating "new" fails and err holds the full path followed by the
    // system's reason text.
    testutil::small_tmpfs read_only("64k", true);
    if (!read_only.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string err;
    EXPECT_EQ(nullptr, qor_open_beneath(read_only.path(), "new", OPEN_READWRITE, true, err));
    EXPECT_EQ(read_only.path() + "/new: Read-only file system", err);
}
