#include "support/qor_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

// The "e" in every mode opens the descriptor close-on-exec, so the emulator
// and the updater scripts never inherit the loader's open files.
qor_io* qor_open(const char* path, int mode)
{
    FILE* f = nullptr;
    switch (mode)
    {
    case OPEN_READWRITE:
        if (FILE* probe = fopen(path, "rbe"))
        {
            fclose(probe);
            f = fopen(path, "rb+e");
        }
        else
        {
            f = fopen(path, "wb+e");
        }
        break;
    case OPEN_CREATE:
        f = fopen(path, "wbe");
        break;
    case OPEN_APPEND:
        f = fopen(path, "abe");
        break;
    default:
        f = fopen(path, "rbe");
        break;
    }
    if (!f)
        return nullptr;

    if (fseeko(f, 0, SEEK_END) != 0)
    {
        fclose(f);
        return nullptr;
    }
    off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0)
    {
        fclose(f);
        return nullptr;
    }
    qor_io* io = new qor_io;
    io->file = f;
    io->size = static_cast<uint64_t>(end);
    io->eof = false;
    return io;
}

namespace
{
// Closes a descriptor on every path out that does not hand it over.
struct fd_holder
{
    int fd = -1;
    explicit fd_holder(int f) : fd(f) {}
    ~fd_holder()
    {
        if (fd >= 0)
            close(fd);
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    void reset(int f)
    {
        if (fd >= 0)
            close(fd);
        fd = f;
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Why an element could not be opened without following it.
std::string open_failure(int dir, const std::string& element, const std::string& shown)
{
    // Taken before the look at the element, which sets errno its own way.
    const int why = errno;
    struct stat st;
    if (fstatat(dir, element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return shown + QOR_LINK_NOT_FOLLOWED;
    return shown + ": " + std::strerror(why);
}
} // namespace

qor_io* qor_open_beneath(const std::string& base, const std::string& relative, int mode, bool make_dirs,
                         std::string& err)
{
    std::vector<std::string> elements;
    for (size_t start = 0; start <= relative.size();)
    {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string element = relative.substr(start, end - start);
        if (element == "..")
        {
            err = base + "/" + relative + ": leads out of " + base;
            return nullptr;
        }
        if (!element.empty() && element != ".")
            elements.push_back(std::move(element));
        start = end + 1;
    }
    if (elements.empty())
    {
        err = base + "/" + relative + ": names no file";
        return nullptr;
    }
    const char* base_path = base.empty() ? "." : base.c_str();
    fd_holder dir(open(base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 && errno == ENOENT && make_dirs)
    {
        for (size_t i = 1; i <= base.size(); ++i)
            if (i == base.size() || base[i] == '/')
                qor_mkdir(base.substr(0, i).c_str());
        dir.reset(open(base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (dir.fd < 0)
    {
        err = base + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string shown = base;
    for (size_t i = 0; i + 1 < elements.size(); ++i)
    {
        shown += "/" + elements[i];
        int next = openat(dir.fd, elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make_dirs)
        {
            // Another writer may create it in between: then it is opened all
            // the same.
            if (mkdirat(dir.fd, elements[i].c_str(), 0700) == 0 || errno == EEXIST)
                next = openat(dir.fd, elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
        {
            err = open_failure(dir.fd, elements[i], shown);
            return nullptr;
        }
        dir.reset(next);
    }
    shown += "/" + elements.back();
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const char* stream_mode = "rb";
    switch (mode)
    {
    case OPEN_READWRITE:
        flags |= O_RDWR | O_CREAT;
        stream_mode = "rb+";
        break;
    case OPEN_CREATE:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        stream_mode = "wb";
        break;
    case OPEN_APPEND:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        stream_mode = "ab";
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    // O_NONBLOCK: a FIFO planted there must not hold the open; it is refused
    // below as any other file that is not a regular one.
    fd_holder file(openat(dir.fd, elements.back().c_str(), flags, 0666));
    if (file.fd < 0)
    {
        err = open_failure(dir.fd, elements.back(), shown);
        return nullptr;
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        err = shown + " is not a regular file";
        return nullptr;
    }
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(file.fd, stream_mode);
    if (!f)
    {
        err = shown + ": " + std::strerror(errno);
        return nullptr;
    }
    file.release();
    qor_io* io = new qor_io;
    io->file = f;
    io->size = static_cast<uint64_t>(mode == OPEN_CREATE ? 0 : st.st_size);
    io->eof = false;
    return io;
}

void qor_close(qor_io* io)
{
    if (!io)
        return;
    if (io->file)
        fclose(io->file);
    delete io;
}

bool read_whole_file(const std::string& path, std::string& out, uint64_t max_size)
{
    qor_io_ptr io(qor_open(path.c_str(), OPEN_READ));
    // A directory opens too, and its end lies far beyond anything memory
    // can hold.
    struct stat st
    {
    };
    if (!io || fstat(fileno(io->file), &st) != 0 || !S_ISREG(st.st_mode) || io->size > max_size)
        return false;
    out.assign(static_cast<size_t>(io->size), '\0');
    size_t got = 0;
    qor_read(&out[0], out.size(), &got, io.get());
    return got == out.size();
}

bool qor_read(void* buffer, size_t count, size_t* out_read, qor_io* io)
{
    size_t got = fread(buffer, 1, count, io->file);
    if (out_read)
        *out_read = got;
    if (got < count)
        io->eof = true;
    return true;
}

bool qor_write(const void* data, size_t count, size_t* out_written, qor_io* io)
{
    size_t put = fwrite(data, 1, count, io->file);
    if (out_written)
        *out_written = put;
    return put == count;
}

bool qor_seek(uint64_t offset, int origin, qor_io* io)
{
    return fseeko(io->file, static_cast<off_t>(offset), origin) == 0;
}

bool qor_truncate(uint64_t new_size, qor_io* io)
{
    bool ok = fflush(io->file) == 0 && ftruncate(fileno(io->file), static_cast<off_t>(new_size)) == 0;
    fseeko(io->file, 0, SEEK_SET);
    if (ok)
        io->size = new_size;
    return ok;
}

bool qor_file_exists(const char* path)
{
    // Not by opening: a directory on tmpfs or overlayfs opens but cannot be
    // sought to its end, so it would look missing.
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool qor_mkdir(const char* path)
{
    if (qor_file_exists(path))
        return true;
    // Another process may create it in between: then it exists all the same.
    return mkdir(path, 0700) == 0 || (errno == EEXIST && qor_file_exists(path));
}

int64_t qor_get_time_last_modified(qor_io* io)
{
    if (fflush(io->file) != 0 || fsync(fileno(io->file)) != 0)
        return -1;
    struct stat st;
    if (fstat(fileno(io->file), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtime);
}

int64_t qor_get_mtime(qor_io* io)
{
    struct stat st;
    if (fstat(fileno(io->file), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtime);
}

namespace
{
qor_sync_fn g_sync = fsync;
qor_sync_fn g_syncfs = syncfs;
} // namespace

void qor_set_sync_fn(qor_sync_fn fn)
{
    g_sync = fn ? fn : fsync;
}

void qor_set_syncfs_fn(qor_sync_fn fn)
{
    g_syncfs = fn ? fn : syncfs;
}

bool qor_sync(qor_io* io)
{
    return fflush(io->file) == 0 && g_sync(fileno(io->file)) == 0;
}

bool qor_start_writeback(qor_io* io, uint64_t offset, uint64_t length)
{
    return fflush(io->file) == 0 && sync_file_range(fileno(io->file), static_cast<off_t>(offset),
                                                    static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0;
}

bool qor_sync_file_system(const std::string& path)
{
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = g_syncfs(fd) == 0;
    close(fd);
    return ok;
}

namespace
{
int system_reserve(int fd, uint64_t offset, uint64_t length)
{
    return fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0 ? 0 : errno;
}
qor_reserve_fn g_reserve = system_reserve;
} // namespace

void qor_set_reserve_fn(qor_reserve_fn fn)
{
    g_reserve = fn ? fn : system_reserve;
}

bool qor_reserve(qor_io* io, uint64_t length, bool& unsupported)
{
    unsupported = false;
    if (fflush(io->file) != 0)
        return false;
    // Not posix_fallocate: where the file system cannot reserve, glibc's
    // emulation writes a byte into every block, slower than the caller's
    // zero-fill and without telling it so.
    const int r = g_reserve(fileno(io->file), 0, length);
    if (r == 0)
    {
        if (io->size < length)
            io->size = length;
        return true;
    }
    unsupported = r == EOPNOTSUPP || r == ENOSYS || r == EINVAL;
    errno = r;
    return false;
}

bool qor_get_freespace(const char* path, uint64_t& out_bytes)
{
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0)
        return false;
    // f_bavail counts blocks of the fundamental size f_frsize.
    out_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}
