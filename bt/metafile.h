// What a .torrent file yields: the tracker, the name, the pieces' digests and
// the files, with numbers still as their digits (their users parse them).
// Filled by bencode::metafile_parse.
#pragma once

#include "bt/bencode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using filehash = std::array<unsigned char, 20>; // SHA-1 of one piece

// The largest .torrent file read: real ones are a few hundred KiB, anything
// this large is not one, and reading it would only cost memory.
const uint64_t MAX_TORRENT_FILE_BYTES = 64ull * 1024 * 1024;

// A file of a torrent: its length digits and its path. In a metafile the path
// is relative to the torrent's name; in completed-file lists it is full.
struct filelist
{
    std::string length;
    std::string path;
};

struct metafile
{
    std::string announce;
    std::string name;
    std::string piece_length;
    std::vector<filehash> pieces;
    std::string length;          // single-file torrents only
    std::vector<filelist> files; // multi-file torrents only
    bencode_val info;            // the whole info dictionary, for the info hash
    // Tiers of tracker URLs, most preferred tier first; empty when the
    // torrent names one tracker only (announce).
    std::vector<std::vector<std::string>> announce_list;
    // Web seeds: HTTP servers that hold the torrent's files (see web_seed.h).
    std::vector<std::string> url_list;
    // Filled by load_metainfo: SHA-1 of the info dictionary's bytes as they
    // stand (20 raw bytes), and the numbers behind the digits above.
    std::string info_hash;
    uint32_t piece_length_value = 0;
    uint64_t total_length = 0;
};

// The largest piece the engine takes: offsets within a piece and a block
// beyond them stay far inside 32 bits, and no real torrent comes near it.
constexpr uint32_t MAX_PIECE_LENGTH = 1u << 30;

// The one reader of .torrent files, for the engine and for every check of
// data against a torrent. Refuses, with a message for the user, whatever the
// rest would trip over: bytes that are not bencoded metainfo, a torrent that
// has only the version 2 form ("BitTorrent v2-only torrents are not
// supported"; a hybrid is read through its version 1 part), a piece length
// of 0 or beyond MAX_PIECE_LENGTH, lengths that are not plain digits or
// overflow, a "pieces" string that does not hold exactly one digest per
// piece of the total length, names or path elements that are empty of
// meaning, hold a NUL byte or lead outside the save directory, and two files
// that map to one path (or one file's path used as another's directory).
bool load_metainfo(const std::string& bytes, metafile& mf, std::string& err);

// Reads "announce-list" into tiers. Entries that are not URL strings, and
// tiers left empty, are skipped; a value that is not a list gives no tiers,
// so the torrent falls back to its "announce" as other clients do. At most
// MAX_ANNOUNCE_TIERS tiers of MAX_TIER_URLS URLs are kept.
constexpr size_t MAX_ANNOUNCE_TIERS = 16;
constexpr size_t MAX_TIER_URLS = 16;
void parse_announce_list(const bencode_val& value, std::vector<std::vector<std::string>>& tiers);

// A torrent uses at most this many web seeds; the rest are ignored.
constexpr size_t MAX_URL_LIST = 8;
constexpr size_t MAX_WEB_SEED_URL = 2048;

// "url-list" is one URL or a list of them. Entries that are not strings, are
// empty or longer than MAX_WEB_SEED_URL are skipped. At most MAX_URL_LIST
// usable ones (plain http:// URLs with a host and a good port) are kept, so
// dead entries before them cannot crowd them out; as many unusable ones are
// kept too, for the connection log to name. A value of any other type is
// ignored: a torrent stays usable through its peers whatever its web seeds
// say.
void parse_url_list(const bencode_val& value, std::vector<std::string>& out);

// True when a name or relative file path from a torrent stays strictly inside
// the directory it is joined to: not empty, not absolute, no ".." element
// (with "/" and "\" both taken as separators, as the path helpers do), and not
// naming the directory itself.
bool torrent_path_is_contained(const std::string& path);
