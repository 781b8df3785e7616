// The full check of a game version's files: every file that the cheap check
// cannot call ready is hashed with MD5 in 16 KiB blocks, with two progress
// bars (the current file and all files) and a Cancel button, and the result
// goes into the file's verification record so that the next start trusts it
// without reading the data again.
#pragma once

#include "acquire/md5_cache.h"

#include <cstdint>
#include <string>

struct ctrl_version;
class user_report;

// Where a long check shows how far it got. Bar 0 is the current file, bar 1
// all files; update returns false once the user has cancelled.
class dual_progress_sink
{
public:
    virtual ~dual_progress_sink() = default;
    virtual void set_max(unsigned bar, uint64_t max) = 0;
    virtual bool update(unsigned bar, uint64_t value) = 0;
    virtual void set_text(const std::string& text) = 0;
};

const size_t MD5_BLOCK_SIZE = 16384;

// Hashes the file at path into md5 (16 bytes), adding the bytes read to
// done_total and updating both bars after each block (none for an empty
// file). mtime is the file's modification time afterwards, whatever the
// outcome. False when the file cannot be opened ("Could not open file!") or
// read ("Could not read file!"), both shown through report, or when the
// user cancelled (nothing shown).
bool get_file_md5(const std::string& path, unsigned char* md5, uint64_t& mtime, uint64_t& done_total,
                  dual_progress_sink& progress, user_report& report);
// The same for the game file name below the version's directory dir, read
// the way the torrents write it: no symbolic link below dir is followed, so
// a file outside it is never taken (or recorded) as the game's.
bool get_file_md5(const std::string& dir, const std::string& name, unsigned char* md5, uint64_t& mtime,
                  uint64_t& done_total, dual_progress_sink& progress, user_report& report);

// Hashes every file of ver that is not ready yet, in control-file order,
// and records each digest, matching or not, in its verification file. True
// when the last file hashed matched (false when nothing needed hashing).
// Stops at the first mismatch ("Verification failed for file: " + path) and
// at a file that cannot be hashed or a Cancel, which also set aborted.
//
// A record that cannot be written is reported and the check goes on; the
// verdict then stands for this start only, so aborted is set as well: the
// cheap check would otherwise send the caller round to hash the same files
// again.
bool verify_version_files(const ctrl_version& ver, dual_progress_sink& progress, user_report& report, bool& aborted);
