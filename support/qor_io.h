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
// The modification time alone, without forcing a sync; -1 on failure.
int64_t qor_get_mtime(qor_io* io);
// Buffered bytes to the kernel, then the file's data to the device.
bool qor_sync(qor_io* io);
// Buffered bytes to the kernel, and the device's write of length bytes at
// offset started without waiting for it: cheap, and a later sync finds
// little left to do. Not a sync by itself.
bool qor_start_writeback(qor_io* io, uint64_t offset, uint64_t length);
// Everything written to the file system that holds path, on the device: one
// call for any number of files closed since they were written.
bool qor_sync_file_system(const std::string& path);

// Opens base/relative for a program that keeps data under base on behalf of
// someone else (a torrent's files under its save directory): no symbolic
// link is followed in any element of relative, nor at its end, so a link
// planted below base can neither redirect a read nor a write outside it.
// base itself is the owner's choice and is taken as it is. relative is
// split at "/" ("." and empty elements are skipped, ".." is refused); only
// a regular file is opened. make_dirs creates missing directories on the way
// (mode 0700), as a write of new data needs. On failure err names the path
// and the reason (for a link: "... is a symbolic link; not following it").
qor_io* qor_open_beneath(const std::string& base, const std::string& relative, int mode, bool make_dirs,
                         std::string& err);
// How err of qor_open_beneath ends for a link.
constexpr const char* QOR_LINK_NOT_FOLLOWED = " is a symbolic link; not following it";

// Gives the file at least length bytes with their blocks reserved, without
// writing them. False with unsupported set where the file system cannot do
// that (the caller then writes zeros itself); false without it for a real
// failure such as a full disk.
bool qor_reserve(qor_io* io, uint64_t length, bool& unsupported);
// Replaces the system call behind qor_reserve (same contract as
// fallocate(2) with mode 0, returning 0 or an errno value); null restores it.
// For tests that need a file system that cannot reserve.
using qor_reserve_fn = int (*)(int fd, uint64_t offset, uint64_t length);
void qor_set_reserve_fn(qor_reserve_fn fn);
// Replaces the fsync(2) behind qor_sync (0 or -1 with errno); null restores
// it. For tests that count syncs or stop the program in the middle of one.
using qor_sync_fn = int (*)(int fd);
void qor_set_sync_fn(qor_sync_fn fn);
// The same for the syncfs(2) behind qor_sync_file_system.
void qor_set_syncfs_fn(qor_sync_fn fn);
bool qor_get_freespace(const char* path, uint64_t& out_bytes);
