#include "support/qor_random.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// Fills what it can from the kernel's generator (one system call: the
// picker draws a number for every piece it chooses), else from
// /dev/urandom; bytes it cannot read stay 0. False when neither is there.
bool read_urandom(void* out, size_t n)
{
    memset(out, 0, n);
    if (getrandom(out, n, 0) == static_cast<ssize_t>(n))
        return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < n)
    {
        ssize_t r = read(fd, static_cast<char*>(out) + got, n - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return true;
}
} // namespace

uint32_t get_rand_num32()
{
    uint32_t value;
    if (read_urandom(&value, sizeof value))
        return value;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    srand(static_cast<unsigned>(tv.tv_sec ^ tv.tv_usec));
    return static_cast<uint32_t>(rand());
}

uint64_t get_rand_num64()
{
    uint64_t value;
    if (read_urandom(&value, sizeof value))
        return value;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    srand(static_cast<unsigned>(tv.tv_sec));
    uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(rand()) ^ static_cast<uint32_t>(tv.tv_sec));
    uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(rand()) ^ static_cast<uint32_t>(tv.tv_usec));
    return (high << 32) | low;
}
