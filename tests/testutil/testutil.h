// Helpers shared by the test binaries: a scratch directory per test, whole
// file reads and writes, and loopback ports.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil
{
// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class scratch_dir
{
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void remove_tree(const std::string& path);

// The names in a directory, without "." and "..", in the order read.
std::vector<std::string> list_dir(const std::string& dir);

// A tmpfs of the given size ("64k", "100m") mounted on a fresh scratch
// directory for the object's lifetime, read-only when asked (writing there
// fails with EROFS, for root too). Mounting needs root; tests skip when
// mounted() is false.
class small_tmpfs
{
public:
    explicit small_tmpfs(const std::string& size, bool read_only = false);
    ~small_tmpfs();
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    // Mounts it read-write from now on, keeping what it holds.
    bool make_writable();
    const std::string& path() const { return m_dir.path(); }

private:
    scratch_dir m_dir;
    std::string m_size;
    bool m_mounted = false;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t free_loopback_port();
// A blocking TCP connection to 127.0.0.1:port; -1 when refused. The caller
// closes it.
int connect_loopback(uint16_t port);

// Where the sources and the build tree are (set by CTest; falls back to the
// paths the build was configured with).
std::string source_dir();
std::string binary_dir();

// Bytes the calling thread has read through system calls so far (rchar of
// /proc/thread-self/io): what a check that must not read data did read.
uint64_t bytes_read_by_this_thread();

// Runs a shell command and returns its exit status (-1 when it could not run).
int run_command(const std::string& command);
// Runs a command and returns what it printed on standard output; its exit
// status goes to *status when asked for (-1 when it could not run or a
// signal ended it).
std::string command_output(const std::string& command, int* status = nullptr);
// Starts argv (looked up along PATH) in cwd, in a process group of its own
// so that a stop reaches nothing else, with no standard input and both
// outputs going to log_path (appended to or replaced). Returns its pid, or
// -1 when it could not be started.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log_path,
                   bool append);
} // namespace testutil
