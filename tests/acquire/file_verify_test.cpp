// The full MD5 check of a version's files: digests in 16 KiB blocks with
// both bars, records written for every file hashed, Cancel, files that
// cannot be opened or read, a mismatch, and records that cannot be written.
#include "acquire/file_verify.h"
#include "storedfiles/control_file.h"
#include "storedfiles/user_report.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace
{
struct recorded_progress : dual_progress_sink
{
    void set_max(unsigned bar, uint64_t max) override { maxes.emplace_back(bar, max); }
    bool update(unsigned bar, uint64_t value) override
    {
        updates.emplace_back(bar, value);
        if (on_update)
            on_update();
        return !cancel_when || !cancel_when(bar, value);
    }
    void set_text(const std::string& text) override { texts.push_back(text); }

    std::vector<std::pair<unsigned, uint64_t>> maxes;
    std::vector<std::pair<unsigned, uint64_t>> updates;
    std::vector<std::string> texts;
    std::function<bool(unsigned, uint64_t)> cancel_when;
    std::function<void()> on_update;
};

struct recorded_report : user_report
{
    void do_error(const std::string& text) override { errors.push_back(text); }
    void do_notify(const std::string& text) override { notes.push_back(text); }
    std::vector<std::string> errors;
    std::vector<std::string> notes;
};

std::string pattern(size_t size, char seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

std::string md5_hex(const std::string& bytes)
{
    return qorm::compute_md5(bytes.data(), bytes.size());
}

// A version of three files in a scratch directory, with the right digests
// in the control file.
class VerifyVersion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ver.rootdir = m_dir.path();
        ver.dir = "v1";
        ASSERT_EQ(0, mkdir(m_dir.file("v1").c_str(), 0755));
        add("a.rom", pattern(40000, 'a'));
        add("b.rom", pattern(50000, 'b'));
        add("c.rom", pattern(16384, 'c'));
    }
    void add(const std::string& name, const std::string& content)
    {
        testutil::write_file(path(name), content);
        ver.files.push_back({name, md5_hex(content), std::to_string(content.size())});
    }
    std::string path(const std::string& name) const { return m_dir.file("v1/" + name); }
    unsigned status(size_t i) const { return get_status_one_file(version_directory(ver), ver.files[i]); }

    testutil::scratch_dir m_dir;
    ctrl_version ver;
    recorded_progress progress;
    recorded_report report;
};

TEST_F(VerifyVersion, HashesEveryFileAndRecordsIt)
{
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(STATUS_UNVERIFIED, status(i));
    bool aborted = true;
    EXPECT_TRUE(verify_version_files(ver, progress, report, aborted));
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(report.errors.empty());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(STATUS_READY, status(i));

    // The total bar spans all three files, each file bar its own; blocks of
    // 16 KiB, a file of exactly one block ends with an empty read.
    EXPECT_EQ((std::pair<unsigned, uint64_t>(1, 106384)), progress.maxes.front());
    EXPECT_EQ((std::vector<std::string>{"Verifying " + path("a.rom"), "Verifying " + path("b.rom"),
                                        "Verifying " + path("c.rom")}),
              progress.texts);
    std::vector<uint64_t> file_bar, total_bar;
    for (auto& u : progress.updates)
        (u.first == 0 ? file_bar : total_bar).push_back(u.second);
    EXPECT_EQ((std::vector<uint64_t>{16384, 32768, 40000, 16384, 32768, 49152, 50000, 16384, 16384}), file_bar);
    EXPECT_EQ(106384u, total_bar.back());

    // A second pass finds everything ready and hashes nothing.
    recorded_progress again;
    EXPECT_FALSE(verify_version_files(ver, again, report, aborted));
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(again.updates.empty());
}

TEST_F(VerifyVersion, TouchedFileIsHashedAgainWithItsNewTime)
{
    bool aborted = false;
    ASSERT_TRUE(verify_version_files(ver, progress, report, aborted));
    utimbuf times{1600000000, 1600000000};
    ASSERT_EQ(0, utime(path("b.rom").c_str(), &times));
    EXPECT_EQ(STATUS_UNVERIFIED, status(1));

    recorded_progress again;
    EXPECT_TRUE(verify_version_files(ver, again, report, aborted));
    EXPECT_EQ(std::vector<std::string>{"Verifying " + path("b.rom")}, again.texts);
    EXPECT_NE(std::string::npos, testutil::read_file(path("b.rom") + ".md5").find("<timestamp>1600000000<"));
    EXPECT_EQ(STATUS_READY, status(1));
}

TEST_F(VerifyVersion, MismatchIsRecordedAndStops)
{
    std::string damaged = testutil::read_file(path("a.rom"));
    damaged[100] ^= 1;
    testutil::write_file(path("a.rom"), damaged);
    bool aborted = true;
    EXPECT_FALSE(verify_version_files(ver, progress, report, aborted));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(std::vector<std::string>{"Verification failed for file: " + path("a.rom")}, report.errors);
    // Recorded, so the next look says "mismatch" without hashing; the files
    // after it were not touched.
    EXPECT_EQ(STATUS_MD5_MISMATCH, status(0));
    EXPECT_FALSE(testutil::file_exists(path("b.rom") + ".md5"));
}

TEST_F(VerifyVersion, CancelDuringTheSecondFileKeepsTheFirstRecord)
{
    progress.cancel_when = [](unsigned bar, uint64_t value) { return bar == 1 && value > 40000; };
    bool aborted = false;
    EXPECT_FALSE(verify_version_files(ver, progress, report, aborted));
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(STATUS_READY, status(0));
    EXPECT_FALSE(testutil::file_exists(path("b.rom") + ".md5"));
    EXPECT_FALSE(testutil::file_exists(path("c.rom") + ".md5"));
}

TEST_F(VerifyVersion, FileGoneBeforeItIsHashed)
{
    // The second file disappears between the cheap check of the first and
    // its own hashing.
    progress.on_update = [this]
    {
        if (progress.updates.size() == 6)
            std::remove(path("b.rom").c_str());
    };
    bool aborted = false;
    EXPECT_FALSE(verify_version_files(ver, progress, report, aborted));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(std::vector<std::string>{"Could not open file!"}, report.errors);
    EXPECT_EQ(STATUS_READY, status(0));
    EXPECT_FALSE(testutil::file_exists(path("c.rom") + ".md5"));
}

// A game file that is a link to a file outside the version's directory, even
// one with the right bytes, is not read and gets no record: what the check
// vouches for is what lies below the directory.
TEST_F(VerifyVersion, LinkedFilesAreNotFollowed)
{
    for (const char* linked : {"b.rom", "sub"})
    {
        SCOPED_TRACE(linked);
        report.errors.clear();
        const bool in_directory = std::string(linked) == "sub";
        if (in_directory)
        {
            ASSERT_EQ(0, mkdir(m_dir.file("elsewhere").c_str(), 0755));
            testutil::write_file(m_dir.file("elsewhere/b.rom"), pattern(50000, 'b'));
            ASSERT_EQ(0, symlink(m_dir.file("elsewhere").c_str(), path("sub").c_str()));
            ver.files[1].name = "sub/b.rom";
        }
        else
        {
            testutil::write_file(m_dir.file("outside.rom"), pattern(50000, 'b'));
            std::remove(path("b.rom").c_str());
            ASSERT_EQ(0, symlink(m_dir.file("outside.rom").c_str(), path("b.rom").c_str()));
        }
        bool aborted = false;
        EXPECT_FALSE(verify_version_files(ver, progress, report, aborted));
        EXPECT_TRUE(aborted);
        EXPECT_EQ(std::vector<std::string>{"Could not open file!"}, report.errors);
        EXPECT_NE(STATUS_READY, status(1));
        EXPECT_FALSE(testutil::file_exists(m_dir.file("outside.rom.md5")));
        EXPECT_FALSE(testutil::file_exists(m_dir.file("elsewhere/b.rom.md5")));
    }
}

TEST(VerifyFile, UnreadableFileHasNoDigest)
{
    // A directory opens on some file systems and then fails every read; on
    // others it does not open. Either way no digest may come out of it.
    testutil::scratch_dir dir;
    ASSERT_EQ(0, mkdir(dir.file("rom.bin").c_str(), 0755));
    recorded_progress progress;
    recorded_report report;
    unsigned char md5[MD5_LENGTH];
    uint64_t mtime = 0, total = 0;
    EXPECT_FALSE(get_file_md5(dir.file("rom.bin"), md5, mtime, total, progress, report));
    ASSERT_EQ(1u, report.errors.size());
    EXPECT_TRUE(report.errors[0] == "Could not read file!" || report.errors[0] == "Could not open file!")
        << report.errors[0];
}

TEST(VerifyFile, EmptyFileIsHashedWithoutProgress)
{
    testutil::scratch_dir dir;
    testutil::write_file(dir.file("empty"), "");
    recorded_progress progress;
    recorded_report report;
    unsigned char md5[MD5_LENGTH];
    uint64_t mtime = 0, total = 0;
    ASSERT_TRUE(get_file_md5(dir.file("empty"), md5, mtime, total, progress, report));
    EXPECT_TRUE(compare_md5s(md5, "D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_TRUE(progress.updates.empty());
    EXPECT_EQ(0u, total);
    EXPECT_NE(0u, mtime);
}

TEST(VerifyFile, DiskFullWhileRecording)
{
    testutil::small_tmpfs disk("256k");
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs (needs root)";
    ctrl_version ver;
    ver.rootdir = disk.path();
    const std::string a = pattern(20000, 'a'), b = pattern(20000, 'b');
    testutil::write_file(disk.path() + "/a.rom", a);
    testutil::write_file(disk.path() + "/b.rom", b);
    ver.files = {{"a.rom", md5_hex(a), "20000"}, {"b.rom", md5_hex(b), "20000"}};
    testutil::run_command("dd if=/dev/zero of='" + disk.path() + "/fill' bs=4k count=1000 2>/dev/null");

    recorded_progress progress;
    recorded_report report;
    bool aborted = false;
    // Both files are intact and say so; the records are lost, so this
    // verdict holds for this start only and the caller must not ask the
    // cheap check again (it would send it round to hash them forever).
    EXPECT_TRUE(verify_version_files(ver, progress, report, aborted));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(2u, report.errors.size());
    for (const std::string& e : report.errors)
        EXPECT_EQ("Could not write verification file! Do you have write permissions?", e);
    EXPECT_EQ((std::vector<std::string>{"a.rom", "b.rom", "fill"}),
              [&]
              {
                  auto names = testutil::list_dir(disk.path());
                  std::sort(names.begin(), names.end());
                  return names;
              }());
    EXPECT_EQ(a, testutil::read_file(disk.path() + "/a.rom"));
}
} // namespace
