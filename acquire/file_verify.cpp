/*
 * Hashes game files with MD5 block by block and checks a version's files against the control
 * file's digests. Both get_file_md5 overloads open the file their own way and hand the handle to
 * md5_of_open_file, which closes it on every path. verify_version_files skips files the cheap
 * check calls ready, hashes the rest below the version directory, records each digest with
 * write_md5_file and compares it with compare_md5s. Progress and Cancel go through a
 * dual_progress_sink.
 */
#include "acquire/file_verify.h"

#include "storedfiles/control_file.h"
#include "storedfiles/user_report.h"
#include "support/numstr.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"

#include <cstring>
#include <fcntl.h>
#include <vector>

namespace
{
// Takes over io and closes it after reading its modification time, whatever the outcome; a null io
// is reported and returns false with md5 and mtime untouched.
bool md5_of_open_file(qor_io* io, unsigned char* md5, uint64_t& mtime, uint64_t& done_total,
                      dual_progress_sink& progress, user_report& report)
{
    if (!io)
    {
        report.do_error("Could not open file!");
        return false;
    }
    // Tell the kernel to read ahead further: files run to gigabytes.
    posix_fadvise(fileno(io->file), 0, 0, POSIX_FADV_SEQUENTIAL);
    progress.set_max(0, io->size);
    qor_digest digest(qor_digest::MD5);
    digest.begin();
    std::vector<unsigned char> block(MD5_BLOCK_SIZE);
    uint64_t file_done = 0;
    bool ok = false;
    // Ends on the first short read: a file of exactly 32768 bytes needs a third read of 0 bytes,
    // which adds nothing to the digest and finishes it.
    for (;;)
    {
        size_t got = 0;
        qor_read(block.data(), block.size(), &got, io);
        if (ferror(io->file))
        {
            // A read error looks like an early end to the digest: never let
            // it stand for the file's content.
            report.do_error("Could not read file!");
            break;
        }
        digest.update(block.data(), got);
        file_done += got;
        done_total += got;
        // An empty file updates no bar; a false update is a Cancel, which leaves ok false without
        // any report.
        if (io->size != 0 && (!progress.update(0, file_done) || !progress.update(1, done_total)))
            break;
        if (got < block.size())
        {
            std::string result = digest.end();
            std::memcpy(md5, result.data(), MD5_LENGTH);
            ok = true;
            break;
        }
    }
    const int64_t modified = qor_get_time_last_modified(io);
    // A negative time from the library is stored as 0.
    mtime = modified < 0 ? 0 : static_cast<uint64_t>(modified);
    qor_close(io);
    return ok;
}
} // namespace

bool get_file_md5(const std::string& path, unsigned char* md5, uint64_t& mtime, uint64_t& done_total,
                  dual_progress_sink& progress, user_report& report)
{
    return md5_of_open_file(qor_open(path.c_str(), OPEN_READ), md5, mtime, done_total, progress, report);
}

bool get_file_md5(const std::string& dir, const std::string& name, unsigned char* md5, uint64_t& mtime,
                  uint64_t& done_total, dual_progress_sink& progress, user_report& report)
{
    std::string err;
    return md5_of_open_file(qor_open_beneath(dir, name, OPEN_READ, false, err), md5, mtime, done_total, progress,
                            report);
}

bool verify_version_files(const ctrl_version& ver, dual_progress_sink& progress, user_report& report, bool& aborted)
{
    aborted = false;
    bool result = false;
    bool unrecorded = false;
    uint64_t total = 0;
    for (const ctrl_file& file : ver.files)
        total += numstr::ToUint64(file.size);
    // Bar 1's maximum is the sum of the sizes the control file gives, while done_total counts the
    // bytes actually read.
    progress.set_max(1, total);
    uint64_t done_total = 0;

    const std::string dir = version_directory(ver);
    for (const ctrl_file& file : ver.files)
    {
        // Ready files are skipped without adding their size to done_total.
        if (get_status_one_file(dir, file) == STATUS_READY)
            continue;
        const std::string path = dir + "/" + file.name;
        progress.set_text("Verifying " + path);
        unsigned char md5[MD5_LENGTH];
        uint64_t mtime = 0;
        // A file that cannot be hashed ends the whole check at once; records written for earlier
        // files stay.
        if (!get_file_md5(dir, file.name, md5, mtime, done_total, progress, report))
        {
            aborted = true;
            return false;
        }
        // Recorded whatever the digest: a mismatch then reads as such next
        // time without hashing again.
        std::string err;
        if (!write_md5_file(path, md5, mtime, err))
        {
            report.do_error(err);
            unrecorded = true;
        }
        if (!compare_md5s(md5, file.md5))
        {
            report.do_error("Verification failed for file: " + path);
            result = false;
            break;
        }
        // result becomes true only after a hashed file matches, so it stays false when every file
        // was already ready.
        result = true;
    }
    if (unrecorded)
        aborted = true;
    return result;
}
