// The leftovers of writes cut short by a kill: which names are ours, and
// that only those, only in the directories we write them to, go.
#include "acquire/leftover_files.h"
#include "options/prefs.h"
#include "storedfiles/atomic_file.h"
#include "storedfiles/control_file.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Sorted because the tests compare whole listings with EXPECT_EQ and do not rely on list_dir's
// order.
std::vector<std::string> sorted_names(const std::string& dir)
{
    std::vector<std::string> names = testutil::list_dir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LeftoverFiles, TempNamesAreTheTargetTheMarkerAndEightHexDigits)
{
    // A name is ours only as the exact target, then the marker, then exactly eight upper-case hex
    // digits: seven or nine digits, a G, lower case, another marker or another target are all
    // rejected.
    struct
    {
        const char* name;
        bool ours;
    } cases[] = {
        {"prefs.xml.tmp0123ABCD", true},
        {"prefs.xml.tmpFFFFFFFF", true},
        {"prefs.xml.tmp0123abcd", false}, // we write upper case
        {"prefs.xml.tmp0123ABC", false},
        {"prefs.xml.tmp0123ABCDE", false},
        {"prefs.xml.tmp0123ABCG", false},
        {"prefs.xml.part0123ABCD", false},
        {"other.xml.tmp0123ABCD", false},
        {"xprefs.xml.tmp0123ABCD", false},
        {"prefs.xml", false},
        {"prefs.xml.tmp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ours, is_temp_name_of(c.name, "prefs.xml", ".tmp")) << c.name;
    // With an empty target, a bare marker plus digits is still not accepted.
    EXPECT_FALSE(is_temp_name_of(".tmp0123ABCD", "", ".tmp"));
    // The names the writers make are recognised.
    EXPECT_TRUE(is_temp_name_of(temp_path_for("prefs.xml", ".tmp"), "prefs.xml", ".tmp"));
}

TEST(LeftoverFiles, HomeAndCacheLoseOnlyOurTemporaryFiles)
{
    testutil::scratch_dir home;
    const std::string cache = home.file("cache");
    // The cache directory lies inside home, and it must survive the cleaning of home.
    mkdir(cache.c_str(), 0755);
    const std::string prefs = PREFS_PATH;
    const std::vector<std::string> ours_home = {prefs + ".tmp0000BEEF", prefs + ".tmpA1B2C3D4"};
    const std::vector<std::string> theirs_home = {
        prefs, prefs + ".tmp0000beef", prefs + ".bak", "notes.tmp0000BEEF", "ctrl.xml.pk3.new", "ombinput.ini"};
    // In the cache, a name with a stem ending in .pk3.new is a leftover, and so is the eight-digit
    // temporary of such a name.
    const std::vector<std::string> ours_cache = {"ctrl.xml.pk3.new", "ctrlptr.xml.pk3.new",
                                                 "ctrl.xml.pk3.new.tmp12345678"};
    // Kept in the cache: a temporary of a .pk3 rather than a .pk3.new, a bare ".pk3.new" with no
    // stem, a four-digit temporary and ".newer".
    const std::vector<std::string> theirs_cache = {"ctrl.xml.pk3", "ctrl.xml.pk3.tmp12345678", ".pk3.new",
                                                   "ctrl.xml.pk3.new.tmp1234", "ctrl.xml.pk3.newer"};
    for (const std::string& name : ours_home)
        testutil::write_file(home.file(name), "x");
    for (const std::string& name : theirs_home)
        testutil::write_file(home.file(name), "x");
    for (const std::string& name : ours_cache)
        testutil::write_file(cache + "/" + name, "x");
    for (const std::string& name : theirs_cache)
        testutil::write_file(cache + "/" + name, "x");
    // A directory and a link under our names are not files we wrote.
    mkdir(home.file(prefs + ".tmp0000CAFE").c_str(), 0755);
    testutil::write_file(home.file("elsewhere"), "kept");
    // A link under a leftover's name is kept, and so is the file it points to, checked at the end.
    ASSERT_EQ(0, symlink(home.file("elsewhere").c_str(), (cache + "/link.pk3.new").c_str()));

    std::vector<std::string> removed = remove_interrupted_writes(home.path(), cache);
    // One entry per removed file: the two home leftovers plus the three cache leftovers make five.
    EXPECT_EQ(ours_home.size() + ours_cache.size(), removed.size());

    std::vector<std::string> want_home = theirs_home;
    want_home.push_back(prefs + ".tmp0000CAFE");
    want_home.push_back("elsewhere");
    // The cache subdirectory itself must still be listed in home.
    want_home.push_back("cache");
    std::sort(want_home.begin(), want_home.end());
    EXPECT_EQ(want_home, sorted_names(home.path()));
    std::vector<std::string> want_cache = theirs_cache;
    want_cache.push_back("link.pk3.new");
    std::sort(want_cache.begin(), want_cache.end());
    EXPECT_EQ(want_cache, sorted_names(cache));
    EXPECT_EQ("kept", testutil::read_file(home.file("elsewhere")));
}

TEST(LeftoverFiles, TorrentDirectoriesLoseOnlyTheirTorrentFilesTemporaries)
{
    testutil::scratch_dir root;
    // other holds the same names but belongs to no torrent in ctrl.
    const std::string a = root.file("a"), b = root.file("b"), other = root.file("other");
    for (const std::string& dir : {a, b, other})
        mkdir(dir.c_str(), 0755);
    ctrl_main ctrl;
    ctrl.torrentgroups.resize(2);
    // Torrents are looked up by name and directory; their remaining fields are left empty.
    ctrl.torrentgroups[0].torrents.push_back({"moonfall", a, "", "", {}});
    ctrl.torrentgroups[0].torrents.push_back({"quasar", a, "", "", {}});
    ctrl.torrentgroups[1].torrents.push_back({"moonfall", b, "", "", {}});
    // Written into all three directories and never removed: the torrent file itself, a .tmp
    // instead of a .part marker, lower-case hex, a torrent named nowhere in ctrl, and a file that
    // is not a .torrent.
    const std::vector<std::string> theirs = {"moonfall.torrent", "moonfall.torrent.tmp0000BEEF",
                                             "quasar.torrent.part0000beef", "other.torrent.part0000BEEF",
                                             "moonfall.ogg.part0000BEEF"};
    for (const std::string& dir : {a, b, other})
        for (const std::string& name : theirs)
            testutil::write_file(dir + "/" + name, "x");
    testutil::write_file(a + "/moonfall.torrent.part0000BEEF", "x");
    testutil::write_file(a + "/quasar.torrent.part7777AAAA", "x");
    // Group 1 lists moonfall in b, so b's moonfall leftover goes as well.
    testutil::write_file(b + "/moonfall.torrent.part00000001", "x");
    // Not a directory of these torrents.
    testutil::write_file(other + "/moonfall.torrent.part0000BEEF", "x");
    // A torrent in b named only in a leaves b's look-alike alone.
    testutil::write_file(b + "/quasar.torrent.part7777AAAA", "x");

    std::vector<std::string> removed = remove_interrupted_torrent_writes(ctrl);
    // Sorted because the order in which removals are reported is not relied on.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ((std::vector<std::string>{a + "/moonfall.torrent.part0000BEEF", a + "/quasar.torrent.part7777AAAA",
                                        b + "/moonfall.torrent.part00000001"}),
              removed);
    std::vector<std::string> want = theirs;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, sorted_names(a));
    // b also keeps quasar's look-alike, since quasar is listed only in a.
    want.push_back("quasar.torrent.part7777AAAA");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, sorted_names(b));
    want = theirs;
    want.push_back("moonfall.torrent.part0000BEEF");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, sorted_names(other));
}
} // namespace
