// File access for the whole program: an open file with 64-bit sizes and
// offsets, and a few path helpers. Every reader and writer of the loader, the
// torrent storage and the zip reader goes through these functions, so they
// report plain success or failure and leave messages to their callers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

enum open_mode
{
    OPEN_READ = 0,      // "rb": fails when the file does not exist
    OPEN_READWRITE = 1, // "rb+" when the file is readable, else "wb+"
    OPEN_CREATE = 2,    // "wb": creates or truncates
    OPEN_APPEND = 3     // "ab": every write goes to the end
};

enum seek_type
{
    from_start = SEEK_SET,
    from_current = SEEK_CUR,
    from_end = SEEK_END
};

// Created only by qor_open, released only by qor_close.
struct qor_io
{
    FILE* file = nullptr;
    uint64_t size = 0; // measured at open and by a successful qor_truncate
    bool eof = false;  // set by a short read, never cleared
};

qor_io* qor_open(const char* path, int mode);
void qor_close(qor_io* io);

// An open file that is closed when its owner goes.
struct qor_io_closer
{
    void operator()(qor_io* io) const { qor_close(io); }
};
using qor_io_ptr = std::unique_ptr<qor_io, qor_io_closer>;

// The whole file at path in out, for the small files that are parsed from
// memory in one piece. False when it is not a regular file that can be
// opened, is larger than max_size (nothing is read then) or was not read
// completely.
bool read_whole_file(const std::string& path, std::string& out, uint64_t max_size = UINT64_MAX);

// Always true: a short read shows in out_read and io->eof.
bool qor_read(void* buffer, size_t count, size_t* out_read, qor_io* io);
// True only when all count bytes were written.
bool qor_write(const void* data, size_t count, size_t* out_written, qor_io* io);
bool qor_seek(uint64_t offset, int origin, qor_io* io);
// Sets the length, then moves the position to 0 whether or not that worked.
bool qor_truncate(uint64_t new_size, qor_io* io);

// True when something (file or directory) exists at path.
bool qor_file_exists(const char* path);
// Creates one directory level (mode 0700); true when it already exists.
bool qor_mkdir(const char* path);
// Flushes the file to the device first; -1 on failure.
int64_t qor_get_time_last_modified(qor_io* io);
bool qor_get_freespace(const char* path, uint64_t& out_bytes);
