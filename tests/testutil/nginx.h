// A real nginx (/usr/sbin/nginx) on a free 127.0.0.1 port, serving a document
// root from a configuration generated into its own temporary directory (pid
// file, logs and temp paths all inside it). It runs in the foreground as our
// child in a process group of its own and is stopped by pid, also when the
// owner forgets to. Runs as root too (workers then stay root, so they can read
// the owner's private scratch directories).
//
// Free of GoogleTest so benchmark programs can use it as well.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace testutil
{
class nginx_server
{
public:
    struct config
    {
        std::string root;         // document root, served at "/"
        std::string server_extra; // inside the server block: location blocks, directives
        std::string http_extra;   // inside the http block: other servers, upstreams

        // Serves dir under location (for example "/slow/") at a steady pace
        // of per_second answers, later ones waiting their turn up to burst
        // (beyond it nginx refuses them). limit_rate would not do: it lets
        // any answer smaller than its rate through at once.
        void pace(const std::string& location, const std::string& dir, unsigned per_second, unsigned burst);
    };

    nginx_server() = default;
    ~nginx_server();
    nginx_server(const nginx_server&) = delete;
    nginx_server& operator=(const nginx_server&) = delete;

    // Starts nginx and waits (at most a few seconds) until it accepts
    // connections. False with a message, and nothing left running, when it
    // does not come up.
    bool start(const config& cfg, std::string& err);
    bool start(const std::string& root, std::string& err);
    // Stops nginx and removes its directory; safe to call twice.
    void stop();

    bool running() const { return m_pid > 0; }
    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // nginx's own directory (configuration, logs) while it runs.
    const std::string& dir() const { return m_dir; }
    std::string error_log() const;
    std::string access_log() const;

private:
    bool start_once(const config& cfg, std::string& err);
    bool wait_ready(std::string& err);
    void kill_child();

    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_dir;
};
} // namespace testutil
