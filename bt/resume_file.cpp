/*
 * Writes and reads the resume record in the layout the header describes. Writing builds the whole
 * body in memory with the marker byte cleared, writes it, then seeks back and rewrites the first
 * two bytes with the marker set. Reading accepts a file only when its format, marker and file
 * count match, and only then sizes and fills the times and the bitfield.
 */
#include "bt/resume_file.h"

#include "support/qor_io.h"
#include "support/qorm.h"

namespace
{
constexpr uint8_t RESUME_FORMAT = 2;
constexpr uint8_t MARK_WRITING = 0;
constexpr uint8_t MARK_COMPLETE = 1;

void put_be(std::string& out, uint64_t value, int bytes)
{
    // Most significant byte first; e.g. value 0x0102 with 4 bytes appends 00 00 01 02.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

bool read_exactly(qor_io* io, void* buf, size_t n)
{
    if (n == 0)
        return true;
    size_t got = 0;
    // A short read, end of file included, leaves got below n and fails.
    qor_read(buf, n, &got, io);
    return got == n;
}
} // namespace

std::string resume_file_name(const std::string& info_hash)
{
    return qorm::bin2hex(info_hash) + ".pieces";
}

std::string resume_file_path(const std::string& dir, const std::string& info_hash)
{
    return dir + "/" + resume_file_name(info_hash);
}

bool resume_file_write(const std::string& path, const std::vector<int64_t>& mtimes, const std::vector<uint8_t>& bits)
{
    // A link in the file's place is not followed: the record would be
    // written wherever it points.
    const size_t slash = path.rfind('/');
    std::string err;
    // Without a slash the path is opened beneath the current directory; otherwise the part before
    // the last slash is the directory and the rest is the file name.
    qor_io_ptr io(slash == std::string::npos
                      ? qor_open_beneath(".", path, OPEN_CREATE, false, err)
                      : qor_open_beneath(path.substr(0, slash), path.substr(slash + 1), OPEN_CREATE, false, err));
    if (!io)
        return false;
    std::string body;
    body += static_cast<char>(RESUME_FORMAT);
    body += static_cast<char>(MARK_WRITING);
    // The count comes from mtimes.size(), so a reader's file_count must equal it; the unsigned
    // cast keeps each time's bit pattern, so -1 survives the round trip.
    put_be(body, mtimes.size(), 4);
    for (int64_t t : mtimes)
        put_be(body, static_cast<uint64_t>(t), 8);
    body.append(bits.begin(), bits.end());
    if (!qor_write(body.data(), body.size(), nullptr, io.get()))
        return false;
    // Byte 1 on disk can read MARK_COMPLETE only after the whole body was written; any earlier
    // failure returns with it still at MARK_WRITING.
    const uint8_t header[2] = {RESUME_FORMAT, MARK_COMPLETE};
    return qor_seek(0, from_start, io.get()) && qor_write(header, sizeof header, nullptr, io.get());
}

bool resume_file_read(qor_io* io, uint32_t file_count, size_t bits_bytes, std::vector<int64_t>& mtimes,
                      std::vector<uint8_t>& bits)
{
    unsigned char header[6];
    if (!read_exactly(io, header, sizeof header) || header[0] != RESUME_FORMAT || header[1] != MARK_COMPLETE)
        return false;
    // The count is checked before anything is sized by it.
    if (qorm::bige2uint32(header + 2) != file_count)
        return false;
    mtimes.assign(file_count, 0);
    for (int64_t& t : mtimes)
    {
        unsigned char be[8];
        if (!read_exactly(io, be, sizeof be))
            return false;
        // The two big-endian halves are rejoined high half first, and the cast gives back the
        // signed value that was written.
        uint64_t v = (uint64_t{qorm::bige2uint32(be)} << 32) | qorm::bige2uint32(be + 4);
        t = static_cast<int64_t>(v);
    }
    bits.assign(bits_bytes, 0);
    // bits_bytes comes from the caller, not the file; a shorter file fails, and bytes past the
    // bitfield are not read.
    return read_exactly(io, bits.data(), bits.size());
}
