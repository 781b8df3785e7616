/*
 * Replaces a file's contents through a temporary file beside it. The temporary name is created
 * exclusively, given the old file's mode, filled, flushed and closed, then renamed over the
 * target; finally the containing directory is flushed. Any failure up to the rename unlinks the
 * temporary file and reports a message built from errno. temp_path_for and is_temp_name_of share
 * one naming rule, target + marker + TEMP_NAME_DIGITS hex digits, so leftover temporary files can
 * be recognised later.
 */
#include "storedfiles/atomic_file.h"

#include "support/numstr.h"
#include "support/qor_random.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const ATOMIC_WRITE_MARKER = ".tmp";

namespace
{
std::string describe(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // Partial writes advance done and loop, and EINTR retries. A write returning 0 is mapped
        // to ENOSPC, so the caller's strerror text has a reason to show.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            if (n == 0)
            {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rename itself is only durable once the directory is flushed too; a
// directory that cannot be flushed does not make the write fail.
void sync_directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // 'a.xml' gives '.', '/a.xml' gives '/', and 'x/y/a.xml' gives 'x/y'.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

bool atomic_write_file(const std::string& path, const std::string& bytes, std::string& err)
{
    // A new file with the usual permissions (0666 less the umask), under a
    // name no other writer picks.
    std::string temp;
    int fd = -1;
    // O_EXCL makes creation fail on an existing name. A clash with another file's random name
    // therefore tries a fresh name, up to 16 times; any other error stops at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = temp_path_for(path, ATOMIC_WRITE_MARKER);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (fd < 0)
    {
        err = describe("Cannot create", temp);
        return false;
    }

    // Keep the mode of the file being replaced, so a user who restricted it
    // keeps it restricted.
    struct stat old_stat;
    // When there is no old file, stat fails and the mode from open stays. A failing fchmod is not
    // treated as an error.
    if (::stat(path.c_str(), &old_stat) == 0)
    {
        ::fchmod(fd, old_stat.st_mode & 07777);
    }

    bool ok = write_all(fd, bytes);
    if (!ok)
    {
        err = describe("Cannot write", temp);
    }
    else if (::fsync(fd) != 0)
    {
        ok = false;
        err = describe("Cannot flush", temp);
    }
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        err = describe("Cannot close", temp);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        err = describe("Cannot replace", path);
    }
    if (!ok)
    {
        // errno is saved around unlink, so the caller still sees the error that err describes.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    sync_directory_of(path);
    return true;
}

std::string temp_path_for(const std::string& path, const char* marker)
{
    return path + marker + numstr::ToStr(get_rand_num32(), 16, static_cast<int>(TEMP_NAME_DIGITS));
}

bool is_temp_name_of(const std::string& name, const std::string& target, const char* marker)
{
    const std::string stem = target + marker;
    // With target 'a.xml' and marker '.tmp', 'a.xml.tmp0123ABCD' matches. Lower-case hex, any
    // other count of digits, or an empty target do not.
    if (target.empty() || name.size() != stem.size() + TEMP_NAME_DIGITS || name.compare(0, stem.size(), stem) != 0)
        return false;
    for (size_t i = stem.size(); i < name.size(); ++i)
    {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
