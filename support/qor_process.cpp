/*
 * Starts child programs with fork and execvp and reports their end through non-blocking waitpid
 * polls. wait_executable_for builds on wait_executable: it sleeps on a process descriptor where
 * the kernel offers one, else naps on the program clock between polls. Once wait_executable has
 * returned 1, the child is reaped and a later wait for that pid answers 0.
 */
#include "support/qor_process.h"
#include "support/qor_timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Closes every descriptor from 3 up in the child, so the emulator or an
// updater never holds the loader's sockets or listening ports. Runs between
// fork and exec: system calls only.
void close_inherited_descriptors()
{
#ifdef SYS_close_range
    // Closes every descriptor from 3 up in one call; where the kernel lacks it, the loop below
    // does the same one by one.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    // An unknown limit (negative) or a very large one is capped at 65536, so the loop stays
    // bounded.
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = 3; fd < max; ++fd)
        close(static_cast<int>(fd));
}
} // namespace

bool spawn_executable(const std::vector<std::string>& args, pid_t& out_pid)
{
    if (args.empty())
        return false;
    // execvp needs a null-terminated array of char*; the pointers borrow the strings of args.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        close_inherited_descriptors();
        execvp(argv[0], argv.data());
        fprintf(stderr, "argv[0] is %s\n", argv[0]);
        perror("Execvp failed, error is");
        // _exit rather than exit, so the child runs none of the parent's exit handlers.
        _exit(1);
    }
    out_pid = pid;
    return true;
}

int wait_executable(pid_t pid, int* out_exit_code, unsigned)
{
    int status = 0;
    // With WNOHANG, 0 means the child still runs.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return 2;
    // -1, for a pid already reaped or not our child, lands here.
    if (r != pid)
        return 0;
    if (out_exit_code)
        *out_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
}

int wait_executable_for(pid_t pid, int* out_exit_code, unsigned ms)
{
    // A child already ended, a failed wait or a zero wait answers at once.
    const int state = wait_executable(pid, out_exit_code);
    if (state != 2 || ms == 0)
        return state;
#ifdef SYS_pidfd_open
    // A process descriptor becomes readable when the child ends.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
    {
        pollfd p{fd, POLLIN, 0};
        const uint32_t start = refresh_timer();
        uint32_t spent = 0;
        // Only an interrupted poll is retried, with the time left: for ms 100 and a signal after
        // 30 ms, poll waits 70 more. Any other outcome ends the loop, and a final non-blocking
        // wait gives the state.
        while (spent < ms && poll(&p, 1, static_cast<int>(ms - spent)) < 0 && errno == EINTR)
            spent = get_elapsed_ms(start);
        close(fd);
        return wait_executable(pid, out_exit_code);
    }
#endif
    // Without process descriptors (kernels before 5.3): short naps, so the
    // end is still seen within a few milliseconds.
    const uint32_t NAP_MS = 5;
    const uint32_t start = refresh_timer();
    int now = 2;
    while (now == 2 && get_elapsed_ms(start) < ms)
    {
        make_delay(NAP_MS);
        now = wait_executable(pid, out_exit_code);
    }
    return now;
}

std::string escape_arg(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text)
        if (c != '"')
            out += c;
    if (out.find(' ') != std::string::npos)
        out = "\"" + out + "\"";
    return out;
}

bool raise_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Already at the hard limit, so there is nothing to raise.
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
