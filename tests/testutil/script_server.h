// A TCP server on 127.0.0.1 that answers every connection with the same
// script of steps: read the request, send bytes (at once, one at a time with
// pauses, or over and over), pause, or stay silent. It plays the servers that
// real ones will not be: cut bodies, broken chunking, endless headers, a
// server that never answers. Connections are served one after the other on a
// thread of its own; stop() (also the destructor) ends every wait at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil
{
class script_server
{
public:
    struct step
    {
        enum kind_t
        {
            READ_REQUEST,  // up to the empty line that ends the request head
            SEND,          // all of bytes
            SEND_SLOWLY,   // bytes one at a time, ms between them
            SEND_REPEATED, // bytes over and over until total bytes went or the client left
            PAUSE,         // ms of silence
            HOLD           // silence until the client closes or the server stops
        } kind;
        std::string bytes;
        unsigned ms = 0;
        size_t total = 0;
    };
    static step read_request() { return {step::READ_REQUEST, "", 0, 0}; }
    static step send(const std::string& bytes) { return {step::SEND, bytes, 0, 0}; }
    static step send_slowly(const std::string& bytes, unsigned ms) { return {step::SEND_SLOWLY, bytes, ms, 0}; }
    static step send_repeated(const std::string& bytes, size_t total) { return {step::SEND_REPEATED, bytes, 0, total}; }
    static step pause(unsigned ms) { return {step::PAUSE, "", ms, 0}; }
    static step hold() { return {step::HOLD, "", 0, 0}; }

    script_server() = default;
    ~script_server();
    script_server(const script_server&) = delete;
    script_server& operator=(const script_server&) = delete;

    // Listens on a free loopback port; each connection runs the script and is
    // then closed.
    bool start(const std::vector<step>& script, std::string& err);
    void stop();

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    // The request heads read so far, in order, each with its line ends.
    std::vector<std::string> requests() const;
    int connections() const { return m_connections.load(); }

private:
    void run();
    void serve(int conn);
    // True when fd is ready for events; false once the server is stopping.
    bool wait_for(int fd, short events);
    // True after ms of silence; false once the server is stopping.
    bool pause_for(unsigned ms);
    bool send_all(int conn, const char* data, size_t len);

    std::vector<step> m_script;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
} // namespace testutil
