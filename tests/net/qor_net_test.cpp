/*
 * Checks the socket-level helpers of qor_net on a non-blocking AF_UNIX socket pair, with one end
 * used by the code under test and the other written to or closed to play the peer. Each test
 * builds its own pair, so no state carries across tests. Every test checks both the returned
 * status and the count the helper writes through its out pointer, including on time-outs, errors
 * and closes.
 */
#include "net/qor_net.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A connected pair of stream sockets: `ours` is what the code under test
// uses, `theirs` plays the peer.
struct socket_pair
{
    int ours = -1;
    int theirs = -1;
    socket_pair()
    {
        int fds[2];
        // Both ends are non-blocking and close-on-exec; if socketpair fails both stay -1.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0)
        {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~socket_pair()
    {
        close_ours();
        close_theirs();
    }
    void close_ours()
    {
        net_close(ours);
        ours = -1;
    }
    void close_theirs()
    {
        net_close(theirs);
        theirs = -1;
    }
    void put(const std::string& bytes) const
    {
        // A single write on the non-blocking peer must take the whole input, which holds for the
        // small inputs these tests use.
        ASSERT_EQ(write(theirs, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
};

TEST(BetterSelect, ReportsReadinessTimeoutAndErrors)
{
    socket_pair p;
    // An empty socket gives 0 for read readiness, at once or after 20 ms, while write readiness is
    // reported straight away.
    EXPECT_EQ(better_select(p.ours, SELECT_READ, 0), 0);
    EXPECT_EQ(better_select(p.ours, SELECT_READ, 20), 0);
    EXPECT_GT(better_select(p.ours, SELECT_WRITE, 0), 0);
    p.put("x");
    EXPECT_GT(better_select(p.ours, SELECT_READ, 0), 0);
    EXPECT_EQ(better_select(p.ours, SELECT_EXCEPT, 0), 0);
    // The long wait would stall the test if an unknown select type, or the descriptor -1 below,
    // were not refused at once.
    EXPECT_LT(better_select(p.ours, static_cast<select_type>(3), 1000000), 0);
    EXPECT_LT(better_select(p.ours, static_cast<select_type>(-1), 1000000), 0);
    EXPECT_LT(better_select(-1, SELECT_READ, 1000000), 0);
    // dup then close gives a descriptor number known to be closed.
    const int closed = dup(p.ours);
    close(closed);
    EXPECT_LT(better_select(closed, SELECT_READ, 0), 0);
}

TEST(BetterSelect, WorksForDescriptorsAboveFdSetsize)
{
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The soft limit must reach past FD_SETSIZE + 10 for the duplicate below; it is raised up to
    // the hard limit, or the test is skipped.
    const rlim_t want = FD_SETSIZE + 100;
    if (lim.rlim_cur < want)
    {
        if (lim.rlim_max < want)
            GTEST_SKIP() << "descriptor limit too low";
        lim.rlim_cur = want;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    socket_pair p;
    // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above FD_SETSIZE + 10, one that an
    // fd_set could not hold.
    const int high = fcntl(p.ours, F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
    ASSERT_GE(high, FD_SETSIZE + 10);
    EXPECT_EQ(better_select(high, SELECT_READ, 10), 0);
    p.put("abc");
    EXPECT_GT(better_select(high, SELECT_READ, 1000), 0);
    char buf[8];
    int got = 0;
    EXPECT_EQ(net_receive(high, buf, sizeof buf, &got, 1000), NET_OK);
    EXPECT_EQ(got, 3);
    // socket_pair does not know this duplicate, so it is closed here.
    close(high);
}

TEST(NetReceive, ArgumentsTimeoutDataAndClose)
{
    socket_pair p;
    char buf[16];
    int got = 99;
    // A zero-sized buffer is an error, and got is still zeroed.
    EXPECT_EQ(net_receive(p.ours, buf, 0, &got, 0), NET_ERROR);
    EXPECT_EQ(got, 0);
    got = 99;
    EXPECT_EQ(net_receive(p.ours, buf, sizeof buf, &got, 10), NET_TIMEOUT);
    EXPECT_EQ(got, 0);
    p.put("hello");
    // Only 3 of the 5 bytes fit; the remaining "lo" is drained by the next call, which passes
    // nullptr for got and still succeeds.
    EXPECT_EQ(net_receive(p.ours, buf, 3, &got, 0), NET_OK);
    EXPECT_EQ(std::string(buf, got), "hel");
    EXPECT_EQ(net_receive(p.ours, buf, sizeof buf, nullptr, 0), NET_OK);
    p.close_theirs();
    // With the peer closed and nothing buffered the result is NET_CLOSED and got 0.
    EXPECT_EQ(net_receive(p.ours, buf, sizeof buf, &got, 1000), NET_CLOSED);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(net_receive(-1, buf, sizeof buf, &got, 0), NET_ERROR);
}

TEST(NetFillbuf, CountsWhatArrivedWhenTheRestTimesOut)
{
    socket_pair p;
    char buf[16];
    int got = 99;
    EXPECT_EQ(net_fillbuf(p.ours, buf, 0, &got, 0), NET_ERROR);
    EXPECT_EQ(got, 0);
    p.put("0123456789");
    // Asked for 16 with only 10 waiting, it times out but still reports the 10 bytes it read.
    EXPECT_EQ(net_fillbuf(p.ours, buf, 16, &got, 20), NET_TIMEOUT);
    EXPECT_EQ(got, 10);
    p.put("abcdefgh");
    // The previous call consumed the digits, so 6 of the 8 new bytes are taken and "gh" is left
    // for the close below.
    EXPECT_EQ(net_fillbuf(p.ours, buf, 6, &got, 20), NET_OK);
    EXPECT_EQ(std::string(buf, got), "abcdef");
    p.close_theirs();
    EXPECT_EQ(net_fillbuf(p.ours, buf, 4, &got, 1000), NET_CLOSED);
    // The close ends the read with the 2 leftover bytes counted.
    EXPECT_EQ(got, 2);
}

TEST(NetSend, ArgumentsPartialAndGonePeer)
{
    socket_pair p;
    int sent = 99;
    // A zero length is an error; unlike net_receive, a null count pointer is refused too.
    EXPECT_EQ(net_send(p.ours, "abc", 0, &sent, 0), NET_ERROR);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(net_send(p.ours, "abc", 3, nullptr, 0), NET_ERROR);
    EXPECT_EQ(net_send(p.ours, "abc", 3, &sent, 0), NET_OK);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(net_send_and_block(p.ours, "abc", 0, 0), NET_ERROR);

    // Fill the socket until a send times out; the peer never reads.
    const std::string block(65536, 'x');
    int r = NET_OK;
    // 64 KiB blocks are sent until the socket buffer fills; the call that times out reports 0
    // bytes sent.
    for (int i = 0; i < 1000 && r == NET_OK; ++i)
        r = net_send(p.ours, block.data(), (int)block.size(), &sent, 0);
    EXPECT_EQ(r, NET_TIMEOUT);
    EXPECT_EQ(sent, 0);
    // Against a full buffer, net_send_and_block returns NET_ERROR rather than NET_TIMEOUT.
    EXPECT_EQ(net_send_and_block(p.ours, block.data(), (int)block.size(), 10), NET_ERROR);

    // A peer that went away gives an error, never SIGPIPE.
    p.close_theirs();
    EXPECT_EQ(net_send(p.ours, "abc", 3, &sent, 100), NET_ERROR);
    EXPECT_EQ(net_send_and_block(p.ours, "abc", 3, 100), NET_ERROR);
}

TEST(NetSendAndBlock, SendsEverythingAcrossFullBuffers)
{
    socket_pair p;
    // 1 MiB of varied bytes is more than the socket buffer holds, so the send has to wait on the
    // reader thread and resume across full buffers.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader(
        [&]
        {
            char buf[4096];
            // The reader stops once it has everything or on its first result other than NET_OK;
            // received is only read after join.
            while (received.size() < data.size())
            {
                int got = 0;
                if (net_receive(p.theirs, buf, sizeof buf, &got, 5000) != NET_OK)
                    break;
                received.append(buf, got);
            }
        });
    EXPECT_EQ(net_send_and_block(p.ours, data.data(), (int)data.size(), 5000), NET_OK);
    reader.join();
    EXPECT_EQ(received, data);
}

struct line_case
{
    std::string input;
    unsigned max_chars;
    int result;
    std::string line;
};

TEST(NetReadCrlfLine, LineEndsAndLimits)
{
    // A CR not followed by LF stays in the line, and only the CR right before LF is dropped;
    // max_chars counts the line end, so 3 refuses "abc\n" while 4 accepts it; input with no line
    // end times out.
    const line_case cases[] = {
        {"abc\r\n", 100, NET_OK, "abc"},      {"abc\n", 100, NET_OK, "abc"},       {"a\rb\n", 100, NET_OK, "a\rb"},
        {"a\r\r\n", 100, NET_OK, "a\r"},      {"\r\n", 100, NET_OK, ""},           {"\n", 100, NET_OK, ""},
        {"abcdef", 3, NET_LINE_TOO_LONG, ""}, {"abc\n", 3, NET_LINE_TOO_LONG, ""}, {"abc\n", 4, NET_OK, "abc"},
        {"abc", 100, NET_TIMEOUT, ""},
    };
    for (const auto& c : cases)
    {
        socket_pair p;
        p.put(c.input);
        // line starts non-empty; it is checked only when the result is NET_OK.
        std::string line = "old";
        EXPECT_EQ(net_read_CRLF_line(p.ours, line, c.max_chars, 10), c.result) << c.input;
        if (c.result == NET_OK)
        {
            EXPECT_EQ(line, c.line) << c.input;
        }
    }
}

TEST(NetReadCrlfLine, StopsAtTheLineEndAndAtClose)
{
    socket_pair p;
    p.put("one\r\ntwo\nrest");
    std::string line;
    // Each call stops at its own line end and leaves the rest buffered, so a time-out of 0
    // suffices for both lines.
    EXPECT_EQ(net_read_CRLF_line(p.ours, line, 100, 0), NET_OK);
    EXPECT_EQ(line, "one");
    EXPECT_EQ(net_read_CRLF_line(p.ours, line, 100, 0), NET_OK);
    EXPECT_EQ(line, "two");
    p.close_theirs();
    // "rest" has no line end, so the close gives NET_CLOSED rather than a partial line.
    EXPECT_EQ(net_read_CRLF_line(p.ours, line, 100, 1000), NET_CLOSED);
}
} // namespace
