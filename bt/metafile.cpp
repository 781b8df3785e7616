/*
 * Loads a .torrent file. load_metainfo decodes the bencode, and bencode::metafile_parse fills a
 * metafile from the top dictionary, handing the info dictionary to meta_info_parse and
 * meta_files_parse. load_metainfo then checks what was read: every file name must stay inside the
 * download directory, hold no NUL byte and not clash with another. The piece length and the summed
 * lengths are bounded, and there must be one piece hash per piece. The info hash is the SHA-1 of
 * the info dictionary's bytes exactly as they stand in the input.
 */
#include "bt/metafile.h"

#include "bt/web_seed_http.h"
#include "support/numstr.h"
#include "support/qor_digest.h"
#include "support/qorm.h"

#include <cstring>
#include <set>

bool bencode::metafile_parse(metafile* mf, const bencode_val* root)
{
    if (root->type != BENCODE_DICT)
        return fail("expected base type to be a dictionary, but it wasn't");
    // Unknown keys are skipped. A malformed announce-list or url-list is cut down or ignored,
    // while a wrongly typed announce or info fails the whole parse.
    for (const bencode_keyval& entry : root->dict)
    {
        if (entry.key == "announce")
        {
            if (entry.val.type != BENCODE_STRING)
                return fail("'announce' val is not a string");
            mf->announce = entry.val.str;
        }
        else if (entry.key == "announce-list")
        {
            parse_announce_list(entry.val, mf->announce_list);
        }
        else if (entry.key == "info")
        {
            if (entry.val.type != BENCODE_DICT)
                return fail("'info' val is not a dictionary");
            // The copy keeps the value's begin and end offsets, and load_metainfo hashes the input
            // between them.
            mf->info = entry.val;
            if (!meta_info_parse(mf, &entry.val))
                return false;
        }
        else if (entry.key == "url-list")
        {
            parse_url_list(entry.val, mf->url_list);
        }
    }
    return true;
}

void parse_url_list(const bencode_val& value, std::vector<std::string>& out)
{
    out.clear();
    size_t usable = 0;
    size_t unusable = 0;
    auto take = [&](const bencode_val& v)
    {
        if (v.type != BENCODE_STRING || v.str.empty() || v.str.size() > MAX_WEB_SEED_URL)
            return;
        // Plain HTTP URLs and all others are counted apart, each up to MAX_URL_LIST, so a run of
        // unusable entries cannot crowd out usable ones.
        size_t& count = url_is_plain_http(v.str) ? usable : unusable;
        if (count < MAX_URL_LIST)
        {
            ++count;
            out.push_back(v.str);
        }
    };
    // A lone string is taken as a list of one.
    if (value.type == BENCODE_LIST)
        for (const bencode_val& v : value.list)
            take(v);
    else
        take(value);
}

bool bencode::meta_info_parse(metafile* mf, const bencode_val* info)
{
    for (const bencode_keyval& entry : info->dict)
    {
        const bencode_val& v = entry.val;
        if (entry.key == "name")
        {
            if (v.type != BENCODE_STRING)
                return fail("'name' is not a string");
            mf->name = v.str;
        }
        else if (entry.key == "piece length")
        {
            if (v.type != BENCODE_INTEGER)
                return fail("'piece length' is not an integer");
            // Kept as the decoder's digits; load_metainfo parses the value and checks its range.
            mf->piece_length = v.num;
        }
        else if (entry.key == "pieces")
        {
            if (v.type != BENCODE_STRING)
                return fail("'pieces' is not a string");
            if (v.str.size() % 20 != 0)
                return fail("'pieces' is not divisible by 20");
            // Each 20 bytes are one piece's hash, in piece order.
            for (size_t at = 0; at < v.str.size(); at += 20)
            {
                filehash h;
                memcpy(h.data(), v.str.data() + at, h.size());
                mf->pieces.push_back(h);
            }
        }
        else if (entry.key == "length")
        {
            // length and files exclude each other, whichever of the two comes first in the
            // dictionary.
            if (!mf->files.empty())
                return fail("got a 'length' section when we already had 'files'");
            if (v.type != BENCODE_INTEGER)
                return fail("'length' is not an integer");
            mf->length = v.num;
        }
        else if (entry.key == "files")
        {
            if (!mf->length.empty())
                return fail("got a 'files' section when we already had 'length'");
            if (v.type != BENCODE_LIST)
                return fail("'files' is not a list");
            if (!meta_files_parse(mf, &v))
                return false;
        }
    }
    return true;
}

bool bencode::meta_files_parse(metafile* mf, const bencode_val* files)
{
    for (const bencode_val& element : files->list)
    {
        if (element.type != BENCODE_DICT)
            return fail("An element in the 'files' list is not a dictionary, as it should be");
        bool have_length = false;
        bool have_path = false;
        filelist file;
        for (const bencode_keyval& entry : element.dict)
        {
            if (entry.key == "length")
            {
                if (entry.val.type != BENCODE_INTEGER)
                    return fail("'length' value is not an integer as it should be");
                file.length = entry.val.num;
                have_length = true;
            }
            else if (entry.key == "path")
            {
                if (entry.val.type != BENCODE_LIST)
                    return fail("'path' value is not a list, as it should be");
                if (entry.val.list.empty())
                    return fail("'path' list is empty");
                if (!meta_files_path_parse(file.path, &entry.val))
                    return false;
                have_path = true;
            }
        }
        // Other keys in a file's dictionary are ignored, and a repeated length or path keeps the
        // last one.
        if (!have_length || !have_path)
            return fail("A dictionary in the 'files' list didn't contain all the required info");
        mf->files.push_back(file);
    }
    return true;
}

bool bencode::meta_files_path_parse(std::string& path, const bencode_val* path_list)
{
    path.clear();
    // Elements are joined with '/': ["docs", "a.txt"] gives "docs/a.txt". An element may itself
    // hold a slash or "..", which torrent_path_is_contained catches later.
    for (size_t i = 0; i < path_list->list.size(); ++i)
    {
        const bencode_val& element = path_list->list[i];
        if (element.type != BENCODE_STRING)
            return fail("'path' list encountered a non-string");
        if (i > 0)
            path += '/';
        path += element.str;
    }
    return true;
}

void parse_announce_list(const bencode_val& value, std::vector<std::vector<std::string>>& tiers)
{
    tiers.clear();
    if (value.type != BENCODE_LIST)
        return;
    for (const bencode_val& tier_value : value.list)
    {
        // Tiers past MAX_ANNOUNCE_TIERS and URLs past MAX_TIER_URLS are dropped. Malformed tiers,
        // empty URLs and tiers left empty are skipped rather than failing the parse.
        if (tiers.size() == MAX_ANNOUNCE_TIERS)
            break;
        if (tier_value.type != BENCODE_LIST)
            continue;
        std::vector<std::string> tier;
        for (const bencode_val& url : tier_value.list)
        {
            if (tier.size() == MAX_TIER_URLS)
                break;
            if (url.type == BENCODE_STRING && !url.str.empty())
                tier.push_back(url.str);
        }
        if (!tier.empty())
            tiers.push_back(std::move(tier));
    }
}

bool torrent_path_is_contained(const std::string& path)
{
    // Both kinds of slash are separators, so a leading one of either kind makes the path absolute.
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return false;
    bool names_something = false;
    size_t start = 0;
    // The <= also reads the element after a trailing separator. "a/./b" is contained, "a\..\b" is
    // not, and "./." names nothing and is refused.
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        std::string element = path.substr(start, end - start);
        if (element == "..")
            return false;
        if (!element.empty() && element != ".")
            names_something = true;
        start = end + 1;
    }
    return names_something;
}

namespace
{
// Plain decimal digits (leading zeros allowed, no sign), within max.
bool parse_length(const std::string& digits, uint64_t max, uint64_t& out)
{
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Keeps v * 10 + d within max without overflowing. With max 100, v 10 and d 0 pass (giving
        // 100), while v 10 and d 1 fail, since 10 > 99 / 10 = 9.
        if (v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

const bencode_val* info_entry(const bencode_val& info, const char* key)
{
    for (const bencode_keyval& e : info.dict)
        if (e.key == key)
            return &e.val;
    return nullptr;
}

// Lengths summed over every file stay below this, so no sum of them or
// offset into them overflows.
constexpr uint64_t MAX_TOTAL_LENGTH = 1ull << 62;
} // namespace

bool load_metainfo(const std::string& bytes, metafile& mf, std::string& err)
{
    mf = metafile();
    bencode codec;
    unsigned pos = 0;
    // Bytes the decoder could not count are not a .torrent anyone made.
    if (bytes.size() > UINT32_MAX)
    {
        err = "Metafile is apparently not in bencode format.";
        return false;
    }
    bencode_val root = codec.decode_r(bytes.data(), static_cast<unsigned>(bytes.size()), pos);
    if (root.type == BENCODE_NONE)
    {
        err = "Metafile is apparently not in bencode format.";
        return false;
    }
    if (!codec.metafile_parse(&mf, &root))
    {
        err = "Metafile could not be parsed properly.";
        return false;
    }
    if (mf.name.empty())
    {
        err = "Metafile does not name its files.";
        return false;
    }
    // Hybrid torrents, which carry pieces next to the version 2 keys, pass; only those without
    // pieces are refused.
    if (!info_entry(mf.info, "pieces") && (info_entry(mf.info, "file tree") || info_entry(mf.info, "meta version")))
    {
        err = "BitTorrent v2-only torrents are not supported";
        return false;
    }
    uint64_t piece_length = 0;
    // Zero is refused because the piece count below divides by it.
    if (!parse_length(mf.piece_length, MAX_PIECE_LENGTH, piece_length) || piece_length == 0)
    {
        err = "Metafile's piece length is not usable: it must be from 1 to " + numstr::ToStr(MAX_PIECE_LENGTH) +
              " bytes" + (mf.piece_length.empty() ? std::string(", and there is none") : ", not " + mf.piece_length);
        return false;
    }
    if (mf.files.empty() && mf.length.empty())
    {
        err = "Metafile gives neither a length nor a list of files.";
        return false;
    }

    // Names come from whoever made the .torrent; none may lead the data files
    // out of the download directory, carry a NUL byte (the system would cut
    // the name there) or be given to two files.
    auto bad_name = [&err](const std::string& what, const std::string& name)
    {
        // Shows at most 200 characters with each NUL written as \0. It always returns false, so
        // callers can return its result directly.
        std::string shown;
        for (char c : name.substr(0, 200))
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        err = what + shown;
        return false;
    };
    if (mf.name.find('\0') != std::string::npos)
        return bad_name("Metafile names a file with a NUL byte in its name: ", mf.name);
    if (!torrent_path_is_contained(mf.name))
        return bad_name("Metafile names a file outside the download directory: ", mf.name);
    uint64_t total = 0;
    auto add_length = [&](const std::string& digits, const std::string& shown)
    {
        uint64_t length = 0;
        // Each length and the running total stay at or below 2^62, so total + length never
        // overflows 64 bits.
        if (!parse_length(digits, MAX_TOTAL_LENGTH, length) || total + length > MAX_TOTAL_LENGTH)
            return bad_name("Metafile gives a length that is not usable for ", shown);
        total += length;
        return true;
    };
    if (mf.files.empty())
    {
        if (!add_length(mf.length, mf.name))
            return false;
    }
    else
    {
        std::set<std::string> paths;
        std::set<std::string> dirs;
        for (const filelist& f : mf.files)
        {
            if (f.path.find('\0') != std::string::npos)
                return bad_name("Metafile names a file with a NUL byte in its path: ", f.path);
            if (!torrent_path_is_contained(f.path))
                return bad_name("Metafile names a file outside the download directory: ", f.path);
            // Files are compared by their path under the torrent's name, as standardize_path gives
            // it.
            const std::string path = qorm::standardize_path(mf.name + "/" + f.path);
            // A path clashes if it repeats an earlier file or names a directory an earlier file
            // needs; the loop below catches the reverse case. With files "a" then "a/b" under name
            // N, "N/a" is already a file when "a/b" adds it as a directory. In the other order,
            // "N/a" is already in dirs when "a" comes.
            if (dirs.count(path) || !paths.insert(path).second)
                return bad_name("Metafile names two files with one path: ", path);
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            {
                const std::string dir = path.substr(0, slash);
                if (paths.count(dir))
                    return bad_name("Metafile names two files with one path: ", dir);
                dirs.insert(dir);
            }
            if (!add_length(f.length, f.path))
                return false;
        }
    }
    // Rounds up: 100 bytes in pieces of 30 need 4 hashes, and an empty torrent needs none.
    const uint64_t pieces = (total + piece_length - 1) / piece_length;
    if (mf.pieces.size() != pieces)
    {
        err = "Metafile's piece hashes do not fit its files: " + numstr::ToStr(mf.pieces.size()) + " for " +
              numstr::ToStr(pieces) + " pieces";
        return false;
    }
    mf.piece_length_value = static_cast<uint32_t>(piece_length);
    mf.total_length = total;
    // Hashing the input's own bytes keeps the info hash exact even where a re-encoding of the
    // dictionary would differ.
    mf.info_hash = qor_digest::of(qor_digest::SHA1, bytes.substr(mf.info.begin, mf.info.end - mf.info.begin));
    return true;
}
