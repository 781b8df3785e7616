/*
 * GoogleTest-bound helpers for tests. They cover a temporary scratch directory whose tree is
 * removed on destruction, file and directory helpers that report failures with ADD_FAILURE, a
 * size-limited tmpfs mounted over a directory of its own, lookup of the source and build
 * directories, and ways to run commands and to spawn logged child processes in their own process
 * groups.
 */
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil
{
scratch_dir::scratch_dir()
{
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrix-test-XXXXXX";
    // A failure is recorded but construction goes on, and m_path keeps the template as it was
    // left.
    if (!mkdtemp(&templ[0]))
        ADD_FAILURE() << "mkdtemp failed for " << templ;
    m_path = templ;
}

scratch_dir::~scratch_dir()
{
    remove_tree(m_path);
}

std::string scratch_dir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after writing, so a failed open and a failed write are both reported.
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    // A missing or unreadable directory gives an empty list; entries come in whatever order
    // readdir returns them.
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

small_tmpfs::small_tmpfs(const std::string& size, bool read_only) : m_size(size)
{
    // Mounting needs privileges; without them m_mounted stays false, and make_writable and the
    // destructor then do nothing.
    m_mounted = mount("tmpfs", m_dir.path().c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
                      ("size=" + size + ",mode=0755").c_str()) == 0;
}

bool small_tmpfs::make_writable()
{
    // Remounts without MS_RDONLY and with the same size, which turns a read-only mount writable.
    return m_mounted && mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_REMOUNT, ("size=" + m_size).c_str()) == 0;
}

small_tmpfs::~small_tmpfs()
{
    // The unmount runs in the destructor body, before members are destroyed. MNT_DETACH lets it
    // succeed even while files inside are still open.
    if (m_mounted)
        umount2(m_dir.path().c_str(), MNT_DETACH);
}

std::string source_dir()
{
    // The environment variable wins; otherwise the compile-time default is used.
    const char* s = getenv("OMBRIX_SOURCE_DIR");
    return s ? s : OMBRIX_SOURCE_DIR_DEFAULT;
}

std::string binary_dir()
{
    const char* s = getenv("OMBRIX_BINARY_DIR");
    return s ? s : OMBRIX_BINARY_DIR_DEFAULT;
}

// Returns the exit code, or -1 when the shell could not run or the command ended by a signal.
int run_command(const std::string& command)
{
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Collects everything the command writes to stdout. *status stays -1 unless the command exited
// normally.
std::string command_output(const std::string& command, int* status)
{
    std::string out;
    if (status)
        *status = -1;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int ended = pclose(p);
    if (status && ended != -1 && WIFEXITED(ended))
        *status = WEXITSTATUS(ended);
    return out;
}
pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path,
                   bool append)
{
    // execvp needs non-const char pointers, so the strings are copied and the pointers taken into
    // the copy, which lives until the exec in the child.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        // The child leads a new group named after its own pid, so the caller can signal it
        // together with its descendants.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log_path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
        // 127 marks a failure before or at exec, the same code a shell uses for a command it
        // cannot run.
        if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Also here, so the group exists before the caller may signal it.
    setpgid(pid, pid);
    return pid;
}

} // namespace testutil
