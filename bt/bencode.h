// Bencoding, the encoding of .torrent files and tracker answers: a decoder
// into a tree of values, an encoder back to bytes, and the extractions of the
// two documents the engine reads (metafile.h, tracker_response.h).
//
// The tree keeps what the input said: integers stay as their text and
// dictionary entries in input order, so re-encoding a decoded document gives
// back its bytes exactly. That is what makes the info hash of a torrent equal
// to the digest of the info dictionary as it stands in the file.
#pragma once

#include <string>
#include <vector>

struct bencode_keyval;
struct metafile;
struct tracker_response;

enum bencode_type
{
    BENCODE_NONE = 0, // invalid or absent
    BENCODE_STRING = 1,
    BENCODE_INTEGER = 2,
    BENCODE_DICT = 3,
    BENCODE_LIST = 4
};

struct bencode_val
{
    int type = BENCODE_NONE;
    std::string str;                  // string bytes
    std::string num;                  // integer digits as written between "i" and "e"
    std::vector<bencode_val> list;    // list elements, input order
    std::vector<bencode_keyval> dict; // dictionary entries, input order, unsorted
};

struct bencode_keyval
{
    std::string key;
    bencode_val val;
};

// Containers nested deeper than this decode as BENCODE_NONE, so hostile input
// cannot exhaust the stack.
constexpr unsigned BENCODE_MAX_DEPTH = 256;

class bencode
{
public:
    // Decodes the one element that starts at pos and moves pos past it; bytes
    // after it are left alone. Never reads outside data[0, len).
    bencode_val decode_r(const char* data, unsigned len, unsigned& pos);
    // Appends the encoding of val; false for a node of type none anywhere in
    // the tree, leaving a partial encoding in out.
    bool encode_r(const bencode_val* val, std::string& out);

    // Extractions: false at the first error, whose text get_errmsg() returns;
    // fields filled before the error keep their values.
    bool metafile_parse(metafile* mf, const bencode_val* root);
    bool meta_info_parse(metafile* mf, const bencode_val* info);
    bool meta_files_parse(metafile* mf, const bencode_val* files);
    bool meta_files_path_parse(std::string& path, const bencode_val* path_list);
    bool tracker_response_parse(tracker_response* resp, const bencode_val* root);

    std::string get_errmsg() const { return m_errmsg; }

private:
    bencode_val decode_at_depth(const char* data, unsigned len, unsigned& pos, unsigned depth);
    bool fail(const char* message);

    std::string m_errmsg;
};
