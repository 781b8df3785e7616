// "Verify Game Files" without a window: the check that ignores the records,
// what it leaves in the records, which versions go to the download, and the
// closing box for every way it can end.
#include "acquire/game_files_check.h"
#include "storedfiles/control_file.h"
#include "support/qorm.h"
#include "tests/acquire/check_doubles.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace
{
// Progress sink for the check tests: it records each text, and once set_text receives exactly
// cancel_at_text, every later update answers false, which asks the check to stop. cancel_now is
// never cleared, so the Cancel also holds for later checks run on the same fixture.
struct cancelling_progress : dual_progress_sink
{
    void set_max(unsigned, uint64_t) override {}
    // Returning false asks for Cancel; before the trigger text arrives, every update lets the
    // check go on.
    bool update(unsigned, uint64_t) override { return !cancel_now; }
    void set_text(const std::string& text) override
    {
        texts.push_back(text);
        if (cancel_at_text == text)
            cancel_now = true;
    }
    std::vector<std::string> texts;
    std::string cancel_at_text;
    bool cancel_now = false;
};

using checktest::pattern;
using checktest::recorded_report;

// Two versions (video and ROMs) in a scratch directory, with the right
// digests in the control file.
class GameFiles : public ::testing::Test
{
protected:
    // Both versions share the scratch root, and each keeps its files in its own subdirectory, so a
    // relative path such as "disc/gloom.m2v" lands inside the version's dir.
    void SetUp() override
    {
        for (ctrl_version* v : {&video, &roms})
            v->rootdir = m_dir.path();
        video.dir = "disc";
        roms.dir = "roms";
        ASSERT_EQ(0, mkdir(m_dir.file("disc").c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_dir.file("roms").c_str(), 0755));
        add(video, "disc/gloom.m2v", pattern(70000, 'v'));
        add(video, "disc/gloom.ogg", pattern(20000, 'o'));
        add(roms, "roms/gloom.rom", pattern(5000, 'r'));
    }

public: // for the cases' lambdas
    void add(ctrl_version& v, const std::string& rel, const std::string& content)
    {
        testutil::write_file(m_dir.file(rel), content);
        originals[rel] = content;
        // The control-file name drops everything up to the first '/', so "disc/gloom.m2v" is
        // stored as "gloom.m2v" relative to the video version's dir. The size is kept as decimal
        // text, for example "70000".
        v.files.push_back({rel.substr(rel.find('/') + 1), qorm::compute_md5(content.data(), content.size()),
                           std::to_string(content.size())});
    }
    std::string path(const std::string& rel) const { return m_dir.file(rel); }
    // Files come back video first, then ROMs, so every found vector below is ordered m2v, ogg,
    // rom.
    game_files_check check_all() { return check_files_now(files_of_versions({&video, &roms}), progress, report); }
    // Changes a byte and gives the file back its time, so that the record
    // taken before still vouches for it.
    void damage_behind_the_record(const std::string& rel)
    {
        // The old modification time is read first so that it can be put back after the write.
        struct stat st
        {
        };
        ASSERT_EQ(0, stat(path(rel).c_str(), &st));
        std::string bytes = testutil::read_file(path(rel));
        // Flipping bits in the middle byte (index 10000 of the 20000-byte ogg) keeps the size
        // unchanged, so only a full hash can tell the file is damaged.
        bytes[bytes.size() / 2] ^= 0x44;
        testutil::write_file(path(rel), bytes);
        // Restoring the same modification time keeps the earlier record looking current, which is
        // the case the check must see through by hashing.
        const utimbuf same{st.st_mtime, st.st_mtime};
        ASSERT_EQ(0, utime(path(rel).c_str(), &same));
    }
    std::vector<file_found> found_of(const game_files_check& c) const
    {
        std::vector<file_found> found;
        for (const checked_file& f : c.files)
            found.push_back(f.found);
        return found;
    }

    testutil::scratch_dir m_dir;
    ctrl_version video, roms;
    std::map<std::string, std::string> originals;
    cancelling_progress progress;
    recorded_report report;
};

// Single-letter names keep the expected vectors in the case tables short.
const file_found I = file_found::intact, M = file_found::missing, D = file_found::damaged;

TEST_F(GameFiles, EachFileIsJudgedNowAndTheRecordsFollow)
{
    struct check_case
    {
        const char* name;
        std::function<void(GameFiles&)> change;
        std::vector<file_found> found;
    };
    const std::vector<check_case> cases = {
        {"all intact", [](GameFiles&) {}, {I, I, I}},
        {"damaged though its record vouches for it",
         [](GameFiles& t) { t.damage_behind_the_record("disc/gloom.ogg"); },
         {I, D, I}},
        {"wrong size", [](GameFiles& t) { testutil::write_file(t.path("roms/gloom.rom"), "short"); }, {I, I, D}},
        {"missing", [](GameFiles& t) { std::remove(t.path("disc/gloom.m2v").c_str()); }, {M, I, I}},
        {"one missing and one damaged",
         [](GameFiles& t)
         {
             std::remove(t.path("roms/gloom.rom").c_str());
             t.damage_behind_the_record("disc/gloom.m2v");
         },
         {D, I, M}},
    };
    for (const check_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts again from the original bytes, because the previous case removed or
        // damaged files; the check that follows writes fresh records for all three.
        for (const auto& [rel, content] : originals)
            testutil::write_file(path(rel), content);
        // Every file starts with a record that says it is good.
        ASSERT_EQ(std::vector<file_found>({I, I, I}), found_of(check_all()));
        // The change comes after the good records exist, so the "damaged" case really has a record
        // that vouches for the bad file.
        c.change(*this);

        const game_files_check check = check_all();
        EXPECT_FALSE(check.cancelled);
        EXPECT_EQ(c.found, found_of(check));
        EXPECT_TRUE(report.messages.empty());
        for (const checked_file& f : check.files)
        {
            // An intact file must now be recorded as ready. A missing or damaged one must have no
            // .md5 record at all, so that a later cheap check cannot vouch for it.
            const unsigned status = get_status_one_file(version_directory(*f.ver), *f.file);
            if (f.found == file_found::intact)
                EXPECT_EQ(STATUS_READY, status) << f.path;
            else
                EXPECT_FALSE(testutil::file_exists(f.path + ".md5")) << f.path << " keeps a record";
        }
    }
}

TEST_F(GameFiles, CancelStopsAtOnceAndLeavesTheFileInProgressAsItWas)
{
    // A record with an all-zero digest and timestamp 1 stands for an earlier verdict. Reading it
    // back unchanged shows that a Cancel during that file writes nothing for it.
    const std::string old_record = "<v2><md5>" + std::string(32, '0') + "</md5><timestamp>1</timestamp></v2>";
    testutil::write_file(path("disc/gloom.ogg.md5"), old_record);
    // The Cancel fires when the ogg is announced. The m2v before it is fully checked, and the rom
    // after it is never reached.
    progress.cancel_at_text = "Verifying " + path("disc/gloom.ogg");
    const std::string cancelled = "The check of the game files was cancelled; nothing was downloaded.\nThe files "
                                  "checked before the Cancel have fresh verification records.";

    game_files_check check = check_all();
    EXPECT_TRUE(check.cancelled);
    // Only the m2v is in the result; the ogg, which was in progress, is left out rather than
    // counted as intact or bad.
    ASSERT_EQ(1u, check.files.size());
    EXPECT_EQ(file_found::intact, check.files[0].found);
    EXPECT_EQ(STATUS_READY, get_status_one_file(version_directory(video), video.files[0]));
    EXPECT_EQ(old_record, testutil::read_file(path("disc/gloom.ogg.md5")));
    EXPECT_FALSE(testutil::file_exists(path("roms/gloom.rom.md5")));
    // A cancelled check hands no version to the download.
    EXPECT_TRUE(versions_to_repair(check).empty());
    check_summary s = summarize_check(check);
    EXPECT_EQ("Verification Cancelled", s.caption);
    EXPECT_EQ(cancelled, s.text);
    EXPECT_FALSE(s.error);

    // What was found bad before the Cancel is named, though not fetched.
    std::remove(path("disc/gloom.m2v").c_str());
    // cancel_at_text is still set, so this run stops at the ogg again, after the now-missing m2v
    // has been judged.
    check = check_all();
    EXPECT_TRUE(check.cancelled);
    EXPECT_EQ(cancelled + "\n\nFound before the Cancel:\n    " + path("disc/gloom.m2v") + " (was missing)",
              summarize_check(check).text);
}

TEST_F(GameFiles, RepairOutcomesAndTheClosingBox)
{
    struct repair_case
    {
        const char* name;
        // Acts as the download of each version handed to it: fixes the
        // files, or says why it could not.
        std::function<std::string(GameFiles&, size_t version)> download;
        const char* caption;
        std::string text;
        bool error;
    };
    // Every case starts with the m2v damaged behind its record and the rom missing, so both
    // versions need repair.
    const std::string m2v = path("disc/gloom.m2v"), rom = path("roms/gloom.rom");
    // An empty reason stands for a download that succeeded.
    const auto fix_all = [](GameFiles& t, size_t)
    {
        for (const auto& [rel, content] : t.originals)
            testutil::write_file(t.path(rel), content);
        return std::string();
    };
    const std::vector<repair_case> cases = {
        {"both fetched", fix_all, "Game Files Repaired",
         "The game files are intact now. These were fetched again:\n    " + m2v + " (was damaged)\n    " + rom +
             " (was missing)",
         false},
        {"declined for the video, the ROM fetched",
         [&](GameFiles& t, size_t v) { return v == 0 ? std::string(NOT_REPAIRED_DECLINED) : fix_all(t, v); }, "Error!",
         "These game files could not be repaired:\n    " + m2v +
             " (was damaged): the download was declined\n\nThese were fetched again:\n    " + rom + " (was missing)",
         true},
        {"auto-downloading disabled", [](GameFiles&, size_t) { return std::string(NOT_REPAIRED_NO_AUTODOWNLOAD); },
         "Error!",
         "These game files could not be repaired:\n    " + m2v +
             " (was damaged): auto-downloading is disabled in the preferences\n    " + rom +
             " (was missing): auto-downloading is disabled in the preferences",
         true},
        {"the download brought bad bytes",
         [](GameFiles& t, size_t)
         {
             // The m2v gets bytes of the right size but the wrong content, so only the check after
             // the download finds it still damaged; the rom is restored correctly.
             testutil::write_file(t.path("disc/gloom.m2v"), pattern(70000, 'x'));
             testutil::write_file(t.path("roms/gloom.rom"), t.originals["roms/gloom.rom"]);
             return std::string();
         },
         "Error!",
         "These game files could not be repaired:\n    " + m2v +
             " (was damaged): still damaged after the download\n\nThese were fetched again:\n    " + rom +
             " (was missing)",
         true},
    };
    for (const repair_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& [rel, content] : originals)
            testutil::write_file(path(rel), content);
        std::remove(rom.c_str());
        damage_behind_the_record("disc/gloom.m2v");

        game_files_check check = check_all();
        // Index 0 is the video version and index 1 the ROM version, following the order passed to
        // files_of_versions.
        ASSERT_EQ(std::vector<size_t>({0, 1}), versions_to_repair(check));
        for (size_t v : versions_to_repair(check))
        {
            const std::string why = c.download(*this, v);
            // A non-empty reason marks the version as not repaired, and that reason text appears
            // in the closing box.
            if (!why.empty())
                mark_not_repaired(check, v, why);
        }
        // Only files from versions that were not marked are checked again; their new verdicts are
        // then merged into the first check.
        apply_recheck(check, check_files_now(repaired_files(check), progress, report));
        const check_summary s = summarize_check(check);
        EXPECT_EQ(c.caption, s.caption);
        EXPECT_EQ(c.text, s.text);
        EXPECT_EQ(c.error, s.error);
    }
}

TEST_F(GameFiles, ClosingBoxForIntactFilesAndForLongLists)
{
    game_files_check check = check_all();
    check_summary s = summarize_check(check);
    EXPECT_EQ("Game Files Intact", s.caption);
    EXPECT_EQ("All 3 game files are intact.", s.text);
    EXPECT_FALSE(s.error);
    // A default game_files_check has no files, which gets its own message instead of "All 0".
    EXPECT_EQ("The control file lists no files for this game.", summarize_check(game_files_check{}).text);

    // A cancel during the check after the download leaves the rest unknown.
    check.files.resize(1);
    // A single missing file followed by an empty recheck result models a Cancel right after the
    // download.
    check.files[0].found = file_found::missing;
    apply_recheck(check, game_files_check{});
    EXPECT_EQ("These game files could not be repaired:\n    " + check.files[0].path +
                  " (was missing): its check after the download was cancelled",
              summarize_check(check).text);

    // SUMMARY_MAX_NAMED + 2 copies of one entry exceed the limit by two, so exactly two are left
    // unnamed.
    check.files.assign(SUMMARY_MAX_NAMED + 2, check.files[0]);
    mark_not_repaired(check, 0, NOT_REPAIRED_NOT_FINISHED);
    s = summarize_check(check);
    // The text is a header line, one line per named file, and the "... and 2 more" line. The
    // newline count is therefore the named count plus one, for example 11 newlines when 10 files
    // are named.
    EXPECT_EQ(SUMMARY_MAX_NAMED, static_cast<size_t>(std::count(s.text.begin(), s.text.end(), '\n') - 1));
    EXPECT_NE(std::string::npos, s.text.find("\n    ... and 2 more")) << s.text;
}
} // namespace
