/*
 * Exercises qor_torrent's storage side against real files in scratch directories. It covers
 * rejecting bad metainfo, laying pieces over files, opening, allocating and verifying data one
 * step per update(), block reads and writes across file boundaries, and the resume record written
 * on close. Most tests build a .torrent with make_torrent, lay data down with write_files, call
 * open(), and then let the fixture's verify() or step_storage() drive update() until storage is
 * ready or has failed. Hooks for fsync, syncfs and space reservation are process-wide, so RAII
 * guards install counting or refusing versions and put nullptr back when the test ends. Tests that
 * need a tmpfs mount or external tools skip themselves when these are unavailable.
 */
#include "bt/qor_torrent.h"
#include "support/qor_io.h"
#include "support/qorm.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using btfixture::file;
using btfixture::have_string;
using btfixture::make_torrent;
using btfixture::mtime_of;
using btfixture::patch_file;
using btfixture::set_mtime;
using btfixture::step_storage;
using btfixture::verify;
using btfixture::write_files;
using testutil::file_exists;
using testutil::read_file;
using testutil::scratch_dir;

namespace
{
// Eight characters, so get_peer_id() keeps it whole as the first eight bytes of the 20-byte peer
// id; a prefix of another length is replaced, as PieceLayoutsAndInfoHash shows.
const std::string PREFIX = "-OL0001-";

// Builds n deterministic bytes from the index and the seed, so a test and the files it writes
// agree on contents without storing them; the seed adds seed*17 to every byte, wrapped to 8 bits.
std::string bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17 + i / 7) & 0xff);
    return s;
}

// Files of 3, 0, 5 and 6 bytes with pieces of 4: pieces 0 = a+c, 1 = c, 2 = d, 3 = d.
const std::vector<file> FOUR_FILES = {{"a", bytes(3, 1)}, {"b/empty", ""}, {"c", bytes(5, 2)}, {"sub/d", bytes(6, 3)}};
} // namespace

// Each malformed metainfo must fail open() with its exact message and leave the torrent in
// CLOSE_DONE. The empty input and a bare string both count as not bencode; an info value that is
// not a dictionary, or an info with only pieces, fails parsing; no info at all, or an empty name,
// names no files.
TEST(TorrentStorage, OpenRejectsBadMetainfo)
{
    struct
    {
        std::string torrent;
        std::string err;
    } cases[] = {
        {"", "Metafile is apparently not in bencode format."},
        {"5:ab", "Metafile is apparently not in bencode format."},
        {"d4:infoi1ee", "Metafile could not be parsed properly."},
        {"d4:infod6:pieces3:abcee", "Metafile could not be parsed properly."},
        {"d8:announce1:xe", "Metafile does not name its files."},
        {"d4:infod6:lengthi1e4:name0:ee", "Metafile does not name its files."},
    };
    for (const auto& c : cases)
    {
        // A fresh torrent per case, so no state from an earlier failed open can carry into the
        // next one.
        qor_torrent t(6881, PREFIX, "ua");
        std::string err;
        EXPECT_FALSE(t.open(c.torrent.data(), static_cast<unsigned>(c.torrent.size()), "/tmp", err));
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(t.get_state(), CLOSE_DONE);
    }
}

// Names and path elements come from strangers; none may place a file outside
// the download directory.
TEST(TorrentStorage, PathsNeverLeaveTheDownloadDirectory)
{
    struct
    {
        std::string name;
        std::string path; // empty: single-file torrent
        bool accepted;
    } cases[] = {
        {"..", "", false},
        {"../escaped", "", false},
        {"/tmp/escaped", "", false},
        {"..\\escaped", "", false},
        {"\\escaped", "", false},
        {".", "x", false},
        {"dir", "../../escaped", false},
        {"dir", "a/../../escaped", false},
        {"dir", "..", false},
        {"dir", "/escaped", false}, // an empty first element
        {"dir", "..\\..\\escaped", false},
        {"dir", "a\\..\\..\\escaped", false},
        {"dir", "a/..", false},
        {"game", "", true},
        {"dir", "sub/file", true},
        {"dir", "back\\slash", true}, // a directory level, still inside
        {"dir\\sub", "file", true},
        {"..dots", "x..y/..z", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name + " / " + c.path);
        // A new root per case, with dl one level below it, so any path that escapes dl would
        // resolve into this test's own root.
        scratch_dir root;
        std::string dl = root.file("dl");
        ASSERT_TRUE(qor_mkdir(dl.c_str()));
        bool single = c.path.empty();
        // For single-file cases the file path is a placeholder "x" and only the name is checked;
        // multi-file cases use name as the directory and path as the file below it.
        std::string torrent = make_torrent(c.name, {{single ? "x" : c.path, "data"}}, 4, single);
        qor_torrent t(6881, PREFIX, "ua");
        std::string err;
        bool opened = t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dl, err);
        EXPECT_EQ(opened, c.accepted) << err;
        if (!opened)
        {
            // A rejected path fails in open() itself with this fixed prefix; rfind at position 0
            // is a starts-with test.
            EXPECT_EQ(err.rfind("Metafile names a file outside the download directory: ", 0), 0u) << err;
            EXPECT_EQ(t.get_state(), CLOSE_DONE);
            continue;
        }
        // Accepted layouts are stepped until storage is ready; file 0's full path must then start
        // with dl and a slash and exist on disk.
        ASSERT_TRUE(step_storage(t, err)) << err;
        std::string full = t.get_fullpath_str(0);
        EXPECT_EQ(full.rfind(dl + "/", 0), 0u) << full;
        EXPECT_TRUE(file_exists(full)) << full;
    }
}

// A 10-byte file in 4-byte pieces gives three pieces, the last of them 2 bytes; the multi-file
// part checks how an empty file is left out of the piece map.
TEST(TorrentStorage, PieceLayoutsAndInfoHash)
{
    scratch_dir dir;
    std::string single = make_torrent("ten", {{"x", bytes(10, 0)}}, 4, true);
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(single.data(), static_cast<unsigned>(single.size()), dir.path(), err)) << err;
    // A successful open leaves this placeholder text in err rather than clearing it.
    EXPECT_EQ(err, "(no open error)");
    EXPECT_EQ(t.get_total_pieces(), 3u);
    EXPECT_EQ(t.get_total_bytes(), 10u);
    EXPECT_EQ(t.get_bytes_left(), 10u);
    ASSERT_EQ(t.get_piece_info().size(), 3u);
    EXPECT_EQ(t.get_piece_info()[2][0].size, 2u);
    // After open() the torrent runs while its files are still in the opening state; the storage
    // work happens in later update() calls.
    EXPECT_EQ(t.get_state(), CLOSE_RUNNING);
    EXPECT_EQ(t.get_files_state(), FILES_OPENING);
    EXPECT_EQ(t.get_peer_id().substr(0, 8), PREFIX);
    EXPECT_EQ(t.get_peer_id().size(), 20u);
    // After the prefix, the remaining 12 characters are lowercase hex digits.
    EXPECT_EQ(t.get_peer_id().find_first_not_of("0123456789abcdef", 8), std::string::npos) << t.get_peer_id();

    // The info hash is the digest of the info dictionary's own bytes.
    size_t start = single.find("4:infod") + 6;
    // start points at the 'd' that opens the info dictionary ("4:info" is six characters). The
    // length drops the outer dictionary's closing 'e', which is correct because info is the last
    // key of the outer dictionary.
    EXPECT_EQ(t.get_info_hash(), qor_digest::of(qor_digest::SHA1, single.substr(start, single.size() - 1 - start)));

    std::string multi = make_torrent("m", {{"a", "abc"}, {"b", ""}, {"c", "defgh"}}, 4);
    // The prefix "short" is not eight characters long, so the peer id starts with -UNKNOWN
    // instead.
    qor_torrent m(6881, "short", "ua");
    ASSERT_TRUE(m.open(multi.data(), static_cast<unsigned>(multi.size()), dir.path(), err)) << err;
    EXPECT_EQ(m.get_peer_id().substr(0, 8), "-UNKNOWN");
    // Files of 3, 0 and 5 bytes in pieces of 4: piece 0 is a(0..3) plus c(0..1), and piece 1 is
    // c(1..5). The empty b gets no slice, so piece 0's second slice names file index 2 with size
    // 1, and piece 1's only slice starts at offset 1 in c with size 4.
    const auto& layout = m.get_piece_info();
    ASSERT_EQ(layout.size(), 2u);
    ASSERT_EQ(layout[0].size(), 2u);
    EXPECT_EQ(layout[0][1].file_index, 2u);
    EXPECT_EQ(layout[0][1].size, 1u);
    EXPECT_EQ(layout[1][0].offset, 1u);
    EXPECT_EQ(layout[1][0].size, 4u);
}

// Each update() does one storage step: opening one file, restoring, or hashing one piece. busy
// stays true and nothing is transferred while the files are being prepared; 20 is only a bound on
// the loop in case verification never completes.
TEST(TorrentStorage, StorageStepsOneSmallStepAtATime)
{
    scratch_dir dir;
    write_files(dir.path(), "t", FOUR_FILES);
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));

    std::vector<std::string> seen;
    for (int i = 0; i < 20 && !t.is_file_verify_complete(); ++i)
    {
        unsigned up = 1;
        unsigned down = 1;
        bool busy = false;
        // Both rate limits are ~0u; up and down start at 1 to prove that update() writes zero back
        // into them.
        ASSERT_TRUE(t.update(~0u, ~0u, up, down, busy, err)) << err;
        EXPECT_EQ(err, "(no update error)");
        EXPECT_TRUE(busy);
        EXPECT_EQ(up + down, 0u);
        seen.push_back(std::to_string(t.get_files_state()) + " " + t.get_status_text());
    }
    std::string p = dir.path() + "/t/";
    // The files state reads 1 while opening a, b and c, and 2 after opening the last file, d. It
    // reads 3 for one Restoring step and one Verifying step per piece (four here), and 4 once
    // verification is complete.
    std::vector<std::string> expected = {"1 Opening file " + p + "a",
                                         "1 Opening file " + p + "b/empty",
                                         "1 Opening file " + p + "c",
                                         "2 Opening file " + p + "sub/d",
                                         "3 Restoring",
                                         "3 Verifying",
                                         "3 Verifying",
                                         "3 Verifying",
                                         "3 Verifying",
                                         "4 Verification Complete"};
    EXPECT_EQ(seen, expected);
    // All the data is intact, so every piece hashes correctly and no bytes are left.
    EXPECT_EQ(have_string(t), "1111");
    EXPECT_TRUE(t.is_complete());
    EXPECT_EQ(t.get_have_count(), 4u);
    EXPECT_EQ(t.get_bytes_left(), 0u);
}

TEST(TorrentStorage, MissingAndDamagedPieces)
{
    scratch_dir dir;
    write_files(dir.path(), "t", FOUR_FILES);
    patch_file(dir.file("t/sub/d"), 5, "!"); // piece 3
    qor_torrent t(6881, PREFIX, "ua");
    // Piece 3 is d's last two bytes, so only that piece fails.
    EXPECT_EQ(verify(t, make_torrent("t", FOUR_FILES, 4), dir.path()), "1110");
    EXPECT_FALSE(t.is_complete());
    EXPECT_EQ(t.get_bytes_left(), 2u) << "the short last piece";
}

TEST(TorrentStorage, FreshTorrentCreatesAndAllocatesItsFiles)
{
    scratch_dir dir;
    qor_torrent t(6881, PREFIX, "ua");
    // Nothing is on disk: the files are created and every piece is missing, so all 3+0+5+6 = 14
    // bytes are left.
    EXPECT_EQ(verify(t, make_torrent("t", FOUR_FILES, 4), dir.path()), "0000");
    EXPECT_FALSE(t.is_complete());
    EXPECT_EQ(t.get_bytes_left(), 14u);
    t.nice_close();
    // After the close, each file has its full length in zeros, and the empty file exists.
    EXPECT_EQ(read_file(dir.file("t/a")), std::string(3, '\0'));
    EXPECT_TRUE(file_exists(dir.file("t/b/empty")));
    EXPECT_EQ(read_file(dir.file("t/c")), std::string(5, '\0'));
    EXPECT_EQ(read_file(dir.file("t/sub/d")), std::string(6, '\0'));
}

TEST(TorrentStorage, LongerFilesAreCutShorterOnesKept)
{
    scratch_dir dir;
    write_files(dir.path(), "t", FOUR_FILES);
    // c gets 13 extra bytes and d loses its last byte. c is cut back to 5 bytes and verifies; d
    // stays at 5 bytes, so piece 3 (d's bytes 4..6) fails while piece 2 (d's bytes 0..4) still
    // passes.
    testutil::write_file(dir.file("t/c"), FOUR_FILES[2].data + "trailing junk");
    testutil::write_file(dir.file("t/sub/d"), FOUR_FILES[3].data.substr(0, 5));
    qor_torrent t(6881, PREFIX, "ua");
    EXPECT_EQ(verify(t, make_torrent("t", FOUR_FILES, 4), dir.path()), "1110");
    EXPECT_EQ(read_file(dir.file("t/c")), FOUR_FILES[2].data);
    EXPECT_EQ(read_file(dir.file("t/sub/d")).size(), 5u) << "grows only as data arrives";

    // A single-file torrent keeps a longer file as it is.
    std::string data = bytes(10, 4);
    testutil::write_file(dir.file("one"), data + "more");
    qor_torrent s(6881, PREFIX, "ua");
    // The 10-byte payload still hashes into all three pieces with the extra bytes after it, and
    // the extra bytes survive.
    EXPECT_EQ(verify(s, make_torrent("one", {{"", data}}, 4, true), dir.path()), "111");
    EXPECT_EQ(read_file(dir.file("one")), data + "more");
}

// A directory at t/a makes the first file open fail in the first storage step, although open()
// itself succeeds.
TEST(TorrentStorage, OpenFailureStopsTheStorage)
{
    scratch_dir dir;
    // A directory where the data file belongs cannot be opened as a file.
    ASSERT_TRUE(qor_mkdir(dir.file("t").c_str()));
    ASSERT_TRUE(qor_mkdir(dir.file("t/a").c_str()));
    qor_torrent t(6881, PREFIX, "ua");
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    std::string err;
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));
    EXPECT_FALSE(step_storage(t, err));
    // The system's reason is given, and the connection log keeps it.
    std::string path = dir.file("t/a");
    EXPECT_EQ(err, "Could not open file " + path + ": Is a directory");
    EXPECT_EQ(t.get_status_text(), "Could not open file " + path + ": Is a directory, can't continue");
    const std::list<std::string> log = t.get_connect_log();
    EXPECT_NE(std::find(log.begin(), log.end(), err), log.end());
    // FILES_FAILED also counts as verification complete, so loops that wait on it end; later
    // update() calls return true with busy false.
    EXPECT_EQ(t.get_files_state(), FILES_FAILED);
    EXPECT_TRUE(t.is_file_verify_complete());
    unsigned up = 0;
    unsigned down = 0;
    bool busy = true;
    EXPECT_TRUE(t.update(~0u, ~0u, up, down, busy, err)) << "a failed storage stays put";
    EXPECT_FALSE(busy);
}

namespace
{
// Closes a verified torrent (writing its resume file), damages the data the
// test names, and verifies again with a new torrent.
struct resume_case
{
    scratch_dir dir;
    std::string torrent = make_torrent("t", FOUR_FILES, 4);

    // Gives every data file the same mtime, 1000000000, so the times stored in the record are
    // known. The first verify hashes everything, and nice_close then writes the record.
    resume_case()
    {
        write_files(dir.path(), "t", FOUR_FILES);
        for (const file& f : FOUR_FILES)
            set_mtime(dir.file("t/" + f.path), 1000000000);
        qor_torrent t(6881, PREFIX, "ua");
        EXPECT_EQ(verify(t, torrent, dir.path()), "1111");
        t.nice_close();
        EXPECT_TRUE(file_exists(resume_path(t)));
    }
    // The record's path depends only on the download directory and the info hash, so any torrent
    // opened on the same data names the same file.
    std::string resume_path(const qor_torrent& t) const { return t.get_piece_bits_filename(); }

    // Damages a file but gives it back its old time: only hashing can tell.
    void damage_quietly(const std::string& name, uint64_t offset)
    {
        // Keeping the old mtime leaves the file matching its record entry, so a following reverify
        // takes the stored bits instead of hashing.
        std::string path = dir.file("t/" + name);
        int64_t old = mtime_of(path);
        patch_file(path, offset, "#");
        set_mtime(path, old);
    }
    // Uses a new torrent on each call, so the result comes only from the disk and the record.
    std::string reverify()
    {
        qor_torrent t(6881, PREFIX, "ua");
        return verify(t, torrent, dir.path());
    }
};
} // namespace

TEST(TorrentResume, FileNameAndLayout)
{
    resume_case c;
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(c.torrent.data(), static_cast<unsigned>(c.torrent.size()), c.dir.path(), err));
    std::string path = t.get_piece_bits_filename();
    EXPECT_EQ(path, c.dir.path() + "/" + qorm::bin2hex(t.get_info_hash()) + ".pieces");
    // Six header bytes. The damage cases below treat offset 0 as the format, offset 1 as a marker
    // that reads 0 after an interrupted write, and offset 5 as the file count, 4 here.
    std::string expected("\x02\x01\x00\x00\x00\x04", 6);
    // One eight-byte time per file, high byte first, with the empty b included.
    for (int i = 0; i < 4; ++i)
        expected += std::string("\x00\x00\x00\x00\x3b\x9a\xca\x00", 8); // 1000000000
    // The have bits, high bit first: pieces 0..3 set, then four zero padding bits.
    expected += '\xf0';
    EXPECT_EQ(read_file(path), expected);
}

TEST(TorrentResume, UnchangedFilesSkipHashing)
{
    resume_case c;
    // Both damages keep the old mtimes, so the reverify takes the record's 1111 without reading
    // the files.
    c.damage_quietly("a", 0);
    c.damage_quietly("sub/d", 5);
    EXPECT_EQ(c.reverify(), "1111") << "the resume bits were taken without hashing";
}

TEST(TorrentResume, ATouchedFileRehashesOnlyItsPieces)
{
    resume_case c;
    c.damage_quietly("a", 0);     // piece 0, not rehashed: its files kept their times
    c.damage_quietly("sub/d", 0); // piece 2
    c.damage_quietly("sub/d", 5); // piece 3
    // Only d's time changes, so only d's pieces 2 and 3 are rehashed, and both fail. Piece 0 keeps
    // its stored bit despite the damage in a.
    set_mtime(c.dir.file("t/sub/d"), 1000000100);
    EXPECT_EQ(c.reverify(), "1100");

    // Piece 0 spans a and c: touching c rehashes it, and a's damage shows.
    resume_case d;
    d.damage_quietly("a", 0);
    // Piece 1 lies wholly in c, so it is rehashed as well and passes; pieces 2 and 3 keep their
    // stored bits.
    set_mtime(d.dir.file("t/c"), 1000000100);
    EXPECT_EQ(d.reverify(), "0111");
}

TEST(TorrentResume, DamagedResumeFilesAreIgnored)
{
    struct
    {
        const char* what;
        size_t offset; // where to overwrite; SIZE_MAX: cut the file short
        std::string with;
    } cases[] = {
        {"interrupted write (marker 0)", 1, std::string(1, '\0')},
        {"other format", 0, "\x03"},
        {"other file count", 5, "\x05"},
        {"cut in the times", SIZE_MAX, std::string()},
    };
    for (const auto& m : cases)
    {
        SCOPED_TRACE(m.what);
        resume_case c;
        // probe is opened only to learn the record's path; it never steps its storage.
        qor_torrent probe(6881, PREFIX, "ua");
        std::string err;
        ASSERT_TRUE(probe.open(c.torrent.data(), static_cast<unsigned>(c.torrent.size()), c.dir.path(), err));
        std::string path = probe.get_piece_bits_filename();
        // Cutting to 20 bytes keeps the six-byte header and ends inside the 32 bytes of times.
        if (m.offset == SIZE_MAX)
            testutil::write_file(path, read_file(path).substr(0, 20));
        else
            patch_file(path, m.offset, m.with);
        // The same quiet damage passed under a valid record; 1110 shows that piece 3 was hashed,
        // so the damaged record was not used.
        c.damage_quietly("sub/d", 5);
        EXPECT_EQ(c.reverify(), "1110") << "every piece was hashed";
    }
}

TEST(TorrentResume, ClosingWritesOneOnlyWhenReady)
{
    scratch_dir dir;
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    std::string err;
    unsigned up = 0;
    unsigned down = 0;
    bool busy = false;

    qor_torrent unready(6881, PREFIX, "ua");
    ASSERT_TRUE(unready.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));
    // One update only starts opening the files, so storage is not ready and no record can be
    // written yet.
    ASSERT_TRUE(unready.update(~0u, ~0u, up, down, busy, err));
    EXPECT_FALSE(unready.create_piece_bits_file());
    unready.nice_close();
    // nice_close only requests the close; the next update() completes it.
    EXPECT_EQ(unready.get_state(), CLOSE_REQUESTED);
    EXPECT_FALSE(file_exists(unready.get_piece_bits_filename()));
    ASSERT_TRUE(unready.update(~0u, ~0u, up, down, busy, err));
    EXPECT_EQ(unready.get_state(), CLOSE_DONE) << "an unready torrent closes at once";

    qor_torrent ready(6881, PREFIX, "ua");
    // verify brings storage to completion, so this close writes the record straight away.
    verify(ready, torrent, dir.path());
    ready.nice_close();
    EXPECT_EQ(ready.get_state(), CLOSE_REQUESTED);
    EXPECT_TRUE(file_exists(ready.get_piece_bits_filename()));
    uint8_t byte = 0;
    // nice_close closes the data files itself, before the state reaches CLOSE_DONE.
    EXPECT_FALSE(ready.block_buf_io(true, &byte, 1, 0, 0, err)) << "the files are closed";
    ASSERT_TRUE(ready.update(~0u, ~0u, up, down, busy, err));
    EXPECT_EQ(ready.get_state(), CLOSE_DONE) << "nobody was told we started, so nobody is told we stop";
}

TEST(TorrentStorage, CompletedFilesSkipHashing)
{
    scratch_dir dir;
    write_files(dir.path(), "t", FOUR_FILES);
    patch_file(dir.file("t/sub/d"), 0, "#"); // piece 2
    patch_file(dir.file("t/c"), 4, "#");     // piece 1
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    std::string err;

    qor_torrent t(6881, PREFIX, "ua");
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));
    // Each entry is (length as text, full path). With all three correct, every piece lying in
    // those files is taken as had without hashing, including piece 0, which spans a and c, so the
    // damage in c and d goes unseen.
    t.set_completed_filenames({{"6", dir.file("t/sub/d")}, {"5", dir.file("t/c")}, {"3", dir.file("t/a")}});
    ASSERT_TRUE(step_storage(t, err));
    EXPECT_EQ(have_string(t), "1111") << "taken as complete without hashing";

    qor_torrent u(6881, PREFIX, "ua");
    ASSERT_TRUE(u.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));
    // A wrong length, or a path that is not the file's exact full path, does not count.
    u.set_completed_filenames({{"7", dir.file("t/sub/d")}, {"5", dir.path() + "//t/c"}, {"3", dir.file("t/a")}});
    ASSERT_TRUE(step_storage(u, err));
    // d's length is wrong and c's path has a doubled slash, so the pieces that touch them are
    // hashed. Piece 0 passes (c's damage at byte 4 lies in piece 1), pieces 1 and 2 fail on the
    // damage, and piece 3 of d is intact.
    EXPECT_EQ(have_string(u), "1001");
}

TEST(TorrentStorage, BlocksAcrossFileBoundaries)
{
    scratch_dir dir;
    // Pieces of 6 over 3, 0, 5 and 6 bytes: piece 0 = a(3) + c(0..3), piece 1 = c(3..5) + d(0..4).
    std::string torrent = make_torrent("t", FOUR_FILES, 6);
    qor_torrent t(6881, PREFIX, "ua");
    verify(t, torrent, dir.path());
    std::string err;

    uint8_t block[7] = {'1', '2', '3', '4', '5', '6', '7'};
    // Writes 5 bytes at piece 0, offset 1: a gets "12" in its bytes 1..2, and c gets "345" in its
    // bytes 0..2.
    ASSERT_TRUE(t.block_buf_io(false, block, 5, 0, 1, err)) << err;
    ASSERT_TRUE(t.block_buf_io(false, block + 5, 2, 1, 1, err)) << err; // c(4) + d(0)
    uint8_t back[6] = {};
    // Reading piece 0 back: a's first byte, never written, is zero, then come the five written
    // bytes.
    ASSERT_TRUE(t.block_buf_io(true, back, 6, 0, 0, err)) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), std::string("\0"
                                                                         "12345",
                                                                         6));
    // Piece 1 starts at c(3), still zero, then '6' in c(4) and '7' in d(0), then d's zeros.
    ASSERT_TRUE(t.block_buf_io(true, back, 6, 1, 0, err)) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), std::string("\0"
                                                                         "67\0\0\0",
                                                                         6));

    EXPECT_TRUE(t.block_buf_io(true, nullptr, 0, 99, 99, err)) << "nothing to move";
    // With three pieces, piece 3 does not exist. Offset 5 plus 2 bytes overruns piece 0's 6 bytes.
    // Piece 2 is only 2 bytes long (d's bytes 4..6), so offset 3 is past its end.
    for (auto bad : {std::pair<unsigned, unsigned>{3, 0}, {0, 5}, {2, 3}})
    {
        err.clear();
        EXPECT_FALSE(t.block_buf_io(true, back, 2, bad.first, bad.second, err));
        EXPECT_NE(err.find("block_buf_io()"), std::string::npos);
    }
    // Closes the torrent, then checks that each byte landed in the right file at the right offset.
    t.nice_close();
    EXPECT_EQ(read_file(dir.file("t/a")), std::string("\0"
                                                      "12",
                                                      3));
    EXPECT_EQ(read_file(dir.file("t/c")), std::string("345\0"
                                                      "6",
                                                      5));
    EXPECT_EQ(read_file(dir.file("t/sub/d")), std::string("7\0\0\0\0\0", 6));
}

TEST(TorrentStorage, ReadsPastTheEndOfAFileGiveZeros)
{
    scratch_dir dir;
    std::string data = bytes(10, 5);
    // Only the first 6 of the 10 bytes exist on disk.
    testutil::write_file(dir.file("one"), data.substr(0, 6));
    std::string torrent = make_torrent("one", {{"", data}}, 4, true);
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));
    // Still opening: read the one file the moment it is open.
    unsigned up = 0;
    unsigned down = 0;
    bool busy = false;
    ASSERT_TRUE(t.update(~0u, ~0u, up, down, busy, err));
    uint8_t back[4] = {9, 9, 9, 9};
    // Piece 1 covers bytes 4..8: two real bytes, then two past the end of the file, which come
    // back as zeros over the 9s.
    ASSERT_TRUE(t.block_buf_io(true, back, 4, 1, 0, err)) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), data.substr(4, 2) + std::string(2, '\0'));
}

TEST(TorrentStorage, FileQueries)
{
    scratch_dir dir;
    write_files(dir.path(), "t", FOUR_FILES);
    // Byte 5 of d lies in piece 3.
    patch_file(dir.file("t/sub/d"), 5, "#");
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.path(), err));

    // Answered from the moment the torrent is open.
    EXPECT_EQ(t.get_file_piece_bits(dir.file("t/c")), std::string(1, '\xc0'));
    // A doubled slash and a "." element still match a's entry here, unlike the exact-path rule of
    // set_completed_filenames.
    EXPECT_EQ(t.get_file_piece_bits(dir.path() + "//t/./a"), std::string(1, '\x80'));
    // d covers pieces 2 and 3; with the high bit first, that is 0x30.
    EXPECT_EQ(t.get_file_piece_bits(dir.file("t/sub/d")), std::string(1, '\x30'));
    // An empty file has no pieces but still gets one zero byte, while an unknown path gets an
    // empty string.
    EXPECT_EQ(t.get_file_piece_bits(dir.file("t/b/empty")), std::string(1, '\0'));
    EXPECT_EQ(t.get_file_piece_bits(dir.file("t/nothing")), "");

    ASSERT_TRUE(step_storage(t, err));
    std::list<filestatus> status;
    // Each row gives the path, the length text, and the pieces had out of the pieces the file
    // touches. The empty b has no row, and d counts 1/2 because piece 3 is damaged.
    t.get_file_percentages(t.get_have_bits().data(), status);
    std::vector<std::string> rows;
    for (const filestatus& s : status)
        rows.push_back(s.path.substr(dir.path().size()) + " " + s.length + " " + std::to_string(s.pieces_have) + "/" +
                       std::to_string(s.pieces_total));
    EXPECT_EQ(rows, (std::vector<std::string>{"/t/a 3 1/1", "/t/c 5 2/2", "/t/sub/d 6 1/2"}));

    std::list<filelist> done;
    // Only files whose every piece is had are listed, in torrent order.
    t.get_completed_filenames(done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done.front().path, dir.file("t/a"));
    EXPECT_EQ(done.front().length, "3");
    EXPECT_EQ(done.back().path, dir.file("t/c"));

    uint8_t none = 0;
    // One zero byte covers all four pieces, so every row counts none, while the set of rows stays
    // the same.
    t.get_file_percentages(&none, status);
    EXPECT_EQ(status.size(), 3u);
    EXPECT_EQ(status.back().pieces_have, 0u);

    std::string one = make_torrent("one", {{"", bytes(10, 0)}}, 4, true);
    qor_torrent s(6881, PREFIX, "ua");
    ASSERT_TRUE(s.open(one.data(), static_cast<unsigned>(one.size()), dir.path(), err));
    // A single file of 10 bytes in pieces of 4 has three pieces, giving 0xe0.
    EXPECT_EQ(s.get_file_piece_bits(dir.file("one")), std::string(1, '\xe0'));
}

TEST(TorrentStorage, NotEnoughFreeSpace)
{
    // A 100 MiB tmpfs gives a known amount of free space; mounting it needs privileges the test
    // may not have.
    testutil::small_tmpfs fs("100m");
    if (!fs.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // 1 GiB in 1024 pieces of 1 MiB; the digests do not matter.
    std::string torrent = "d8:announce5:x/ann4:infod6:lengthi1073741824e4:name3:big12:piece lengthi1048576e"
                          "6:pieces20480:" +
                          std::string(20480, 'h') + "ee";
    qor_torrent t(6881, PREFIX, "ua");
    std::string err;
    ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), fs.path(), err));
    // The 1 GiB total is checked against free space during the first storage step, and storage
    // fails before allocating anything.
    EXPECT_FALSE(step_storage(t, err));
    // Sizes are shown in binary units with two decimals.
    EXPECT_EQ(err, "Not enough free space on disk (need 1.00 GiB, have 100.00 MiB)");
    EXPECT_EQ(t.get_status_text(), err);
    EXPECT_EQ(t.get_files_state(), FILES_FAILED);
}

namespace
{
// "command -v" exits with 0 only when the shell finds the name.
bool have_tool(const char* name)
{
    return testutil::run_command(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}
} // namespace

// A .torrent made by an independent tool: we must read it, agree on its info
// hash with another independent client, and find its data complete.
TEST(TorrentStorage, TorrentFromMktorrent)
{
    if (!have_tool("mktorrent") || !have_tool("aria2c"))
        GTEST_SKIP() << "mktorrent and aria2c are needed";
    struct
    {
        const char* what;
        std::vector<file> files; // one file without a path: single-file torrent
    } cases[] = {
        {"single file", {{"", bytes(300000, 7)}}},
        {"directory",
         {{"disc/video.m2v", bytes(200000, 8)},
          {"disc/empty", ""},
          {"rom.bin", bytes(40000, 9)},
          {"z/audio.ogg", bytes(70001, 10)}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        bool single = c.files.size() == 1;
        // For the single case, the one file is written directly at dir/game rather than inside a
        // game directory.
        write_files(dir.path(), "game", c.files, single);
        std::string torrent_path = dir.file("game.torrent");
        // mktorrent's -l 15 gives pieces of 2^15 bytes, so these sizes produce short last pieces
        // and pieces that span files.
        ASSERT_EQ(testutil::run_command("cd '" + dir.path() +
                                        "' && mktorrent -l 15 -a http://127.0.0.1:1/announce -o game.torrent game "
                                        ">/dev/null 2>&1"),
                  0);
        std::string shown = testutil::command_output("aria2c -S '" + torrent_path + "' 2>/dev/null");
        size_t at = shown.find("Info Hash: ");
        ASSERT_NE(at, std::string::npos) << shown;
        // Skips the 11-character label and takes the 40 hex digits of the SHA-1 info hash.
        std::string their_hash = shown.substr(at + 11, 40);

        std::string torrent = read_file(torrent_path);
        qor_torrent t(6881, PREFIX, "ua");
        std::string bits = verify(t, torrent, dir.path());
        EXPECT_EQ(qorm::bin2hex(t.get_info_hash()), their_hash);
        // Every piece must verify against the data that write_files put down.
        EXPECT_EQ(bits, std::string(t.get_total_pieces(), '1'));
        EXPECT_TRUE(t.is_complete());
        EXPECT_EQ(t.get_bytes_left(), 0u);
        uint64_t total = 0;
        for (const file& f : c.files)
            total += f.data.size();
        EXPECT_EQ(t.get_total_bytes(), total);
    }
}

// Keys out of order, a number and a string length with leading zeros: the
// info hash is the digest of those bytes as written, the one libtorrent takes
// too, and the data under the unusual name still verifies.
TEST(TorrentStorage, NonCanonicalTorrentKeepsTheInfoHashOfItsBytes)
{
    const std::string data = "0123456789";
    // The name length is written as 04 and the piece length as 016384. pieces holds the SHA-1 of
    // the 10 data bytes; there is one piece, since 10 < 16384.
    const std::string info =
        "d6:lengthi10e4:name04:game12:piece lengthi016384e6:pieces20:" + qor_digest::of(qor_digest::SHA1, data) + "e";
    const std::string torrent = "d8:announce27:http://127.0.0.1:1/announce4:info" + info + "e";
    // The expected hash is taken over these exact bytes, not over a re-encoded form.
    const std::string own_hash = qor_digest::of(qor_digest::SHA1, info);

    scratch_dir dir;
    write_files(dir.path(), "game", {{"", data}}, true);
    qor_torrent t(6881, PREFIX, "ua");
    EXPECT_EQ(verify(t, torrent, dir.path()), "1");
    EXPECT_EQ(t.get_info_hash(), own_hash);

    // Only the libtorrent comparison needs the Python binding; the local checks above run before
    // any skip.
    if (testutil::run_command("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-libtorrent is not installed";
    testutil::write_file(dir.file("game.torrent"), torrent);
    std::string theirs = testutil::command_output(
        "/usr/bin/python3 -c 'import sys, libtorrent as lt; print(lt.torrent_info(sys.argv[1]).info_hashes().v1)' '" +
        dir.file("game.torrent") + "' 2>&1");
    // Only the first 40 characters, the hex v1 hash, are compared, so a trailing newline is
    // ignored.
    EXPECT_EQ(theirs.substr(0, 40), qorm::bin2hex(own_hash)) << theirs;
}

namespace
{
// A link planted below the save directory, in file or in directory position.
struct link_case
{
    const char* name;
    const char* link;  // below dir/t
    bool to_directory; // else to a file
};
} // namespace

// Nothing a link below the save directory points to is read or written: the
// torrent stops with an error that names the link.
TEST(TorrentStorage, SymbolicLinksBelowTheSaveDirectoryAreNotFollowed)
{
    const link_case cases[] = {
        {"a data file", "t/c", false},
        {"a directory of data files", "t/sub", true},
        {"the torrent's own directory", "t", true},
    };
    for (const link_case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        ASSERT_TRUE(qor_mkdir(dir.file("dl").c_str()));
        ASSERT_TRUE(qor_mkdir(dir.file("outside").c_str()));
        testutil::write_file(dir.file("outside/c"), "keep");
        testutil::write_file(dir.file("outside/d"), "keep");
        // When the link is t itself, no real t directory may exist first, because symlink fails on
        // an existing path.
        if (std::string(c.link) != "t")
        {
            ASSERT_TRUE(qor_mkdir(dir.file("dl/t").c_str()));
        }
        const std::string target = c.to_directory ? dir.file("outside") : dir.file("outside/c");
        // Puts the link into dl at the position named, pointing at the outside directory or at
        // outside/c.
        ASSERT_EQ(symlink(target.c_str(), dir.file("dl/" + std::string(c.link)).c_str()), 0);

        qor_torrent t(6881, PREFIX, "ua");
        std::string err;
        const std::string torrent = make_torrent("t", FOUR_FILES, 4);
        ASSERT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir.file("dl"), err)) << err;
        // The link is met during the storage steps, and the storage fails.
        EXPECT_FALSE(step_storage(t, err));
        EXPECT_EQ(t.get_files_state(), FILES_FAILED);
        EXPECT_EQ(err, dir.file("dl/" + std::string(c.link)) + " is a symbolic link; not following it");
        EXPECT_EQ(t.get_status_text(), err + ", can't continue");
        t.nice_close();
        // outside keeps exactly its two files with their old contents, so nothing was created, cut
        // or written through the link.
        EXPECT_EQ(testutil::list_dir(dir.file("outside")), (std::vector<std::string>{"c", "d"}));
        EXPECT_EQ(read_file(dir.file("outside/c")), "keep");
        EXPECT_EQ(read_file(dir.file("outside/d")), "keep");
    }
}

// A link that takes a data file's place while the torrent runs: the write
// fails with the link named, and the file it points to stays as it was.
TEST(TorrentStorage, ALinkPlantedWhileRunningIsNotWrittenThrough)
{
    scratch_dir dir;
    testutil::write_file(dir.file("outside"), "keep");
    std::vector<file> many;
    for (int i = 0; i < 3; ++i)
        many.push_back({"f" + std::to_string(i), bytes(4, i)});
    qor_torrent t(6881, PREFIX, "ua");
    file_pool one(1); // so that the file is closed again before the link appears
    t.use_file_pool(one);
    // dl does not exist beforehand; verify only has to bring the storage to FILES_READY.
    verify(t, make_torrent("t", many, 4), dir.file("dl"));
    ASSERT_EQ(t.get_files_state(), FILES_READY);
    std::string err;
    uint8_t block[4] = {'w', 'r', 'i', 't'};
    ASSERT_TRUE(t.block_buf_io(false, block, 4, 0, 0, err)) << err; // f0 is open, f2 is not
    // Replaces the closed f2 with a link to a file outside the save directory.
    ASSERT_EQ(std::remove(dir.file("dl/t/f2").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("dl/t/f2").c_str()), 0);
    // Reopening f2 for the write meets the link, and the write fails.
    EXPECT_FALSE(t.block_buf_io(false, block, 4, 2, 0, err));
    EXPECT_EQ(err, "Cannot write " + dir.file("dl/t/f2") + " is a symbolic link; not following it");
    // The link's target still holds its own bytes.
    EXPECT_EQ(read_file(dir.file("outside")), "keep");
    t.nice_close();
}

namespace
{
// fsync as the storage sees it, counted; a test may make the program die in
// the middle of one.
std::vector<std::string> g_synced;
bool g_die_at_sync = false;
std::string g_record_path;

// Looks up the path behind a descriptor through /proc; returns an empty string if readlink fails.
std::string name_of(int fd)
{
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int watched_sync(int fd)
{
    // The record must not exist yet while data it vouches for is synced.
    if (!g_record_path.empty() && file_exists(g_record_path))
        g_synced.push_back("after the record: " + name_of(fd));
    else
        g_synced.push_back(name_of(fd));
    // Killing the process before fsync runs leaves the written data possibly not yet on the
    // device.
    if (g_die_at_sync)
        raise(SIGKILL);
    return fsync(fd);
}

// Counts syncs of a whole file system, marked before or after the record in the same way.
int watched_syncfs(int fd)
{
    g_synced.push_back(!g_record_path.empty() && file_exists(g_record_path) ? "after the record: file system"
                                                                            : "file system");
    return syncfs(fd);
}

// Installs the counting hooks for one test and sets them back to nullptr on destruction, so they
// do not outlive the test.
struct sync_watch
{
    sync_watch()
    {
        g_synced.clear();
        g_die_at_sync = false;
        g_record_path.clear();
        qor_set_sync_fn(watched_sync);
        qor_set_syncfs_fn(watched_syncfs);
    }
    ~sync_watch()
    {
        qor_set_sync_fn(nullptr);
        qor_set_syncfs_fn(nullptr);
    }
};

// A verified complete torrent; one block of file c written again.
struct written_torrent
{
    scratch_dir dir;
    std::string torrent = make_torrent("t", FOUR_FILES, 4);
    qor_torrent t{6881, PREFIX, "ua"};

    written_torrent()
    {
        write_files(dir.path(), "t", FOUR_FILES);
        EXPECT_EQ(verify(t, torrent, dir.path()), "1111");
        std::string err;
        uint8_t same[2];
        // Copies c's bytes 1..2, the same bytes as on disk, so the write changes no data yet marks
        // c as written.
        memcpy(same, FOUR_FILES[2].data.data() + 1, 2);
        EXPECT_TRUE(t.block_buf_io(false, same, 2, 1, 0, err)) << err; // c(1..3)
        // Set only now, so just the syncs from here on are checked against the existence of the
        // record.
        g_record_path = t.get_piece_bits_filename();
    }
};
} // namespace

// Closing syncs what was written since its last sync, once, and before the
// record that vouches for it; a file only read is not synced.
TEST(TorrentResume, ClosingSyncsWrittenFilesOnceBeforeTheRecord)
{
    sync_watch watch;
    written_torrent w;
    w.t.nice_close();
    // Only c was written since verify, so it alone is synced, once, and before the record exists.
    EXPECT_EQ(g_synced, (std::vector<std::string>{w.dir.file("t/c")}));
    EXPECT_TRUE(file_exists(g_record_path));

    // Read again and closed without a write: nothing to sync, and the record
    // still holds.
    g_synced.clear();
    qor_torrent again(6881, PREFIX, "ua");
    EXPECT_EQ(verify(again, w.torrent, w.dir.path()), "1111");
    std::string err;
    uint8_t back[4];
    ASSERT_TRUE(again.block_buf_io(true, back, 4, 2, 0, err)) << err;
    again.nice_close();
    // A verify and a read only: no fsync or syncfs happens at all.
    EXPECT_TRUE(g_synced.empty());
    EXPECT_TRUE(file_exists(g_record_path));
}

// Files closed to make room while the torrent ran are put on the device by
// one sync of their file system, not one each, still before the record.
TEST(TorrentResume, FilesClosedToMakeRoomAreSyncedTogether)
{
    sync_watch watch;
    scratch_dir dir;
    std::vector<file> many;
    for (int i = 0; i < 4; ++i)
        many.push_back({"f" + std::to_string(i), bytes(4, i)});
    const std::string torrent = make_torrent("t", many, 4);
    write_files(dir.path(), "t", many);
    // A pool of two open files, so four files cannot all stay open at once.
    file_pool two(2);
    qor_torrent t(6881, PREFIX, "ua");
    t.use_file_pool(two);
    EXPECT_EQ(verify(t, torrent, dir.path()), "1111");
    g_record_path = t.get_piece_bits_filename();
    std::string err;
    for (unsigned piece : {0u, 1u, 2u, 3u}) // f0 and f1 are closed for f2 and f3
    {
        uint8_t same[4];
        memcpy(same, many[piece].data.data(), 4);
        ASSERT_TRUE(t.block_buf_io(false, same, 4, piece, 0, err)) << err;
    }
    EXPECT_TRUE(g_synced.empty()) << "nothing waits for the device while the torrent runs";
    t.nice_close();
    // The still-open f2 and f3 are synced one by one; the closed f0 and f1 are covered by a single
    // syncfs, which comes last.
    std::vector<std::string> want = {dir.file("t/f2"), dir.file("t/f3"), "file system"};
    std::vector<std::string> got = g_synced;
    std::sort(got.begin(), got.end() - 1); // the open files in any order, then the rest
    EXPECT_EQ(got, want);
    EXPECT_TRUE(file_exists(g_record_path));
    qor_torrent again(6881, PREFIX, "ua");
    // A fresh torrent accepts the record that was written after those syncs.
    EXPECT_EQ(verify(again, torrent, dir.path()), "1111");
}

// Killed in the middle of a close, while the written data is being synced:
// no record is left that would vouch for data that may not be on the disk.
TEST(TorrentResume, AKillInTheMiddleOfACloseLeavesNoRecord)
{
    sync_watch watch;
    written_torrent w;
    // The child inherits the torrent and the hooks; its close dies at the first fsync.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        g_die_at_sync = true;
        w.t.nice_close();
        _exit(0); // not reached: the sync kills it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died from the SIGKILL in watched_sync, not exited normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_FALSE(file_exists(g_record_path));
    // The next start hashes everything and finds it whole.
    qor_torrent next(6881, PREFIX, "ua");
    EXPECT_EQ(verify(next, w.torrent, w.dir.path()), "1111");
}

namespace
{
std::vector<uint64_t> g_reserved;
// Reports EOPNOTSUPP for every request, as a file system without space reservation would.
int refuse_reserve(int, uint64_t, uint64_t)
{
    return EOPNOTSUPP;
}
// Records each requested length, then reserves with fallocate mode 0, which also extends the file;
// returns 0 or the errno.
int record_reserve(int fd, uint64_t offset, uint64_t length)
{
    g_reserved.push_back(length);
    return fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0 ? 0 : errno;
}
// Installs a reserve function for one test and sets it back to nullptr on destruction.
struct reserve_seam
{
    explicit reserve_seam(qor_reserve_fn fn)
    {
        g_reserved.clear();
        qor_set_reserve_fn(fn);
    }
    ~reserve_seam() { qor_set_reserve_fn(nullptr); }
};
} // namespace

// New data files get their full length and blocks at once where the file
// system can reserve them; elsewhere zeros are written as before. Either way
// a file that holds data keeps it, and the pieces are missing.
TEST(TorrentStorage, NewFilesAreReservedOrZeroFilled)
{
    for (bool supported : {true, false})
    {
        SCOPED_TRACE(supported ? "reserving" : "no reserving");
        reserve_seam seam(supported ? record_reserve : refuse_reserve);
        scratch_dir dir;
        std::vector<file> files = {{"new", bytes(100000, 1)}, {"part", bytes(50000, 2)}};
        ASSERT_TRUE(qor_mkdir(dir.file("t").c_str()));
        // part already holds 4 bytes, so it must be neither reserved nor zero-filled.
        testutil::write_file(dir.file("t/part"), "held");
        qor_torrent t(6881, PREFIX, "ua");
        // 150000 bytes in pieces of 16384 make 10 pieces, none of which is had.
        EXPECT_EQ(verify(t, make_torrent("t", files, 16384), dir.path()), std::string(10, '0'));
        t.nice_close();
        struct stat st;
        ASSERT_EQ(stat(dir.file("t/new").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 100000);
        if (supported)
        {
            // Only new is reserved, at its full 100000 bytes.
            EXPECT_EQ(g_reserved, (std::vector<uint64_t>{100000}));
            // st_blocks counts 512-byte units.
            EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, 100000u) << "the blocks are reserved";
        }
        // Either way, new reads back as all zeros.
        EXPECT_TRUE(read_file(dir.file("t/new")) == std::string(100000, '\0'));
        EXPECT_EQ(read_file(dir.file("t/part")), "held") << "grows as data arrives";
    }
}
