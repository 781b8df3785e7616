/*
 * Runs a real nginx on a free loopback port as a child process, waits until it accepts
 * connections, and tears it down by pid. start() retries start_once up to five times. start_once
 * makes a fresh temporary directory, writes a generated nginx.conf into it, spawns nginx in a
 * process group of its own with its output sent to a log, and hands over to wait_ready, which
 * polls until the port answers or nginx exits. stop() kills the child, removes the directory and
 * clears the port, so a failed attempt leaves nothing behind.
 */
#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testutil
{
namespace
{
const char* const NGINX = "/usr/sbin/nginx";

// Probes readiness with a blocking connect to 127.0.0.1. A refused connection (nothing listening
// yet) returns false, and the socket is closed either way.
bool accepts_connections(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Every path that nginx writes (pid file, logs, temp bodies) points into dir, so nothing lands in
// system locations. "daemon off" keeps the master as the direct child, so its pid is the one that
// waitpid watches.
std::string make_config(const nginx_server::config& cfg, const std::string& dir, uint16_t port)
{
    std::ostringstream c;
    c << "daemon off;\n"
      << "master_process on;\n"
      << "worker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log notice;\n";
    // As root the workers would otherwise drop to nobody and lose access to
    // private scratch directories.
    if (geteuid() == 0)
        c << "user root root;\n";
    // server_extra goes inside the single server block and http_extra after it, still inside http.
    // This matches where config::pace puts its location and its limit_req_zone.
    c << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  access_log " << dir << "/access.log;\n"
      << "  client_body_temp_path " << dir << "/tmp/body;\n"
      << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  sendfile on;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << ";\n"
      << "    server_name localhost;\n"
      << "    root " << cfg.root << ";\n"
      << cfg.server_extra << "\n"
      << "  }\n"
      << cfg.http_extra << "\n"
      << "}\n";
    return c.str();
}
} // namespace

nginx_server::~nginx_server()
{
    stop();
}

bool nginx_server::start(const std::string& root, std::string& err)
{
    config cfg;
    cfg.root = root;
    return start(cfg, err);
}

bool nginx_server::start(const config& cfg, std::string& err)
{
    // Any earlier instance is torn down first, so calling start twice does not leak its process or
    // directory.
    stop();
    // The port is free when picked but may be taken before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (start_once(cfg, err))
            return true;
        // Kills and cleans up the failed attempt before the next one picks a new directory and
        // port.
        stop();
    }
    return false;
}

bool nginx_server::start_once(const config& cfg, std::string& err)
{
    if (access(NGINX, X_OK) != 0)
    {
        err = std::string(NGINX) + " is not installed";
        return false;
    }
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, which is
    // why the string's own buffer is passed.
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrix-nginx-XXXXXX";
    if (!mkdtemp(&templ[0]))
    {
        err = "mkdtemp failed for " + templ;
        return false;
    }
    m_dir = templ;
    // All temp paths in the config live under this subdirectory.
    mkdir((m_dir + "/tmp").c_str(), 0700);
    // A port of 0 means that probing for a free one failed.
    m_port = free_loopback_port();
    if (m_port == 0)
    {
        err = "no free loopback port";
        return false;
    }
    {
        std::ofstream conf(m_dir + "/nginx.conf");
        conf << make_config(cfg, m_dir, m_port);
        // The stream is checked after writing, so a failed open and a short write are both
        // reported.
        if (!conf)
        {
            err = "cannot write " + m_dir + "/nginx.conf";
            return false;
        }
    }

    // These are kept as named strings because argv holds only pointers into them, and those
    // pointers must stay valid until posix_spawn returns.
    const std::string prefix = m_dir + "/", conf = m_dir + "/nginx.conf", log = m_dir + "/error.log",
                      out = m_dir + "/output.log";
    std::vector<const char*> argv = {NGINX, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", log.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stdout and stderr both go to output.log, which wait_ready
    // reads if nginx dies at start.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_init(&attr);
    // A group of its own, so a master that has to be killed takes its
    // workers along.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, so -m_pid in kill_child names this group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, NGINX, &actions, &attr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0)
    {
        err = std::string("cannot start nginx: ") + strerror(rc);
        return false;
    }
    m_pid = pid;
    return wait_ready(err);
}

bool nginx_server::wait_ready(std::string& err)
{
    // Polls every 20 ms for up to 10 seconds. Checking for exit first means a configuration error
    // is reported at once with nginx's own output, rather than after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            // The child is already reaped, so its pid must not be signalled or waited for again.
            m_pid = -1;
            err = "nginx ended at start: " + read_file(m_dir + "/output.log") + read_file(m_dir + "/error.log");
            return false;
        }
        if (accepts_connections(m_port))
            return true;
        usleep(20000);
    }
    err = "nginx did not accept connections within 10 seconds: " + read_file(m_dir + "/error.log");
    return false;
}

void nginx_server::kill_child()
{
    if (m_pid <= 0)
        return;
    // TERM is nginx's fast shutdown: the master stops its workers and ends.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        // The loop stops once the child is reaped, or when waitpid fails for any reason other than
        // an interrupted call.
        if (r == m_pid || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // After 5 seconds the whole process group, workers included, gets SIGKILL, and then
            // the master is reaped with a blocking wait.
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    m_pid = -1;
}

void nginx_server::stop()
{
    kill_child();
    remove_tree(m_dir);
    m_dir.clear();
    m_port = 0;
}

void nginx_server::config::pace(const std::string& location, const std::string& dir, unsigned per_second,
                                unsigned burst)
{
    // The zone is keyed by $server_port, which is the same for every request here, so all requests
    // to the paced location share one rate.
    http_extra += "limit_req_zone $server_port zone=paced:64k rate=" + std::to_string(per_second) + "r/s;\n";
    server_extra +=
        "location " + location + " { alias " + dir + "; limit_req zone=paced burst=" + std::to_string(burst) + "; }\n";
}

std::string nginx_server::url(const std::string& path) const
{
    // Uses the same address as the listen directive; the port is 0 before start and after stop.
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string nginx_server::error_log() const
{
    // The log is read afresh on each call, and comes back empty once stop has removed the
    // directory.
    return read_file(m_dir + "/error.log");
}

std::string nginx_server::access_log() const
{
    return read_file(m_dir + "/access.log");
}
} // namespace testutil
