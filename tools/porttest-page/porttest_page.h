// The web site's incoming-port test page, served from loopback for tests and
// the demo: "GET /utils/porttest.php?port=N" tries to connect back to port N
// on the caller's address and answers "1" (it connected) or "0" (it did
// not). A caller whose last test failed less than retry_after seconds ago
// gets an empty body instead: the page does not test again so soon. It also
// serves the help page "/torrent_firewall.php".
//
// One request at a time on a thread of its own; every wait is bounded, and
// requests beyond a few kilobytes are refused.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class porttest_page
{
public:
    struct options
    {
        std::string address = "127.0.0.1";
        uint16_t port = 0; // 0: any free port
        unsigned retry_after_s = 600;
        unsigned connect_timeout_ms = 3000;
    };

    explicit porttest_page(const options& opts);
    ~porttest_page();
    porttest_page(const porttest_page&) = delete;
    porttest_page& operator=(const porttest_page&) = delete;

    // False (with why_not) when the address cannot be listened on.
    bool ok() const { return m_listen >= 0; }
    const std::string& why_not() const { return m_why_not; }
    uint16_t port() const { return m_port; }
    // "127.0.0.1:port", what the loader takes as the web site's host.
    std::string host() const;

    // Port tests asked for so far, and how many got each answer.
    struct answer_counts
    {
        unsigned asked = 0;
        unsigned open = 0;
        unsigned blocked = 0;
        unsigned not_run = 0;
    };
    answer_counts counts();

    // The answer body for a port test from caller_ip (exposed for the
    // program's own use; the thread calls it).
    std::string port_test(const std::string& caller_ip, unsigned port);

private:
    void run();
    void serve(int sock, const std::string& caller_ip);

    options m_opts;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::string m_why_not;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    // Caller address -> the time (seconds, monotonic) of its last failed test.
    std::map<std::string, uint64_t> m_failed;
    answer_counts m_counts;
};
