#include "support/qor_unzip.h"

#include "support/qor_io.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace
{
const size_t CHUNK_SIZE = 100000;
const uint32_t MAX_READ = 1u << 30;
// Names are held in 511 bytes plus a terminator; longer ones are refused
// rather than cut short into some other name.
const size_t MAX_NAME_LENGTH = 511;
// minizip's "case-insensitive" mode for unzLocateFile.
const int CASE_INSENSITIVE = 2;
// No deflate stream inflates by more than 1032:1 (a 258-byte match in two
// bits), so larger recorded sizes cannot be read and are not allocated.
const uint64_t MAX_DEFLATE_RATIO = 1032;

// minizip's file functions, routed through qor_io. The opaque pointer is the
// archive size slot of the reader that opens the file.
voidpf io_open(voidpf opaque, const void* filename, int mode)
{
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    qor_io* io = qor_open(static_cast<const char*>(filename), OPEN_READ);
    if (io)
        *static_cast<uint64_t*>(opaque) = io->size;
    return io;
}

uLong io_read(voidpf, voidpf stream, void* buf, uLong size)
{
    size_t got = 0;
    qor_read(buf, size, &got, static_cast<qor_io*>(stream));
    return static_cast<uLong>(got);
}

uLong io_write(voidpf, voidpf, const void*, uLong)
{
    return 0; // archives are only read
}

// qor_io has no tell of its own; its FILE carries the position.
ZPOS64_T io_tell(voidpf, voidpf stream)
{
    off_t pos = ftello(static_cast<qor_io*>(stream)->file);
    return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}

long io_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? from_current
                 : origin == ZLIB_FILEFUNC_SEEK_END ? from_end
                 : origin == ZLIB_FILEFUNC_SEEK_SET ? from_start
                                                    : -1;
    if (whence < 0)
        return -1;
    return qor_seek(offset, whence, static_cast<qor_io*>(stream)) ? 0 : -1;
}

int io_close(voidpf, voidpf stream)
{
    qor_close(static_cast<qor_io*>(stream));
    return 0;
}

int io_error(voidpf, voidpf stream)
{
    return ferror(static_cast<qor_io*>(stream)->file);
}

// The current member's information and its whole name, which may hold any
// byte including NUL.
bool current_member(unzFile zip, unz_file_info64& info, std::string& name)
{
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name.assign(info.size_filename, '\0');
    if (name.empty())
        return true;
    return unzGetCurrentFileInfo64(zip, &info, &name[0], name.size(), nullptr, 0, nullptr, 0) == UNZ_OK;
}

// Whether the member's stored bytes could possibly yield its recorded size.
bool size_is_possible(const unz_file_info64& info, uint64_t archive_size)
{
    if (info.compressed_size > archive_size)
        return false;
    if (info.compression_method == 0)
        return info.uncompressed_size <= info.compressed_size;
    return info.uncompressed_size <= info.compressed_size * MAX_DEFLATE_RATIO;
}

// A name that would land outside the target directory, or that the file
// system would read as something else, is never written.
bool is_safe_name(const std::string& name)
{
    if (name.size() > MAX_NAME_LENGTH || name.find('\0') != std::string::npos || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool is_directory_entry(const std::string& name)
{
    return name.back() == '/';
}

// Reads the open member to its end into the sink; a negative minizip result
// or a sink refusal stops it. Returns minizip's last read result.
template <typename Sink> int read_member(unzFile zip, std::vector<char>& buf, Sink sink)
{
    for (;;)
    {
        int got = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()));
        if (got <= 0)
            return got;
        if (!sink(buf.data(), static_cast<size_t>(got)))
            return got;
    }
}
} // namespace

qor_unzip::~qor_unzip()
{
    close();
}

bool qor_unzip::open(const std::string& path)
{
    close();
    zlib_filefunc64_def funcs;
    funcs.zopen64_file = io_open;
    funcs.zread_file = io_read;
    funcs.zwrite_file = io_write;
    funcs.ztell64_file = io_tell;
    funcs.zseek64_file = io_seek;
    funcs.zclose_file = io_close;
    funcs.zerror_file = io_error;
    funcs.opaque = &m_archive_size;
    m_zip = unzOpen2_64(path.c_str(), &funcs);
    return m_zip != nullptr;
}

int qor_unzip::close()
{
    if (!m_zip)
        return 0;
    int result = unzClose(m_zip);
    m_zip = nullptr;
    return result;
}

bool qor_unzip::read_file(const std::string& name, qor_buf& out, uint64_t max_size)
{
    if (!m_zip || unzLocateFile(m_zip, name.c_str(), CASE_INSENSITIVE) != UNZ_OK)
        return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.uncompressed_size > std::min<uint64_t>(max_size, UINT32_MAX) || !size_is_possible(info, m_archive_size))
        return false;
    uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
    try
    {
        out.alloc(size);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (unzOpenCurrentFile(m_zip) != UNZ_OK)
        return false;
    // minizip counts a read in an int, so a member over 2 GiB takes several.
    uint32_t done = 0;
    while (done < size)
    {
        int got = unzReadCurrentFile(m_zip, out.data() + done, std::min<uint32_t>(size - done, MAX_READ));
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    // Closing after the last byte is where minizip checks the CRC.
    return unzCloseCurrentFile(m_zip) == UNZ_OK && done == size;
}

bool qor_unzip::test_all(const qor_unzip_progress&)
{
    if (!m_zip)
        return false;
    std::vector<char> buf(CHUNK_SIZE);
    bool ok = true;
    int walk = unzGoToFirstFile(m_zip);
    while (walk == UNZ_OK && ok)
    {
        // A member that cannot even be opened is as broken as one that
        // cannot be read.
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            return false;
        int last = read_member(m_zip, buf, [](const char*, size_t) { return true; });
        int closed = unzCloseCurrentFile(m_zip);
        ok = last == 0 && closed == UNZ_OK;
        walk = unzGoToNextFile(m_zip);
    }
    return ok && walk == UNZ_END_OF_LIST_OF_FILE;
}

bool qor_unzip::extract_all(const std::string& dest_dir, std::string& err, const qor_unzip_progress&)
{
    err = "(no error)";
    if (!m_zip)
    {
        err = "Unknown error while traversing .zip file";
        return false;
    }
    qor_mkdir(dest_dir.c_str());

    // First pass: create the directories and make sure every target can be
    // opened for writing before any existing file is changed. The targets
    // are closed again so that archives with thousands of members do not run
    // out of file descriptors.
    unz_file_info64 info;
    std::string name;
    bool ok = true;
    int walk = unzGoToFirstFile(m_zip);
    for (; walk == UNZ_OK && ok; walk = unzGoToNextFile(m_zip))
    {
        if (!current_member(m_zip, info, name))
            break;
        std::string path = dest_dir + "/" + name;
        if (name.empty())
        {
            err = "Empty filename inside .zip file";
            ok = false;
        }
        else if (!is_safe_name(name))
        {
            err = "Unable to obtain write access to " + path;
            ok = false;
        }
        else if (is_directory_entry(name))
        {
            if (name.size() > 1 && !qor_mkdir(path.c_str()))
            {
                err = "Creation of directory " + path + " failed.";
                ok = false;
            }
        }
        else if (qor_io* io = qor_open(path.c_str(), OPEN_READWRITE))
        {
            qor_close(io);
        }
        else
        {
            err = "Unable to obtain write access to " + path;
            ok = false;
        }
    }
    if (ok && walk != UNZ_END_OF_LIST_OF_FILE)
    {
        err = "Unknown error while traversing .zip file";
        return false;
    }
    if (!ok)
        return false;

    // Second pass: replace each file's whole content.
    std::vector<char> buf(CHUNK_SIZE);
    for (walk = unzGoToFirstFile(m_zip); walk == UNZ_OK && ok; walk = unzGoToNextFile(m_zip))
    {
        if (!current_member(m_zip, info, name))
            break;
        if (is_directory_entry(name))
            continue;
        std::string path = dest_dir + "/" + name;
        qor_io* io = qor_open(path.c_str(), OPEN_READWRITE);
        bool opened = unzOpenCurrentFile(m_zip) == UNZ_OK;
        if (!io || !opened || !qor_truncate(0, io))
        {
            err = "Unable to open file within .zip file, or else cannot truncate open target file.";
            if (opened)
                unzCloseCurrentFile(m_zip);
            qor_close(io);
            ok = false;
            break;
        }
        bool written = true;
        int last = read_member(m_zip, buf,
                               [&](const char* data, size_t n)
                               {
                                   written = qor_write(data, n, nullptr, io);
                                   return written;
                               });
        int closed = unzCloseCurrentFile(m_zip);
        // A full disk may only show when the buffered tail is written.
        written = written && fflush(io->file) == 0;
        qor_close(io);
        if (!written)
        {
            err = "Unable to write to file " + path;
            ok = false;
        }
        else if (last < 0 || closed != UNZ_OK)
        {
            err = "Error reading from .zip file. It may be corrupt.";
            ok = false;
        }
    }
    if (ok && walk != UNZ_END_OF_LIST_OF_FILE)
    {
        err = "Unknown error while traversing .zip file";
        ok = false;
    }
    return ok;
}
