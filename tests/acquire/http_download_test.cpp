// http_download against servers that misbehave: short bodies, missing
// lengths, 304 answers, silence, and the abort button.
#include "acquire/http_download.h"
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
    bool update(unsigned percent, const std::string& message) override
    {
        seen.emplace_back(percent, message);
        return seen.size() < abort_after;
    }
    size_t abort_after = static_cast<size_t>(-1);
    std::vector<std::pair<unsigned, std::string>> seen;
};

std::string response(const std::string& head, const std::string& body)
{
    return head + "\r\n\r\n" + body;
}

struct served
{
    bool ok = false;
    std::string data;
    std::vector<std::string> requests;
    recording_progress progress;
};

served fetch(const std::vector<script_server::step>& script, bool use_cache, last_modified_map& dates,
             size_t abort_after = static_cast<size_t>(-1))
{
    script_server server;
    std::string err;
    served out;
    if (!server.start(script, err))
    {
        ADD_FAILURE() << err;
        return out;
    }
    out.progress.abort_after = abort_after;
    std::string url = server.url("/files/x.pk3");
    out.ok = http_download(url, "T ", out.data, use_cache, dates, out.progress);
    server.stop();
    out.requests = server.requests();
    return out;
}

TEST(HttpDownload, OutcomesByAnswer)
{
    const std::string body(3000, 'b');
    struct
    {
        const char* name;
        std::string answer;
        bool ok;
    } cases[] = {
        {"whole body", response("HTTP/1.1 200 OK\r\nContent-Length: 3000", body), true},
        {"body shorter than its length, clean close", response("HTTP/1.1 200 OK\r\nContent-Length: 3001", body), false},
        {"no length", response("HTTP/1.1 200 OK", body), false},
        {"length 0", response("HTTP/1.1 200 OK\r\nContent-Length: 0", ""), false},
        {"not modified", response("HTTP/1.1 304 Not Modified", ""), false},
        {"not found", response("HTTP/1.1 404 Not Found\r\nContent-Length: 3000", body), false},
        {"chunked without length", response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n"),
         false},
    };
    for (const auto& c : cases)
    {
        last_modified_map dates;
        served s = fetch({script_server::read_request(), script_server::send(c.answer)}, false, dates);
        EXPECT_EQ(c.ok, s.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(body, s.data) << c.name;
        }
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
    EXPECT_EQ(0u, req.find("GET /files/x.pk3 HTTP/1.1\r\n")) << req;
    EXPECT_NE(std::string::npos, req.find("User-Agent: OmbrixLoader\r\n")) << req;
    EXPECT_NE(std::string::npos, req.find("Connection: close\r\n")) << req;
    EXPECT_EQ(std::string::npos, req.find("If-Modified-Since")) << req;
    // Exactly two body reads of 1024 bytes, reported at 50 and 100 percent.
    std::vector<std::pair<unsigned, std::string>> body_updates;
    for (const auto& u : s.progress.seen)
        if (u.second == "T Receiving...")
            body_updates.push_back(u);
    ASSERT_EQ(2u, body_updates.size());
    EXPECT_EQ(50u, body_updates[0].first);
    EXPECT_EQ(100u, body_updates[1].first);
}

TEST(HttpDownload, DatesAreRecordedAndSentOnlyWithTheCache)
{
    const std::string answer =
        response("HTTP/1.1 200 OK\r\nLast-Modified: Tue, 15 Dec 2026 04:00:00 GMT\r\nContent-Length: 2", "ok");
    script_server server;
    std::string err;
    ASSERT_TRUE(server.start({script_server::read_request(), script_server::send(answer)}, err)) << err;
    const std::string url = server.url("/x.pk3");
    last_modified_map dates;
    recording_progress progress;
    std::string data;
    // use_cache: request, date recorded afterwards.
    struct
    {
        bool use_cache;
        bool sends_date;
        size_t dates_after;
    } steps[] = {{false, false, 0}, {true, false, 1}, {true, true, 1}, {false, false, 1}};
    for (const auto& step : steps)
    {
        EXPECT_TRUE(http_download(url, "T ", data, step.use_cache, dates, progress));
        EXPECT_EQ(step.dates_after, dates.size());
    }
    server.stop();
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(4u, requests.size());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(steps[i].sends_date,
                  requests[i].find("If-Modified-Since: Tue, 15 Dec 2026 04:00:00 GMT\r\n") != std::string::npos)
            << i;
    EXPECT_EQ("Tue, 15 Dec 2026 04:00:00 GMT", dates[url]);
}

TEST(HttpDownload, SilentServerWaitsUntilTheUserAborts)
{
    last_modified_map dates;
    // Headers never come: each header wait reports and the third report aborts.
    served s = fetch({script_server::read_request(), script_server::hold()}, false, dates, 3);
    EXPECT_FALSE(s.ok);
    ASSERT_EQ(4u, s.progress.seen.size());
    EXPECT_EQ("T Receiving Headers...", s.progress.seen[0].second);

    // A body that stops half-way.
    s = fetch({script_server::read_request(),
               script_server::send(response("HTTP/1.1 200 OK\r\nContent-Length: 10", "12345")), script_server::hold()},
              false, dates, 3);
    EXPECT_FALSE(s.ok);
}

TEST(HttpDownload, UnreachableAndMalformedAddresses)
{
    last_modified_map dates;
    recording_progress progress;
    std::string data = "kept";
    std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/x.pk3";
    for (const std::string& url : {closed, std::string("ftp://127.0.0.1/x"), std::string("")})
    {
        EXPECT_FALSE(http_download(url, "T ", data, true, dates, progress)) << url;
        EXPECT_EQ("kept", data) << url;
    }
}
} // namespace
