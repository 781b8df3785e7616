#include "support/qor_io.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

bool qor_get_freespace(const char* path, uint64_t& out_bytes)
{
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0)
        return false;
    // f_bavail counts blocks of the fundamental size f_frsize.
    out_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}
