// The ombrix-torrent tool's command line; its transfers are tested against
// real clients in interop_test.cpp.
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

namespace
{
std::string tool()
{
    return testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent";
}

int exit_status(const std::string& args)
{
    return testutil::run_command(tool() + " " + args + " >/dev/null 2>&1 </dev/null");
}
} // namespace

TEST(OmbrixTorrentTool, CommandLine)
{
    testutil::scratch_dir dir;
    testutil::write_file(dir.file("bad.torrent"), "not bencoded");
    struct
    {
        std::string args;
        int status;
    } cases[] = {
        {"--help", 0},
        {"", 2},
        {"--port", 2},
        {"--port 70000 x.torrent", 2},
        {"--up-limit -5 x.torrent", 2},
        {"--down-limit 1k x.torrent", 2},
        {"--frobnicate x.torrent", 2},
        {"--port " + std::to_string(testutil::free_loopback_port()) + " " + dir.file("missing.torrent"), 1},
        {"--port " + std::to_string(testutil::free_loopback_port()) + " " + dir.file("bad.torrent"), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exit_status(c.args), c.status) << c.args;
}
