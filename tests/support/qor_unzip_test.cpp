/*
 * Checks qor_unzip on archives built by make_zip in scratch directories. It covers
 * case-insensitive member reads with a size limit, refusal of non-archives, whole-archive tests
 * that catch truncation and damage, extraction into a directory with its refusals and error texts,
 * and offsets beyond 4 GiB. A qor_unzip is opened on a path; read_file, test_all and extract_all
 * then work on that archive and fail when no open has succeeded.
 */
#include "support/qor_unzip.h"
#include "tests/support/zip_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testutil::file_exists;
using testutil::read_file;
using testutil::scratch_dir;
using testutil::write_file;
using zip_fixture::entry;
using zip_fixture::make_zip;

namespace
{
// Makes n reproducible bytes so a member's content can be rebuilt for comparison; byte 7 is (7*131
// + 1) & 0xff = 150.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// found is true only if the archive opens and the member reads within max_size.
std::string unzip_member(const std::string& archive, const std::string& name, bool& found,
                         uint64_t max_size = UINT32_MAX)
{
    qor_unzip zip;
    qor_buf out;
    found = zip.open(archive) && zip.read_file(name, out, max_size);
    return out.str();
}
} // namespace

TEST(QorUnzip, ReadFileFindsMembersIgnoringCase)
{
    scratch_dir dir;
    std::string archive = dir.file("a.zip");
    // A true third field makes a stored member, so both stored and deflated reading are covered.
    make_zip(archive, {{"Control.XML.key", "key bytes"},
                       {"big.bin", pattern(300000)},
                       {"stored.bin", pattern(1000), true},
                       {"empty", ""}});

    struct
    {
        const char* query;
        bool found;
        std::string content;
        // Names match regardless of case but must match whole, so "control.xml" finds nothing.
        // max_size is an inclusive limit: 300000 bytes pass at 300000 and fail at 299999.
        uint64_t max_size = UINT32_MAX;
    } cases[] = {
        {"Control.XML.key", true, "key bytes"},
        {"control.xml.KEY", true, "key bytes"},
        {"CONTROL.XML.KEY", true, "key bytes"},
        {"control.xml", false, ""},
        {"big.bin", true, pattern(300000)},
        {"STORED.BIN", true, pattern(1000)},
        {"empty", true, ""},
        {"missing", false, ""},
        // A member over the caller's limit is refused before it is inflated.
        {"big.bin", true, pattern(300000), 300000},
        {"big.bin", false, "", 299999},
        {"stored.bin", false, "", 999},
        {"empty", true, "", 0},
    };
    for (const auto& c : cases)
    {
        bool found = false;
        std::string got = unzip_member(archive, c.query, found, c.max_size);
        EXPECT_EQ(found, c.found) << c.query;
        if (c.found)
        {
            // Comparing with == inside EXPECT_TRUE reports a mismatch without printing the
            // 300000-byte contents.
            EXPECT_TRUE(got == c.content) << c.query;
        }
    }
}

TEST(QorUnzip, OpenRefusesWhatIsNotAnArchive)
{
    scratch_dir dir;
    write_file(dir.file("text"), "this is not a zip archive");
    write_file(dir.file("empty"), "");
    qor_unzip zip;
    EXPECT_EQ(zip.close(), 0) << "nothing open";
    EXPECT_FALSE(zip.open(dir.file("missing")));
    EXPECT_FALSE(zip.open(dir.file("text")));
    EXPECT_FALSE(zip.open(dir.file("empty")));
    EXPECT_FALSE(zip.open(dir.path())) << "a directory";
    EXPECT_FALSE(zip.is_open());
    qor_buf out;
    // With no archive open, read_file and test_all both return false.
    EXPECT_FALSE(zip.read_file("x", out));
    EXPECT_FALSE(zip.test_all());
}

TEST(QorUnzip, TestAllPassesSoundArchives)
{
    scratch_dir dir;
    std::string archive = dir.file("a.zip");
    make_zip(archive, {{"d/", ""}, {"d/a", pattern(250000)}, {"b", "bee", true}, {"c", ""}});
    qor_unzip zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_TRUE(zip.test_all());
    EXPECT_TRUE(zip.test_all()) << "repeatable";
    EXPECT_EQ(zip.close(), 0);
}

// A truncated archive never passes open and test_all, wherever the cut falls
// in the members or the directory. (minizip reads missing trailing bytes of
// the end record as zeros, so a cut there that loses only zero bytes is no
// loss and is not among the cases.)
TEST(QorUnzip, TruncatedArchiveFailsTest)
{
    scratch_dir dir;
    std::string whole_path = dir.file("whole.zip");
    make_zip(whole_path, {{"first", pattern(5000)}, {"second", pattern(20000), true}});
    std::string whole = read_file(whole_path);
    // The cut points cover the empty file, the first header, mid-data, and the last bytes, where
    // the central directory and its 22-byte end record lie.
    for (size_t keep :
         {size_t(0), size_t(10), whole.size() / 3, whole.size() / 2, whole.size() - 30, whole.size() - 22})
    {
        std::string path = dir.file("cut.zip");
        write_file(path, whole.substr(0, keep));
        qor_unzip zip;
        // Because of the &&, a file that fails to open counts as refused without running test_all.
        EXPECT_FALSE(zip.open(path) && zip.test_all()) << "kept " << keep << " of " << whole.size();
    }
}

// Damage inside a member's data, with the directory intact: the archive
// opens, but neither the test nor a read accepts the member.
TEST(QorUnzip, DamagedMemberFailsTestAndRead)
{
    scratch_dir dir;
    std::string content = pattern(4000);
    struct
    {
        const char* label;
        bool stored;
    } cases[] = {{"stored (CRC mismatch)", true}, {"deflated (broken stream)", false}};
    for (const auto& c : cases)
    {
        std::string path = dir.file("damaged.zip");
        make_zip(path, {{"ok", "fine"}, {"victim", content, c.stored}});
        std::string bytes = read_file(path);
        // The victim's data follows its 30-byte local header and name.
        size_t data_at = bytes.find("victim") + 6;
        ASSERT_NE(data_at, std::string::npos);
        // Flipping two bytes 40 bytes into the 4000-byte data breaks the CRC of the stored copy or
        // the stream of the deflated one, while the directory stays intact.
        bytes[data_at + 40] ^= 0x5a;
        bytes[data_at + 41] ^= 0xa5;
        write_file(path, bytes);

        qor_unzip zip;
        ASSERT_TRUE(zip.open(path)) << c.label;
        EXPECT_FALSE(zip.test_all()) << c.label;
        qor_buf out;
        // The undamaged member still reads, so the failure is local to the damaged one.
        EXPECT_TRUE(zip.read_file("ok", out)) << c.label;
        EXPECT_FALSE(zip.read_file("victim", out)) << c.label;
    }
}

TEST(QorUnzip, ExtractCreatesDirectoriesAndFiles)
{
    scratch_dir dir;
    std::string archive = dir.file("a.zip");
    make_zip(archive,
             {{"sub/", ""}, {"sub/deep/", ""}, {"sub/deep/f.bin", pattern(230000)}, {"top.txt", "top"}, {"empty", ""}});
    std::string dest = dir.file("out");
    qor_unzip zip;
    ASSERT_TRUE(zip.open(archive));
    std::string err;
    ASSERT_TRUE(zip.extract_all(dest, err)) << err;
    // On success err holds "(no error)" rather than staying empty.
    EXPECT_EQ(err, "(no error)");
    EXPECT_TRUE(read_file(dest + "/sub/deep/f.bin") == pattern(230000));
    EXPECT_EQ(read_file(dest + "/top.txt"), "top");
    EXPECT_TRUE(file_exists(dest + "/empty"));
    EXPECT_EQ(read_file(dest + "/empty"), "");
}

TEST(QorUnzip, ExtractWithoutDirectoryEntryFails)
{
    scratch_dir dir;
    std::string archive = dir.file("a.zip");
    make_zip(archive, {{"top.txt", "top"}, {"sub/f", "f"}});
    std::string dest = dir.file("out");
    qor_unzip zip;
    ASSERT_TRUE(zip.open(archive));
    std::string err;
    EXPECT_FALSE(zip.extract_all(dest, err));
    // Without a "sub/" entry the directory is never created, so opening sub/f for writing fails
    // with this text.
    EXPECT_EQ(err, "Unable to obtain write access to " + dest + "/sub/f");
}

TEST(QorUnzip, ExtractReplacesWholeContentOfExistingFiles)
{
    scratch_dir dir;
    std::string archive = dir.file("a.zip");
    make_zip(archive, {{"a.txt", "short"}, {"b.bin", pattern(150000)}});
    std::string dest = dir.file("out");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    // The old files are longer than the new members, so leftover bytes would show unless
    // extraction replaces them whole.
    write_file(dest + "/a.txt", "a much longer old content that must go away");
    write_file(dest + "/b.bin", std::string(400000, 'x'));
    qor_unzip zip;
    ASSERT_TRUE(zip.open(archive));
    std::string err;
    ASSERT_TRUE(zip.extract_all(dest, err)) << err;
    EXPECT_EQ(read_file(dest + "/a.txt"), "short");
    EXPECT_TRUE(read_file(dest + "/b.bin") == pattern(150000));
}

// Every refused name stops the extraction before anything is written: the
// earlier member's existing target keeps its old bytes and nothing appears
// outside the target directory.
TEST(QorUnzip, ExtractRefusesNamesThatLeaveTheTarget)
{
    scratch_dir dir;
    std::string outside = dir.file("outside.txt");
    std::string long_dir(100, 'd');
    struct
    {
        const char* label;
        std::string name;
    } cases[] = {
        {"parent", "../outside.txt"},
        {"parent inside", "sub/../../outside.txt"},
        {"parent directory entry", "../"},
        {"bare parent", ".."},
        {"absolute", outside},
        {"absolute directory", dir.path() + "/newdir/"},
        {"512-byte name", std::string(512, 'n')},
    };
    for (const auto& c : cases)
    {
        std::string dest = dir.file("out");
        testutil::remove_tree(dest);
        ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
        write_file(dest + "/keep.txt", "old");
        std::string archive = dir.file("hostile.zip");
        // keep.txt precedes the hostile member in the archive, and the "sub/" entry gives
        // "sub/../../outside.txt" a real first directory.
        make_zip(archive, {{"sub/", ""}, {"keep.txt", "new"}, {c.name, "payload"}});
        qor_unzip zip;
        ASSERT_TRUE(zip.open(archive)) << c.label;
        std::string err;
        EXPECT_FALSE(zip.extract_all(dest, err)) << c.label;
        // The error joins the target with the raw member name, even for absolute names.
        EXPECT_EQ(err, "Unable to obtain write access to " + dest + "/" + c.name) << c.label;
        EXPECT_EQ(read_file(dest + "/keep.txt"), "old") << c.label;
        EXPECT_FALSE(file_exists(outside)) << c.label;
        EXPECT_FALSE(file_exists(dir.path() + "/newdir")) << c.label;
    }
}

// 511 bytes is the longest name taken; it is written whole, not cut.
TEST(QorUnzip, ExtractTakesNamesUpTo511Bytes)
{
    scratch_dir dir;
    std::string d1 = std::string(120, 'a') + "/";
    std::string d2 = d1 + std::string(120, 'b') + "/";
    std::string d3 = d2 + std::string(120, 'c') + "/";
    std::string d4 = d3 + std::string(120, 'd') + "/";
    // Four directories of 121 bytes each take 484 bytes, leaving 27 'f' bytes for the file name.
    std::string name = d4 + std::string(511 - d4.size(), 'f');
    ASSERT_EQ(name.size(), 511u);
    std::string archive = dir.file("a.zip");
    make_zip(archive, {{d1, ""}, {d2, ""}, {d3, ""}, {d4, ""}, {name, "long"}});
    qor_unzip zip;
    ASSERT_TRUE(zip.open(archive));
    std::string err;
    // The name is written whole under out, with its directories coming from the four directory
    // entries.
    ASSERT_TRUE(zip.extract_all(dir.file("out"), err)) << err;
    EXPECT_EQ(read_file(dir.file("out") + "/" + name), "long");
}

TEST(QorUnzip, ExtractReportsEmptyNameAndUnwritableDirectory)
{
    scratch_dir dir;
    std::string dest = dir.file("out");
    std::string archive = dir.file("a.zip");
    qor_unzip zip;
    std::string err;

    // An empty member name stops extraction with its own message.
    make_zip(archive, {{"a", "a"}, {"", "nameless"}});
    ASSERT_TRUE(zip.open(archive));
    EXPECT_FALSE(zip.extract_all(dest, err));
    EXPECT_EQ(err, "Empty filename inside .zip file");

    // A plain file where the directory should go.
    write_file(dest + "/blocker", "");
    // The entry "blocker/inner/" needs blocker to be a directory, so creating it fails, and the
    // message quotes the full path with its trailing slash.
    make_zip(archive, {{"blocker/inner/", ""}});
    ASSERT_TRUE(zip.open(archive));
    EXPECT_FALSE(zip.extract_all(dest, err));
    EXPECT_EQ(err, "Creation of directory " + dest + "/blocker/inner/ failed.");
}

// The archive sits behind 5 GiB of leading bytes (a sparse hole), so every
// member is reached through offsets beyond 32 bits.
TEST(QorUnzip, ReadsBeyondFourGibibytes)
{
    scratch_dir dir;
    std::string small = dir.file("small.zip");
    make_zip(small, {{"far.txt", "far away"}, {"far.bin", pattern(70000)}});
    std::string bytes = read_file(small);
    std::string big = dir.file("big.zip");
    // 5 << 30 in off_t is 5 GiB; the zip bytes are written at that offset after ftruncate makes
    // the hole.
    const off_t prefix = 5LL << 30;
    FILE* f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    bool written = ftruncate(fileno(f), prefix) == 0 && fseeko(f, prefix, SEEK_SET) == 0 &&
                   fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    struct stat st;
    // st_blocks counts 512-byte units. More than 64 MiB allocated means the hole was stored as
    // real blocks, and the test is skipped.
    if (!written || stat(big.c_str(), &st) != 0 || st.st_blocks * 512 > (64 << 20))
        GTEST_SKIP() << "the scratch file system does not keep sparse files";

    qor_unzip zip;
    ASSERT_TRUE(zip.open(big));
    qor_buf out;
    // Reading by the upper-case name also checks case-insensitive lookup at the far offset.
    ASSERT_TRUE(zip.read_file("FAR.TXT", out));
    EXPECT_EQ(out.str(), "far away");
    EXPECT_TRUE(zip.test_all());
    std::string err;
    // Extraction also reaches the members through the far offsets.
    ASSERT_TRUE(zip.extract_all(dir.file("out"), err)) << err;
    EXPECT_TRUE(read_file(dir.file("out") + "/far.bin") == pattern(70000));
}
