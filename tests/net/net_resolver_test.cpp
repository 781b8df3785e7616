// Name look-ups off the calling thread: dotted addresses never reach the
// resolver, a slow resolver never holds up a connect made with a time-out of
// 0, answers and failures are cached, and "localhost" goes through the real
// system resolver.
#include "net/net_resolver.h"
#include "net/qor_client.h"
#include "net/qor_net.h"
#include "net/qor_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// A resolver the test holds back until it opens the gate; it counts the
// names it was asked for. Shared with the helper thread, which may still hold
// a copy when a test ends.
struct gated_resolver
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> calls{0};
    std::string answer = "127.0.0.1";

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

std::shared_ptr<gated_resolver> install_gated(bool start_open = false)
{
    auto g = std::make_shared<gated_resolver>();
    g->open = start_open;
    net_set_lookup_function(
        [g](const std::string& host, std::string& address)
        {
            ++g->calls;
            std::unique_lock<std::mutex> lock(g->mutex);
            // Bounded, so a test that goes wrong still ends.
            g->opened.wait_for(lock, std::chrono::seconds(20), [&] { return g->open; });
            if (!g->open || host.find("nowhere") != std::string::npos)
                return false;
            address = g->answer;
            return true;
        });
    return g;
}

struct listener
{
    qor_server server;
    listener() { EXPECT_TRUE(server.initialize(0, "127.0.0.1")); }
    int port() const { return static_cast<int>(server.get_port()); }
};

// Polls wait_connect the way a step-driven caller does; its last result.
int finish_connect(qor_client& c, int rc)
{
    for (int i = 0; i < 500 && rc == NET_TIMEOUT; ++i)
        rc = c.wait_connect(20);
    return rc;
}

class NetResolver : public ::testing::Test
{
protected:
    void TearDown() override { net_set_lookup_function({}); }
};
} // namespace

TEST_F(NetResolver, DottedAddressesNeverReachTheResolver)
{
    auto g = install_gated();
    std::string address;
    EXPECT_EQ(net_resolve("127.0.0.1", address, 0), RESOLVE_DONE);
    EXPECT_EQ(address, "127.0.0.1");
    listener l;
    qor_client c;
    EXPECT_EQ(finish_connect(c, c.connect_to_host("127.0.0.1", l.port(), 0)), NET_OK);
    EXPECT_EQ(g->calls, 0);
    g->release();
}

TEST_F(NetResolver, SlowResolverDoesNotHoldUpTheConnect)
{
    auto g = install_gated();
    listener l;
    qor_client c;
    // The gate is shut: a call that waited for the look-up would only come
    // back after it gave up, with NET_ERROR.
    int rc = c.connect_to_host("tracker.slow.test", l.port(), 0);
    EXPECT_EQ(rc, NET_TIMEOUT);
    EXPECT_EQ(c.wait_connect(0), NET_TIMEOUT);
    EXPECT_FALSE(c.is_connected());
    std::string address;
    EXPECT_EQ(net_resolve("tracker.slow.test", address, 0), RESOLVE_PENDING);
    g->release();
    EXPECT_EQ(finish_connect(c, rc), NET_OK);
    EXPECT_EQ(g->calls, 1);

    // Answered from the cache from now on.
    qor_client again;
    EXPECT_EQ(finish_connect(again, again.connect_to_host("tracker.slow.test", l.port(), 0)), NET_OK);
    EXPECT_EQ(g->calls, 1);
}

TEST_F(NetResolver, FailuresAreReportedAndRemembered)
{
    auto g = install_gated(true);
    qor_client c;
    EXPECT_EQ(finish_connect(c, c.connect_to_host("nowhere.test", 80, 0)), NET_ERROR);
    EXPECT_EQ(c.get_socket(), -1);
    EXPECT_EQ(c.connect_to_host("nowhere.test", 80, 0), NET_ERROR);
    EXPECT_EQ(g->calls, 1);

    // A caller that may wait gets the answer within its time-out.
    std::string address;
    EXPECT_EQ(net_resolve("somewhere.test", address, 10000), RESOLVE_DONE);
    EXPECT_EQ(address, "127.0.0.1");
}

TEST_F(NetResolver, DisconnectAbandonsAConnectWaitingForItsName)
{
    auto g = install_gated();
    qor_client c;
    EXPECT_EQ(c.connect_to_host("abandoned.test", 80, 0), NET_TIMEOUT);
    c.disconnect();
    EXPECT_EQ(c.wait_connect(0), NET_ERROR);
    g->release();
}

TEST_F(NetResolver, LocalhostThroughTheSystemResolver)
{
    listener l;
    qor_client c;
    EXPECT_EQ(finish_connect(c, c.connect_to_host("localhost", l.port(), 0)), NET_OK);
    std::string address;
    EXPECT_EQ(net_resolve("localhost", address, 0), RESOLVE_DONE);
    EXPECT_EQ(address, "127.0.0.1");
}
