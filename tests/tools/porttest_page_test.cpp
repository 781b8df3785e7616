// The port-test page against clients that misbehave: drip clients, too many
// connections from one address, bare-LF and oversized requests, callers on
// local addresses, and the program's end on a signal or a failed loop.
#include "tests/testutil/testutil.h"
#include "tools/porttest-page/porttest_page.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using clock_type = std::chrono::steady_clock;

// Whole milliseconds elapsed since start on the steady clock, so the timing checks are not
// affected by wall-clock changes.
long ms_since(clock_type::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

// A connection to the page from the loopback address from_ip; -1 on failure.
int connect_from(const std::string& from_ip, uint16_t port)
{
    // Binding to from_ip before connecting makes the page see that source address, which lets
    // tests act as several callers or as many connections from one address.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from_ip.c_str(), &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    // A 10-second receive timeout keeps read_all from hanging: a stalled recv fails, read_all
    // returns what it has, and reset stays false because errno is not ECONNRESET.
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

void send_text(int s, const std::string& text)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE and
    // end the test binary.
    ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the page sends until it closes; reset says the end was a reset.
std::string read_all(int s, bool* reset = nullptr)
{
    std::string out;
    char buf[4096];
    for (;;)
    {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative count is an error; only ECONNRESET counts as a
        // reset, so a timeout or other error does not.
        if (n <= 0)
        {
            if (reset)
                *reset = n < 0 && errno == ECONNRESET;
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string get(const std::string& target)
{
    // A minimal, complete HTTP/1.1 request with CRLF line ends and an empty line ending the head.
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Sends one byte of a request head every 500 ms until stopped.
class drip_client
{
public:
    // The head never ends: after its last byte the thread sends 's' forever, so the page never
    // gets a whole request. If the connection failed, m_sock is -1, the first send fails and the
    // thread returns at once.
    drip_client(const std::string& from_ip, uint16_t port) : m_sock(connect_from(from_ip, port))
    {
        m_thread = std::thread(
            [this]
            {
                const std::string head = "GET /utils/porttest.php?port=1 HTTP/1.1\r\nX-Slow: ";
                for (size_t i = 0; !m_stop; ++i)
                {
                    const char c = i < head.size() ? head[i] : 's';
                    if (send(m_sock, &c, 1, MSG_NOSIGNAL) != 1)
                        return;
                    // Ten 50 ms sleeps rather than one of 500 ms let a stop be seen within about
                    // 50 ms.
                    for (int k = 0; k < 10 && !m_stop; ++k)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
    }
    // The stop flag is set and the thread joined before the socket is closed, so the thread never
    // sends on a closed descriptor.
    ~drip_client()
    {
        m_stop = true;
        m_thread.join();
        if (m_sock >= 0)
            close(m_sock);
    }
    int sock() const { return m_sock; }

private:
    int m_sock;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

porttest_page::options local_options()
{
    porttest_page::options o;
    // Every test caller connects from 127.0.0.x, so local callers must be allowed for the page to
    // test them at all.
    o.allow_local = true;
    o.retry_after_s = 0;
    return o;
}
} // namespace

TEST(PorttestPage, DripClientsDoNotDelayARealCaller)
{
    porttest_page page(local_options());
    ASSERT_TRUE(page.ok()) << page.why_not();
    std::vector<std::unique_ptr<drip_client>> drips;
    for (int i = 2; i < 12; ++i)
        drips.push_back(std::make_unique<drip_client>("127.0.0." + std::to_string(i), page.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A caller whose port is closed: the connect-back fails at once.
    const uint16_t closed = testutil::free_loopback_port();
    // Nothing listens on the closed port, so each answer must be a 200 with body "0", and each of
    // three rounds must finish within 1000 ms while the drips are still connected.
    for (int round = 0; round < 3; ++round)
    {
        const auto start = clock_type::now();
        int s = connect_from("127.0.0.1", page.port());
        ASSERT_GE(s, 0);
        send_text(s, get("/utils/porttest.php?port=" + std::to_string(closed)));
        const std::string answer = read_all(s);
        close(s);
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
        EXPECT_EQ(answer.substr(answer.size() - 5), "\r\n\r\n0") << answer;
        EXPECT_LT(ms_since(start), 1000) << "round " << round;
    }
}

TEST(PorttestPage, ConnectionsAreBoundedPerAddressAndDripsEndAtTheDeadline)
{
    porttest_page::options o = local_options();
    // Five drips from one address against a limit of 3: two must be closed almost at once, and
    // three must be closed when the 1500 ms request timeout runs out.
    o.max_per_address = 3;
    o.request_timeout_ms = 1500;
    porttest_page page(o);
    ASSERT_TRUE(page.ok()) << page.why_not();
    std::vector<std::unique_ptr<drip_client>> drips;
    for (int i = 0; i < 5; ++i)
        drips.push_back(std::make_unique<drip_client>("127.0.0.20", page.port()));
    // The ones beyond the bound are closed at once, the others at their
    // deadline; each end is seen by a receive.
    std::vector<long> closed_after(drips.size());
    const auto start = clock_type::now();
    std::vector<std::thread> readers;
    // Each connection gets its own reader thread so every close is timed separately; read_all
    // returns on the close, or after the 10-second receive timeout.
    for (size_t i = 0; i < drips.size(); ++i)
        readers.emplace_back(
            [&, i]
            {
                read_all(drips[i]->sock());
                closed_after[i] = ms_since(start);
            });
    for (std::thread& t : readers)
        t.join();
    int early = 0;
    int at_deadline = 0;
    // Under 1000 ms counts as refused over the limit; 1000 to 4000 ms counts as closed at the 1500
    // ms deadline, with room for scheduling delay.
    for (long ms : closed_after)
    {
        early += ms < 1000;
        at_deadline += ms >= 1000 && ms < 4000;
    }
    EXPECT_EQ(early, 2);
    EXPECT_EQ(at_deadline, 3);
}

TEST(PorttestPage, BadRequestsAreAnsweredAtOnceAndReadWhole)
{
    porttest_page page(local_options());
    ASSERT_TRUE(page.ok()) << page.why_not();
    struct
    {
        const char* name;
        std::string request;
        std::string status;
    } cases[] = {
        {"HTTP/0.9", "GET /utils/porttest.php?port=1\n", "HTTP/1.1 400 "},
        {"LF only", "GET /utils/porttest.php?port=1 HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 "},
        // More than the page reads, still arriving as it answers: without a
        // drain the close would reset the connection under the answer.
        {"too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(200000, 'b'), "HTTP/1.1 413 "},
    };
    // The request is sent from its own thread in 4096-byte pieces while this thread reads, so the
    // answer can be read before the whole 200000-byte head has gone out. Once the page closes,
    // send fails and the sender returns.
    for (const auto& c : cases)
    {
        const auto start = clock_type::now();
        int s = connect_from("127.0.0.1", page.port());
        ASSERT_GE(s, 0);
        std::thread sender(
            [&]
            {
                size_t off = 0;
                while (off < c.request.size())
                {
                    ssize_t n =
                        send(s, c.request.data() + off, std::min<size_t>(4096, c.request.size() - off), MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    off += static_cast<size_t>(n);
                }
            });
        bool reset = false;
        const std::string answer = read_all(s, &reset);
        sender.join();
        close(s);
        EXPECT_EQ(answer.substr(0, 13), c.status) << c.name << ": " << answer;
        EXPECT_FALSE(reset) << c.name;
        const size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.name;
        // The page must send the whole body: the byte count after the blank line has to equal
        // Content-Length. For "...\r\n\r\nabc" with Content-Length 3, answer.size() - body - 4 is
        // 3.
        const size_t length = std::stoul(answer.substr(answer.find("Content-Length: ") + 16));
        EXPECT_EQ(answer.size() - body - 4, length) << c.name;
        // Each bad request must be answered within 2000 ms.
        EXPECT_LT(ms_since(start), 2000) << c.name;
    }
}

TEST(PorttestPage, LocalCallersAreNotTestedUnlessAllowed)
{
    EXPECT_TRUE(porttest_page::is_local_address("127.0.0.1"));
    EXPECT_TRUE(porttest_page::is_local_address("127.255.0.9"));
    EXPECT_TRUE(porttest_page::is_local_address("0.0.0.0"));
    EXPECT_TRUE(porttest_page::is_local_address("169.254.10.1"));
    EXPECT_FALSE(porttest_page::is_local_address("192.0.2.1"));
    EXPECT_FALSE(porttest_page::is_local_address("169.253.0.1"));
    EXPECT_FALSE(porttest_page::is_local_address("128.0.0.1"));

    testutil::scratch_dir dir; // a listening port the page could reach
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back into a.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string target = "/utils/porttest.php?port=" + std::to_string(ntohs(a.sin_port));

    // Each pass makes a new page, so its counts start over. Refused: a 403, no test asked, one
    // local refusal counted. Allowed: the connect-back reaches the listener, so the body is "1"
    // and one open port is counted.
    for (bool allowed : {false, true})
    {
        porttest_page::options o;
        o.allow_local = allowed;
        porttest_page page(o);
        ASSERT_TRUE(page.ok()) << page.why_not();
        int s = connect_from("127.0.0.1", page.port());
        ASSERT_GE(s, 0);
        send_text(s, get(target));
        const std::string answer = read_all(s);
        close(s);
        if (allowed)
        {
            EXPECT_EQ(answer.substr(answer.size() - 5), "\r\n\r\n1") << answer;
            EXPECT_EQ(page.counts().open, 1u);
        }
        else
        {
            EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 403 ") << answer;
            EXPECT_EQ(page.counts().asked, 0u);
            EXPECT_EQ(page.counts().refused_local, 1u);
        }
    }
    close(listener);
}

TEST(PorttestPage, AFailedLoopIsReported)
{
    porttest_page::options o = local_options();
    // Every poll call fails with EINVAL, so the page's loop fails on its first turn after
    // construction, and ok() still reports the construction as good.
    o.poll_fn = [](pollfd*, nfds_t, int)
    {
        errno = EINVAL;
        return -1;
    };
    porttest_page page(o);
    ASSERT_TRUE(page.ok()) << page.why_not();
    // Waits up to 100 × 10 ms = 1 s for the loop thread to record its failure; the message ends
    // with the strerror text for EINVAL.
    for (int i = 0; i < 100 && page.failure().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(page.failure(), "poll failed: Invalid argument");
}

TEST(PorttestPage, SigtermEndsTheProgramWhileAClientIsConnected)
{
    testutil::scratch_dir dir;
    const std::string log = dir.file("log");
    const pid_t pid =
        testutil::spawn_logged({testutil::binary_dir() + "/tools/porttest-page/ombrix-porttest-page", "--allow-local"},
                               dir.path(), log, false);
    ASSERT_GT(pid, 0);
    std::string host;
    // Waits up to 100 × 50 ms = 5 s for the program to log its address, then reads the port from
    // the digits after the first ':'.
    for (int i = 0; i < 100 && host.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host = testutil::read_file(log);
    }
    ASSERT_NE(host.find(':'), std::string::npos) << host;
    const uint16_t port = static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
    // A drip client keeps a request half-received, so SIGTERM arrives while a client is connected;
    // the 300 ms pause lets the connection be accepted first.
    drip_client client("127.0.0.1", port);
    ASSERT_GE(client.sock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    kill(pid, SIGTERM);
    const auto start = clock_type::now();
    int status = 0;
    bool ended = false;
    while (!ended && ms_since(start) < 1000)
    {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the program outlives the 1000 ms wait it is killed and reaped, so no process is left
    // behind; the test still fails through ended.
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "still running a second after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
