/*
 * Keeps the per-file verification records and derives a file's cheap status from them. A record is
 * written after a full hash, together with the data file's modification time. get_status_one_file
 * opens the data file, checks its size against the control file, then reads and parses the record.
 * It accepts the recorded digest only when the stored time equals the file's current one. Parsing
 * is strict: a record that is oversized, malformed or out of range leaves the file unverified
 * rather than ready.
 */
#include "acquire/md5_cache.h"

#include "storedfiles/control_file.h"
#include "storedfiles/qor_xml.h"
#include "support/numstr.h"
#include "support/qor_io.h"
#include "support/qorm.h"

#include <cstdio>
#include <memory>

namespace
{
// A record is under a hundred bytes; anything much larger is not one, and
// is not read into memory.
const size_t MAX_RECORD_BYTES = 4096;

bool all_of(const std::string& text, bool (*pred)(char))
{
    for (char c : text)
    {
        if (!pred(c))
            return false;
    }
    // Empty text fails, so an empty md5 or timestamp element is rejected.
    return !text.empty();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits only, and no more than 64 bits hold.
bool parse_decimal(const std::string& text, uint64_t& out)
{
    if (!all_of(text, is_digit))
        return false;
    out = 0;
    for (char c : text)
    {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Overflow is tested before multiplying. 18446744073709551615 is accepted. For
        // 18446744073709551616 the last step has out 1844674407370955161 against (UINT64_MAX - 6)
        // / 10 = 1844674407370955160, and parsing fails.
        if (out > (UINT64_MAX - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}
} // namespace

std::string version_directory(const ctrl_version& ver)
{
    return ver.rootdir + "/" + ver.dir;
}

std::string md5_record_path(const std::string& data_path)
{
    return data_path + ".md5";
}

std::string make_md5_fullpath(const ctrl_version& ver, size_t index)
{
    // at() throws std::out_of_range for an index past the version's files.
    return md5_record_path(version_directory(ver) + "/" + ver.files.at(index).name);
}

std::string format_md5_record(const unsigned char* md5, uint64_t mtime)
{
    return "<v2><md5>" + qorm::bin2hex(md5, MD5_LENGTH) + "</md5><timestamp>" + numstr::ToStr(mtime) +
           "</timestamp></v2>";
}

bool parse_md5_record(const std::string& text, std::string& md5, uint64_t& mtime)
{
    qor_xml xml;
    std::string err;
    if (!xml.parse(text.data(), text.size(), err))
        return false;
    const xml_element& root = xml.get_parsed_element();
    // The element names inside are read in any case, the document element
    // only as written: an upper-case "V2" is some other file.
    if (root.name != "v2")
        return false;
    const xml_element* md5_el = qor_xml::find_child(root, "md5", false);
    const xml_element* time_el = qor_xml::find_child(root, "timestamp", false);
    if (!md5_el || !time_el)
        return false;
    // The length is checked before decoding, so hex2bin gets exactly 32 digits and must yield 16
    // bytes.
    if (md5_el->text.size() != 2 * MD5_LENGTH || !all_of(md5_el->text, is_hex_digit))
        return false;
    return qorm::hex2bin(md5_el->text, md5) && md5.size() == MD5_LENGTH && parse_decimal(time_el->text, mtime);
}

bool write_md5_file(const std::string& path, const unsigned char* md5, uint64_t mtime, std::string& err)
{
    const std::string record_path = md5_record_path(path);
    qor_io_ptr io(qor_open(record_path.c_str(), OPEN_CREATE));
    if (!io)
    {
        err = "Could not create verification file! Without this file, OMBRIX will have to verify the files every "
              "time.";
        return false;
    }
    const std::string record = format_md5_record(md5, mtime);
    // A full disk shows when the buffered line is flushed, not at the write.
    bool ok = qor_write(record.data(), record.size(), nullptr, io.get()) && fflush(io->file) == 0;
    // fclose is evaluated first in the expression, so the stream is closed even when the write or
    // the flush failed.
    ok = fclose(io->file) == 0 && ok;
    // Cleared so the handle no longer points at the closed stream.
    io->file = nullptr;
    if (!ok)
    {
        // A partial record is removed, so the data file then reads as unverified instead of being
        // judged by a truncated record.
        std::remove(record_path.c_str());
        err = "Could not write verification file! Do you have write permissions?";
    }
    return ok;
}

bool compare_md5s(const unsigned char* md5, const std::string& hex)
{
    // Both sides are upper-cased, so digit case does not matter; a hex string of another length
    // never matches.
    return qorm::str_toupper(qorm::bin2hex(md5, MD5_LENGTH)) == qorm::str_toupper(hex);
}

namespace
{
unsigned presence_of(const qor_io* data, const ctrl_file& file)
{
    if (!data)
        return STATUS_MISSING;
    // An opened file whose size differs from the control file's size is wrong-size; no data is
    // read.
    return data->size == numstr::ToUint64(file.size) ? STATUS_READY : STATUS_WRONG_SIZE;
}
} // namespace

unsigned get_presence_one_file(const std::string& dir, const ctrl_file& file)
{
    qor_io_ptr data(qor_open((dir + "/" + file.name).c_str(), OPEN_READ));
    return presence_of(data.get(), file);
}

unsigned get_status_one_file(const std::string& dir, const ctrl_file& file)
{
    const std::string path = dir + "/" + file.name;
    qor_io_ptr data(qor_open(path.c_str(), OPEN_READ));
    const unsigned presence = presence_of(data.get(), file);
    if (presence != STATUS_READY)
        return presence;

    std::string text;
    std::string md5;
    uint64_t recorded_mtime = 0;
    // A missing record, one larger than MAX_RECORD_BYTES, or one that does not parse all leave the
    // file unverified.
    if (!read_whole_file(md5_record_path(path), text, MAX_RECORD_BYTES) || !parse_md5_record(text, md5, recorded_mtime))
        return STATUS_UNVERIFIED;

    // Touched or copied since it was verified: the record says nothing now.
    const int64_t mtime = qor_get_time_last_modified(data.get());
    // A negative time means it could not be read, and it is treated like a changed time.
    if (mtime < 0 || static_cast<uint64_t>(mtime) != recorded_mtime)
        return STATUS_UNVERIFIED;
    return compare_md5s(reinterpret_cast<const unsigned char*>(md5.data()), file.md5) ? STATUS_READY
                                                                                      : STATUS_MD5_MISMATCH;
}
