// The display tools/with-xvfb.sh gives the GUI tests.
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The GUI tests' helpers (xdotool, xprop) and the programs they start are
// clients that come and go. This process holds no connection of its own, so
// each one leaving may be the last: a server that resets then turns the next
// one away ("cannot open display", "Unable to initialize GTK+").
TEST(WithXvfb, ClientsComingAndGoingAreNeverTurnedAway)
{
    ASSERT_NE(nullptr, std::getenv("DISPLAY"));
    const std::string rounds = "failed=0; for i in $(seq 100); do xprop -root >/dev/null 2>&1 & "
                               "xdpyinfo >/dev/null 2>&1 || failed=$((failed+1)); wait; done; echo $failed";
    int status = -1;
    EXPECT_EQ("0\n", testutil::command_output("sh -c '" + rounds + "'", &status)) << "clients turned away";
    EXPECT_EQ(0, status);
}
