/*
 * Exercises qor_client and qor_server over loopback TCP: blocking connects and connects left under
 * way and finished by wait_connect, sends and reads with time-outs, and seeing the peer's close.
 * It also covers who owns the descriptor across detach, attach, copy, move and destruction. Leaks
 * are found by counting /proc/self/fd entries before and after, and socket flags are read with
 * fcntl. Each test listens on a port the kernel picks, so tests cannot collide.
 */
#include "net/qor_client.h"
#include "net/qor_net.h"
#include "net/qor_server.h"
#include "support/qor_timer.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// The count also takes in ".", "..", and the directory stream's own descriptor, so only the
// difference between two counts means anything.
int open_descriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// F_GETFD fails on a closed descriptor, which lets a test see whether a close has happened.
bool is_open(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

bool close_on_exec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool non_blocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A listening server on a loopback port of its own.
struct listener
{
    qor_server server;
    listener() { EXPECT_TRUE(server.initialize(0, "127.0.0.1")); }
    int port() const { return static_cast<int>(server.get_port()); }
    // Returns -1 when no caller arrives within timeout_ms.
    int accept_one(unsigned timeout_ms = 2000)
    {
        int sock = -1;
        server.accept_connection(sock, nullptr, nullptr, timeout_ms);
        return sock;
    }
};

TEST(QorClient, ConnectsSendsAndReceives)
{
    listener l;
    qor_client c;
    ASSERT_EQ(c.connect_to_host("127.0.0.1", l.port(), 2000), NET_OK);
    EXPECT_TRUE(c.is_connected());
    EXPECT_TRUE(close_on_exec(c.get_socket()));
    EXPECT_TRUE(non_blocking(c.get_socket()));
    EXPECT_EQ(ntohs(c.get_sockaddr().sin_port), l.port());
    // A second connect on a connected client fails rather than replacing the connection.
    EXPECT_EQ(c.connect_to_host("127.0.0.1", l.port(), 2000), NET_ERROR); // already connected

    // from_len goes in as the buffer size and comes back as the length of the address written.
    sockaddr_in from{};
    int from_len = sizeof from;
    int peer = -1;
    ASSERT_TRUE(l.server.accept_connection(peer, reinterpret_cast<sockaddr*>(&from), &from_len, 2000));
    EXPECT_TRUE(close_on_exec(peer));
    EXPECT_TRUE(non_blocking(peer));
    EXPECT_EQ(from_len, (int)sizeof from);
    EXPECT_EQ(from.sin_family, AF_INET);

    // SendCRLF adds "\r\n", so the peer reads 5 + 2 = 7 bytes.
    EXPECT_EQ(c.SendCRLF("hello", 5, 1000), NET_OK);
    char buf[16];
    int got = 0;
    EXPECT_EQ(net_fillbuf(peer, buf, 7, &got, 2000), NET_OK);
    EXPECT_EQ(std::string(buf, got), "hello\r\n");

    EXPECT_EQ(net_send_and_block(peer, "0123456789", 10, 1000), NET_OK);
    // FillBuf waits for exactly 4 bytes, while Receive returns whatever is there. Of the 10 sent,
    // the remaining 6 come back.
    EXPECT_EQ(c.FillBuf(buf, 4, &got, 2000), NET_OK);
    EXPECT_EQ(std::string(buf, got), "0123");
    EXPECT_EQ(c.Receive(buf, sizeof buf, &got, 2000), NET_OK);
    EXPECT_EQ(std::string(buf, got), "456789");
    // With nothing left, a short wait gives NET_TIMEOUT and leaves the connection up.
    EXPECT_EQ(c.Receive(buf, sizeof buf, &got, 10), NET_TIMEOUT);
    EXPECT_TRUE(c.is_connected());

    // The server's close is seen once; the client is then not connected and
    // every call fails at once, while the descriptor stays until disconnect.
    net_close(peer);
    EXPECT_EQ(c.Receive(buf, sizeof buf, &got, 2000), NET_CLOSED);
    EXPECT_FALSE(c.is_connected());
    const int fd = c.get_socket();
    EXPECT_TRUE(is_open(fd));
    EXPECT_EQ(c.Receive(buf, sizeof buf, &got, 2000), NET_ERROR);
    EXPECT_EQ(c.Send("x", 1, 100), NET_ERROR);
    EXPECT_EQ(c.SendCRLF("x", 1, 100), NET_ERROR);
    c.disconnect();
    EXPECT_EQ(c.get_socket(), -1);
    EXPECT_FALSE(is_open(fd));
}

TEST(QorClient, RefusedOrUnresolvableConnectLeavesNoSocket)
{
    const int before = open_descriptors();
    qor_client c;
    // Nothing listens on this port, so the connect is refused.
    EXPECT_EQ(c.connect_to_host("127.0.0.1", testutil::free_loopback_port(), 2000), NET_ERROR);
    EXPECT_EQ(c.get_socket(), -1);
    EXPECT_EQ(c.connect_to_host("", 80, 100), NET_ERROR);
    EXPECT_EQ(c.connect_to_host(nullptr, 80, 100), NET_ERROR);
    // 70000 is beyond the 16-bit port range.
    EXPECT_EQ(c.connect_to_host("127.0.0.1", 70000, 100), NET_ERROR);
    EXPECT_FALSE(c.is_connected());
    // No failed connect above may leave a descriptor open.
    EXPECT_EQ(open_descriptors(), before);
    // wait_connect with no connect under way reports an error, not a time-out.
    EXPECT_EQ(c.wait_connect(0), NET_ERROR);
}

TEST(QorClient, ConnectStillUnderWayIsFinishedByWaitConnect)
{
    // A backlog of 0 holds one unaccepted connection; the next one's SYN is
    // dropped until that one is accepted, so its connect stays under way.
    qor_server s;
    ASSERT_TRUE(s.initialize(0, "127.0.0.1"));
    // Listening again changes the backlog of the socket already bound.
    ASSERT_EQ(listen(s.get_socket(), 0), 0);
    const int port = static_cast<int>(s.get_port());
    qor_client first, second;
    ASSERT_EQ(first.connect_to_host("127.0.0.1", port, 2000), NET_OK);
    // Once the accept queue is full the kernel drops the SYN.
    int r = second.connect_to_host("127.0.0.1", port, 0);
    if (r == NET_OK)
        GTEST_SKIP() << "the kernel accepted beyond the backlog";
    ASSERT_EQ(r, NET_TIMEOUT);
    EXPECT_FALSE(second.is_connected());
    // While the connect is under way, the client holds a socket but counts as not connected.
    EXPECT_NE(second.get_socket(), -1);
    EXPECT_EQ(second.wait_connect(0), NET_TIMEOUT);
    EXPECT_EQ(second.Send("x", 1, 0), NET_ERROR);

    int accepted = -1;
    // Accepting the first connection frees the queue slot that the second one needs.
    ASSERT_TRUE(s.accept_connection(accepted, nullptr, nullptr, 2000));
    net_close(accepted);
    // The SYN is retried after about a second.
    r = NET_TIMEOUT;
    // Up to 100 waits of 100 ms, well beyond the retry of the dropped SYN.
    for (int i = 0; i < 100 && r == NET_TIMEOUT; ++i)
        r = second.wait_connect(100);
    EXPECT_EQ(r, NET_OK);
    EXPECT_TRUE(second.is_connected());
    // Once connected, wait_connect keeps answering OK.
    EXPECT_EQ(second.wait_connect(0), NET_OK);
}

TEST(QorClient, DetachedDescriptorSurvivesTheClient)
{
    listener l;
    int fd;
    {
        qor_client c;
        ASSERT_EQ(c.connect_to_host("127.0.0.1", l.port(), 2000), NET_OK);
        // After detach the descriptor belongs to the caller, so neither disconnect nor the
        // destructor closes it.
        fd = c.detach_socket();
        EXPECT_EQ(c.get_socket(), -1);
        EXPECT_FALSE(c.is_connected());
        c.disconnect();
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_TRUE(is_open(fd));
    const int peer = l.accept_one();
    // The detached descriptor still carries the same working connection.
    EXPECT_EQ(net_send_and_block(fd, "ping", 4, 1000), NET_OK);
    char buf[4];
    int got = 0;
    EXPECT_EQ(net_fillbuf(peer, buf, 4, &got, 2000), NET_OK);
    net_close(peer);
    net_close(fd);
}

TEST(QorClient, CopiesShareTheDescriptorAndMovesHandItOver)
{
    listener l;
    qor_client a;
    ASSERT_EQ(a.connect_to_host("127.0.0.1", l.port(), 2000), NET_OK);
    const int fd = a.get_socket();
    {
        // A copy holds the very same descriptor number, not a duplicate of it.
        qor_client copy(a);
        EXPECT_EQ(copy.get_socket(), fd);
        EXPECT_TRUE(copy.is_connected());
        copy.detach_socket(); // the copy must let go before it is dropped
    }
    EXPECT_TRUE(is_open(fd));

    // Pending connections kept by value in a growing vector stay open.
    std::vector<qor_client> kept;
    // A move leaves the source at -1, so only one object can close fd.
    kept.push_back(std::move(a));
    EXPECT_EQ(a.get_socket(), -1);
    // Growing the vector from 1 to 21 elements must reallocate and so move kept[0]. The connection
    // has to survive that move.
    for (int i = 0; i < 20; ++i)
        kept.emplace_back();
    EXPECT_EQ(kept[0].get_socket(), fd);
    EXPECT_TRUE(kept[0].is_connected());
    EXPECT_TRUE(is_open(fd));
    // Destroying the last owner closes the descriptor.
    kept.clear();
    EXPECT_FALSE(is_open(fd));
}

TEST(QorClient, AttachTakesOverAConnectedDescriptor)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        qor_client c;
        // attach makes the descriptor non-blocking and close-on-exec and takes it over, so the
        // client's destructor closes it.
        c.attach_socket(fds[0]);
        EXPECT_TRUE(c.is_connected());
        EXPECT_TRUE(non_blocking(fds[0]));
        EXPECT_TRUE(close_on_exec(fds[0]));
        EXPECT_EQ(c.Send("abc", 3, 100), NET_OK);
    }
    EXPECT_FALSE(is_open(fds[0]));
    // The other end was never handed over, so the test closes it itself.
    close(fds[1]);
}

TEST(QorServer, PortInUseFailsAndLeavesNoDescriptor)
{
    listener l;
    const int before = open_descriptors();
    qor_server second;
    // Binding a port that is already taken must fail and close the socket it opened.
    EXPECT_FALSE(second.initialize(static_cast<unsigned>(l.port()), "127.0.0.1"));
    EXPECT_FALSE(second.is_listening());
    EXPECT_EQ(second.get_socket(), -1);
    EXPECT_EQ(open_descriptors(), before);
    // An address that does not parse and a port past 65535 also fail without leaking.
    EXPECT_FALSE(second.initialize(0, "not an address"));
    EXPECT_FALSE(second.initialize(70000, nullptr));
    EXPECT_EQ(open_descriptors(), before);
}

TEST(QorServer, AcceptWaitsAtMostTheTimeoutAndShutdownCloses)
{
    qor_server s;
    // The sentinel 5 shows that a failed accept sets sock to -1.
    int sock = 5;
    EXPECT_FALSE(s.accept_connection(sock, nullptr, nullptr, 0)); // not listening
    EXPECT_EQ(sock, -1);
    ASSERT_TRUE(s.initialize(0, "127.0.0.1"));
    EXPECT_TRUE(s.is_listening());
    // Port 0 asks the kernel for a free port, and get_port reports the one actually bound.
    EXPECT_NE(s.get_port(), 0u);
    EXPECT_TRUE(close_on_exec(s.get_socket()));
    // With no caller, a time-out of 0 returns at once and a time-out of 20 returns after waiting.
    EXPECT_FALSE(s.accept_connection(sock, nullptr, nullptr, 0));
    EXPECT_FALSE(s.accept_connection(sock, nullptr, nullptr, 20));

    const int fd = s.get_socket();
    const unsigned port = s.get_port();
    s.shutdown();
    EXPECT_FALSE(s.is_listening());
    EXPECT_FALSE(is_open(fd));
    // The address-reuse option lets the port be bound again at once.
    EXPECT_TRUE(s.initialize(port, nullptr));
}

// Callers that arrive together wait in the kernel until they are accepted:
// a backlog of 128 holds a burst of leechers (and a crowd of strangers
// beside them) without dropping a SYN, which would cost the caller a second
// or more before its retry.
TEST(QorServer, ABurstOf128CallersWaitsInTheBacklog)
{
    qor_server s;
    ASSERT_TRUE(s.initialize(0, "127.0.0.1"));
    std::vector<qor_client> callers(128);
    for (qor_client& c : callers)
        ASSERT_NE(c.connect_to_host("127.0.0.1", static_cast<int>(s.get_port()), 0), NET_ERROR);
    size_t connected = 0;
    // At most 50 rounds of 10 ms. Each round counts the connected callers again from zero.
    for (int wait = 0; wait < 50 && connected < callers.size(); ++wait)
    {
        connected = 0;
        for (qor_client& c : callers)
            connected += c.wait_connect(0) == NET_OK;
        make_delay(10);
    }
    EXPECT_EQ(connected, callers.size());
    int accepted = 0;
    // Accepts with a time-out of 0 until none is pending. Every caller must have waited in the
    // queue.
    for (int sock = -1; s.accept_connection(sock, nullptr, nullptr, 0); ++accepted)
        net_close(sock);
    EXPECT_EQ(accepted, 128);
}
} // namespace
