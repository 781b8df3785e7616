// The cheap status of a file from its size and its verification record, the
// record's format with its case rules, and the digest comparison.
#include "acquire/md5_cache.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace
{
// Set on the data file and written into the records, so that a matching record agrees with the
// file's modification time.
const time_t MTIME = 1700000000;
// 16 bytes long, so "16" is the right size in the status cases.
const char CONTENT[] = "laserdisc frames";

std::string md5_hex(const std::string& bytes)
{
    return qorm::compute_md5(bytes.data(), bytes.size());
}

// The 16-byte binary digest for the functions that take unsigned char pointers, made from the hex
// text with hex2bin.
std::string md5_raw(const std::string& bytes)
{
    std::string raw;
    qorm::hex2bin(md5_hex(bytes), raw);
    return raw;
}

// A failed ASSERT here leaves only this helper, not the calling test.
void set_mtime(const std::string& path, time_t mtime)
{
    utimbuf times{mtime, mtime};
    ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
}

// The exact text write_md5_file produces, as RecordRoundTrip checks.
std::string record(const std::string& hex, time_t mtime)
{
    return "<v2><md5>" + hex + "</md5><timestamp>" + std::to_string(mtime) + "</timestamp></v2>";
}

TEST(Md5Cache, StatusOfOneFile)
{
    const std::string good = md5_hex(CONTENT);
    struct status_case
    {
        const char* name;
        bool data_present;
        std::string size;        // the control file's
        std::string record_text; // empty: no record
        time_t data_mtime;
        unsigned expected;
    };
    // Checks run in order: missing data, then size, then the record. A record is used only when
    // its root is exactly v2, its first md5 child holds 32 hex digits and its timestamp is a
    // number fitting 64 bits equal to the file's mtime. Digest and child tag case are ignored. The
    // empty-record case writes a single space, because empty text means no record is written at
    // all.
    const status_case cases[] = {
        {"missing", false, "16", record(good, MTIME), MTIME, STATUS_MISSING},
        {"short", true, "17", record(good, MTIME), MTIME, STATUS_WRONG_SIZE},
        {"long", true, "15", record(good, MTIME), MTIME, STATUS_WRONG_SIZE},
        {"no record", true, "16", "", MTIME, STATUS_UNVERIFIED},
        {"verified", true, "16", record(good, MTIME), MTIME, STATUS_READY},
        {"touched since", true, "16", record(good, MTIME), MTIME + 1, STATUS_UNVERIFIED},
        {"recorded mismatch", true, "16", record(md5_hex("other"), MTIME), MTIME, STATUS_MD5_MISMATCH},
        {"upper-case digest", true, "16", record(qorm::str_toupper(good), MTIME), MTIME, STATUS_READY},
        {"upper-case children", true, "16",
         "<v2><MD5>" + good + "</MD5><TIMESTAMP>" + std::to_string(MTIME) + "</TIMESTAMP></v2>", MTIME, STATUS_READY},
        {"upper-case document", true, "16",
         "<V2><md5>" + good + "</md5><timestamp>" + std::to_string(MTIME) + "</timestamp></V2>", MTIME,
         STATUS_UNVERIFIED},
        {"other document", true, "16",
         "<v1><md5>" + good + "</md5><timestamp>" + std::to_string(MTIME) + "</timestamp></v1>", MTIME,
         STATUS_UNVERIFIED},
        {"first child counts", true, "16",
         "<v2><md5>" + md5_hex("x") + "</md5><md5>" + good + "</md5><timestamp>" + std::to_string(MTIME) +
             "</timestamp></v2>",
         MTIME, STATUS_MD5_MISMATCH},
        {"damaged", true, "16", record(good, MTIME).substr(0, 30), MTIME, STATUS_UNVERIFIED},
        {"no timestamp", true, "16", "<v2><md5>" + good + "</md5></v2>", MTIME, STATUS_UNVERIFIED},
        {"short digest", true, "16", record(good.substr(0, 24), MTIME), MTIME, STATUS_UNVERIFIED},
        {"digest not hex", true, "16", record("zz" + good.substr(2), MTIME), MTIME, STATUS_UNVERIFIED},
        {"time not a number", true, "16", "<v2><md5>" + good + "</md5><timestamp>soon</timestamp></v2>", MTIME,
         STATUS_UNVERIFIED},
        {"time beyond 64 bits", true, "16",
         "<v2><md5>" + good + "</md5><timestamp>18446744073709551616" + "</timestamp></v2>", MTIME, STATUS_UNVERIFIED},
        {"empty record", true, "16", " ", MTIME, STATUS_UNVERIFIED},
        {"huge record", true, "16", record(good, MTIME) + std::string(8192, ' '), MTIME, STATUS_UNVERIFIED},
    };
    for (const status_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testutil::scratch_dir dir;
        // The file lies in a subdirectory, so disc must exist before its data and record are
        // written.
        ctrl_file file{"disc/emberking.m2v", good, c.size};
        ASSERT_EQ(0, mkdir(dir.file("disc").c_str(), 0755));
        const std::string path = dir.file(file.name);
        if (c.data_present)
        {
            testutil::write_file(path, CONTENT);
            set_mtime(path, c.data_mtime);
        }
        if (!c.record_text.empty())
            testutil::write_file(path + ".md5", c.record_text);
        // A recorded digest that differs from the control file's is reported as a mismatch without
        // the data being hashed.
        EXPECT_EQ(c.expected, get_status_one_file(dir.path(), file));
    }
}

TEST(Md5Cache, HugeVerifiedFileIsNeverRead)
{
    testutil::scratch_dir dir;
    const std::string path = dir.file("video.m2v");
    // 5 GiB made by truncate, so the file is sparse and costs almost no disk.
    const uint64_t size = 5ull << 30;
    {
        std::ofstream out(path);
    }
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size)));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // More than 1 MiB of allocated blocks means the file system stored real zeros instead of a
    // hole.
    if (static_cast<uint64_t>(st.st_blocks) * 512 > (1u << 20))
        GTEST_SKIP() << "the scratch file system does not keep sparse files";
    set_mtime(path, MTIME);
    const std::string digest = md5_hex("whatever the data is");
    testutil::write_file(path + ".md5", record(digest, MTIME));
    // The control digest is upper case while the record's is not, so this also relies on case
    // being ignored.
    ctrl_file file{"video.m2v", qorm::str_toupper(digest), std::to_string(size)};

    const uint64_t before = testutil::bytes_read_by_this_thread();
    EXPECT_EQ(STATUS_READY, get_status_one_file(dir.path(), file));
    const uint64_t read = testutil::bytes_read_by_this_thread() - before;
    // Hashing the data would read far more than 4 KiB; the status comes from size, mtime and
    // record alone.
    EXPECT_LT(read, 4096u) << "the cheap check read the data";
}

TEST(Md5Cache, RecordRoundTrip)
{
    testutil::scratch_dir dir;
    const std::string path = dir.file("rom.bin");
    testutil::write_file(path, CONTENT);
    const std::string raw = md5_raw(CONTENT);
    std::string err;
    // A timestamp that does not fit in 32 bits, to show it survives writing and parsing unchanged.
    ASSERT_TRUE(write_md5_file(path, reinterpret_cast<const unsigned char*>(raw.data()), 1234567890123ull, err));
    const std::string text = testutil::read_file(path + ".md5");
    EXPECT_EQ("<v2><md5>" + md5_hex(CONTENT) + "</md5><timestamp>1234567890123</timestamp></v2>", text);

    std::string md5;
    uint64_t mtime = 0;
    // The parsed digest comes back as the 16 raw bytes, not as hex.
    ASSERT_TRUE(parse_md5_record(text, md5, mtime));
    EXPECT_EQ(raw, md5);
    EXPECT_EQ(1234567890123ull, mtime);
}

TEST(Md5Cache, RecordThatCannotBeWritten)
{
    const std::string raw = md5_raw(CONTENT);
    const unsigned char* md5 = reinterpret_cast<const unsigned char*>(raw.data());
    std::string err;
    // The parent directory does not exist, so creating the record fails and the create message is
    // reported.
    EXPECT_FALSE(write_md5_file("/nonexistent-dir/rom.bin", md5, MTIME, err));
    EXPECT_EQ("Could not create verification file! Without this file, OMBRIX will have to verify the files every "
              "time.",
              err);

    testutil::small_tmpfs disk("8k");
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs (needs root)";
    // Fill the disk to the last byte, then the record's bytes have nowhere
    // to go.
    testutil::run_command("dd if=/dev/zero of='" + disk.path() + "/fill' bs=1k count=64 2>/dev/null");
    EXPECT_FALSE(write_md5_file(disk.path() + "/rom.bin", md5, MTIME, err));
    EXPECT_EQ("Could not write verification file! Do you have write permissions?", err);
    // A write that fails partway leaves no record file behind.
    EXPECT_FALSE(testutil::file_exists(disk.path() + "/rom.bin.md5"));
}

TEST(Md5Cache, CompareMd5s)
{
    const std::string raw = md5_raw(CONTENT);
    const unsigned char* md5 = reinterpret_cast<const unsigned char*>(raw.data());
    const std::string hex = md5_hex(CONTENT);
    EXPECT_TRUE(compare_md5s(md5, hex));
    EXPECT_TRUE(compare_md5s(md5, qorm::str_toupper(hex)));
    EXPECT_FALSE(compare_md5s(md5, md5_hex("other")));
    // The hex must be exactly 32 characters: 31, 33 or none are rejected.
    EXPECT_FALSE(compare_md5s(md5, hex.substr(0, 31)));
    EXPECT_FALSE(compare_md5s(md5, hex + "0"));
    EXPECT_FALSE(compare_md5s(md5, ""));
}

TEST(Md5Cache, Paths)
{
    ctrl_version ver;
    ver.rootdir = "/home/u/.ombrix/discs";
    ver.dir = "emberking";
    ver.files = {{"a.m2v", "", "1"}, {"sub/b.ogg", "", "2"}};
    EXPECT_EQ("/home/u/.ombrix/discs/emberking", version_directory(ver));
    // The record path is the version directory, the file's relative name with its subdirectories,
    // and ".md5"; the index picks the entry in files.
    EXPECT_EQ("/home/u/.ombrix/discs/emberking/a.m2v.md5", make_md5_fullpath(ver, 0));
    EXPECT_EQ("/home/u/.ombrix/discs/emberking/sub/b.ogg.md5", make_md5_fullpath(ver, 1));
}
} // namespace
