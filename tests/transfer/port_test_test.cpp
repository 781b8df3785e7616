// The incoming-port test against a port-test page of our own on loopback:
// open, blocked, "not again so soon" after a failure, and pages that are
// unreachable, silent or answer garbage, which change nothing.
#include "transfer/port_test.h"

#include "net/qor_server.h"
#include "support/qor_timer.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/testutil/testutil.h"
#include "tools/porttest-page/porttest_page.h"

#include <gtest/gtest.h>

namespace
{
struct flags
{
    bool present, need_notice;
    int verdict;
    bool operator==(const flags& o) const
    {
        return present == o.present && need_notice == o.need_notice && verdict == o.verdict;
    }
};

flags current_flags()
{
    return {g_bFirewallPresent, g_bNeedFirewallNotice, g_firewall_verdict};
}

std::ostream& operator<<(std::ostream& os, const flags& f)
{
    return os << "present " << f.present << " notice " << f.need_notice << " verdict " << f.verdict;
}

class PortTest : public ::testing::Test
{
protected:
    void SetUp() override { reset_port_test_flags(); }
    void TearDown() override { reset_port_test_flags(); }
};
} // namespace

TEST_F(PortTest, OpenBlockedAndNotAgainSoSoon)
{
    porttest_page::options opts;
    opts.allow_local = true; // the loader calls from loopback
    porttest_page page(opts);
    ASSERT_TRUE(page.ok()) << page.why_not();
    qor_server ours; // our listening port
    ASSERT_TRUE(ours.initialize(0, "127.0.0.1"));

    EXPECT_EQ(ask_port_test(port_test_url(page.host(), ours.get_port())), PORT_ANSWER_OPEN);
    apply_port_test_answer(PORT_ANSWER_OPEN, true);
    EXPECT_EQ(current_flags(), (flags{false, false, PORT_VERDICT_OPEN}));

    reset_port_test_flags();
    const unsigned closed = testutil::free_loopback_port();
    EXPECT_EQ(ask_port_test(port_test_url(page.host(), closed)), PORT_ANSWER_BLOCKED);
    apply_port_test_answer(PORT_ANSWER_BLOCKED, false);
    EXPECT_EQ(current_flags(), (flags{true, true, PORT_VERDICT_BLOCKED}));

    // Asked again right after a failure, the page does not test: after a
    // blocked verdict the notice says the problem may remain...
    reset_port_test_flags();
    EXPECT_EQ(ask_port_test(port_test_url(page.host(), ours.get_port())), PORT_ANSWER_NOT_RUN);
    apply_port_test_answer(PORT_ANSWER_NOT_RUN, true);
    EXPECT_EQ(current_flags(), (flags{false, true, PORT_VERDICT_NONE}));
    // ...and after a good one nothing is shown.
    reset_port_test_flags();
    apply_port_test_answer(PORT_ANSWER_NOT_RUN, false);
    EXPECT_EQ(current_flags(), (flags{false, false, PORT_VERDICT_NONE}));

    EXPECT_EQ(page.counts().asked, 3u);
    EXPECT_EQ(page.counts().not_run, 1u);
}

TEST_F(PortTest, PagesThatGiveNoVerdictChangeNothing)
{
    btfixture::scripted_tracker server;
    const std::string url = port_test_url("127.0.0.1:" + std::to_string(server.port()), 6881);
    struct garbage_case
    {
        const char* what;
        std::string raw;
        bool hold;
    };
    const garbage_case cases[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\n0", false},
        {"closed at once", "", false},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0", false},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", false},
        {"body too long", btfixture::http_ok(std::string(PORT_TEST_MAX_BODY + 1, '0')), false},
        {"silent", "", true},
        {"headers then silence", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", true},
    };
    for (const auto& c : cases)
    {
        if (c.hold)
            server.hold(c.raw);
        else
            server.answer(c.raw);
        const uint32_t start = refresh_timer();
        port_test_answer answer = ask_port_test(url, 600);
        EXPECT_EQ(answer, PORT_ANSWER_NONE) << c.what;
        EXPECT_LT(get_elapsed_ms(start), 3000u) << c.what;
        apply_port_test_answer(answer, true);
        EXPECT_EQ(current_flags(), (flags{false, false, PORT_VERDICT_NONE})) << c.what;
    }
    // The port test's request as the page receives it.
    std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(btfixture::request_path(requests[0]), "/utils/porttest.php?port=6881");
    EXPECT_EQ(btfixture::request_header(requests[0], "User-Agent"), "PortChecker");

    // Nobody listening at all.
    const std::string nowhere = port_test_url("127.0.0.1:" + std::to_string(testutil::free_loopback_port()), 6881);
    EXPECT_EQ(ask_port_test(nowhere, 600), PORT_ANSWER_NONE);
    // Anything but a "0" first is a good verdict.
    server.answer(btfixture::http_ok("yes"));
    EXPECT_EQ(ask_port_test(url, 600), PORT_ANSWER_OPEN);
}

TEST_F(PortTest, ASilentPageIsLeftWhenTheTestIsCancelled)
{
    btfixture::scripted_tracker server;
    server.hold();
    const uint32_t start = refresh_timer();
    bool cancel = false;
    port_test_answer answer = ask_port_test(port_test_url("127.0.0.1:" + std::to_string(server.port()), 6881), 10000,
                                            [&]
                                            {
                                                cancel = get_elapsed_ms(start) > 300;
                                                return cancel;
                                            });
    EXPECT_EQ(answer, PORT_ANSWER_NONE);
    EXPECT_LT(get_elapsed_ms(start), 2000u);
}

// A page that never stops sending keeps every read short; the test still
// ends at its time limit, or at once when it is cancelled.
TEST_F(PortTest, APageThatNeverStopsSendingIsLeftInTime)
{
    btfixture::scripted_tracker server;
    const std::string url = port_test_url("127.0.0.1:" + std::to_string(server.port()), 6881);
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string one_byte_chunks = "1;" + std::string(16000, 'x') + "\r\n0\r\n";
    for (bool cancelled : {false, true})
    {
        server.stream(head, one_byte_chunks);
        const uint32_t start = refresh_timer();
        const port_test_answer answer =
            ask_port_test(url, cancelled ? 60000 : 600, [&] { return cancelled && get_elapsed_ms(start) > 300; });
        EXPECT_EQ(answer, PORT_ANSWER_NONE) << cancelled;
        EXPECT_LT(get_elapsed_ms(start), 3000u) << cancelled;
    }
}

TEST(PortTestPage, AnswersAndHelpPage)
{
    porttest_page::options opts;
    opts.retry_after_s = 0; // tests again at once
    porttest_page page(opts);
    ASSERT_TRUE(page.ok());
    const unsigned closed = testutil::free_loopback_port();
    EXPECT_EQ(page.port_test("127.0.0.1", closed), "0");
    EXPECT_EQ(page.port_test("127.0.0.1", closed), "0"); // no waiting time configured
    const std::string base = "http://" + page.host();
    EXPECT_EQ(testutil::run_command("curl -sf '" + base + "/utils/porttest.php?port=0' >/dev/null"), 22)
        << "a port out of range is refused";
    std::string help = testutil::command_output("curl -sf '" + base + "/torrent_firewall.php?port=6881'");
    EXPECT_NE(help.find("TCP port 6881"), std::string::npos) << help;
}
