// The announce state machine against a scripted tracker on loopback: the
// request text, events, intervals, failure texts and time-outs (the clock is
// moved by hand).
#include "bt/qor_torrent.h"
#include "net/net_resolver.h"
#include "support/qor_timer.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using btfixture::http_ok;
using btfixture::request_header;
using btfixture::request_path;
using btfixture::scripted_tracker;

namespace
{
const std::string PREFIX = "-OL0001-";
const std::string USER_AGENT = "OmbrixLoader/test";
const uint32_t START_MS = 5000000;

std::string bstr(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

// A .torrent whose tracker is announce.
std::string torrent_for(const std::string& announce, const std::vector<btfixture::file>& files)
{
    std::string t = btfixture::make_torrent("data", files, 4);
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    return t.replace(t.find(fixed), fixed.size(), bstr(announce));
}

// A .torrent whose "announce" names one tracker and whose "announce-list"
// names these tiers.
std::string torrent_with_tiers(const std::string& announce, const std::vector<std::vector<std::string>>& tiers,
                               const std::vector<btfixture::file>& files)
{
    std::string t = torrent_for(announce, files);
    std::string list = "l";
    for (const auto& tier : tiers)
    {
        list += "l";
        for (const std::string& url : tier)
            list += bstr(url);
        list += "e";
    }
    list += "e";
    return t.replace(t.find(bstr("info")), 0, bstr("announce-list") + list);
}

class TrackerClient : public ::testing::Test
{
protected:
    void SetUp() override { qor_clock::use_manual(START_MS); }
    void TearDown() override
    {
        torrent.reset();
        qor_clock::use_real();
    }

    // A torrent with its data verified, so the next step announces.
    void open(const std::string& announce, bool with_data = true)
    {
        const std::vector<btfixture::file> files = {{"a", "0123456789"}};
        if (with_data)
            btfixture::write_files(dir.path(), "data", files);
        torrent = std::make_unique<qor_torrent>(6881, PREFIX, USER_AGENT);
        std::string err;
        std::string meta = torrent_for(announce, files);
        ASSERT_TRUE(torrent->open(meta.data(), static_cast<unsigned>(meta.size()), dir.path(), err)) << err;
        ASSERT_TRUE(btfixture::step_storage(*torrent, err)) << err;
    }

    // The same with several trackers in tiers.
    void open_tiers(const std::string& announce, const std::vector<std::vector<std::string>>& tiers)
    {
        const std::vector<btfixture::file> files = {{"a", "0123456789"}};
        btfixture::write_files(dir.path(), "data", files);
        torrent = std::make_unique<qor_torrent>(6881, PREFIX, USER_AGENT);
        std::string err;
        std::string meta = torrent_with_tiers(announce, tiers, files);
        ASSERT_TRUE(torrent->open(meta.data(), static_cast<unsigned>(meta.size()), dir.path(), err)) << err;
        ASSERT_TRUE(btfixture::step_storage(*torrent, err)) << err;
    }

    bool step(std::string& err)
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        bool ok = torrent->update(~0u, ~0u, up, down, busy, err);
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ok;
    }

    // Steps until the announce that starts now has ended; its result. When
    // the announce stalls in stall_stage after the tracker read the request,
    // the clock moves on by 30 seconds.
    bool announce(std::string& err, int stall_stage = -1)
    {
        size_t requests_before = tracker.request_count() + backup.request_count();
        bool started = false;
        bool advanced = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            bool ok = step(err);
            int stage = torrent->get_tracker_update_state();
            if (!ok || (started && stage == 0))
                return ok;
            if (stage != 0)
                started = true;
            if (!advanced && stage == stall_stage && tracker.request_count() + backup.request_count() > requests_before)
            {
                // Give the tracker's partial answer time to arrive.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                step(err);
                qor_clock::advance(30000);
                advanced = true;
            }
            if (!started && stage == 0)
                return ok; // nothing was due
        }
        ADD_FAILURE() << "announce did not end";
        return false;
    }

    std::string last_path() { return request_path(tracker.requests().back()); }

    testutil::scratch_dir dir;
    scripted_tracker tracker;
    scripted_tracker backup; // a second tracker, for torrents with several
    std::unique_ptr<qor_torrent> torrent;
};

std::string escaped(const std::string& bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string("%") + hex[c >> 4] + hex[c & 15];
    return out;
}
} // namespace

TEST_F(TrackerClient, FirstRequestText)
{
    open(tracker.url("/announce"), false);
    tracker.answer_body("d8:intervali900e5:peers0:e");
    std::string err;
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 1u);
    const std::string request = tracker.requests()[0];
    size_t at = request.find("&key=");
    ASSERT_NE(at, std::string::npos);
    const std::string key = request.substr(at + 5, 8);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(request_path(request), "/announce?info_hash=" + escaped(torrent->get_info_hash()) +
                                         "&peer_id=" + escaped(torrent->get_peer_id()) + "&key=" + key +
                                         "&port=6881&uploaded=0&downloaded=0&left=10&compact=1&event=started");
    EXPECT_EQ(request_header(request, "User-Agent"), USER_AGENT);
    EXPECT_EQ(request_header(request, "Host"), "127.0.0.1");
    EXPECT_EQ(torrent->get_status_text(), "");
    EXPECT_FALSE(torrent->get_tracker_error());
}

TEST_F(TrackerClient, AnnounceUrlWithItsOwnQueryIsContinued)
{
    struct
    {
        const char* path;
        const char* expected_start;
    } cases[] = {
        {"/ann?passkey=7", "/ann?passkey=7&info_hash=%"},
        {"/ann?", "/ann?&info_hash=%"},
        {"/a/b", "/a/b?info_hash=%"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        open(tracker.url(c.path));
        tracker.answer_body("d8:intervali900ee");
        std::string err;
        ASSERT_TRUE(announce(err)) << err;
        EXPECT_EQ(last_path().rfind(c.expected_start, 0), 0u) << last_path();
        EXPECT_EQ(last_path().find('?', last_path().find('?') + 1), std::string::npos) << last_path();
    }
}

TEST_F(TrackerClient, EventsFollowTheTorrentsLife)
{
    open(tracker.url());
    std::string err;
    tracker.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_NE(last_path().find("&compact=1&event=started"), std::string::npos);

    // Nothing is due before the interval has passed.
    qor_clock::advance(99999);
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(tracker.request_count(), 1u);

    qor_clock::advance(1);
    tracker.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 2u);
    EXPECT_EQ(last_path().substr(last_path().size() - 10), "&compact=1");

    // Completion is told at the next step, not after the interval.
    torrent->announce_completed();
    tracker.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 3u);
    EXPECT_NE(last_path().find("&compact=1&event=completed"), std::string::npos);

    // Closing sends "stopped" at once and ends after its answer.
    torrent->nice_close();
    EXPECT_EQ(torrent->get_state(), CLOSE_REQUESTED);
    tracker.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 4u);
    EXPECT_NE(last_path().find("&compact=1&event=stopped"), std::string::npos);
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
}

TEST_F(TrackerClient, ListedPeersAreQueuedForConnectingUnlessTheAnswerFailed)
{
    const std::string peers = std::string("\x7f\x00\x00\x02\x1a\xe1\x7f\x00\x00\x03\x1a\xe2", 12);
    open(tracker.url());
    tracker.answer_body("d14:failure reason4:nope5:peers12:" + peers + "e");
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.3", 6882));

    // The first listed peer is dialled at once (and nobody answers there);
    // the second waits for its turn.
    qor_clock::advance(60000);
    tracker.answer_body("d8:intervali900e5:peers12:" + peers + "e");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.3", 6882));
    EXPECT_TRUE(torrent->is_ip_port_new("127.0.0.3", 6881));
}

TEST_F(TrackerClient, CompletionDuringTheStartedAnnounceIsToldNext)
{
    open(tracker.url());
    tracker.answer_body("d8:intervali900ee");
    std::string err;
    // The request with "started" has gone out.
    for (int i = 0; i < 100 && torrent->get_tracker_update_state() < 3; ++i)
        ASSERT_TRUE(step(err)) << err;
    ASSERT_GE(torrent->get_tracker_update_state(), 3);
    torrent->announce_completed();
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_NE(last_path().find("&event=started"), std::string::npos);
    tracker.answer_body("d8:intervali900ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 2u);
    EXPECT_NE(last_path().find("&event=completed"), std::string::npos);
}

TEST_F(TrackerClient, ClosedBeforeStartedWasDeliveredSendsNoStopped)
{
    open(tracker.url());
    tracker.answer_body("not bencoded");
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(torrent->get_event(), EVENT_STARTED);
    torrent->nice_close();
    ASSERT_TRUE(step(err)) << err;
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
    EXPECT_EQ(tracker.request_count(), 1u);
}

TEST_F(TrackerClient, StoppedAnnounceThatFailsStillCloses)
{
    open(tracker.url());
    tracker.answer_body("d8:intervali100ee");
    std::string err;
    ASSERT_TRUE(announce(err)) << err;
    torrent->nice_close();
    tracker.hold();
    EXPECT_FALSE(announce(err, 3));
    EXPECT_EQ(err, "HTTP Header Timeout");
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
}

TEST_F(TrackerClient, Intervals)
{
    struct
    {
        const char* body;
        uint32_t tracker_interval;
        uint32_t interval;
    } cases[] = {
        {"d8:intervali1800e5:peers0:e", 1800, 300}, // capped until someone reaches us
        {"d8:intervali120ee", 120, 120},
        {"d8:intervali3ee", 10, 10},
        {"d5:peers0:e", 60, 60},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        open(tracker.url());
        tracker.answer_body(c.body);
        std::string err;
        ASSERT_TRUE(announce(err)) << err;
        EXPECT_EQ(torrent->get_tracker_interval(), c.tracker_interval);
        EXPECT_EQ(torrent->get_interval(), c.interval);
        torrent->note_incoming_connection();
        EXPECT_EQ(torrent->get_interval(), c.tracker_interval);
        torrent->force_close(); // sends "stopped", which fails at once
    }
}

TEST_F(TrackerClient, Failures)
{
    const std::string big(1024 * 1024 + 1, 'x');
    struct
    {
        const char* name;
        std::string raw; // the tracker's answer
        bool hold;       // then keep the connection open
        int stall_stage;
        std::string status;
        std::string err;
        int event_after; // whether "started" is still owed
    } cases[] = {
        {"not bencoded", http_ok("hello"), false, -1, "Corrupt Tracker Response",
         "Got a corrupted response from the tracker", EVENT_STARTED},
        {"failure reason", http_ok("d14:failure reason20:torrent not approved8:intervali900ee"), false, -1,
         "torrent not approved", "torrent not approved", EVENT_NONE},
        {"not a dictionary", http_ok("i5e"), false, -1, "tracker response was not enclosed in a dictionary as expected",
         "tracker response was not enclosed in a dictionary as expected", EVENT_NONE},
        {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, -1, "HTTP Header Error",
         "Got error while trying to process HTTP headers from server", EVENT_STARTED},
        {"closed before headers", "", false, -1, "HTTP Header Error",
         "Got error while trying to process HTTP headers from server", EVENT_STARTED},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nd8:inter", false, -1,
         "Corrupt Tracker Response", "Got error while receiving tracker response", EVENT_STARTED},
        {"endless body", "HTTP/1.1 200 OK\r\n\r\n" + big, false, -1, "Corrupt Tracker Response",
         "Tracker response is larger than 1 MiB", EVENT_STARTED},
        {"silent tracker", "", true, 3, "HTTP Header Timeout", "HTTP Header Timeout", EVENT_STARTED},
        {"stalled body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nd8:inter", true, 4, "HTTP Body Timeout",
         "HTTP Body Timeout", EVENT_STARTED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        open(tracker.url());
        if (c.hold)
            tracker.hold(c.raw);
        else
            tracker.answer(c.raw);
        uint32_t began = refresh_timer();
        std::string err;
        EXPECT_FALSE(announce(err, c.stall_stage));
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(torrent->get_status_text(), c.status);
        EXPECT_TRUE(torrent->get_tracker_error());
        EXPECT_EQ(torrent->get_event(), c.event_after);
        EXPECT_EQ(torrent->get_tracker_update_state(), 0);
        // The next try comes 60 seconds after the failed one began.
        EXPECT_EQ(torrent->get_last_announce(), began);
        EXPECT_EQ(torrent->get_interval(), 60u);
        size_t requests = tracker.request_count();
        qor_clock::use_manual(began + 59999);
        ASSERT_TRUE(announce(err)) << err;
        EXPECT_EQ(tracker.request_count(), requests);
        qor_clock::use_manual(began + 60000);
        tracker.answer_body("d8:intervali900ee");
        EXPECT_TRUE(announce(err)) << err;
        EXPECT_EQ(tracker.request_count(), requests + 1);
        EXPECT_FALSE(torrent->get_tracker_error());
        torrent.reset();
    }
}

// A tracker that never stops sending keeps every read short, so only the
// time since the announce began can end it.
TEST_F(TrackerClient, TrackerThatNeverStopsSendingTimesOut)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct
    {
        const char* name;
        std::string filler;
    } cases[] = {
        {"line ends", std::string(4096, '\r')},
        {"one-byte chunks behind long extensions", "1;" + std::string(16000, 'x') + "\r\nd\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        open(tracker.url());
        tracker.stream(head, c.filler);
        std::string err;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (torrent->get_tracker_update_state() != 4 && std::chrono::steady_clock::now() < deadline)
            ASSERT_TRUE(step(err)) << err;
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(step(err)) << err;
        EXPECT_EQ(torrent->get_tracker_update_state(), 4);
        qor_clock::advance(30000);
        EXPECT_FALSE(step(err));
        EXPECT_EQ(err, "HTTP Body Timeout");
        EXPECT_EQ(torrent->get_tracker_update_state(), 0);
        torrent.reset();
    }
}

// Closing waits for the "stopped" announce only so long, whatever the
// tracker does meanwhile.
TEST_F(TrackerClient, CloseGivesUpOnATrackerThatKeepsSending)
{
    qor_clock::use_real();
    open(tracker.url());
    tracker.answer_body("d8:intervali100ee");
    std::string err;
    ASSERT_TRUE(announce(err)) << err;
    tracker.stream("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                   "1;" + std::string(16000, 'x') + "\r\nd\r\n");
    const uint32_t start = refresh_timer();
    torrent->force_close(500);
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
    EXPECT_GE(get_elapsed_ms(start), 500u);
    EXPECT_LT(get_elapsed_ms(start), 5000u);
    EXPECT_EQ(tracker.request_count(), 2u);
    EXPECT_NE(tracker.requests().back().find("event=stopped"), std::string::npos);
}

TEST_F(TrackerClient, UnusableTrackerAddresses)
{
    uint16_t closed_port = testutil::free_loopback_port();
    struct
    {
        std::string url;
        std::string status;
        std::string err;
    } cases[] = {
        {"udp://127.0.0.1/announce", "Tracker URL Corrupt",
         "Tracker URL (udp://127.0.0.1/announce) could not be parsed"},
        {"https://127.0.0.1/announce", "Tracker URL Corrupt",
         "Tracker URL (https://127.0.0.1/announce) could not be parsed"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/announce", "Tracker Connect Failed",
         "Connection to tracker failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        open(c.url);
        std::string err;
        EXPECT_FALSE(announce(err));
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(torrent->get_status_text(), c.status);
        EXPECT_EQ(torrent->get_interval(), 60u);
        torrent.reset();
    }
}

namespace
{
// Compact peers 127.x.y.z:6881 from n consecutive numbers (loopback only, so
// a dial never leaves the machine).
std::string compact_peers(uint32_t first, uint32_t n)
{
    std::string out;
    for (uint32_t i = first; i < first + n; ++i)
        out += std::string{'\x7f', static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i), '\x1a',
                           '\xe1'};
    return out;
}

std::string address_of(uint32_t i)
{
    return "127." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255);
}
} // namespace

// A tracker listing 170,000 peers (just inside the 1 MiB body cap) adds a
// bounded number of them; later answers push out the oldest, and a peer
// listed again is not queued twice.
TEST_F(TrackerClient, HugePeerListsAddABoundedNumberOfPeers)
{
    open(tracker.url());
    const std::string flood = compact_peers(1, 170000);
    ASSERT_LT(flood.size() + 100, 1024u * 1024u);
    tracker.answer_body("d8:intervali60e5:peers" + std::to_string(flood.size()) + ":" + flood + "e");
    std::string err;
    ASSERT_TRUE(announce(err)) << err;
    // The first of them may have been dialled (and refused) already.
    EXPECT_LE(torrent->get_pending_count(), qor_torrent::MAX_PEERS_PER_ANSWER);
    EXPECT_GE(torrent->get_pending_count(), qor_torrent::MAX_PEERS_PER_ANSWER - 8);
    EXPECT_FALSE(torrent->is_ip_port_new(address_of(150), 6881));
    EXPECT_TRUE(torrent->is_ip_port_new(address_of(100000), 6881));

    const std::string newer = compact_peers(200001, 200);
    for (int round = 0; round < 2; ++round)
    {
        qor_clock::advance(61000);
        tracker.answer_body("d8:intervali60e5:peers" + std::to_string(newer.size()) + ":" + newer + "e");
        ASSERT_TRUE(announce(err)) << err;
        EXPECT_LE(torrent->get_pending_count(), qor_torrent::MAX_PENDING_PEERS);
        EXPECT_GE(torrent->get_pending_count(), qor_torrent::MAX_PENDING_PEERS - 8);
        for (uint32_t i : {200001u, 200100u, 200200u})
            EXPECT_FALSE(torrent->is_ip_port_new(address_of(i), 6881)) << i;
        EXPECT_FALSE(torrent->is_ip_port_new(address_of(200), 6881));
        EXPECT_TRUE(torrent->is_ip_port_new(address_of(50), 6881));
    }
}

// Any answer within the body cap decodes to a bounded tree: one of a
// million tiny elements is refused as corrupt, not built.
TEST_F(TrackerClient, AnswersOfCountlessTinyElementsAreRefused)
{
    open(tracker.url());
    std::string body = "d8:intervali60e5:peersl";
    while (body.size() < 1000000)
        body += "de";
    tracker.answer_body(body + "ee");
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(err, "Got a corrupted response from the tracker");
    EXPECT_EQ(torrent->get_pending_count(), 0u);
}

// A tracker named by a host name whose look-up hangs: the torrent's steps go
// on (the engine never waits for the resolver), and the announce goes out
// once the name is known.
TEST_F(TrackerClient, SlowNameLookupDoesNotHoldUpTheStep)
{
    struct gate
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    auto g = std::make_shared<gate>();
    net_set_lookup_function(
        [g](const std::string&, std::string& address)
        {
            std::unique_lock<std::mutex> lock(g->mutex);
            g->cv.wait_for(lock, std::chrono::seconds(20), [&] { return g->open; });
            address = "127.0.0.1";
            return g->open;
        });
    open("http://tracker.slow.test:" + std::to_string(tracker.port()) + "/announce");
    tracker.answer_body("d8:intervali900ee");
    std::string err;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(step(err)) << err;
    EXPECT_EQ(torrent->get_tracker_update_state(), 1);
    EXPECT_EQ(tracker.request_count(), 0u);
    {
        std::lock_guard<std::mutex> lock(g->mutex);
        g->open = true;
    }
    g->cv.notify_all();
    bool done = false;
    for (int i = 0; i < 2000 && !done; ++i)
    {
        EXPECT_TRUE(step(err)) << err;
        done = tracker.request_count() > 0 && torrent->get_tracker_update_state() == 0;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(request_header(tracker.requests()[0], "Host"), "tracker.slow.test");
    net_set_lookup_function({});
}

namespace
{
bool log_has(const std::list<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

// The first tier's tracker refuses connections: the second tier's is asked
// at once, is told "started", and stays in use.
TEST_F(TrackerClient, UnreachableFirstTierFallsThroughToTheNext)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/announce";
    open_tiers(tracker.url(), {{dead}, {backup.url()}});
    EXPECT_EQ(torrent->get_announce(), dead) << "announce-list takes precedence";
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(err, "Connection to tracker failed");
    EXPECT_EQ(torrent->get_announce(), backup.url());
    EXPECT_EQ(torrent->get_interval(), 0u);
    // Not a failure of the torrent's: another tracker is asked now.
    EXPECT_FALSE(torrent->get_tracker_error());
    EXPECT_EQ(torrent->get_status_text(), "Updating");
    EXPECT_TRUE(log_has(torrent->get_connect_log(),
                        "Tracker " + dead + " failed (Connection to tracker failed); trying " + backup.url()));

    // No time passes: the next step asks the second tracker.
    backup.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(backup.request_count(), 1u);
    EXPECT_NE(request_path(backup.requests()[0]).find("&event=started"), std::string::npos);
    EXPECT_EQ(tracker.request_count(), 0u);
    EXPECT_FALSE(torrent->get_tracker_error());
    torrent_stats stats;
    torrent->get_torrent_stats(stats);
    EXPECT_EQ(stats.announce, backup.url());

    // The next regular announce goes to the tracker that answered.
    qor_clock::advance(100000);
    backup.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(backup.request_count(), 2u);
    EXPECT_EQ(torrent->get_announce(), backup.url());
}

// A tracker that refuses the torrent: its answer ends the "started" event
// there, but the next tracker has not heard of us and is told "started";
// its peers are used, and "stopped" goes to it alone.
TEST_F(TrackerClient, FailureReasonThenAWorkingTracker)
{
    // The first listed peer may be dialled (and refused) at once; the second
    // waits in the queue.
    const std::string peers = std::string("\x7f\x00\x00\x02\x1a\xe1\x7f\x00\x00\x03\x1a\xe2", 12);
    open_tiers(tracker.url(), {{tracker.url()}, {backup.url()}});
    tracker.answer_body("d14:failure reason20:torrent not approvede");
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(err, "torrent not approved");
    // The reason goes to the connection log (below); the status waits for
    // the next tracker.
    EXPECT_EQ(torrent->get_status_text(), "Updating");
    EXPECT_FALSE(torrent->get_tracker_error());
    EXPECT_EQ(torrent->get_announce(), backup.url());

    backup.answer_body("d8:intervali900e5:peers12:" + peers + "e");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(backup.request_count(), 1u);
    EXPECT_NE(request_path(backup.requests()[0]).find("&event=started"), std::string::npos);
    EXPECT_FALSE(torrent->is_ip_port_new("127.0.0.3", 6882));
    EXPECT_EQ(torrent->get_status_text(), "");
    EXPECT_TRUE(log_has(torrent->get_connect_log(),
                        "Tracker " + tracker.url() + " failed (torrent not approved); trying " + backup.url()));

    torrent->nice_close();
    backup.answer_body("d8:intervali900ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
    EXPECT_EQ(tracker.request_count(), 1u);
    ASSERT_EQ(backup.request_count(), 2u);
    EXPECT_NE(request_path(backup.requests()[1]).find("&event=stopped"), std::string::npos);
}

// Once every tracker has failed in a row the usual 60 seconds pass before
// the first tier is asked again; a failing "stopped" announce is not passed
// on to another tracker.
TEST_F(TrackerClient, EveryTrackerFailedWaitsTheRetryInterval)
{
    open_tiers(tracker.url(), {{tracker.url()}, {backup.url()}});
    tracker.answer_body("not bencoded");
    std::string err;
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(torrent->get_interval(), 0u);
    EXPECT_FALSE(torrent->get_tracker_error());
    EXPECT_EQ(torrent->get_status_text(), "Updating");
    const uint32_t began = refresh_timer();
    backup.answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(err, "Got error while trying to process HTTP headers from server");
    // Now the torrent has no tracker: the status says so.
    EXPECT_TRUE(torrent->get_tracker_error());
    EXPECT_EQ(torrent->get_status_text(), "HTTP Header Error");
    EXPECT_EQ(torrent->get_announce(), tracker.url());
    EXPECT_EQ(torrent->get_interval(), 60u);
    EXPECT_EQ(torrent->get_event(), EVENT_STARTED);
    EXPECT_TRUE(log_has(torrent->get_connect_log(),
                        "Tracker " + backup.url() +
                            " failed (Got error while trying to process HTTP headers from server); every tracker "
                            "failed, trying " +
                            tracker.url() + " in 60 s"));

    qor_clock::use_manual(began + 59999);
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(tracker.request_count(), 1u);
    qor_clock::use_manual(began + 60000);
    tracker.answer_body("d8:intervali100ee");
    ASSERT_TRUE(announce(err)) << err;
    ASSERT_EQ(tracker.request_count(), 2u);
    EXPECT_NE(last_path().find("&event=started"), std::string::npos);

    torrent->nice_close();
    tracker.answer("");
    EXPECT_FALSE(announce(err));
    EXPECT_EQ(torrent->get_state(), CLOSE_DONE);
    EXPECT_EQ(backup.request_count(), 1u);
    EXPECT_EQ(torrent->get_announce(), tracker.url());
}

// The first peer that reaches us brings the tracker's own interval back, but
// an announce that is due at once stays due.
TEST_F(TrackerClient, AnnounceDueAtOnceStaysDueWhenAPeerReachesUs)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "/announce";
    open_tiers(tracker.url(), {{dead}, {backup.url()}});
    std::string err;
    EXPECT_FALSE(announce(err));
    torrent->note_incoming_connection();
    EXPECT_EQ(torrent->get_interval(), 0u);
    backup.answer_body("d8:intervali1800ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(backup.request_count(), 1u);

    open(tracker.url());
    tracker.answer_body("d8:intervali1800ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_EQ(torrent->get_interval(), 300u);
    torrent->announce_completed();
    torrent->note_incoming_connection();
    EXPECT_EQ(torrent->get_interval(), 0u);
    tracker.answer_body("d8:intervali1800ee");
    ASSERT_TRUE(announce(err)) << err;
    EXPECT_NE(last_path().find("&event=completed"), std::string::npos);
    EXPECT_EQ(torrent->get_interval(), 1800u);
}
