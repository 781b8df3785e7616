/*
 * Sends the port-test request and turns the reply into flags shared with the GUI thread.
 * ask_port_test connects, reads the headers and reads the body, with each wait split into 200 ms
 * slices by waited so that cancelled can stop it. apply_port_test_answer sets the atomic flags
 * from the answer. take_port_test_verdict swaps the verdict back to none as it reads it, so each
 * verdict is taken only once.
 */
#include "transfer/port_test.h"

#include "net/net_names.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

std::atomic<bool> g_bFirewallChecked{false};
std::atomic<bool> g_bFirewallPresent{false};
std::atomic<bool> g_bNeedFirewallNotice{false};
std::atomic<int> g_firewall_verdict{PORT_VERDICT_NONE};

std::string port_test_url(const std::string& web_host, unsigned port)
{
    return "http://" + web_host + "/utils/porttest.php?port=" + std::to_string(port);
}

std::string firewall_help_url(const std::string& web_host, unsigned port)
{
    return "http://" + web_host + "/torrent_firewall.php?port=" + std::to_string(port);
}

namespace
{
const unsigned SLICE_MS = 200;

// Repeats step (with a short wait) while it times out, until timeout_ms
// passed or the test was cancelled; the last result.
template <class F> int waited(F step, unsigned timeout_ms, const std::function<bool()>& cancelled)
{
    const uint32_t start = refresh_timer();
    for (;;)
    {
        const int r = step(SLICE_MS);
        // Any result other than a timeout ends the wait at once. The timeout is measured from the
        // first slice, not per slice.
        if (r != NET_TIMEOUT || get_elapsed_ms(start) >= timeout_ms || (cancelled && cancelled()))
            return r;
    }
}
} // namespace

port_test_answer ask_port_test(const std::string& url, unsigned timeout_ms, const std::function<bool()>& cancelled)
{
    std::string host;
    std::string path;
    // Stays 80 unless the URL names another port.
    unsigned port = 80;
    if (!net_parse_url(url, host, port, path))
        return PORT_ANSWER_NONE;
    qor_client client;
    int r = client.connect_to_host(host.c_str(), static_cast<int>(port), SLICE_MS);
    // The first connect attempt already waits one slice; only a timeout goes on to waited.
    if (r == NET_TIMEOUT)
        r = waited([&](unsigned ms) { return client.wait_connect(ms); }, timeout_ms, cancelled);
    if (r != NET_OK)
    {
        client.disconnect();
        return PORT_ANSWER_NONE;
    }
    qor_http http;
    http.init(&client, "PortChecker");
    http.StartGet(host, path, true, timeout_ms, "");
    port_test_answer answer = PORT_ANSWER_NONE;
    // Connection, headers and body each get timeout_ms, so a whole test can take about three times
    // that.
    if (waited([&](unsigned ms) { return http.GetHeaders(ms); }, timeout_ms, cancelled) == NET_OK)
    {
        std::string body;
        char buf[512];
        // Bytes that keep coming (chunk framing around next to no data) end
        // no wait, so the limit and the closing are looked at on every read.
        http.set_deadline(refresh_timer(), timeout_ms);
        do
        {
            int got = 0;
            r = http.Receive(buf, sizeof buf, &got, SLICE_MS);
            if (r == NET_OK)
                body.append(buf, static_cast<size_t>(got));
            // A read that gave data or timed out becomes a timeout once the deadline has passed or
            // the test was cancelled, and that ends the loop. Other timeouts turn into OK so
            // reading goes on. Any other code, such as HTTP_DONE or an error, ends the loop as it
            // is.
            if ((r == NET_OK || r == NET_TIMEOUT) && (http.deadline_passed() || (cancelled && cancelled())))
                r = NET_TIMEOUT;
            else if (r == NET_TIMEOUT)
                r = NET_OK; // keep waiting
        } while (r == NET_OK && body.size() <= PORT_TEST_MAX_BODY);
        // Only a finished reply within the limit gives a verdict. A body of 4097 bytes ends the
        // loop with NET_OK and gives none.
        if (r == HTTP_DONE && body.size() <= PORT_TEST_MAX_BODY)
        {
            if (body.empty())
                answer = PORT_ANSWER_NOT_RUN;
            else
                answer = body[0] == '0' ? PORT_ANSWER_BLOCKED : PORT_ANSWER_OPEN;
        }
    }
    client.disconnect();
    return answer;
}

void apply_port_test_answer(port_test_answer answer, bool previously_failed)
{
    switch (answer)
    {
    case PORT_ANSWER_BLOCKED:
        g_bFirewallPresent = true;
        g_firewall_verdict = PORT_VERDICT_BLOCKED;
        g_bNeedFirewallNotice = true;
        break;
    case PORT_ANSWER_OPEN:
        g_firewall_verdict = PORT_VERDICT_OPEN;
        break;
    case PORT_ANSWER_NOT_RUN:
        // An empty reply matters only after an earlier failure: it clears g_bFirewallPresent and
        // asks for the notice, and the saved verdict is left as it was.
        if (previously_failed)
        {
            g_bFirewallPresent = false;
            g_bNeedFirewallNotice = true;
        }
        break;
    case PORT_ANSWER_NONE:
        break;
    }
}

void take_port_test_verdict(bool& firewall_test_failed)
{
    // exchange reads and resets in one step, so a verdict the test thread writes between a
    // separate read and reset can't be lost.
    const int verdict = g_firewall_verdict.exchange(PORT_VERDICT_NONE);
    if (verdict != PORT_VERDICT_NONE)
        firewall_test_failed = verdict == PORT_VERDICT_BLOCKED;
}

void reset_port_test_flags()
{
    g_bFirewallChecked = false;
    g_bFirewallPresent = false;
    g_bNeedFirewallNotice = false;
    g_firewall_verdict = PORT_VERDICT_NONE;
}
