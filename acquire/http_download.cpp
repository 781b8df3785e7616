#include "acquire/http_download.h"

#include "net/net_names.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"

#include <algorithm>

namespace
{
const unsigned CONNECT_WAIT_MS = 500;
const unsigned REQUEST_SEND_MS = 5000;
const unsigned HEADER_WAIT_MS = 1000;
const unsigned BODY_WAIT_MS = 1000;
const unsigned BODY_STEP = 1024;

// 10, 20, ... 90, 0, 10, ...: the bar moves while nothing is known.
unsigned next_pulse(unsigned pulse)
{
    return pulse + 10 < 91 ? pulse + 10 : 0;
}

bool connect(qor_client& client, const std::string& url, std::string& host, std::string& path, const std::string& title,
             download_progress& progress)
{
    unsigned port = 0;
    if (!net_parse_url(url, host, port, path))
        return false;
    int rc = client.connect_to_host(host.c_str(), static_cast<int>(port), CONNECT_WAIT_MS);
    unsigned pulse = 0;
    while (rc == NET_TIMEOUT)
    {
        rc = client.wait_connect(CONNECT_WAIT_MS);
        pulse = next_pulse(pulse);
        if (!progress.update(pulse, title + "Connecting..."))
            return false;
    }
    return rc == NET_OK;
}

bool receive_headers(qor_http& http, const std::string& title, download_progress& progress)
{
    for (;;)
    {
        int rc = http.GetHeaders(HEADER_WAIT_MS);
        if (rc == NET_OK)
            return true;
        if (rc != NET_TIMEOUT)
            return false;
        if (!progress.update(0, title + "Receiving Headers..."))
            return false;
    }
}

bool receive_body(qor_http& http, const std::string& title, std::string& data, download_progress& progress)
{
    const uint32_t length = http.GetContentLength();
    if (length == 0)
        return false;
    uint32_t received = 0;
    char buf[BODY_STEP];
    for (;;)
    {
        if (received == length)
            return true;
        int want = static_cast<int>(std::min<uint32_t>(length - received, BODY_STEP));
        int got = 0;
        int rc = http.Receive(buf, want, &got, BODY_WAIT_MS);
        if (rc == NET_OK)
        {
            data.append(buf, static_cast<size_t>(got));
            received += static_cast<uint32_t>(got);
        }
        else if (rc != NET_TIMEOUT)
            return false;
        unsigned percent = static_cast<unsigned>(uint64_t(received) * 100 / length);
        if (!progress.update(percent, title + "Receiving..."))
            return false;
    }
}
} // namespace

bool http_download(const std::string& url, const std::string& title, std::string& data, bool use_cache,
                   last_modified_map& last_modified, download_progress& progress)
{
    std::string if_modified_since;
    if (use_cache)
    {
        auto it = last_modified.find(url);
        if (it != last_modified.end())
            if_modified_since = it->second;
    }

    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    std::string host, path;
    bool ok = connect(client, url, host, path, title, progress);
    if (ok)
    {
        data.clear();
        http.StartGet(host, path, true, REQUEST_SEND_MS, if_modified_since);
        ok = receive_headers(http, title, progress) && http.GetResultCode() == 200;
    }
    if (ok)
    {
        // Only requests that may become conditional keep their date; the
        // first fetch of a package has no cached copy to fall back on.
        std::string modified = http.GetLastModified();
        if (use_cache && !modified.empty())
            last_modified[url] = modified;
        ok = receive_body(http, title, data, progress);
    }
    client.disconnect();
    progress.update(100, "");
    return ok;
}
