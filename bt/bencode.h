// Bencoding, the encoding of .torrent files and tracker answers: a decoder
// into a tree of values, an encoder back to bytes, and the extractions of the
// two documents the engine reads (metafile.h, tracker_response.h).
//
// The tree keeps what the input said: integers stay as their text and
// dictionary entries in input order, and every value remembers the bytes it
// was decoded from. Re-encoding gives back a canonical document's bytes, but
// not those of a string length written with leading zeros or an unclosed
// container, so the info hash of a torrent is taken over the info value's
// own bytes (begin, end), as every other client takes it.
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
    // The bytes [begin, end) of the decoded input this value came from.
    unsigned begin = 0;
    unsigned end = 0;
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
    // Documents of more elements than this decode as BENCODE_NONE (0: no
    // limit). Every element costs a tree node of its own, so a small input of
    // many tiny elements would otherwise take far more memory than its size.
    void set_element_limit(unsigned limit) { m_element_limit = limit; }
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
    bencode_val decode_element(const char* data, unsigned len, unsigned& pos, unsigned depth);
    bool fail(const char* message);

    std::string m_errmsg;
    unsigned m_element_limit = 0;
    unsigned m_elements = 0;
};
