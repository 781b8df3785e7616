// Fetching a managed torrent's .torrent file from its mirrors against a real
// nginx (and a server that cuts its answer short): the rotation, the size
// and MD5 check, the save directory, and a disk that fills.
#include "acquire/http_download.h"
#include "acquire/torrent_fetch.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/script_server.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// Progress sink for http_download that ignores what it is told and always answers true.
struct null_progress : download_progress
{
    bool update(unsigned, const std::string&) override { return true; }
};

// Small bencoded torrent that every mirror serves. Its MD5 and length are what each mirror entry
// is checked against.
const std::string TORRENT = "d8:announce27:http://127.0.0.1:1/announce4:infod6:lengthi5e4:name1:x12:piece "
                            "lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";

class TorrentFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testutil::write_file(m_www.file("good.torrent"), TORRENT);
        // Same length as TORRENT but with a different last byte, so the size matches while the MD5
        // does not.
        testutil::write_file(m_www.file("other.torrent"), TORRENT.substr(0, TORRENT.size() - 1) + "x");
        // One byte longer than TORRENT, so the server's Content-Length already exceeds the
        // mirror's declared size.
        testutil::write_file(m_www.file("longer.torrent"), TORRENT + "x");
        std::string err;
        ASSERT_TRUE(m_nginx.start(m_www.path(), err)) << err;
        t.name = "emberking";
        // Every test expects the fetched file at savedir/<name>.torrent, so here that is
        // torrents/emberking.torrent under m_home.
        t.savedir = m_home.file("torrents");
    }

    // A mirror that passes both checks: its URL on nginx, the MD5 of TORRENT and its length as a
    // decimal string.
    ctrl_torrent_mirror good() const { return {m_nginx.url("/good.torrent"), md5(TORRENT), size(TORRENT)}; }
    static std::string md5(const std::string& s) { return qorm::compute_md5(s.data(), s.size()); }
    static std::string size(const std::string& s) { return std::to_string(s.size()); }

    file_downloader downloader()
    {
        // Records each URL that fetch_torrent_file actually requests, so tests can see the order
        // and any skipped mirror. It then does a real HTTP download with a fresh progress sink and
        // an empty date map.
        return [this](const std::string& url, const std::string& title, std::string& data, bool use_cache,
                      uint64_t max_length, download_outcome& outcome)
        {
            asked.push_back(url);
            EXPECT_EQ("Downloading...", title);
            EXPECT_FALSE(use_cache);
            null_progress progress;
            last_modified_map dates;
            return http_download(url, title, data, use_cache, max_length, dates, progress, &outcome);
        };
    }
    std::string stored() const { return m_home.file("torrents/emberking.torrent"); }

    testutil::scratch_dir m_www;
    testutil::scratch_dir m_home;
    testutil::nginx_server m_nginx;
    ctrl_torrent t;
    std::vector<std::string> asked;
};

TEST_F(TorrentFetch, StoresTheFirstIntactMirrorFromTheStart)
{
    // Nothing listens on this port, so a request to this URL fails to connect.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/t.torrent";
    t.mirrors = {good(), {closed, md5(TORRENT), size(TORRENT)}, {"", md5(TORRENT), size(TORRENT)}};
    std::string err;
    // From index 1: the closed port, the empty entry, then the good one.
    ASSERT_TRUE(fetch_torrent_file(t, downloader(), 1, err)) << err;
    // The empty-URL mirror is never handed to the downloader. Starting at 1 and wrapping past the
    // end reaches index 0 last.
    EXPECT_EQ((std::vector<std::string>{closed, good().url}), asked);
    EXPECT_EQ(TORRENT, testutil::read_file(stored()));
    // Only the final file is left in the directory, with no temporary or partial files beside it.
    EXPECT_EQ((std::vector<std::string>{"emberking.torrent"}), testutil::list_dir(m_home.file("torrents")));
}

TEST_F(TorrentFetch, EveryMirrorFailing)
{
    testutil::script_server cut;
    std::string err;
    // Announces TORRENT's full Content-Length but sends only its first 20 bytes, so the body ends
    // early.
    ASSERT_TRUE(cut.start({testutil::script_server::read_request(),
                           testutil::script_server::send("HTTP/1.1 200 OK\r\nContent-Length: " + size(TORRENT) +
                                                         "\r\n\r\n" + TORRENT.substr(0, 20))},
                          err))
        << err;
    const std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/t.torrent";
    struct failing
    {
        const char* name;
        std::vector<ctrl_torrent_mirror> mirrors;
        const char* message;
    };
    // Each case pairs a set of mirrors with the exact message the fetch must report.
    const failing cases[] = {
        {"no mirror", {}, "Could not find any associated .torrent files to download"},
        {"unreachable", {{closed, md5(TORRENT), size(TORRENT)}}, ".torrent file could not be downloaded"},
        {"not on the server",
         {{m_nginx.url("/none.torrent"), md5(TORRENT), size(TORRENT)}},
         ".torrent file could not be downloaded"},
        {"cut short", {{cut.url("/t.torrent"), md5(TORRENT), size(TORRENT)}}, ".torrent file could not be downloaded"},
        {"wrong digest",
         {{good().url, md5("x"), size(TORRENT)}},
         ".torrent file was downloaded, but its integrity check failed"},
        {"size with a leading zero",
         {{good().url, md5(TORRENT), "0" + size(TORRENT)}},
         ".torrent file was downloaded, but its integrity check failed"},
        {"another file",
         {{m_nginx.url("/other.torrent"), md5(TORRENT), size(TORRENT)}},
         ".torrent file was downloaded, but its integrity check failed"},
        // Refused on its Content-Length, before the body.
        {"longer than its size",
         {{m_nginx.url("/longer.torrent"), md5(TORRENT), size(TORRENT)}},
         ".torrent file could not be downloaded"},
        // The last failure is the one reported.
        {"last one counts",
         {{good().url, md5("x"), size(TORRENT)}, {closed, md5(TORRENT), size(TORRENT)}},
         ".torrent file could not be downloaded"},
    };
    // An older copy is never touched by a failed fetch.
    ASSERT_EQ(0, mkdir(t.savedir.c_str(), 0755));
    // One older copy is shared by all the cases, so each failure must leave what the earlier ones
    // left.
    testutil::write_file(stored(), "older");
    for (const failing& c : cases)
    {
        SCOPED_TRACE(c.name);
        t.mirrors = c.mirrors;
        std::string message;
        // The rotation starts at index 0 here, so the mirrors are tried in their listed order.
        EXPECT_FALSE(fetch_torrent_file(t, downloader(), 0, message));
        EXPECT_EQ(c.message, message);
        EXPECT_EQ("older", testutil::read_file(stored()));
        // A failed attempt must also leave no stray files in the save directory.
        EXPECT_EQ((std::vector<std::string>{"emberking.torrent"}), testutil::list_dir(t.savedir));
    }
}

TEST_F(TorrentFetch, SaveDirectoryThatCannotBeCreated)
{
    // Its parent is a plain file.
    testutil::write_file(m_home.file("blocker"), "");
    // mkdir cannot succeed under a regular file, so the fetch fails before anything is downloaded.
    t.savedir = m_home.file("blocker/torrents");
    t.mirrors = {good()};
    std::string err;
    EXPECT_FALSE(fetch_torrent_file(t, downloader(), 0, err));
    EXPECT_EQ("Could not create file: " + t.savedir + "/emberking.torrent", err);
}

TEST_F(TorrentFetch, DiskThatFills)
{
    // A 64 KiB tmpfs. Mounting it needs privileges, so the test skips when it is not mounted.
    testutil::small_tmpfs disk("64k");
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs (needs root)";
    t.savedir = disk.path() + "/torrents";
    ASSERT_EQ(0, mkdir(t.savedir.c_str(), 0755));
    testutil::write_file(t.savedir + "/emberking.torrent", "older");
    // Writes up to 100 blocks of 4 KiB (400 KiB) into the 64 KiB disk, leaving it full before the
    // fetch.
    testutil::run_command("dd if=/dev/zero of='" + disk.path() + "/fill' bs=4k count=100 2>/dev/null");
    t.mirrors = {good()};
    std::string err;
    EXPECT_FALSE(fetch_torrent_file(t, downloader(), 0, err));
    // A full disk may make the write fail outright or return fewer bytes than asked, so either
    // message is accepted.
    EXPECT_TRUE(err == "Failed to write file: " + t.savedir + "/emberking.torrent" ||
                err.rfind("Wrote file, but expected bytes were " + size(TORRENT) + " and actual bytes were ", 0) == 0)
        << err;
    // The existing copy must survive the failed write.
    EXPECT_EQ("older", testutil::read_file(t.savedir + "/emberking.torrent"));
    EXPECT_EQ((std::vector<std::string>{"emberking.torrent"}), testutil::list_dir(t.savedir));
}
} // namespace
