// tools/demo.sh twice at once, on a small demo build made here (the demo
// swarm at a small scale, the real tools, a stand-in for the loader that
// waits to be told to end): the second demo says that one is running and
// ends without touching the first, whose tracker, seeders and update server
// (the only source of Crypt of the Ember King's files) still serve a
// download; the first one, ended, stops everything it started.
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using testutil::binary_dir;
using testutil::source_dir;

std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

bool wait_until(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One tools/demo.sh on the build tree, in a process group of its own.
class demo_run
{
public:
    demo_run(const std::string& build, const std::string& log)
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            setpgid(0, 0);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("OMBRIX_DEMO_BUILD_DIR", build.c_str(), 1);
            const std::string script = source_dir() + "/tools/demo.sh";
            execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~demo_run()
    {
        if (m_pid > 0 && status() < 0)
        {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
    }
    demo_run(const demo_run&) = delete;
    demo_run& operator=(const demo_run&) = delete;

    pid_t pid() const { return m_pid; }
    // Its exit status, or -1 while it runs.
    int status()
    {
        if (m_done)
            return m_exit;
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid)
            return -1;
        m_done = true;
        m_exit = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
        return m_exit;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_done = false;
    int m_exit = -1;
};

bool listening(uint16_t port)
{
    const int fd = testutil::connect_loopback(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

class DemoScript : public ::testing::Test
{
protected:
    // A build tree as the demo needs it: its port settings, the tools, the
    // demo swarm at a small scale and a stand-in loader that records its
    // arguments and ends once told to.
    void make_build()
    {
        tracker_port = testutil::free_loopback_port();
        do
            update_port = testutil::free_loopback_port();
        while (update_port == tracker_port);
        const uint16_t dead_port = 1; // never listened on
        ASSERT_EQ(0, testutil::run_command("mkdir -p " + quoted(build + "/demo")));
        testutil::write_file(build + "/CMakeCache.txt",
                             "OMBRIX_DEMO_TRACKER_PORT:STRING=" + std::to_string(tracker_port) +
                                 "\nOMBRIX_DEMO_DEAD_TRACKER_PORT:STRING=" + std::to_string(dead_port) +
                                 "\nOMBRIX_DEMO_UPDATE_PORT:STRING=" + std::to_string(update_port) + "\n");
        std::string links = "true";
        for (const char* tool :
             {"ombrix-torrent/ombrix-torrent", "ombrix-pack/ombrix-pack", "porttest-page/ombrix-porttest-page"})
        {
            const std::string to = build + "/tools/" + tool;
            links += " && mkdir -p " + quoted(to.substr(0, to.rfind('/'))) + " && ln -s " +
                     quoted(binary_dir() + "/tools/" + tool) + " " + quoted(to);
        }
        ASSERT_EQ(0, testutil::run_command(links));
        const std::string swarm = build + "/demo-swarm";
        ASSERT_EQ(0,
                  testutil::run_command(
                      "mkdir -p " + quoted(swarm) + " && cp -R " + quoted(source_dir() + "/demo/update-server") + " " +
                      quoted(swarm + "/server") + " && " + quoted(binary_dir() + "/tools/demo-swarm/make_demo_swarm") +
                      " --out " + quoted(swarm) + " --announce http://127.0.0.1:" + std::to_string(tracker_port) +
                      "/announce --first-tracker http://127.0.0.1:1/announce --web-seed http://127.0.0.1:" +
                      std::to_string(update_port) + "/seeds/ --server " + quoted(swarm + "/server") +
                      " --divisor 256 >/dev/null"));
        const std::string loader = build + "/demo/ombrixloader";
        testutil::write_file(loader,
                             "#!/bin/sh\n"
                             "here=$(dirname \"$0\")\n"
                             "echo \"$@\" > \"$here/loader-args\"\n"
                             "i=0\n"
                             "while [ ! -e \"$here/quit\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n");
        ASSERT_EQ(0, chmod(loader.c_str(), 0755));
    }

    // ombrix-torrent fetching one torrent of the demo swarm into a folder of
    // its own; true once it ended complete with the seeders' bytes.
    bool download(const std::string& name, const std::string& file)
    {
        const std::string into = dir.file("download-" + name);
        const std::string command = "mkdir -p " + quoted(into) + " && timeout 60 " +
                                    quoted(binary_dir() + "/tools/ombrix-torrent/ombrix-torrent") + " --dir " +
                                    quoted(into) + " --port " + std::to_string(testutil::free_loopback_port()) + " " +
                                    quoted(build + "/demo-swarm/torrents/" + name + ".torrent") + " >" +
                                    quoted(into + ".log") + " 2>&1";
        return testutil::run_command(command) == 0 &&
               testutil::read_file(into + "/" + file) == testutil::read_file(build + "/demo-swarm/data/" + file);
    }

    testutil::scratch_dir dir;
    std::string build = dir.file("build");
    uint16_t tracker_port = 0;
    uint16_t update_port = 0;
};

TEST_F(DemoScript, SecondDemoRefusesAndLeavesTheFirstOneWorking)
{
    for (const char* program : {"/usr/bin/opentracker", "/usr/sbin/nginx", "/usr/bin/curl", "/usr/bin/flock"})
        if (access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is missing";
    ASSERT_NO_FATAL_FAILURE(make_build());

    demo_run first(build, dir.file("first.log"));
    ASSERT_TRUE(
        wait_until([&] { return testutil::file_exists(build + "/demo/loader-args") || first.status() >= 0; }, 90000));
    ASSERT_EQ(-1, first.status()) << testutil::read_file(dir.file("first.log"));

    // The second: refused at once, naming the first.
    {
        demo_run second(build, dir.file("second.log"));
        ASSERT_TRUE(wait_until([&] { return second.status() >= 0; }, 20000)) << "the second demo did not end";
        EXPECT_EQ(1, second.status());
        const std::string said = testutil::read_file(dir.file("second.log"));
        EXPECT_NE(std::string::npos,
                  said.find("demo: a demo is already running (process " + std::to_string(first.pid()) + ")"))
            << said;
    }

    // The first still serves: from the seeders the tracker names, and from
    // the update server as the web seed (no seeder has Ember King's ROMs).
    EXPECT_TRUE(listening(tracker_port));
    EXPECT_TRUE(listening(update_port));
    EXPECT_TRUE(download("starlance_roms", "starlance.zip"))
        << testutil::read_file(dir.file("download-starlance_roms.log"));
    EXPECT_TRUE(download("emberking_roms", "emberking.zip"))
        << testutil::read_file(dir.file("download-emberking_roms.log"));

    // The first one ends with its loader and stops what it started.
    testutil::write_file(build + "/demo/quit", "");
    ASSERT_TRUE(wait_until([&] { return first.status() >= 0; }, 30000)) << "the first demo did not end";
    EXPECT_EQ(0, first.status()) << testutil::read_file(dir.file("first.log"));
    EXPECT_FALSE(listening(tracker_port));
    EXPECT_FALSE(listening(update_port));
}
} // namespace
