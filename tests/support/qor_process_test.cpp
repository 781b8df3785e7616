/*
 * Checks qor_process: spawning programs, polling their end with wait_executable and
 * wait_executable_for, descriptor inheritance, argument quoting and raising the descriptor limit.
 * Both wait calls return 2 while the child runs and 1 once it has ended, with its code stored.
 * They return 0 for a pid that is not a child, such as 1 or the test's own.
 */
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Polls the child as the callers do and returns wait_executable's last result.
int wait_for(pid_t pid, int& code)
{
    // Polls at most 1000 times, 10 ms apart, for about ten seconds, before giving up with 2.
    for (int i = 0; i < 1000; ++i)
    {
        int r = wait_executable(pid, &code);
        if (r != 2)
            return r;
        make_delay(10);
    }
    return 2;
}
} // namespace

TEST(QorProcess, ExitStatusAndSignals)
{
    struct
    {
        std::vector<std::string> args;
        // code is the exit status, or -1 when a signal ended the child; 255 passes unchanged.
        int code;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -TERM $$"}, -1},
        {{"sh", "-c", "kill -KILL $$"}, -1},
    };
    for (const auto& c : cases)
    {
        pid_t pid = 0;
        ASSERT_TRUE(spawn_executable(c.args, pid));
        int code = 1234;
        EXPECT_EQ(wait_for(pid, code), 1);
        EXPECT_EQ(code, c.code) << c.args.back();
    }
}

TEST(QorProcess, MissingProgramEndsChildWithStatusOne)
{
    testutil::scratch_dir dir;
    std::string err = dir.file("err");
    // Capture the child's standard error: it inherits ours.
    int saved = dup(2);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error is redirected only around the spawn, so the child inherits the file and the
    // test's own output goes back to the saved descriptor.
    dup2(fd, 2);
    close(fd);
    pid_t pid = 0;
    bool started = spawn_executable({"/nonexistent/ombrix-nothing", "x"}, pid);
    dup2(saved, 2);
    close(saved);
    // The spawn succeeds because the exec fails in the child, which reports to standard error and
    // exits with status 1.
    ASSERT_TRUE(started);
    int code = 0;
    EXPECT_EQ(wait_for(pid, code), 1);
    EXPECT_EQ(code, 1);
    std::string text = testutil::read_file(err);
    EXPECT_NE(text.find("argv[0] is /nonexistent/ombrix-nothing\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Execvp failed, error is: "), std::string::npos) << text;
}

TEST(QorProcess, WaitForAStepAnswersWhenTheChildEnds)
{
    pid_t pid = 0;
    ASSERT_TRUE(spawn_executable({"sh", "-c", "sleep 0.3; exit 7"}, pid));
    int code = 0;
    // Still running: the whole step is waited.
    const uint32_t start = refresh_timer();
    EXPECT_EQ(wait_executable_for(pid, &code, 50), 2);
    EXPECT_GE(get_elapsed_ms(start), 45u);
    // Ends within the step: answered then, not at the step's end.
    EXPECT_EQ(wait_executable_for(pid, &code, 60000), 1);
    EXPECT_LT(get_elapsed_ms(start), 30000u);
    EXPECT_EQ(code, 7);
    // pid 1 is not this process's child, so the wait fails at once with 0.
    EXPECT_EQ(wait_executable_for(1, &code, 50), 0);
}

TEST(QorProcess, WaitOnForeignPidFails)
{
    int code = 0;
    EXPECT_EQ(wait_executable(1, &code), 0);
    EXPECT_EQ(wait_executable(getpid(), &code), 0);
}

TEST(QorProcess, ChildKeepsOnlyStandardDescriptors)
{
    testutil::scratch_dir dir;
    // An inheritable descriptor, as a careless library might leave one; a
    // high number so it cannot be confused with the child's own descriptors.
    int opened = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(opened, 3);
    // dup2 gives a copy without close-on-exec, so only the spawner's own handling can keep it from
    // the child.
    int leaked = dup2(opened, 200);
    close(opened);
    ASSERT_EQ(leaked, 200);
    std::string out = dir.file("fds");
    pid_t pid = 0;
    ASSERT_TRUE(spawn_executable({"sh", "-c", "ls /proc/self/fd > " + out}, pid));
    int code = -5;
    EXPECT_EQ(wait_for(pid, code), 1);
    close(leaked);
    std::string listed = testutil::read_file(out);
    // ls writes one name per line into a file, so "200\n" appears only if the child still holds
    // descriptor 200.
    EXPECT_EQ(listed.find(std::to_string(leaked) + "\n"), std::string::npos) << listed;
}

TEST(QorProcess, EscapeArg)
{
    struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"}, {"two words", "\"two words\""},       {"\"quoted\"", "quoted"}, {"\"a b\"", "\"a b\""},
        {"", ""},           {"say \"hi\" now", "\"say hi now\""},
    };
    // Surrounding quotes are dropped from a value without spaces and kept on one with spaces.
    // Inner quotes are removed, and a value with spaces is wrapped in new ones.
    for (const auto& c : cases)
        EXPECT_EQ(escape_arg(c.in), c.out) << c.in;
}

// In a child, so the test process keeps its own limit.
TEST(QorProcess, DescriptorLimitIsRaisedToTheHardLimit)
{
    rlimit hard{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &hard), 0);
    if (hard.rlim_max < 128)
        GTEST_SKIP() << "the hard limit is too low to lower the soft one below it";
    // The child lowers its soft limit to 64 and calls raise_descriptor_limit. Exit codes 2, 3 and
    // 4 tell which step failed, and _exit ends the child without running exit handlers.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        rlimit low = hard;
        low.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            _exit(2);
        if (!raise_descriptor_limit())
            _exit(3);
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        _exit(now.rlim_cur == hard.rlim_max && now.rlim_max == hard.rlim_max ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
