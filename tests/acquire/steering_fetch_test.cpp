// The steering files against a real nginx: the package cache with its
// conditional requests, damaged packages, mirror rotation and the test
// overrides.
#include "acquire/http_download.h"
#include "acquire/steering_fetch.h"
#include "build_settings.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "storedfiles/package_maker.h"
#include "tests/testutil/nginx.h"
#include "tests/testutil/script_server.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace
{
const char CONTROL[] = "<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR=\"discs\"><DISC NAME=\"starlance\"/></DISCGROUP>"
                       "</V101></OMBRIXCONTROL>";
const char CTRLPTR[] = "<CTRLPTR><V1><DEV><CTRL><URL>http://127.0.0.1/a/control.xml</URL></CTRL></DEV></V1></CTRLPTR>";

// Goes on unless told to give up, as the player's abort button would.
struct player_progress : download_progress
{
    explicit player_progress(bool give_up) : m_give_up(give_up) {}
    bool update(unsigned, const std::string&) override { return !m_give_up; }
    bool m_give_up;
};

class SteeringFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir(m_root.file("updates").c_str(), 0755));
        std::string err;
        m_key = load_private_key(testutil::source_dir() + "/demo/keys/private_key.pem", err);
        ASSERT_TRUE(m_key) << err;
        ASSERT_TRUE(m_nginx.start(m_root.path(), err)) << err;
    }

    // Publishes content as the package for /updates/<name> with the given
    // modification time.
    void publish(const std::string& name, const std::string& content, time_t mtime = 1700000000)
    {
        package_members members;
        std::string err;
        ASSERT_TRUE(make_package(m_key.get(), content, members, err)) << err;
        publish_members(name, members, mtime);
    }
    void publish_members(const std::string& name, const package_members& members, time_t mtime = 1700000000)
    {
        std::string err;
        std::string path = m_root.file("updates/" + name + ".pk3");
        ASSERT_TRUE(write_package(path, name, members, err)) << err;
        set_mtime(path, mtime);
    }
    static void set_mtime(const std::string& path, time_t mtime)
    {
        utimbuf times{mtime, mtime};
        ASSERT_EQ(0, utime(path.c_str(), &times));
    }

    // The real downloader, recording the URLs it was asked for.
    file_downloader downloader()
    {
        return [this](const std::string& url, const std::string& title, std::string& data, bool use_cache,
                      uint64_t max_length, download_outcome& outcome)
        {
            asked.push_back(url);
            player_progress progress(give_up);
            return http_download(url, title, data, use_cache, max_length, dates, progress, &outcome);
        };
    }

    bool fetch(const std::string& url, std::string& content, std::string& err)
    {
        return fetch(cache(), url, content, err);
    }
    bool fetch(const std::string& cache_dir, const std::string& url, std::string& content, std::string& err)
    {
        qor_buf out;
        bool ok = fetch_signed_package(downloader(), cache_dir, url, out, "Updating...", dates, err);
        content = ok ? out.str() : "";
        return ok;
    }

    // The status of every request in nginx's access log, in order.
    std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        std::istringstream in(m_nginx.access_log());
        for (std::string line; std::getline(in, line);)
        {
            size_t request_end = line.find("HTTP/1.1\" ");
            if (request_end != std::string::npos)
                out.push_back(line.substr(request_end + 10, 3));
        }
        return out;
    }

    std::string url(const std::string& name) { return m_nginx.url("/updates/" + name); }
    std::string cache() { return m_home.file("cache"); }
    std::string cached(const std::string& name) { return cache() + "/" + name + ".pk3"; }

    testutil::scratch_dir m_root;
    testutil::scratch_dir m_home;
    testutil::nginx_server m_nginx;
    rsa_key m_key;
    last_modified_map dates;
    std::vector<std::string> asked;
    bool give_up = false;
};

TEST_F(SteeringFetch, FirstSecondAndThirdStart)
{
    publish("control.xml", CONTROL);
    std::string content, err;

    // First start: nothing cached, so an unconditional request whose date is
    // not kept.
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
    EXPECT_EQ(CONTROL, content);
    EXPECT_TRUE(testutil::file_exists(cached("control.xml")));
    EXPECT_TRUE(dates.empty());

    // Second start: still unconditional, but now the date is recorded.
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
    ASSERT_EQ(1u, dates.count(url("control.xml.pk3")));
    const std::string date = dates[url("control.xml.pk3")];
    EXPECT_EQ("Tue, 14 Nov 2023 22:13:20 GMT", date);

    // Third start: conditional; 304 keeps the cached package in use, and
    // there is nothing to tell the player.
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
    EXPECT_EQ(CONTROL, content);
    EXPECT_EQ("", err);

    // The server publishes a newer package: it replaces the cached one.
    publish("control.xml", std::string(CONTROL) + "<!-- new -->", 1700000100);
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
    EXPECT_EQ(std::string(CONTROL) + "<!-- new -->", content);

    EXPECT_EQ((std::vector<std::string>{"200", "200", "304", "200"}), statuses());
}

TEST_F(SteeringFetch, DamagedPackagesAreRefusedAndTheCachedCopyKept)
{
    package_members good;
    std::string err;
    ASSERT_TRUE(make_package(m_key.get(), CONTROL, good, err)) << err;
    package_members tampered = good;
    tampered.bf[0] ^= 0x03; // deciphers to version byte 2
    package_members missing_sig = good;

    struct
    {
        const char* name;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        {"tampered payload", [&] { publish_members("control.xml", tampered, 1700000100); }, "Version header mismatch."},
        {"signed with another key",
         [&]
         {
             rsa_key other = make_key_pair(err);
             package_members foreign;
             ASSERT_TRUE(make_package(other.get(), CONTROL, foreign, err)) << err;
             publish_members("control.xml", foreign, 1700000100);
         },
         "Key decryption failed."},
        {"truncated archive",
         [&]
         {
             std::string path = m_root.file("updates/control.xml.pk3");
             std::string bytes = testutil::read_file(path);
             testutil::write_file(path, bytes.substr(0, bytes.size() / 2));
             set_mtime(path, 1700000100);
         },
         "File could not be downloaded."},
        {"member missing",
         [&]
         {
             ASSERT_TRUE(write_zip(m_root.file("updates/control.xml.pk3"),
                                   {{"control.xml.key", good.key}, {"control.xml.bf", good.bf}}, err));
             set_mtime(m_root.file("updates/control.xml.pk3"), 1700000100);
         },
         "Archive was corrupt."},
        // A member can be a zip bomb of its own: one larger than a package
        // can hold is refused before it is inflated.
        {"member larger than a package holds",
         [&]
         {
             ASSERT_TRUE(write_zip(m_root.file("updates/control.xml.pk3"),
                                   {{"control.xml.key", good.key},
                                    {"control.xml.bf", std::string(max_package_payload() + 1, '\0')},
                                    {"control.xml.sig", good.sig}},
                                   err));
             set_mtime(m_root.file("updates/control.xml.pk3"), 1700000100);
         },
         "Archive was corrupt."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        dates.clear();
        std::remove(cached("control.xml").c_str());
        publish_members("control.xml", good);
        std::string content;
        ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
        ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err; // records the date
        const std::string kept = testutil::read_file(cached("control.xml"));
        c.damage();
        // Refused, said so, and the copy that passed before serves.
        EXPECT_TRUE(fetch(url("control.xml"), content, err));
        EXPECT_EQ(c.message, err);
        EXPECT_EQ(CONTROL, content);
        EXPECT_EQ(kept, testutil::read_file(cached("control.xml")));
        EXPECT_FALSE(testutil::file_exists(cached("control.xml") + ".new"));

        // With no copy to fall back on there is nothing to use, and nothing
        // of the refused package is kept.
        std::remove(cached("control.xml").c_str());
        EXPECT_FALSE(fetch(url("control.xml"), content, err));
        EXPECT_EQ(c.message, err);
        EXPECT_FALSE(testutil::file_exists(cached("control.xml")));

        // The good package again: fetched whole, and a success says nothing.
        publish_members("control.xml", good, 1700000000);
        EXPECT_TRUE(fetch(url("control.xml"), content, err)) << err;
        EXPECT_EQ("", err);
        EXPECT_EQ(CONTROL, content);
    }
}

TEST_F(SteeringFetch, ADamagedCachedCopyIsDeletedSoTheNextStartFetchesItWhole)
{
    publish("control.xml", CONTROL);
    std::string content, err;
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
    const std::string bytes = testutil::read_file(cached("control.xml"));
    testutil::write_file(cached("control.xml"), bytes.substr(0, bytes.size() / 2));
    m_nginx.stop();
    EXPECT_FALSE(fetch(url("control.xml"), content, err));
    EXPECT_EQ("File could not be downloaded.", err);
    EXPECT_FALSE(testutil::file_exists(cached("control.xml")));
}

// Whenever the server's package cannot be had the cached copy serves; the
// player is told why unless the server said the copy is current or the
// player gave up himself.
TEST_F(SteeringFetch, WhenThePackageCannotBeHadTheCachedCopyServesAndThePlayerIsToldWhy)
{
    const struct
    {
        const char* name;
        std::function<void()> fault;
        const char* said;
    } cases[] = {
        {"server unreachable", [this] { m_nginx.stop(); }, "File could not be downloaded."},
        {"package gone (404)", [this] { std::remove(m_root.file("updates/control.xml.pk3").c_str()); },
         "File could not be downloaded."},
        {"player gives up", [this] { give_up = true; }, ""},
    };
    for (const auto& c : cases)
    {
        testutil::scratch_dir home;
        const std::string cache_dir = home.file("cache");
        publish("control.xml", CONTROL);
        std::string err;
        ASSERT_TRUE(m_nginx.start(m_root.path(), err)) << err;
        std::string content;
        ASSERT_TRUE(fetch(cache_dir, url("control.xml"), content, err)) << c.name << ": " << err;
        give_up = false;
        c.fault();
        ASSERT_TRUE(fetch(cache_dir, url("control.xml"), content, err)) << c.name << ": " << err;
        EXPECT_EQ(CONTROL, content) << c.name;
        EXPECT_EQ(c.said, err) << c.name;
        m_nginx.stop();
        give_up = false;
    }

    // Without a cached copy there is nothing to use.
    std::string content, err;
    EXPECT_FALSE(fetch(url("other.xml"), content, err));
    EXPECT_EQ("File could not be downloaded.", err);
}

// The date of a package is what makes the next start ask "only if newer".
// It may only be recorded for a package that is in the cache whole: else the
// next start is told "not modified" and keeps the old package for as long as
// the server's file does not change.
TEST_F(SteeringFetch, DatesAreRecordedOnlyForAPackageStoredWhole)
{
    publish("control.xml", CONTROL);
    std::string content, err;
    ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err; // cached, no date yet

    // A transfer cut short: the cached copy stays in use, no date is kept.
    const std::string package = testutil::read_file(m_root.file("updates/control.xml.pk3"));
    const std::string head = "HTTP/1.1 200 OK\r\nLast-Modified: Wed, 15 Nov 2023 00:00:00 GMT\r\nContent-Length: " +
                             std::to_string(package.size()) + "\r\n\r\n";
    testutil::script_server cut;
    ASSERT_TRUE(cut.start({testutil::script_server::read_request(),
                           testutil::script_server::send(head + package.substr(0, package.size() / 2))},
                          err))
        << err;
    ASSERT_TRUE(fetch(cut.url("/updates/control.xml"), content, err)) << err;
    EXPECT_EQ(CONTROL, content);
    EXPECT_TRUE(dates.empty());
}

TEST_F(SteeringFetch, DatesAreNotRecordedWhenTheCacheCannotBeWritten)
{
    testutil::small_tmpfs disk("64k");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string cache_dir = disk.path() + "/cache";
    publish("control.xml", CONTROL);
    std::string content, err;
    ASSERT_TRUE(fetch(cache_dir, url("control.xml"), content, err)) << err;

    // A newer package comes while the disk is full: the older copy stays in
    // use, and so does the absence of a date.
    const std::string newer = std::string(CONTROL) + "<!-- new -->";
    publish("control.xml", newer, 1700000100);
    const std::string filler = disk.path() + "/filler";
    testutil::run_command("dd if=/dev/zero of='" + filler + "' bs=4k count=64 2>/dev/null");
    ASSERT_TRUE(fetch(cache_dir, url("control.xml"), content, err)) << err;
    EXPECT_EQ(CONTROL, content);
    EXPECT_TRUE(dates.empty());

    // With room again, the next start gets the newer package, not a 304.
    std::remove(filler.c_str());
    ASSERT_TRUE(fetch(cache_dir, url("control.xml"), content, err)) << err;
    EXPECT_EQ(newer, content);
    EXPECT_EQ((std::vector<std::string>{"200", "200", "200"}), statuses());
}

// A package larger than any package can be is refused on its
// Content-Length, before its body is read; a cached copy stays in use.
TEST_F(SteeringFetch, OversizedPackageIsRefusedBeforeItsBody)
{
    const uint64_t too_long = max_package_file() + 1;
    const std::string refused = "File could not be downloaded. The server offered " + std::to_string(too_long) +
                                " bytes where at most " + std::to_string(max_package_file()) + " were expected.";
    publish("control.xml", CONTROL);
    for (bool cached : {false, true})
    {
        SCOPED_TRACE(cached);
        std::string content, err;
        if (cached)
        {
            ASSERT_TRUE(fetch(url("control.xml"), content, err)) << err;
        }
        testutil::script_server server;
        ASSERT_TRUE(server.start({testutil::script_server::read_request(),
                                  testutil::script_server::send(
                                      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(too_long) + "\r\n\r\nPK")},
                                 err))
            << err;
        // With a copy fetched before, it serves and the player is told.
        EXPECT_EQ(cached, fetch(server.url("/updates/control.xml"), content, err));
        EXPECT_EQ(refused, err);
        EXPECT_EQ(cached ? CONTROL : "", content);
        server.stop();
        EXPECT_EQ(1u, server.requests().size());
    }
}

TEST_F(SteeringFetch, ControlMirrorsAreTriedInTurnFromTheStartIndex)
{
    publish("control.xml", CONTROL);
    publish("broken.xml", "<OTHERROOT/>");
    std::string closed = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/updates/down.xml";
    std::vector<std::string> mirrors = {url("control.xml"), url("missing.xml"), closed, "", url("broken.xml")};

    struct
    {
        size_t start;
        std::vector<std::string> tried;
    } cases[] = {
        {1, {url("missing.xml.pk3"), closed + ".pk3", url("broken.xml.pk3"), url("control.xml.pk3")}},
        {0, {url("control.xml.pk3")}},
        {4, {url("broken.xml.pk3"), url("control.xml.pk3")}},
        {6, {url("missing.xml.pk3"), closed + ".pk3", url("broken.xml.pk3"), url("control.xml.pk3")}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        asked.clear();
        ctrl_main ctrl;
        std::string err;
        ASSERT_TRUE(fetch_control_file(downloader(), cache(), "", mirrors, c.start, "/home/u", dates, ctrl, err))
            << err;
        EXPECT_EQ(c.tried, asked);
        ASSERT_EQ(1u, ctrl.discgroups.size());
        EXPECT_EQ("/home/u/discs", ctrl.discgroups[0].rootdir);
    }

    // None works: the last failure is reported and nothing is kept.
    asked.clear();
    ctrl_main ctrl;
    std::string err;
    EXPECT_FALSE(fetch_control_file(downloader(), cache(), "", {url("missing.xml"), url("broken.xml")}, 1, "/h", dates,
                                    ctrl, err));
    EXPECT_EQ("File could not be downloaded.", err);
    EXPECT_EQ(2u, asked.size());
    EXPECT_TRUE(ctrl.discgroups.empty());

    EXPECT_FALSE(fetch_control_file(downloader(), cache(), "", {}, 0, "/h", dates, ctrl, err));
    EXPECT_EQ("Cannot find a place to check for updates.", err);
    EXPECT_FALSE(fetch_control_file(downloader(), cache(), "", {"", ""}, 0, "/h", dates, ctrl, err));
    EXPECT_EQ("Cannot find a place to check for updates.", err);
}

TEST_F(SteeringFetch, TheTestOverrideIsUsedAlone)
{
    publish("control.xml", CONTROL);
    publish("test_control.xml", std::string(CONTROL) + "<!-- test -->");
    ctrl_main ctrl;
    std::string err;
    EXPECT_TRUE(fetch_control_file(downloader(), cache(), url("test_control.xml"), {url("control.xml")}, 0, "/h", dates,
                                   ctrl, err))
        << err;
    EXPECT_EQ(std::vector<std::string>{url("test_control.xml.pk3")}, asked);

    asked.clear();
    EXPECT_FALSE(
        fetch_control_file(downloader(), cache(), url("missing.xml"), {url("control.xml")}, 0, "/h", dates, ctrl, err));
    EXPECT_EQ("File could not be downloaded.", err);
    EXPECT_EQ(std::vector<std::string>{url("missing.xml.pk3")}, asked);
}

TEST_F(SteeringFetch, UpdatePointerFile)
{
    EXPECT_EQ(std::string("http://") + OMBRIX_UPDATE_HOST + "/updates/controlptr.xml", ctrlptr_url(""));
    EXPECT_EQ("http://127.0.0.1:1/p.xml", ctrlptr_url("http://127.0.0.1:1/p.xml"));

    publish("controlptr.xml", CTRLPTR);
    ctrlptr_main ptr;
    std::string err;
    ASSERT_TRUE(fetch_ctrlptr_file(downloader(), cache(), url("controlptr.xml"), dates, ptr, err)) << err;
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1/a/control.xml"}, ptr.dev.ctrl.urls);

    // A package whose content is no update pointer file leaves the old data.
    publish("controlptr.xml", CONTROL, 1700000100);
    EXPECT_FALSE(fetch_ctrlptr_file(downloader(), cache(), url("controlptr.xml"), dates, ptr, err));
    EXPECT_EQ("Control Ptr file corrupt.", err);
    EXPECT_EQ(1u, ptr.dev.ctrl.urls.size());
}

TEST(SteeringMirrors, StartIndexFollowsTheClock)
{
    EXPECT_EQ(0u, control_mirror_start(12345, 0));
    EXPECT_EQ(1u, control_mirror_start(1000000000, 3));
    EXPECT_EQ(2u, control_mirror_start(1000000001, 3));
    EXPECT_EQ(0u, control_mirror_start(1000000002, 3));
}
} // namespace
