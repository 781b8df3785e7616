// The ombrix-torrent tool's command line; its transfers are tested against
// real clients in interop_test.cpp.
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Path of the built tool under the test binary directory.
std::string tool()
{
    return testutil::binary_dir() + "/tools/ombrix-torrent/ombrix-torrent";
}

// Output is thrown away and standard input is /dev/null, so a tool that would read or print cannot
// block the test; the result is compared with the expected exit code.
int exit_status(const std::string& args)
{
    return testutil::run_command(tool() + " " + args + " >/dev/null 2>&1 </dev/null");
}
} // namespace

TEST(OmbrixTorrentTool, CommandLine)
{
    testutil::scratch_dir dir;
    testutil::write_file(dir.file("bad.torrent"), "not bencoded");
    // Status 2 marks a command line that is refused (port 70000 exceeds 65535, a negative or
    // suffixed limit, an unknown option, a missing or unknown encryption mode); status 1 marks a
    // valid command that fails later (a missing or unbencoded file, an unusable magnet, an
    // unreachable peer).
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
        {"--encryption x.torrent", 2},
        {"--encryption sometimes x.torrent", 2},
        {"--encryption require --port " + std::to_string(testutil::free_loopback_port()) + " " +
             dir.file("missing.torrent"),
         1},
        {"--port " + std::to_string(testutil::free_loopback_port()) + " " + dir.file("missing.torrent"), 1},
        {"--port " + std::to_string(testutil::free_loopback_port()) + " " + dir.file("bad.torrent"), 1},
        {"'magnet:?xt=urn:btih:0123'", 1},
        {"'magnet:?dn=nothing'", 1},
        // The one peer it names does not answer, and no tracker is named.
        {"'magnet:?xt=urn:btih:" + std::string(40, 'a') +
             "&x.pe=127.0.0.1:" + std::to_string(testutil::free_loopback_port()) + "'",
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exit_status(c.args), c.status) << c.args;
}

// A torrent the engine cannot use ends the tool at once, non-zero, with the
// reason on standard error; nothing is written through a link.
TEST(OmbrixTorrentTool, UnusableTorrentsEndItWithTheReason)
{
    testutil::scratch_dir dir;
    // 2097152 / 262144 gives 8 pieces, but 40 hash bytes hold only 2 hashes of 20 bytes each,
    // hence the expected "2 for 8 pieces".
    const std::string info = "6:lengthi2097152e4:name4:game12:piece lengthi262144e6:pieces40:" + std::string(40, 'h');
    testutil::write_file(dir.file("short.torrent"), "d8:announce22:http://127.0.0.1:1/ann4:infod" + info + "ee");
    // Length 4 with piece length 4 is one piece with one 20-byte hash, so this metafile fits and
    // only the link can stop it.
    testutil::write_file(dir.file("one.torrent"), "d8:announce22:http://127.0.0.1:1/ann4:infod6:lengthi4e4:name4:game"
                                                  "12:piece lengthi4e6:pieces20:" +
                                                      std::string(20, 'h') + "ee");
    ASSERT_EQ(0, mkdir(dir.file("data").c_str(), 0700));
    testutil::write_file(dir.file("outside"), "keep");
    // The torrent's name is "game", so its file under data is this link to outside.
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), dir.file("data/game").c_str()));
    struct
    {
        std::string torrent;
        std::string said;
    } cases[] = {
        {"short.torrent", "Metafile's piece hashes do not fit its files: 2 for 8 pieces"},
        {"one.torrent", dir.file("data/game") + " is a symbolic link; not following it"},
    };
    for (const auto& c : cases)
    {
        const std::string err = dir.file("stderr");
        // Standard error goes to a file so the reason can be searched for afterwards.
        EXPECT_EQ(testutil::run_command(tool() + " --port " + std::to_string(testutil::free_loopback_port()) +
                                        " --dir " + dir.file("data") + " " + dir.file(c.torrent) + " >/dev/null 2>" +
                                        err + " </dev/null"),
                  1)
            << c.torrent;
        EXPECT_NE(testutil::read_file(err).find(c.said), std::string::npos) << testutil::read_file(err);
    }
    // The linked file must be untouched after both runs.
    EXPECT_EQ(testutil::read_file(dir.file("outside")), "keep");
    // A limit of zero open files is refused as a command-line error.
    EXPECT_EQ(exit_status("--max-open-files 0 " + dir.file("one.torrent")), 2);
}
