// Arbitrary server bytes through qor_http's header and body reading, over a
// socket pair whose server side has already sent everything and closed.
// The first input byte picks the Receive buffer size and whether FillBuf
// reads the body.
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int buffer = 1 + (data[0] & 0x7f) * 9;
    const bool fill = (data[0] & 0x80) != 0;
    ++data;
    --size;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        abort();
    const int sndbuf = 4 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // What does not fit is cut off; the reader still sees a clean close.
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = send(fds[1], data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);

    qor_client client;
    client.attach_socket(fds[0]);
    qor_http http;
    http.init(&client, "fuzz");
    http.StartGet("127.0.0.1", "/", true, 0, "");

    // Everything has arrived, so no step can time out for long; the loops
    // are bounded all the same.
    int r = NET_TIMEOUT;
    for (size_t i = 0; i <= written + 2 && r == NET_TIMEOUT; ++i)
        r = http.GetHeaders(0);
    if (r == NET_OK)
    {
        size_t total = 0;
        if (fill)
        {
            std::string body;
            r = http.FillBuf(body, 0);
            total = body.size();
        }
        else
        {
            std::vector<char> buf(static_cast<size_t>(buffer));
            for (size_t i = 0; i <= written + 2 && (r == NET_OK || r == NET_TIMEOUT); ++i)
            {
                int got = -1;
                r = http.Receive(buf.data(), buffer, &got, 0);
                if (got < 0 || got > buffer || (r != NET_OK && got != 0))
                    abort();
                total += static_cast<size_t>(got);
            }
        }
        if (total > written)
            abort();
        if (r != HTTP_DONE && r != NET_ERROR && r != NET_OK && r != NET_TIMEOUT)
            abort();
    }
    else if (r != NET_ERROR && r != NET_CLOSED && r != NET_TIMEOUT)
        abort();
    close(fds[1]);
    return 0;
}
