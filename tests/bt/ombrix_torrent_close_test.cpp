// ombrix-torrent told to stop while its tracker misbehaves: the process
// still ends, within the tracker time-outs.
#include "bt/qor_torrent.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace
{
std::string bstr(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

// Waits up to limit for pid to end; its wait status, or -1 (then it is killed).
int wait_for_exit(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
} // namespace

TEST(OmbrixTorrentClose, SigtermEndsItWhileTheTrackerKeepsSending)
{
    testutil::scratch_dir dir;
    btfixture::scripted_tracker tracker;
    const std::vector<btfixture::file> files = {{"a", std::string(1000, 'a')}};
    btfixture::write_files(dir.path(), "data", files);
    std::string meta = btfixture::make_torrent("data", files, 16384);
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    meta.replace(meta.find(fixed), fixed.size(), bstr(tracker.url()));
    testutil::write_file(dir.file("t.torrent"), meta);

    // "started" is answered; the "stopped" announce then gets a chunked body
    // that never ends: one-byte chunks, each behind a long extension.
    tracker.answer_body("d8:intervali1800e5:peers0:e");
    tracker.stream("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                   "1;" + std::string(16000, 'x') + "\r\nd\r\n");
    const pid_t pid = testutil::spawn_logged({testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent", "--seed",
                                              "--port", std::to_string(testutil::free_loopback_port()), "--dir",
                                              dir.path(), dir.file("t.torrent")},
                                             dir.path(), dir.file("log"), false);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 200 && tracker.request_count() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(tracker.request_count(), 1u) << testutil::read_file(dir.file("log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the answer is read

    kill(pid, SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    // The announce time-out, and a few seconds for a loaded machine.
    const int status = wait_for_exit(pid, std::chrono::seconds(qor_torrent::ANNOUNCE_TIMEOUT_MS / 1000 + 15));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    ASSERT_NE(status, -1) << "still running " << took.count() << " ms after SIGTERM\n"
                          << testutil::read_file(dir.file("log"));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(tracker.request_count(), 2u);
    EXPECT_NE(tracker.requests().back().find("event=stopped"), std::string::npos);
}
