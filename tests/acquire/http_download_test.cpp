// http_download against servers that misbehave: short bodies, missing
// lengths, 304 answers, silence, and the abort button.
#include "acquire/http_download.h"
#include "support/qor_timer.h"
#include "tests/testutil/script_server.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testutil::script_server;

// Records every update; aborts once abort_after updates were made.
struct recording_progress : download_progress
{
    // The return value tells the download whether to go on: after the update is stored,
    // seen.size() is compared with abort_after, so abort_after = 3 lets two updates pass and makes
    // the third return false.
    bool update(unsigned percent, const std::string& message) override
    {
        seen.emplace_back(percent, message);
        return seen.size() < abort_after;
    }
    // The largest size_t, so by default no test run ever reaches it and nothing aborts.
    size_t abort_after = static_cast<size_t>(-1);
    std::vector<std::pair<unsigned, std::string>> seen;
};

// The head has no trailing line break, so "\r\n\r\n" both ends its last header line and adds the
// empty line that separates headers from body.
std::string response(const std::string& head, const std::string& body)
{
    return head + "\r\n\r\n" + body;
}

// Everything one download leaves behind, so a table case can check the return value, the body, the
// requests the server saw, the progress reports and the outcome together.
struct served
{
    bool ok = false;
    std::string data;
    std::vector<std::string> requests;
    recording_progress progress;
    download_outcome outcome;

    // The updates made while the body was read.
    size_t body_updates() const
    {
        // Only reports whose message is exactly the prefix "T " plus "Receiving..." count; the
        // header wait reports "T Receiving Headers..." and the final report has an empty message,
        // so neither is counted.
        size_t n = 0;
        for (const auto& u : progress.seen)
            n += u.second == "T Receiving...";
        return n;
    }
};

// Passed as max_length when a test sets no cap on the offered length.
const uint64_t NO_LIMIT = UINT64_MAX;

// Serves the script on a fresh script_server, downloads /files/x.pk3 with the message prefix "T ",
// and collects the results; if the server cannot start, a test failure is added and the default
// result with ok = false is returned.
served fetch(const std::vector<script_server::step>& script, bool use_cache, const last_modified_map& dates,
             size_t abort_after = static_cast<size_t>(-1), uint64_t max_length = NO_LIMIT)
{
    script_server server;
    std::string err;
    served out;
    if (!server.start(script, err))
    {
        ADD_FAILURE() << err;
        return out;
    }
    // Set before the download starts, because the progress object inside out is the one the
    // download reports to.
    out.progress.abort_after = abort_after;
    std::string url = server.url("/files/x.pk3");
    out.ok = http_download(url, "T ", out.data, use_cache, max_length, dates, out.progress, &out.outcome);
    server.stop();
    out.requests = server.requests();
    return out;
}

TEST(HttpDownload, OutcomesByAnswer)
{
    const std::string body(3000, 'b');
    const char* const too_long = "The server offered 3000 bytes where at most 2999 were expected.";
    // Each answer is served once and the connection closed; only a 200 whose Content-Length
    // matches the body and fits max_length succeeds. The last case offers 4294970296, which is
    // UINT32_MAX plus 3001, so the refusal has to print the full 64-bit number.
    struct
    {
        const char* name;
        std::string answer;
        bool ok;
        uint64_t max_length = NO_LIMIT;
        // Empty means no length refusal is expected; it is compared exactly with outcome.refusal.
        const char* refusal = "";
    } cases[] = {
        {"whole body", response("HTTP/1.1 200 OK\r\nContent-Length: 3000", body), true},
        {"body shorter than its length, clean close", response("HTTP/1.1 200 OK\r\nContent-Length: 3001", body), false},
        {"no length", response("HTTP/1.1 200 OK", body), false},
        {"length 0", response("HTTP/1.1 200 OK\r\nContent-Length: 0", ""), false},
        {"not modified", response("HTTP/1.1 304 Not Modified", ""), false},
        {"not found", response("HTTP/1.1 404 Not Found\r\nContent-Length: 3000", body), false},
        {"chunked without length", response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n"),
         false},
        {"exactly as long as the caller takes", response("HTTP/1.1 200 OK\r\nContent-Length: 3000", body), true, 3000},
        {"longer than the caller takes", response("HTTP/1.1 200 OK\r\nContent-Length: 3000", body), false, 2999,
         too_long},
        {"length over 32 bits", response("HTTP/1.1 200 OK\r\nContent-Length: 4294970296", body), false, UINT32_MAX,
         "The server offered 4294970296 bytes where at most 4294967295 were expected."},
    };
    for (const auto& c : cases)
    {
        last_modified_map dates;
        // A fresh, empty dates map and use_cache false for every case, so no conditional request
        // is involved.
        served s = fetch({script_server::read_request(), script_server::send(c.answer)}, false, dates,
                         static_cast<size_t>(-1), c.max_length);
        EXPECT_EQ(c.ok, s.ok) << c.name;
        EXPECT_EQ(c.refusal, s.outcome.refusal) << c.name;
        // Only a 304 says the caller's copy is current; nobody aborted.
        EXPECT_EQ(std::string(c.name) == "not modified", s.outcome.not_modified) << c.name;
        EXPECT_FALSE(s.outcome.aborted) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(body, s.data) << c.name;
        }
        // True for a non-empty C string, i.e. only the two length-refusal cases.
        if (*c.refusal)
        {
            // Refused on its length alone: not one byte of the body was read.
            EXPECT_EQ(0u, s.body_updates()) << c.name;
            EXPECT_EQ("", s.data) << c.name;
        }
        // An ASSERT here returns from the whole test, so the remaining cases are not run.
        ASSERT_FALSE(s.progress.seen.empty()) << c.name;
        // The dialog always ends full and without a message.
        EXPECT_EQ(100u, s.progress.seen.back().first) << c.name;
        EXPECT_EQ("", s.progress.seen.back().second) << c.name;
    }
}

TEST(HttpDownload, RequestAndProgressMessages)
{
    last_modified_map dates;
    served s = fetch({script_server::read_request(),
                      script_server::send(response("HTTP/1.1 200 OK\r\nContent-Length: 2048", std::string(2048, 'x')))},
                     false, dates);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(1u, s.requests.size());
    const std::string& req = s.requests[0];
    // Position 0 means the request line is the first thing sent.
    EXPECT_EQ(0u, req.find("GET /files/x.pk3 HTTP/1.1\r\n")) << req;
    EXPECT_NE(std::string::npos, req.find("User-Agent: OmbrixLoader\r\n")) << req;
    EXPECT_NE(std::string::npos, req.find("Connection: close\r\n")) << req;
    // With the cache off and no known dates, no conditional header may appear.
    EXPECT_EQ(std::string::npos, req.find("If-Modified-Since")) << req;
    // Exactly two body reads of 1024 bytes, reported at 50 and 100 percent.
    std::vector<std::pair<unsigned, std::string>> body_updates;
    for (const auto& u : s.progress.seen)
        if (u.second == "T Receiving...")
            body_updates.push_back(u);
    // 2048 bytes read 1024 at a time: 1024 of 2048 gives 50, 2048 of 2048 gives 100.
    ASSERT_EQ(2u, body_updates.size());
    EXPECT_EQ(50u, body_updates[0].first);
    EXPECT_EQ(100u, body_updates[1].first);
}

TEST(HttpDownload, DatesAreSentOnlyWithTheCacheAndGivenOnlyWithAWholeBody)
{
    const std::string date = "Tue, 15 Dec 2026 04:00:00 GMT";
    // Content-Length 4 fits "data"; the cut case sends only "da" and closes, which fails like the
    // short body in OutcomesByAnswer.
    const std::string head = "HTTP/1.1 200 OK\r\nLast-Modified: " + date + "\r\nContent-Length: 4";
    struct
    {
        const char* name;
        bool use_cache;
        bool known;       // a date was recorded for the URL before
        std::string body; // the server sends it, then closes
        bool sends_date;
        bool ok;
    } cases[] = {
        {"first fetch", false, false, "data", false, true},
        {"with the cache, nothing known yet", true, false, "data", false, true},
        {"with the cache", true, true, "data", true, true},
        {"without the cache", false, true, "data", false, true},
        {"cut body", true, true, "da", true, false},
    };
    for (const auto& c : cases)
    {
        last_modified_map dates;
        // The server is started here instead of through fetch because the URL, which includes the
        // server's port, must be known before dates can be filled with it.
        script_server server;
        std::string err;
        ASSERT_TRUE(server.start({script_server::read_request(), script_server::send(response(head, c.body))}, err))
            << err;
        const std::string url = server.url("/x.pk3");
        // Dates are keyed by the full URL.
        if (c.known)
            dates = {{url, date}};
        recording_progress progress;
        std::string data;
        download_outcome outcome;
        EXPECT_EQ(c.ok, http_download(url, "T ", data, c.use_cache, NO_LIMIT, dates, progress, &outcome)) << c.name;
        server.stop();
        ASSERT_EQ(1u, server.requests().size()) << c.name;
        // The header must appear only when use_cache and known both hold, and then with the exact
        // recorded date.
        EXPECT_EQ(c.sends_date, server.requests()[0].find("If-Modified-Since: " + date + "\r\n") != std::string::npos)
            << c.name;
        // The date is handed back only with the whole body; the caller
        // records it once the body is stored.
        EXPECT_EQ(c.ok ? date : "", outcome.last_modified) << c.name;
    }
}

TEST(HttpDownload, SilentServerWaitsUntilTheUserAborts)
{
    last_modified_map dates;
    // Headers never come: each header wait reports and the third report aborts.
    served s = fetch({script_server::read_request(), script_server::hold()}, false, dates, 3);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.outcome.aborted);
    // The three waiting reports, the third of which aborts, plus one more report after the abort.
    ASSERT_EQ(4u, s.progress.seen.size());
    EXPECT_EQ("T Receiving Headers...", s.progress.seen[0].second);

    // A body that stops half-way.
    s = fetch({script_server::read_request(),
               script_server::send(response("HTTP/1.1 200 OK\r\nContent-Length: 10", "12345")), script_server::hold()},
              false, dates, 3);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.outcome.aborted);
}

// Bytes that come just often enough to keep every wait short would hold the
// loader's modal dialog for as long as the server likes; the download as a
// whole has an end. The clock moves 30 s at every progress report.
TEST(HttpDownload, ServerThatTricklesIsGivenUpInTime)
{
    struct
    {
        const char* name;
        std::vector<script_server::step> answer;
        std::string refusal;
    } cases[] = {
        {"headers that never end",
         {script_server::send("HTTP/1.1 200 OK\r\nX-Slow: s"), script_server::hold()},
         "within 60 seconds"},
        {"body",
         {script_server::send("HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n"),
          script_server::send_slowly(std::string(8192, 'b'), 100)},
         "within 62 seconds"},
    };
    for (const auto& c : cases)
    {
        // Every script first reads the request, then plays the case's answer.
        std::vector<script_server::step> script = {script_server::read_request()};
        script.insert(script.end(), c.answer.begin(), c.answer.end());
        script_server server;
        std::string err;
        ASSERT_TRUE(server.start(script, err)) << err;
        struct clock_progress : recording_progress
        {
            // Advancing the manual clock 30 s before each report makes time pass only through
            // reports, so the time limit is reached after a known number of them.
            bool update(unsigned percent, const std::string& message) override
            {
                qor_clock::advance(30000);
                return recording_progress::update(percent, message);
            }
        } progress;
        // Far above the bound of 10 checked below, so the download must end on its time limit, not
        // by a user abort.
        progress.abort_after = 20;
        // The manual clock is switched on just before the download and the real clock restored
        // right after, so only this download sees the manual time.
        qor_clock::use_manual(1000000);
        last_modified_map dates;
        std::string data;
        download_outcome outcome;
        const bool ok = http_download(server.url("/x.pk3"), "T ", data, false, NO_LIMIT, dates, progress, &outcome);
        qor_clock::use_real();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(outcome.aborted) << c.name;
        EXPECT_LE(progress.seen.size(), 10u) << c.name;
        // A substring match: only the stated time limit is checked, not the whole message.
        EXPECT_NE(outcome.refusal.find(c.refusal), std::string::npos) << c.name << ": " << outcome.refusal;
    }
}

TEST(HttpDownload, UnreachableAndMalformedAddresses)
{
    last_modified_map dates;
    recording_progress progress;
    // Filled beforehand so each failed attempt can be shown to leave the caller's buffer
    // untouched; progress and dates are shared by all three attempts.
    std::string data = "kept";
    std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/x.pk3";
    // A loopback port from free_loopback_port, a scheme other than http, and an empty string.
    for (const std::string& url : {closed, std::string("ftp://127.0.0.1/x"), std::string("")})
    {
        download_outcome outcome;
        EXPECT_FALSE(http_download(url, "T ", data, true, NO_LIMIT, dates, progress, &outcome)) << url;
        EXPECT_EQ("kept", data) << url;
        EXPECT_FALSE(outcome.not_modified || outcome.aborted) << url;
    }
}
} // namespace
