// Uses the real single-instance ports 7741-7749 (CTest resource lock
// "single_instance_ports").
#include "app/single_instance.h"
#include "tests/app/foreign_server.h"

#include "net/qor_client.h"
#include "net/qor_net.h"
#include "net/qor_server.h"
#include "support/qor_timer.h"
#include "update/version.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Answers pending probes from the running listener while a probe runs on
// another thread, as the GUI timer would.
bool probe_while_polling(instance_listener& listener)
{
    // done is atomic because the prober thread writes it while this thread reads it; found is read
    // only after the join.
    std::atomic<bool> done{false};
    bool found = false;
    std::thread prober(
        [&]
        {
            found = probe_running_loader();
            done = true;
        });
    while (!done)
    {
        // The probe on the other thread gets its answer only while poll runs here, so the loop
        // keeps polling until the probe has finished.
        listener.poll();
        make_delay(5);
    }
    prober.join();
    return found;
}

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override { net_init(); }
};

TEST_F(SingleInstance, BannerNamesTheLoaderAndItsVersion)
{
    std::string banner = instance_banner();
    // The banner carries one trailing NUL byte, so its length is the text plus one.
    EXPECT_EQ("OmbrixLoader " + get_ver_string() + std::string(1, '\0'), banner);
}

TEST_F(SingleInstance, NothingListeningMeansNoLoader)
{
    EXPECT_FALSE(probe_running_loader());
}

TEST_F(SingleInstance, ProbeFindsTheListenerOnTheFirstPort)
{
    instance_listener listener;
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(INSTANCE_FIRST_PORT, listener.port());
    EXPECT_TRUE(probe_while_polling(listener));
}

TEST_F(SingleInstance, AnotherProgramOnTheFirstPortIsPassedOver)
{
    foreign_server other(INSTANCE_FIRST_PORT);
    ASSERT_TRUE(other.ok());
    // The foreign server on the first port is not taken for a loader; the listener then moves to
    // the next port, where the probe does find it.
    EXPECT_FALSE(probe_running_loader());
    instance_listener listener;
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(INSTANCE_FIRST_PORT + 1, listener.port());
    EXPECT_TRUE(probe_while_polling(listener));
}

TEST_F(SingleInstance, SilentConnectionStillAsksForTheWindow)
{
    instance_listener listener;
    ASSERT_TRUE(listener.listen());
    // poll returns true only once a connection has asked for the window, and none has yet.
    EXPECT_FALSE(listener.poll());
    qor_client client;
    ASSERT_EQ(NET_OK, client.connect_to_host("127.0.0.1", static_cast<int>(listener.port()), 1000));
    bool asked = false;
    for (int i = 0; i < 100 && !asked; ++i)
    {
        // A client that connects but sends nothing still counts as a request; the loop allows
        // about a second, at 100 tries of 10 ms.
        asked = listener.poll();
        if (!asked)
            make_delay(10);
    }
    EXPECT_TRUE(asked);
    char buf[80];
    int got = 0;
    client.FillBuf(buf, sizeof buf, &got, 1000);
    // The listener answered this connection with its banner.
    EXPECT_EQ(instance_banner(), std::string(buf, static_cast<size_t>(got)));
}

TEST_F(SingleInstance, AllPortsTakenLeavesTheLoaderUnguarded)
{
    std::vector<std::unique_ptr<qor_server>> taken;
    // Every port in the range is held by another server, so listen fails and poll reports nothing.
    for (unsigned port = INSTANCE_FIRST_PORT; port <= INSTANCE_LAST_PORT; ++port)
    {
        taken.push_back(std::make_unique<qor_server>());
        ASSERT_TRUE(taken.back()->initialize(port, "127.0.0.1"));
    }
    instance_listener listener;
    EXPECT_FALSE(listener.listen());
    EXPECT_FALSE(listener.listening());
    EXPECT_FALSE(listener.poll());
}
} // namespace
