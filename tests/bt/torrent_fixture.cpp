/*
 * Builds bencoded torrent metainfo whose piece digests are real SHA-1 values over the concatenated
 * file data, and writes that data to disk in the layout the torrent names. A test builds the
 * metainfo with make_torrent, optionally rewrites it with with_url_list or with_announce, and
 * places the data with write_files. It then opens a qor_torrent through verify, which steps its
 * storage until verification ends and reports the have bits as text. The remaining helpers read or
 * set modification times and overwrite bytes in place.
 */
#include "tests/bt/torrent_fixture.h"

#include "support/qor_digest.h"
#include "tests/testutil/testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace btfixture
{
namespace
{
// A bencoded integer, e.g. 5 gives "i5e".
std::string bint(uint64_t n)
{
    return "i" + std::to_string(n) + "e";
}

// Splits a "/"-separated path into a bencoded list of its elements: "a/b" gives "l1:a1:be". On the
// last element slash is npos, so substr takes the rest of the string.
std::string path_list(const std::string& path)
{
    std::string out = "l";
    size_t start = 0;
    for (;;)
    {
        size_t slash = path.find('/', start);
        out += bstr(path.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out + "e";
}
} // namespace

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    return s;
}

std::string bstr(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

std::string with_url_list(std::string meta, const std::vector<std::string>& urls)
{
    std::string list = "l";
    for (const std::string& u : urls)
        list += bstr(u);
    // Inserted before the outer dictionary's closing "e", so url-list becomes its last key; meta
    // must end in that "e".
    meta.insert(meta.size() - 1, bstr("url-list") + list + "e");
    return meta;
}

std::string with_announce(std::string meta, const std::string& url)
{
    const std::string fixed = bstr("http://127.0.0.1:1/announce");
    // If the fixed announce string is not found, find returns npos and replace throws
    // std::out_of_range.
    return meta.replace(meta.find(fixed), fixed.size(), bstr(url));
}

std::string make_torrent(const std::string& name, const std::vector<file>& files, uint32_t piece_length, bool single)
{
    std::string all;
    for (const file& f : files)
        all += f.data;
    std::string pieces;
    // With 100 bytes and a piece length of 32, pieces start at 0, 32, 64 and 96, giving four
    // digests, the last over 4 bytes. A piece_length of zero would never advance the loop.
    for (size_t at = 0; at < all.size(); at += piece_length)
        pieces += qor_digest::of(qor_digest::SHA1, all.substr(at, piece_length));

    std::string info = "d";
    if (single)
    {
        info += bstr("length") + bint(files.at(0).data.size());
    }
    else
    {
        info += bstr("files") + "l";
        for (const file& f : files)
            info += "d" + bstr("length") + bint(f.data.size()) + bstr("path") + path_list(f.path) + "e";
        info += "e";
    }
    // Keys are appended in sorted order, as bencoding requires.
    info += bstr("name") + bstr(name) + bstr("piece length") + bint(piece_length) + bstr("pieces") + bstr(pieces) + "e";
    return "d" + bstr("announce") + bstr("http://127.0.0.1:1/announce") + bstr("info") + info + "e";
}

void write_files(const std::string& dir, const std::string& name, const std::vector<file>& files, bool single)
{
    for (const file& f : files)
    {
        // A single-file torrent's data lives at dir/name, and the file's own path is ignored.
        std::string path = single ? dir + "/" + name : dir + "/" + name + "/" + f.path;
        qor_torrent::make_path(path);
        testutil::write_file(path, f.data);
    }
}

bool step_storage(qor_torrent& t, std::string& err)
{
    // Bounded: every step either makes progress or ends the storage.
    for (int step = 0; step < 1000000 && !t.is_file_verify_complete(); ++step)
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        // A failed step returns at once, leaving its message in err.
        if (!t.update(~0u, ~0u, up, down, busy, err))
            return false;
    }
    return t.is_file_verify_complete();
}

std::string verify(qor_torrent& t, const std::string& torrent, const std::string& dir)
{
    std::string err;
    EXPECT_TRUE(t.open(torrent.data(), static_cast<unsigned>(torrent.size()), dir, err)) << err;
    EXPECT_TRUE(step_storage(t, err)) << err;
    return have_string(t);
}

std::string have_string(const qor_torrent& t)
{
    std::string out;
    for (uint32_t i = 0; i < t.get_total_pieces(); ++i)
        out += get_piece_val(t.get_have_bits().data(), i) ? '1' : '0';
    return out;
}

int64_t mtime_of(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

void set_mtime(const std::string& path, int64_t seconds)
{
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    // Access and modification times are set to the same value.
    times[1] = times[0];
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void patch_file(const std::string& path, uint64_t offset, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    // When the open fails, ASSERT_GE returns from this function before anything is written.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}
} // namespace btfixture
