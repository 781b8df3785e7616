// An HTTP tracker on 127.0.0.1 (or [::1]) that answers announces from a script: each
// connection takes the next answer (raw bytes after the request), or holds
// the connection open without a word. Requests are recorded in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace btfixture
{
class scripted_tracker
{
public:
    explicit scripted_tracker(bool ipv6 = false);
    ~scripted_tracker();
    scripted_tracker(const scripted_tracker&) = delete;
    scripted_tracker& operator=(const scripted_tracker&) = delete;

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path = "/announce") const;

    // The next connection gets these bytes, then the connection is closed.
    void answer(const std::string& raw);
    // answer(http_ok(body))
    void answer_body(const std::string& body);
    // What connections get once the script has run out (by default nothing:
    // the connection is closed at once).
    void answer_always(const std::string& raw);
    // The next connection gets raw (possibly nothing) and is then kept open
    // in silence.
    void hold(const std::string& raw = "");
    // The next connection gets raw and then filler over and over, until the
    // client goes or the tracker is destroyed.
    void stream(const std::string& raw, const std::string& filler);

    // The request lines and headers received so far (one string each).
    std::vector<std::string> requests();
    size_t request_count();

private:
    struct step
    {
        bool hold = false;
        std::string raw;
        std::string filler; // stream it after raw
    };
    void send_stream(int sock, const std::string& filler);
    void run();
    void serve(int sock);

    bool m_ipv6 = false;
    int m_listen = -1;
    uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::deque<step> m_script;
    std::string m_default;
    std::vector<std::string> m_requests;
    std::vector<int> m_held;
    std::vector<std::thread> m_streams;
    std::thread m_thread;
};

// A 200 response with a Content-Length around body.
std::string http_ok(const std::string& body);
// The path of the request line ("GET <path> HTTP/1.1").
std::string request_path(const std::string& request);
// A header's value, empty when absent.
std::string request_header(const std::string& request, const std::string& name);
} // namespace btfixture
