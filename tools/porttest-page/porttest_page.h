// The web site's incoming-port test page: "GET /utils/porttest.php?port=N"
// tries to connect back to port N on the caller's address and answers "1"
// (it connected) or "0" (it did not). A caller whose last test failed less
// than retry_after seconds ago gets an empty body instead: the page does not
// test again so soon. It also serves the help page "/torrent_firewall.php".
//
// It faces the internet, so no caller may hold it up for another: one thread
// serves every connection from a poll loop, connect-backs included; each
// request has an overall deadline from its accept, every answer is followed
// by a short drain, and connections are bounded per source address and in
// total. Callers on loopback, unspecified or link-local addresses are not
// tested unless allow_local is set: behind a reverse proxy on the same host
// every caller has such an address, and the page would probe the server's
// own ports.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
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
        // From the accept to the end of the request head.
        unsigned request_timeout_ms = 4000;
        unsigned max_connections = 256;
        unsigned max_per_address = 8;
        // Test callers on loopback, unspecified and link-local addresses.
        bool allow_local = false;
        // The serving loop's poll; tests put in one that fails.
        std::function<int(pollfd*, nfds_t, int)> poll_fn;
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
    // Empty while the page serves; why it stopped when its loop failed.
    std::string failure();

    // Port tests asked for so far, and how many got each answer.
    struct answer_counts
    {
        unsigned asked = 0;
        unsigned open = 0;
        unsigned blocked = 0;
        unsigned not_run = 0;
        unsigned refused_local = 0;
    };
    answer_counts counts();

    // The answer body for a port test from caller_ip, made at once with a
    // blocking connect-back (the serving loop makes its own without
    // blocking; both keep the same record of failures).
    std::string port_test(const std::string& caller_ip, unsigned port);

    // Loopback, unspecified (0.0.0.0/8) or link-local (169.254.0.0/16).
    static bool is_local_address(const std::string& ip);

    struct connection;

private:
    void run();
    // False when the caller is not to be tested now (answer "" then).
    bool may_test(const std::string& caller_ip);
    std::string record_result(const std::string& caller_ip, bool open);
    void on_readable(connection& c, uint64_t now);
    void on_request(connection& c, uint64_t now);
    void start_probe(connection& c, unsigned port, uint64_t now);
    void finish_probe(connection& c, bool open, uint64_t now);
    void respond(connection& c, const std::string& answer, uint64_t now);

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
    std::string m_failure;
};
