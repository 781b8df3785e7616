// A link with internet latency between two network namespaces, for the
// benchmarks and lab tests that must see what players far from a seeder
// see. The kernel here has no netem queueing discipline, so the delay is
// made in user space: a TUN device "dl0" in each namespace, and this process
// reads every packet that enters one and writes it to the other after half
// the round-trip time, dropping a chosen share in each direction.
//
//   delay_line NS_A NS_B RTT_MS [LOSS_PERCENT]
//
// It prints "ready" once both devices exist (the caller then gives them
// addresses and brings them up) and forwards until SIGTERM or SIGINT. The
// packets held at once are bounded, as a router's queue is: beyond it a
// packet is dropped, which TCP answers like any congestion.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace
{
using clock_type = std::chrono::steady_clock;

constexpr size_t MAX_PACKET = 65536;
// About 64 MiB of full-size packets in flight each way.
constexpr size_t MAX_QUEUED = 8192;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Opens "dl0" inside the named namespace; the device stays in that namespace
// whatever namespace this process moves to afterwards.
int open_tun_in(const std::string& ns)
{
    std::string path = "/var/run/netns/" + ns;
    int nsfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0)
    {
        fprintf(stderr, "delay_line: cannot enter namespace %s: %s\n", ns.c_str(), strerror(errno));
        return -1;
    }
    close(nsfd);
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        fprintf(stderr, "delay_line: /dev/net/tun: %s\n", strerror(errno));
        return -1;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(ifr.ifr_name, "dl0", IFNAMSIZ - 1);
    // The device of a line that just ended may still be going away.
    int tries = 0;
    while (ioctl(fd, TUNSETIFF, &ifr) != 0)
    {
        if (errno == EBUSY && ++tries < 200)
        {
            usleep(50000);
            continue;
        }
        fprintf(stderr, "delay_line: TUNSETIFF in %s: %s\n", ns.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

struct packet
{
    clock_type::time_point due;
    std::vector<char> bytes;
};

// One direction of the link.
struct lane
{
    int from = -1;
    int to = -1;
    std::deque<packet> queue;
    unsigned long long forwarded = 0;
    unsigned long long dropped = 0;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf(stderr, "usage: delay_line NS_A NS_B RTT_MS [LOSS_PERCENT]\n");
        return 2;
    }
    const auto one_way = std::chrono::microseconds(static_cast<long>(atof(argv[3]) * 1000.0 / 2.0));
    const double loss = argc > 4 ? atof(argv[4]) / 100.0 : 0.0;

    lane ab;
    lane ba;
    ab.from = ba.to = open_tun_in(argv[1]);
    if (ab.from < 0)
        return 1;
    ba.from = ab.to = open_tun_in(argv[2]);
    if (ba.from < 0)
        return 1;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("ready\n");
    fflush(stdout);

    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::vector<char> buf(MAX_PACKET);
    lane* lanes[2] = {&ab, &ba};
    while (!g_stop)
    {
        auto now = clock_type::now();
        int wait_ms = 1000;
        for (lane* l : lanes)
        {
            while (!l->queue.empty() && l->queue.front().due <= now)
            {
                const packet& p = l->queue.front();
                // A full device queue on the far side drops the packet, as a
                // congested link would.
                if (write(l->to, p.bytes.data(), p.bytes.size()) < 0 && errno != EAGAIN)
                    ++l->dropped;
                l->queue.pop_front();
                ++l->forwarded;
            }
            if (!l->queue.empty())
            {
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(l->queue.front().due - now);
                // Rounded up: waking a little late costs less than spinning.
                wait_ms = std::min<int>(wait_ms, static_cast<int>((left.count() + 999) / 1000));
            }
        }
        pollfd fds[2] = {{ab.from, POLLIN, 0}, {ba.from, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) < 0 && errno != EINTR)
        {
            perror("delay_line: poll");
            return 1;
        }
        now = clock_type::now();
        for (lane* l : lanes)
        {
            for (;;)
            {
                ssize_t n = read(l->from, buf.data(), buf.size());
                if (n <= 0)
                    break;
                if ((loss > 0 && coin(rng) < loss) || l->queue.size() >= MAX_QUEUED)
                {
                    ++l->dropped;
                    continue;
                }
                l->queue.push_back({now + one_way, std::vector<char>(buf.data(), buf.data() + n)});
            }
        }
    }
    fprintf(stderr, "delay_line: forwarded %llu/%llu, dropped %llu/%llu\n", ab.forwarded, ba.forwarded, ab.dropped,
            ba.dropped);
    return 0;
}
