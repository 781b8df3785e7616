// Whether the files of a game version are usable, decided cheaply: a file's
// size against the control file, and a small verification file (".md5"
// beside the data file) that caches the result of a full MD5 check together
// with the data file's modification time. Multi-gigabyte files are hashed
// once and then trusted until their modification time changes; the cheap
// check never reads the data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ctrl_file;
struct ctrl_version;

// How far a version's files are usable. The numbers are fixed: the whole
// program (the download dialogs, the transfers window) shares them.
enum dependency_status : unsigned
{
    STATUS_ERROR = 0,        // cannot be determined (an error was already shown)
    STATUS_MISSING = 1,      // the file cannot be opened
    STATUS_WRONG_SIZE = 2,   // its size differs from the control file's
    STATUS_UNVERIFIED = 3,   // right size, no usable record for its modification time
    STATUS_MD5_MISMATCH = 4, // a valid record for its modification time, wrong digest
    STATUS_DOWNLOADING = 5,  // the version's torrent still lacks pieces
    STATUS_READY = 7         // present and verified
};

const size_t MD5_LENGTH = 16;

// The directory of a version's files: rootdir + "/" + dir.
std::string version_directory(const ctrl_version& ver);

// The verification file of a data file: path + ".md5".
std::string md5_record_path(const std::string& data_path);
// The verification file of the version's file number index.
std::string make_md5_fullpath(const ctrl_version& ver, size_t index);

// The one-line record: "<v2><md5>" 32 lower-case hex digits "</md5><timestamp>"
// decimal seconds "</timestamp></v2>", without a line end.
std::string format_md5_record(const unsigned char* md5, uint64_t mtime);
// Reads a record: the document element must be "v2" exactly, with children
// md5 and timestamp (names in any case, the first of each counts). The
// digest must be 32 hex digits (either case), the time a decimal number.
bool parse_md5_record(const std::string& text, std::string& md5, uint64_t& mtime);

// Writes the record for the data file at path. Messages: "Could not create
// verification file! ..." and "Could not write verification file! ...";
// nothing is left behind when writing fails.
bool write_md5_file(const std::string& path, const unsigned char* md5, uint64_t mtime, std::string& err);

// The 16 bytes against hex text, ignoring the case of the digits; the
// lengths must agree too.
bool compare_md5s(const unsigned char* md5, const std::string& hex);

// Whether one file of a version is in dir at the size the control file
// gives: STATUS_MISSING, STATUS_WRONG_SIZE or STATUS_READY. One open, no
// read.
unsigned get_presence_one_file(const std::string& dir, const ctrl_file& file);

// The cheap status of one file of a version in dir: STATUS_MISSING,
// STATUS_WRONG_SIZE, STATUS_UNVERIFIED, STATUS_MD5_MISMATCH or STATUS_READY.
// Costs two opens, one small read and a stat; the data file is never read.
unsigned get_status_one_file(const std::string& dir, const ctrl_file& file);
