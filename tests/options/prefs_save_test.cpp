// Saving must never lose the previous preferences: a save that cannot write
// everything (a full file system here) returns false and leaves the old file
// exactly as it was, with no temporary file beside it.
#include "options/prefs.h"

#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"

#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Takes every free block, so the next write of any size fails.
void fill(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0)
    {
    }
    while (write(fd, block.data(), 1) > 0)
    {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}
} // namespace

TEST(PrefsSave, FullFileSystemKeepsTheOldFile)
{
    testutil::small_tmpfs fs("64k");
    const std::string& mnt = fs.path();
    if (!fs.mounted())
    {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
    }

    cfg_main cfg;
    ctrl_main ctrl;
    std::string err;
    const std::string catalogue = testutil::read_file(testutil::source_dir() + "/demo/config.xml");
    ASSERT_TRUE(parse_cfg_file(catalogue.data(), catalogue.size(), cfg, nullptr, err)) << err;
    the_vars vars;
    build_the_vars(vars, cfg);
    prefs p(&vars, &cfg, &ctrl);

    const std::string path = mnt + "/" + PREFS_PATH;
    ASSERT_TRUE(p.save(path));
    const std::string old_text = testutil::read_file(path);
    ASSERT_FALSE(old_text.empty());

    fill(mnt + "/filler");
    vars.tab = 3;
    vars.games[0].fullscreen.set_enabled(true);
    EXPECT_FALSE(p.save(path, err));
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(testutil::read_file(path), old_text);
    std::vector<std::string> names = testutil::list_dir(mnt);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{PREFS_PATH, "filler"}));
    EXPECT_FALSE(p.save(path)) << "the plain form reports the same";

    // Once there is room again the new text goes in whole.
    unlink((mnt + "/filler").c_str());
    ASSERT_TRUE(p.save(path, err)) << err;
    EXPECT_EQ(testutil::read_file(path), p.build_text());
    EXPECT_NE(testutil::read_file(path), old_text);
}

TEST(PrefsSave, MissingDirectoryFails)
{
    testutil::scratch_dir scratch;
    cfg_main cfg;
    ctrl_main ctrl;
    the_vars vars;
    prefs p(&vars, &cfg, &ctrl);
    EXPECT_FALSE(p.save(scratch.file("no/such/dir/") + PREFS_PATH));
    EXPECT_TRUE(testutil::list_dir(scratch.path()).empty());
}
