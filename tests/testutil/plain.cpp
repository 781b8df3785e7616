// The helpers of testutil.h that need no GoogleTest, so programs outside
// the test binaries (the HTTP benchmark with its nginx fixture) can use them.
#include "tests/testutil/testutil.h"

#include <arpa/inet.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil
{
// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes the tree in two passes. The first walks top-down and makes every entry writable; the
// second walks depth-first so children go before their parents. FTW_PHYS keeps symlinks from being
// followed.
void remove_tree(const std::string& path)
{
    if (path.empty())
        return;
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*)
        {
            // Directories made read-only by a test must be writable again to be emptied.
            chmod(p, 0700);
            return 0;
        },
        16, FTW_PHYS);
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Binding to port 0 lets the kernel pick a free port, which is read back before the socket is
// closed; 0 means failure. Another process can still take the port before the caller binds it.
uint16_t free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Returns the connected socket, which the caller must close, or -1 when the socket or the connect
// fails.
int connect_loopback(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    return s;
}

// Returns the rchar counter from the calling thread's /proc/thread-self/io, or 0 when the file or
// the key is missing.
uint64_t bytes_read_by_this_thread()
{
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
    {
        if (key == "rchar:")
            return value;
    }
    return 0;
}
} // namespace testutil
