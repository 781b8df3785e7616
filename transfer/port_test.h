// The incoming-port test: once a run, a page on the web site is asked to
// connect back to our listening port. This is the part without windows: the
// request and its verdict, and the flags through which the test's thread
// tells the GUI thread what it found. Every flag is written by one thread
// and read by the other, so each is atomic; no lock is taken.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// The test was started in this run (GUI thread only).
extern std::atomic<bool> g_bFirewallChecked;
// The last answer said the port is blocked.
extern std::atomic<bool> g_bFirewallPresent;
// A notice is to be shown; the controller's timer clears it.
extern std::atomic<bool> g_bNeedFirewallNotice;
// The verdict for the saved option "the last test failed", which the GUI
// thread copies into the option model: PORT_VERDICT_NONE until a test gave
// one.
enum port_verdict_update
{
    PORT_VERDICT_NONE = -1,
    PORT_VERDICT_OPEN = 0,
    PORT_VERDICT_BLOCKED = 1
};
extern std::atomic<int> g_firewall_verdict;

// The page's answer to one request.
enum port_test_answer
{
    PORT_ANSWER_NONE,    // unreachable, silent, refused or cut short: no verdict
    PORT_ANSWER_BLOCKED, // body starting with "0"
    PORT_ANSWER_OPEN,    // any other body
    PORT_ANSWER_NOT_RUN  // empty body: tested too recently
};

// "http://" + web_host + "/utils/porttest.php?port=" + port
std::string port_test_url(const std::string& web_host, unsigned port);
// "http://" + web_host + "/torrent_firewall.php?port=" + port
std::string firewall_help_url(const std::string& web_host, unsigned port);

// The longest answer body accepted; a page that sends more is not a port
// test page.
const size_t PORT_TEST_MAX_BODY = 4096;

// One request with the given wait for each step (10 s in the loader): the
// connection, the headers, the body. Waits are taken in short slices so that
// cancelled (when given) can end the test early (the loader is closing); the
// body is refused beyond PORT_TEST_MAX_BODY, however slowly it comes.
port_test_answer ask_port_test(const std::string& url, unsigned timeout_ms = 10000,
                               const std::function<bool()>& cancelled = nullptr);

// Sets the flags for an answer: blocked shows the notice and marks the port
// blocked; open clears the saved verdict; "not run" after a previous failure
// shows the notice saying that the problem may still exist.
void apply_port_test_answer(port_test_answer answer, bool previously_failed);

// Copies a verdict the test gave since the last call into the saved option
// (GUI thread); without one the option stays as it is.
void take_port_test_verdict(bool& firewall_test_failed);

// Clears every flag (a new run; tests).
void reset_port_test_flags();
