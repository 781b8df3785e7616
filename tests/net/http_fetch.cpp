/*
 * Drives one HTTP request to the end for tests: parse the URL, connect or reuse the client's
 * connection, send a HEAD or GET, poll for the headers, then read the body in pieces of
 * options.buffer bytes. One 20-second deadline bounds every polling loop, so a stalled server ends
 * the fetch instead of hanging it. Each fetch_result field holds the last code of its stage. The
 * second overload builds a fresh client and http pair for a single call.
 */
#include "tests/net/http_fetch.h"

#include "net/net_names.h"
#include "net/qor_net.h"

#include <chrono>

fetch_result http_fetch(qor_client& client, qor_http& http, const std::string& url, const fetch_options& options)
{
    fetch_result out;
    std::string host, path;
    unsigned port = 0;
    // On a bad URL, out keeps the defaults from the header: every code -1 and no connection.
    if (!net_parse_url(url, host, port, path))
        return out;
    // Bounded by wall time: a time-out of 0 makes every step return at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };

    // A client that is already connected is reused as it is. Otherwise a connect is started and
    // then polled with wait_connect while it keeps timing out.
    out.connect = client.is_connected() ? NET_OK : client.connect_to_host(host.c_str(), (int)port, 500);
    while (out.connect == NET_TIMEOUT && in_time())
        out.connect = client.wait_connect(500);
    if (out.connect != NET_OK)
        return out;

    if (options.head)
        http.StartHead(host, path, options.close, 5000, options.if_modified_since);
    else
        http.StartGet(host, path, options.close, 5000, options.if_modified_since);
    do
        out.headers = http.GetHeaders(options.timeout_ms);
    while (out.headers == NET_TIMEOUT && in_time());
    out.code = http.GetResultCode();
    out.content_length = http.GetContentLength();
    out.last_modified = http.GetLastModified();
    // A HEAD reply carries no body. After failed headers, body stays -1.
    if (out.headers == NET_OK && !options.head)
    {
        std::string buf(options.buffer, '\0');
        do
        {
            int got = -1;
            out.body = http.Receive(&buf[0], options.buffer, &got, options.timeout_ms);
            // got is read only after an OK Receive, so a time-out adds nothing.
            if (out.body == NET_OK)
                out.data.append(buf.data(), got);
        } while ((out.body == NET_OK || out.body == NET_TIMEOUT) && in_time());
    }
    out.connected_after = client.is_connected();
    out.refusal = http.GetRefusal();
    return out;
}

fetch_result http_fetch(const std::string& url, const fetch_options& options)
{
    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    return http_fetch(client, http, url, options);
}
