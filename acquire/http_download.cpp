/*
 * Fetches one URL into memory with a client and an HTTP object made for this call alone. It
 * connects, sends a GET, reads the headers, checks the announced length, then reads the body in
 * steps of at most BODY_STEP bytes. Each network call waits only briefly; after a timeout the loop
 * updates the progress and waits again until the shared deadline passes, so the user can abort
 * between waits. abort_watch wraps the caller's sink so that an abort can be told apart from a
 * network failure.
 */
#include "acquire/http_download.h"

#include "net/net_names.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

#include <algorithm>

namespace
{
// Each of these bounds a single wait. The loops repeat a wait after each timeout, so the whole
// download is bounded by the deadline instead.
const unsigned CONNECT_WAIT_MS = 500;
const unsigned REQUEST_SEND_MS = 5000;
const unsigned HEADER_WAIT_MS = 1000;
const unsigned BODY_WAIT_MS = 1000;
// The size of the stack buffer, and the most that one Receive is asked for.
const unsigned BODY_STEP = 1024;
// The whole download's time: connecting and the header block get
// HEAD_LIMIT_MS, the body a second more for every MIN_BODY_RATE bytes it
// announces. Far more than any working connection needs, and still an end
// for a server that trickles bytes just fast enough to keep every wait short.
const uint32_t HEAD_LIMIT_MS = 60000;
// For example, a 1 MiB body adds 1048576 / 4096 = 256 s, so the download may take 316 s in all.
const uint64_t MIN_BODY_RATE = 4096;

std::string too_slow(uint32_t ms)
{
    // Whole seconds, truncated: 60000 ms reads as 60 seconds.
    return "The server did not send the file within " + std::to_string(ms / 1000) + " seconds.";
}

// 10, 20, ... 90, 0, 10, ...: the bar moves while nothing is known.
unsigned next_pulse(unsigned pulse)
{
    // After 90, 100 fails the test and the pulse wraps to 0.
    return pulse + 10 < 91 ? pulse + 10 : 0;
}

// Passes the progress on and remembers whether the user gave up.
class abort_watch : public download_progress
{
public:
    explicit abort_watch(download_progress& inner) : m_inner(inner) {}
    // Once an update returns false, aborted stays true, even if later updates succeed.
    bool update(unsigned percent, const std::string& message) override
    {
        if (m_inner.update(percent, message))
            return true;
        aborted = true;
        return false;
    }
    bool aborted = false;

private:
    download_progress& m_inner;
};

// Fills host and path for the GET that follows. A URL that does not parse fails before any
// connection is tried. A timeout keeps the loop waiting until the deadline passes, and then the
// result is not NET_OK. A refusal from the progress ends it at once.
bool connect(qor_client& client, const std::string& url, std::string& host, std::string& path, const std::string& title,
             download_progress& progress, const qor_http& http)
{
    unsigned port = 0;
    if (!net_parse_url(url, host, port, path))
        return false;
    int rc = client.connect_to_host(host.c_str(), static_cast<int>(port), CONNECT_WAIT_MS);
    unsigned pulse = 0;
    while (rc == NET_TIMEOUT && !http.deadline_passed())
    {
        rc = client.wait_connect(CONNECT_WAIT_MS);
        pulse = next_pulse(pulse);
        if (!progress.update(pulse, title + "Connecting..."))
            return false;
    }
    return rc == NET_OK;
}

// Only a timeout is waited out again. Any other code, or a passed deadline, fails at once.
bool receive_headers(qor_http& http, const std::string& title, download_progress& progress)
{
    for (;;)
    {
        int rc = http.GetHeaders(HEADER_WAIT_MS);
        if (rc == NET_OK)
            return true;
        if (rc != NET_TIMEOUT || http.deadline_passed())
            return false;
        if (!progress.update(0, title + "Receiving Headers..."))
            return false;
    }
}

// The answer's length, or false (with the reason in refusal when there is
// one) when the caller does not take that much.
bool acceptable_length(uint64_t length, uint64_t max_length, std::string& refusal)
{
    // For example, a length of 5000 with a max_length of 4096 fails and fills in refusal.
    if (length <= max_length)
        return true;
    refusal = "The server offered " + std::to_string(length) + " bytes where at most " + std::to_string(max_length) +
              " were expected.";
    return false;
}

bool receive_body(qor_http& http, uint64_t length, const std::string& title, std::string& data,
                  download_progress& progress)
{
    uint64_t received = 0;
    char buf[BODY_STEP];
    for (;;)
    {
        // received never passes length, because want is capped at what remains. So no byte beyond
        // Content-Length is read, and a length of 0 would return true at once.
        if (received == length)
            return true;
        int want = static_cast<int>(std::min<uint64_t>(length - received, BODY_STEP));
        int got = 0;
        int rc = http.Receive(buf, want, &got, BODY_WAIT_MS);
        if (rc == NET_OK)
        {
            data.append(buf, static_cast<size_t>(got));
            received += static_cast<uint64_t>(got);
        }
        else if (rc != NET_TIMEOUT || http.deadline_passed())
            return false;
        // received * 100 overflows past UINT64_MAX / 100, so for such lengths the length is
        // divided first. For example, length 2000 with received 500 gives 25.
        unsigned percent =
            static_cast<unsigned>(length <= UINT64_MAX / 100 ? received * 100 / length : received / (length / 100));
        if (!progress.update(percent, title + "Receiving..."))
            return false;
    }
}
} // namespace

bool http_download(const std::string& url, const std::string& title, std::string& data, bool use_cache,
                   uint64_t max_length, const last_modified_map& last_modified, download_progress& caller_progress,
                   download_outcome* outcome)
{
    // out is reset even when the caller passes none, so no field from an earlier call survives.
    download_outcome ignored;
    download_outcome& out = outcome ? *outcome : ignored;
    out = download_outcome();
    std::string if_modified_since;
    if (use_cache)
    {
        auto it = last_modified.find(url);
        if (it != last_modified.end())
            if_modified_since = it->second;
    }

    abort_watch progress(caller_progress);
    // Both deadlines count from this one start, so the body's allowance includes the time already
    // spent on connecting and headers.
    const uint32_t start = refresh_timer();
    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    http.set_deadline(start, HEAD_LIMIT_MS);
    std::string host, path;
    bool ok = connect(client, url, host, path, title, progress, http);
    if (ok)
    {
        // data is cleared only once connected, so a failed connection leaves the caller's data as
        // it was.
        data.clear();
        http.StartGet(host, path, true, REQUEST_SEND_MS, if_modified_since);
        ok = receive_headers(http, title, progress);
        // The timeout reason is written first, so the server's own refusal fills in only when none
        // was set.
        if (!ok && http.deadline_passed())
            out.refusal = too_slow(HEAD_LIMIT_MS);
        // A 304 is recorded as not_modified, but ok becomes false, so no body is read.
        out.not_modified = ok && http.GetResultCode() == 304;
        ok = ok && http.GetResultCode() == 200;
        if (out.refusal.empty())
            out.refusal = http.GetRefusal();
    }
    // Without a length there is nothing to check the body against.
    const uint64_t length = http.GetContentLength();
    // A 0 length means no usable Content-Length, so the body is never read without a bound.
    ok = ok && length != 0 && acceptable_length(length, max_length, out.refusal);
    if (ok)
    {
        // For example, 10 MiB gives 10485760 / 4096 * 1000 = 2560000 ms, for 2620000 ms in all.
        // The test keeps the sum from going past UINT32_MAX / 2, which is also the cap.
        const uint64_t body_ms = length / MIN_BODY_RATE * 1000;
        const uint32_t total_ms =
            body_ms < UINT32_MAX / 2 - HEAD_LIMIT_MS ? HEAD_LIMIT_MS + static_cast<uint32_t>(body_ms) : UINT32_MAX / 2;
        http.set_deadline(start, total_ms);
        ok = receive_body(http, length, title, data, progress);
        // An abort is reported through out.aborted, not as a refusal.
        if (!ok && http.deadline_passed() && !progress.aborted)
            out.refusal = too_slow(total_ms);
    }
    // The Last-Modified value is passed on only once the whole body is in.
    if (ok)
        out.last_modified = http.GetLastModified();
    client.disconnect();
    out.aborted = progress.aborted;
    progress.update(100, "");
    return ok;
}
