// Game files judged by the piece hashes of the torrent that carries them: a
// .torrent of three files whose pieces straddle the files, damage in one
// file, a neighbour that is missing, a .torrent that is not the one named,
// and the check of a version through it.
#include "acquire/game_files_check.h"
#include "acquire/piece_check.h"
#include "bt/bencode.h"
#include "storedfiles/control_file.h"
#include "support/qor_digest.h"
#include "support/qorm.h"
#include "tests/acquire/check_doubles.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct quiet_progress : dual_progress_sink
{
    void set_max(unsigned, uint64_t) override {}
    bool update(unsigned, uint64_t) override { return ++updates < cancel_after; }
    void set_text(const std::string&) override {}
    unsigned updates = 0;
    unsigned cancel_after = ~0u;
};

using checktest::pattern;
using checktest::recorded_report;

const uint32_t PIECE = 32 * 1024;

// "gloom" with three files; pieces 1 and 3 cover two files each.
class PieceCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        files = {
            {"gloom.txt", pattern(40000, 't')}, {"gloom.m2v", pattern(70000, 'v')}, {"gloom.ogg", pattern(20000, 'o')}};
        meta = btfixture::make_torrent("gloom", files, PIECE);
        btfixture::write_files(m_dir.path(), "gloom", files);
        bencode codec;
        unsigned pos = 0;
        const bencode_val root = codec.decode_r(meta.data(), static_cast<unsigned>(meta.size()), pos);
        metafile mf;
        ASSERT_TRUE(codec.metafile_parse(&mf, &root));
        infohash = qor_digest::of(qor_digest::SHA1, meta.substr(mf.info.begin, mf.info.end - mf.info.begin));
        std::string err;
        ASSERT_TRUE(pieces.load(meta, m_dir.path(), infohash, err)) << err;
    }

public: // for the cases' lambdas
    std::string path(size_t i) const { return m_dir.file("gloom/" + files[i].path); }
    file_found check(size_t i)
    {
        unsigned char md5[MD5_LENGTH];
        uint64_t done = 0;
        bool cancelled = false;
        const long index = pieces.file_index(path(i));
        EXPECT_EQ(static_cast<long>(i), index);
        const file_found found = pieces.check_file(static_cast<size_t>(index), md5, done, progress, cancelled);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(files[i].data.size(), done);
        if (found == file_found::intact)
        {
            EXPECT_EQ(qorm::compute_md5(files[i].data.data(), files[i].data.size()),
                      qorm::bin2hex(std::string(reinterpret_cast<char*>(md5), MD5_LENGTH)));
        }
        return found;
    }

    // The control file's version of the three files as they were written.
    ctrl_version version() const
    {
        ctrl_version ver;
        ver.rootdir = m_dir.path();
        ver.dir = "gloom";
        for (const btfixture::file& f : files)
            ver.files.push_back(
                {f.path, qorm::compute_md5(f.data.data(), f.data.size()), std::to_string(f.data.size())});
        return ver;
    }
    // What check_files_now finds of each file of ver, judged by the pieces.
    std::vector<file_found> found_by_pieces(const ctrl_version& ver, recorded_report& report)
    {
        std::vector<file_found> found;
        for (const checked_file& f :
             check_files_now(files_of_versions({&ver}), progress, report, [&](const checked_file&) { return &pieces; })
                 .files)
            found.push_back(f.found);
        return found;
    }

    testutil::scratch_dir m_dir;
    std::vector<btfixture::file> files;
    std::string meta, infohash;
    torrent_pieces pieces;
    quiet_progress progress;
};

const file_found I = file_found::intact, D = file_found::damaged;

TEST_F(PieceCheck, EachFileByItsOwnPieces)
{
    struct piece_case
    {
        const char* name;
        std::function<void(PieceCheck&)> change;
        std::vector<file_found> found; // of the files still there
    };
    const std::vector<piece_case> cases = {
        {"all intact", [](PieceCheck&) {}, {I, I, I}},
        // In piece 2, which only the video covers.
        {"a byte in the middle of the video",
         [](PieceCheck& t) { btfixture::patch_file(t.path(1), 30000, "#"); },
         {I, D, I}},
        // In piece 1, shared by the text and the video: both are blamed, for
        // the piece cannot tell which of them is wrong.
        {"a byte in a shared piece", [](PieceCheck& t) { btfixture::patch_file(t.path(0), 39990, "#"); }, {D, D, I}},
        // Piece 3 fails for want of the audio; the video is not blamed.
        {"the audio missing", [](PieceCheck& t) { std::remove(t.path(2).c_str()); }, {I, I}},
        // A link to an intact copy outside the save directory is not read
        // (below); the video beside it is not blamed. Last: the files are
        // written again for every case, through a link they would go out.
        {"the audio a link to a copy outside",
         [](PieceCheck& t)
         {
             const std::string outside = t.m_dir.file("outside.ogg");
             std::rename(t.path(2).c_str(), outside.c_str());
             ASSERT_EQ(0, symlink(outside.c_str(), t.path(2).c_str()));
         },
         {I, I}},
    };
    for (const piece_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        btfixture::write_files(m_dir.path(), "gloom", files);
        c.change(*this);
        for (size_t i = 0; i < c.found.size(); ++i)
            EXPECT_EQ(c.found[i], check(i)) << files[i].path;
    }
    unsigned char md5[MD5_LENGTH];
    uint64_t done = 0;
    bool cancelled = false;
    EXPECT_EQ(D, pieces.check_file(2, md5, done, progress, cancelled)) << "the linked audio";
    EXPECT_EQ(0u, done);
}

TEST_F(PieceCheck, TorrentsThatCannotJudge)
{
    torrent_pieces other;
    std::string err;
    EXPECT_FALSE(other.load(meta, m_dir.path(), std::string(20, 'x'), err));
    EXPECT_EQ("The .torrent file is not the one the control file names.", err);
    EXPECT_FALSE(other.load(meta.substr(0, meta.size() / 2), m_dir.path(), infohash, err));
    EXPECT_EQ(0u, err.rfind("The .torrent file could not be read", 0)) << err;
    EXPECT_FALSE(other.load_file(m_dir.file("absent.torrent"), m_dir.path(), infohash, err));
    EXPECT_EQ(-1, pieces.file_index(m_dir.file("gloom/other.bin")));
    EXPECT_EQ(1, pieces.file_index(m_dir.path() + "/./gloom//gloom.m2v"));
}

TEST_F(PieceCheck, CancelStopsTheFile)
{
    unsigned char md5[MD5_LENGTH];
    uint64_t done = 0;
    bool cancelled = false;
    progress.cancel_after = 2;
    pieces.check_file(1, md5, done, progress, cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_LT(done, files[1].data.size());
}

// A version whose files the torrent judges: a damage that keeps the size and
// the record's time is found by the pieces, and the intact files get records.
TEST_F(PieceCheck, VersionCheckedByPieces)
{
    const ctrl_version ver = version();
    const int64_t before = btfixture::mtime_of(path(1));
    btfixture::patch_file(path(1), 50000, "#");
    btfixture::set_mtime(path(1), before);
    testutil::write_file(path(1) + ".md5", "stale");

    recorded_report report;
    EXPECT_EQ((std::vector<file_found>{I, D, I}), found_by_pieces(ver, report));
    EXPECT_EQ(STATUS_READY, get_status_one_file(version_directory(ver), ver.files[0]));
    EXPECT_FALSE(testutil::file_exists(path(1) + ".md5"));
    EXPECT_EQ(STATUS_READY, get_status_one_file(version_directory(ver), ver.files[2]));
    EXPECT_TRUE(report.messages.empty());
}

// A byte changed in the text where a piece straddles the text and the video:
// the piece blames both, the control file's MD5 clears the video.
TEST_F(PieceCheck, ASharedPieceBlamesOnlyTheFileWhoseMD5Disagrees)
{
    const ctrl_version ver = version();
    btfixture::patch_file(path(0), 39990, "#");
    ASSERT_EQ(D, check(1)); // what the pieces alone say

    recorded_report report;
    EXPECT_EQ((std::vector<file_found>{D, I, I}), found_by_pieces(ver, report));
    EXPECT_EQ(STATUS_READY, get_status_one_file(version_directory(ver), ver.files[1]));
}
} // namespace
