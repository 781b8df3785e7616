// qor_http against a real nginx on loopback: static files with their length
// and date, conditional requests, missing files and a chunked page.
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "tests/net/http_fetch.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace
{
// One nginx and one scratch directory serve every test in the suite: SetUpTestSuite creates them
// before the first test and TearDownTestSuite deletes them after the last, so a test must not
// change the served files.
class QorHttpNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = new testutil::scratch_dir();
        s_file = std::string(300000, '\0');
        for (size_t i = 0; i < s_file.size(); ++i)
            s_file[i] = static_cast<char>((i * 2654435761u) >> 13);
        testutil::write_file(s_root->file("game.torrent"), s_file);
        testutil::write_file(s_root->file("empty.txt"), "");
        ASSERT_EQ(mkdir(s_root->file("ssi").c_str(), 0700), 0);
        // The echo directive prints its default, so the served page reads "before middle after",
        // the text ChunkedPage expects.
        testutil::write_file(s_root->file("ssi/page.html"),
                             "before <!--# echo var=\"none\" default=\"middle\" --> after");

        testutil::nginx_server::config cfg;
        cfg.root = s_root->path();
        // Server-side includes drop the length, so nginx sends the page chunked.
        cfg.server_extra = "location /ssi/ { ssi on; ssi_types *; }";
        s_nginx = new testutil::nginx_server();
        std::string err;
        ASSERT_TRUE(s_nginx->start(cfg, err)) << err;
    }
    static void TearDownTestSuite()
    {
        // The server is deleted before the directory it serves from.
        delete s_nginx;
        delete s_root;
    }

    static testutil::scratch_dir* s_root;
    static testutil::nginx_server* s_nginx;
    static std::string s_file;
};

testutil::scratch_dir* QorHttpNginx::s_root = nullptr;
testutil::nginx_server* QorHttpNginx::s_nginx = nullptr;
std::string QorHttpNginx::s_file;

TEST_F(QorHttpNginx, StaticFileWithLengthAndDate)
{
    // Each buffer size, from one byte per read upward, must give the same 300000 bytes, the same
    // length and a Last-Modified value.
    for (int buffer : {1, 1024, 65536})
    {
        fetch_options options;
        options.buffer = buffer;
        const fetch_result r = http_fetch(s_nginx->url("/game.torrent"), options);
        EXPECT_EQ(r.headers, NET_OK);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.content_length, s_file.size());
        EXPECT_FALSE(r.last_modified.empty());
        EXPECT_EQ(r.body, HTTP_DONE);
        // EXPECT_TRUE on == keeps a failure from printing 300000 bytes; the message gives the
        // buffer size and the count received instead.
        EXPECT_TRUE(r.data == s_file) << "buffer " << buffer << ": " << r.data.size() << " bytes";
    }
}

TEST_F(QorHttpNginx, IfModifiedSinceGivesNotModified)
{
    // The first fetch supplies nginx's own Last-Modified text, so the conditional request repeats
    // it exactly and gets 304.
    const fetch_result first = http_fetch(s_nginx->url("/game.torrent"));
    ASSERT_FALSE(first.last_modified.empty());
    fetch_options conditional;
    conditional.if_modified_since = first.last_modified;
    const fetch_result again = http_fetch(s_nginx->url("/game.torrent"), conditional);
    EXPECT_EQ(again.headers, NET_OK);
    EXPECT_EQ(again.code, 304);

    // A date before the file was written makes nginx send the full 200 response again.
    conditional.if_modified_since = "Thu, 01 Jan 1998 00:00:00 GMT";
    const fetch_result changed = http_fetch(s_nginx->url("/game.torrent"), conditional);
    EXPECT_EQ(changed.code, 200);
    EXPECT_TRUE(changed.data == s_file);
}

TEST_F(QorHttpNginx, MissingFileIsRefusedAndClosed)
{
    const fetch_result r = http_fetch(s_nginx->url("/missing.torrent"));
    // A 404 fails the headers step with NET_ERROR while the status code is still recorded, and the
    // connection is not left open.
    EXPECT_EQ(r.headers, NET_ERROR);
    EXPECT_EQ(r.code, 404);
    EXPECT_FALSE(r.connected_after);
}

TEST_F(QorHttpNginx, ChunkedPage)
{
    // Make sure nginx really chunks this page.
    qor_client raw;
    ASSERT_EQ(raw.connect_to_host("127.0.0.1", s_nginx->port(), 2000), NET_OK);
    const std::string req = "GET /ssi/page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(raw.Send(req.data(), (int)req.size(), 1000), NET_OK);
    std::string wire;
    char buf[4096];
    int got = 0;
    // Reads until Receive stops returning NET_OK, which happens once nginx closes after
    // Connection: close or a read times out.
    while (raw.Receive(buf, sizeof buf, &got, 2000) == NET_OK)
        wire.append(buf, got);
    ASSERT_NE(wire.find("Transfer-Encoding: chunked"), std::string::npos) << wire;

    // A time-out of 0 and one of 2000 ms must end the chunked body the same way.
    for (unsigned timeout : {0u, 2000u})
    {
        fetch_options options;
        options.timeout_ms = timeout;
        const fetch_result r = http_fetch(s_nginx->url("/ssi/page.html"), options);
        EXPECT_EQ(r.headers, NET_OK);
        // A chunked page carries no Content-Length, so content_length stays 0.
        EXPECT_EQ(r.content_length, 0u);
        EXPECT_EQ(r.body, HTTP_DONE);
        EXPECT_EQ(r.data, "before middle after");
    }
}

TEST_F(QorHttpNginx, HeadAndKeepAlive)
{
    qor_client client;
    qor_http http;
    http.init(&client, "OmbrixLoader");
    fetch_options keep;
    keep.close = false;
    keep.head = true;
    // The HEAD response gives the length with no body; the GET that follows reuses the same client
    // and qor_http, and with close false the connection is still open afterwards.
    const fetch_result head = http_fetch(client, http, s_nginx->url("/game.torrent"), keep);
    EXPECT_EQ(head.headers, NET_OK);
    EXPECT_EQ(head.content_length, s_file.size());
    keep.head = false;
    const fetch_result get = http_fetch(client, http, s_nginx->url("/game.torrent"), keep);
    EXPECT_EQ(get.body, HTTP_DONE);
    EXPECT_TRUE(get.data == s_file);
    EXPECT_TRUE(get.connected_after);
}

TEST_F(QorHttpNginx, EmptyFileIsReadToTheClose)
{
    // With a zero length the body is read until the server closes, which the default request asks
    // for, and it still ends as HTTP_DONE with no data.
    const fetch_result r = http_fetch(s_nginx->url("/empty.txt"));
    EXPECT_EQ(r.headers, NET_OK);
    EXPECT_EQ(r.content_length, 0u);
    EXPECT_EQ(r.body, HTTP_DONE);
    EXPECT_EQ(r.data, "");
}
} // namespace
