// Reads zip archives: single members into memory (signed packages, test-key
// archives) and whole archives onto disk (update archives), with an integrity
// pass to run before extracting. The zip format is minizip's job; its file
// access goes through qor_io with 64-bit offsets, so archives over 4 GiB work.
#pragma once

#include "support/qor_buf.h"

#include <cstdint>
#include <functional>
#include <string>

// Reserved for a caller that wants to show progress; the reader does not call
// it yet.
using qor_unzip_progress = std::function<void(uint64_t done, uint64_t total)>;

class qor_unzip
{
public:
    qor_unzip() = default;
    ~qor_unzip();
    qor_unzip(const qor_unzip&) = delete;
    qor_unzip& operator=(const qor_unzip&) = delete;

    // Closes an open archive first; false when path is not a readable zip.
    bool open(const std::string& path);
    // minizip's result; 0 when nothing was open.
    int close();
    bool is_open() const { return m_zip != nullptr; }

    // The whole member, found by name ignoring ASCII case. False when there is
    // no such member, it is larger than max_size (checked before anything is
    // allocated or inflated), it cannot be read completely or its CRC does
    // not match.
    bool read_file(const std::string& name, qor_buf& out, uint64_t max_size = UINT32_MAX);

    // Reads every member to its end and checks its CRC; true when all of them
    // read cleanly and the walk reached the end of the member list.
    bool test_all(const qor_unzip_progress& progress = nullptr);

    // Writes every member below dest_dir (created one level deep when
    // missing). Every target is opened for writing before any is changed, so
    // an archive that cannot be extracted whole leaves existing files alone.
    // Absolute names, ".." elements, NUL bytes and names of 512 bytes or more
    // are refused. err is "(no error)" on success.
    bool extract_all(const std::string& dest_dir, std::string& err, const qor_unzip_progress& progress = nullptr);

private:
    void* m_zip = nullptr; // minizip's unzFile
    uint64_t m_archive_size = 0;
};
