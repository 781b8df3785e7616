/*
 * Gives the transfer tests their shared helpers. One part starts ombrix-torrent as a child
 * process, seeding or leeching, with its output sent to a log. Another builds a torrent over
 * pattern data, points its announce at a chosen tracker and reads back its infohash. The rest
 * compose tracker answers, count the requests the tracker got, and pump a transfer_core until a
 * condition holds. A torrent_process owns its child's pid until ended() reaps it or the destructor
 * stops it.
 */
#include "tests/transfer/transfer_lab.h"

#include "bt/qor_torrent.h"
#include "support/qor_timer.h"
#include "tests/testutil/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace xferlab
{
torrent_process::torrent_process(const std::string& torrent_file, const std::string& data_dir, unsigned port,
                                 const std::string& log, bool seed)
{
    const std::string bin = testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent";
    std::vector<std::string> args = {bin, "--dir", data_dir, "--port", std::to_string(port)};
    if (seed)
        args.push_back("--seed");
    args.push_back(torrent_file);
    // The child sends stdout and stderr to the log and reads stdin from /dev/null. If execv fails
    // it leaves through _exit(127), so the leecher reports a nonzero status and the child never
    // goes on running the test.
    pid_t pid = fork();
    if (pid == 0)
    {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
        {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        std::vector<char*> argv;
        // The argv pointers point into args, which stays alive until execv replaces the process
        // image.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_pid = pid;
    EXPECT_GT(m_pid, 0) << "cannot start " << bin;
}

bool torrent_process::ended(int& status)
{
    if (m_pid <= 0)
        return true;
    int raw = 0;
    // With WNOHANG this returns false while the child still runs. Once the child is reaped, m_pid
    // becomes -1, so later calls return true and leave status untouched.
    if (waitpid(m_pid, &raw, WNOHANG) != m_pid)
        return false;
    m_pid = -1;
    // A child ended by a signal reports -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

torrent_process::~torrent_process()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // Polls up to 200 times at 10 ms, about two seconds, before SIGKILL. The blocking waitpid
    // afterwards reaps the child.
    for (int i = 0; i < 200; ++i)
    {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    return s;
}

test_torrent make_test_torrent(const std::string& root, const std::string& name, const std::string& announce,
                               const std::vector<size_t>& sizes, uint32_t piece_length, unsigned seed)
{
    test_torrent t;
    t.name = name;
    for (size_t i = 0; i < sizes.size(); ++i)
        t.files.push_back({"file" + std::to_string(i) + ".bin", pattern(sizes[i], seed + static_cast<unsigned>(i))});
    t.meta = btfixture::make_torrent(name, t.files, piece_length);
    auto bstr = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
    // The whole bencoded string is swapped, length prefix included, so an announce URL of another
    // length still parses.
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    t.meta.replace(t.meta.find(fixed), fixed.size(), bstr(announce));
    t.torrent_file = root + "/" + name + ".torrent";
    testutil::write_file(t.torrent_file, t.meta);
    t.seed_dir = root + "/seed-" + name;
    testutil::run_command("mkdir -p " + t.seed_dir);
    btfixture::write_files(t.seed_dir, name, t.files);

    // Opening the metadata in a probe torrent yields the infohash.
    qor_torrent probe(6881, "-XX0000-", "probe");
    std::string err;
    EXPECT_TRUE(probe.open(t.meta.data(), static_cast<unsigned>(t.meta.size()), root, err)) << err;
    t.infohash = probe.get_info_hash();
    return t;
}

std::string answer_with_peer(uint16_t port)
{
    // Compact peer form: four address bytes, then the port big-endian, so 6881 becomes 0x1A 0xE1.
    std::string peer =
        std::string("\x7f\x00\x00\x01", 4) + static_cast<char>(port >> 8) + static_cast<char>(port & 0xff);
    return btfixture::http_ok("d8:intervali1800e5:peers6:" + peer + "e");
}

bool tracker_saw(btfixture::scripted_tracker& tracker, const std::string& text)
{
    return tracker_count(tracker, text) > 0;
}

size_t tracker_count(btfixture::scripted_tracker& tracker, const std::string& text)
{
    size_t n = 0;
    for (const std::string& r : tracker.requests())
        n += r.find(text) != std::string::npos;
    return n;
}

bool pump_until(transfer_core& core, const std::function<bool()>& cond, unsigned ms)
{
    const uint32_t start = refresh_timer();
    // The condition is checked before each tick, so one that already holds returns true with no
    // tick.
    while (!cond())
    {
        if (get_elapsed_ms(start) > ms)
            return false;
        core.pump_tick();
        usleep(2000);
    }
    return true;
}
} // namespace xferlab
