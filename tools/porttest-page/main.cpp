// ombrix-porttest-page: the web site's incoming-port test page on a local
// address, for the demo and for trying the loader's port test by hand.
// Prints the host to give the loader (-test_web_host) and serves until
// SIGINT or SIGTERM, or until serving fails (then with a message and status 1).
#include "tools/porttest-page/porttest_page.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Printed on stdout for --help, and on stderr after a bad argument.
const char* const USAGE = "usage: ombrix-porttest-page [--address A] [--port P] [--retry-after S] [--allow-local]\n"
                          "Serves /utils/porttest.php?port=N (connects back to port N of the caller and\n"
                          "answers 1 or 0; an empty answer when the caller's last test failed less than\n"
                          "S seconds ago, default 600) and /torrent_firewall.php on A:P (default\n"
                          "127.0.0.1 and a free port). Prints A:P, then serves until SIGINT or SIGTERM.\n"
                          "Callers on loopback, unspecified or link-local addresses are answered 403\n"
                          "unless --allow-local is given (behind a reverse proxy every caller has one).\n";

// Only the signal handler writes this. volatile sig_atomic_t makes that write and the main loop's
// read well defined across a signal.
volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

// A leading '-' is rejected because strtoul would accept "-1" and wrap it to a huge value.
// Trailing text such as "80x" fails the end check, and values above max are rejected, e.g. 65536
// for --port.
bool parse_number(const char* text, unsigned long max, unsigned long& out)
{
    if (!text || !*text || text[0] == '-')
        return false;
    char* end = nullptr;
    out = strtoul(text, &end, 10);
    return *end == '\0' && out <= max;
}
} // namespace

int main(int argc, char** argv)
{
    porttest_page::options opts;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // An option whose value is missing or out of range falls through to the bad-argument
        // branch and exits with status 2.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        if (a == "--address" && value)
            opts.address = argv[++i];
        else if (a == "--port" && parse_number(value, 65535, n))
        {
            opts.port = static_cast<uint16_t>(n);
            ++i;
        }
        else if (a == "--retry-after" && parse_number(value, 86400 * 365, n))
        {
            opts.retry_after_s = static_cast<unsigned>(n);
            ++i;
        }
        else if (a == "--allow-local")
            opts.allow_local = true;
        else if (a == "--help" || a == "-h")
        {
            fputs(USAGE, stdout);
            return 0;
        }
        else
        {
            fprintf(stderr, "ombrix-porttest-page: bad argument %s\n%s", a.c_str(), USAGE);
            return 2;
        }
    }
    // No SA_RESTART is set, so a signal interrupts usleep and the wait loop below sees g_stop at
    // once.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignoring SIGPIPE turns a write to a closed pipe, such as stdout after its reader exits, into
    // an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    porttest_page page(opts);
    if (!page.ok())
    {
        fprintf(stderr, "ombrix-porttest-page: %s\n", page.why_not().c_str());
        return 1;
    }
    printf("%s\n", page.host().c_str());
    // Flushed so that a parent reading stdout through a pipe gets the host immediately rather than
    // when the buffer fills.
    fflush(stdout);
    std::string failure;
    // Checks every 50 ms for a signal or a serving-loop failure. Returning destroys page, whose
    // destructor stops and joins the serving thread.
    while (!g_stop && (failure = page.failure()).empty())
        usleep(50000);
    if (!failure.empty())
    {
        fprintf(stderr, "ombrix-porttest-page: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
