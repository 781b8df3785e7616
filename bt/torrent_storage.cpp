// The disk side of qor_torrent: opening and sizing the data files, the free
// space check, verification one piece per step (resume file, files known
// complete, else SHA-1), the resume file, block I/O and the per-file queries.
#include "bt/qor_torrent.h"

#include "bt/resume_file.h"
#include "support/numstr.h"
#include "support/qor_timer.h"
#include "support/qorm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Verification reads and allocation writes go through one buffer this size.
constexpr size_t VERIFY_BUF_SIZE = 524288;
} // namespace

std::string qor_torrent::get_fullpath_str(unsigned file_index) const
{
    if (is_single_file())
        return qorm::standardize_path(m_download_dir + "/" + m_name);
    return qorm::standardize_path(m_download_dir + "/" + m_name + "/" + m_files[file_index].path);
}

void qor_torrent::make_path(const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\')
            qor_mkdir(path.substr(0, i).c_str());
}

bool qor_torrent::update_storage(std::string& err)
{
    switch (m_files_state)
    {
    case FILES_OPENING:
        return open_next_file(err);
    case FILES_RESTORING:
    case FILES_VERIFYING:
        return m_data_files.empty() || verify_files(err);
    default:
        return true;
    }
}

bool qor_torrent::open_next_file(std::string& err)
{
    size_t index = m_data_files.size();
    if (index < file_count())
    {
        data_file_info f;
        f.path = get_fullpath_str(static_cast<unsigned>(index));
        f.relative = qorm::standardize_path(is_single_file() ? m_name : m_name + "/" + m_files[index].path);
        m_status_text = "Opening file " + f.path;
        std::string why;
        qor_io* io = m_pool->get(this, static_cast<uint32_t>(index), m_download_dir, f.relative, why);
        if (!io)
        {
            m_files_state = FILES_FAILED;
            // why names the file and the system's reason ("Permission
            // denied", "Read-only file system"), which tells the player what
            // to mend; a link is named as such.
            err = why.find(QOR_LINK_NOT_FOLLOWED) != std::string::npos ? why : "Could not open file " + why;
            m_status_text = err + ", can't continue";
            add_to_connect_log(err);
            return false;
        }
        // A longer file would carry bytes that belong to no piece; a shorter
        // one grows as data is written or allocated.
        uint64_t length = file_length(index);
        if (!is_single_file() && io->size > length && !qor_truncate(length, io))
        {
            const int reason = errno;
            m_files_state = FILES_FAILED;
            err = "Truncation failed";
            m_status_text = "Could not set file size of " + f.path + ": " + std::strerror(reason);
            add_to_connect_log(m_status_text);
            return false;
        }
        f.size = io->size;
        f.present = io->size;
        m_data_files.push_back(std::move(f));
        m_busy = true;
    }
    if (m_data_files.size() == file_count())
        m_files_state = FILES_RESTORING;
    return true;
}

qor_io* qor_torrent::data_file_io(size_t index, std::string& err)
{
    if (index >= m_data_files.size())
    {
        err = "Cannot use " + get_fullpath_str(static_cast<unsigned>(index)) + ": it is not open";
        return nullptr;
    }
    const data_file_info& f = m_data_files[index];
    return m_pool->get(this, static_cast<uint32_t>(index), m_download_dir, f.relative, err);
}

void qor_torrent::start_piece_writeback(unsigned piece)
{
    for (const file_info& seg : m_piece_info[piece])
        if (qor_io* io = m_pool->find(this, seg.file_index))
            qor_start_writeback(io, seg.offset, seg.size);
}

int64_t qor_torrent::data_file_mtime(size_t index)
{
    std::string err;
    qor_io* io = data_file_io(index, err);
    return io ? qor_get_mtime(io) : -1;
}

bool qor_torrent::verify_files(std::string& err)
{
    m_busy = true;
    if (m_files_state == FILES_RESTORING)
        return start_restoring(err);

    uint32_t piece = m_verify_piece;
    if (piece >= m_total_pieces)
    {
        finish_verification();
        return true;
    }
    bool have = false;
    if (!piece_unchanged_since_resume(piece, have))
    {
        if (piece_in_completed_files(piece))
        {
            have = true;
        }
        else
        {
            // A piece that reaches past what its files held when opened was
            // never written whole: it is missing without hashing (a file just
            // reserved reads as zeros for gigabytes).
            bool whole = true;
            for (const file_info& seg : m_piece_info[piece])
                whole = whole && seg.offset + seg.size <= m_data_files[seg.file_index].present;
            if (whole)
            {
                m_sha1.begin();
                for (const file_info& seg : m_piece_info[piece])
                    verify_helper(m_sha1, seg);
                std::string digest = m_sha1.end();
                have = memcmp(digest.data(), m_piece_hashes[piece].data(), m_piece_hashes[piece].size()) == 0;
            }
            else
            {
                for (const file_info& seg : m_piece_info[piece])
                    allocate_segment(seg);
            }
        }
    }
    set_piece_val(m_have.data(), piece, have);
    if (have)
    {
        ++m_have_count;
        adjust_remaining_bytes(piece);
    }
    else
    {
        m_complete = false;
    }
    ++m_verify_piece;
    return true;
}

bool qor_torrent::start_restoring(std::string& err)
{
    m_files_state = FILES_VERIFYING;
    m_verify_piece = 0;
    m_status_text = "Restoring";

    uint64_t present = 0;
    for (const data_file_info& f : m_data_files)
        present += f.size;
    uint64_t needed = m_total_bytes > present ? m_total_bytes - present : 0;
    uint64_t free_bytes = 0;
    if (qor_get_freespace(m_download_dir.c_str(), free_bytes) && free_bytes < needed)
    {
        m_files_state = FILES_FAILED;
        err = "Not enough free space on disk (need " + numstr::ToUnitStr(needed) + ", have " +
              numstr::ToUnitStr(free_bytes) + ")";
        m_status_text = err;
        add_to_connect_log(err);
        return false;
    }
    read_piece_bits_file();
    return true;
}

void qor_torrent::finish_verification()
{
    m_files_state = FILES_READY;
    m_verified_time = refresh_timer();
    update_rarest_list();
    m_status_text = "Verification Complete";
    release_resume_data();
    m_completed_files.clear();
    m_file_complete.clear();
    std::vector<uint8_t>().swap(m_verify_buf);
}

// The resume bit stands for a piece only while every file under it still has
// the time recorded with it; consecutive pieces of one file query it once.
bool qor_torrent::piece_unchanged_since_resume(unsigned piece, bool& have)
{
    if (!m_resume_valid || m_resume_mtimes.size() != m_data_files.size())
        return false;
    for (const file_info& seg : m_piece_info[piece])
    {
        if (seg.file_index != m_mtime_file)
        {
            m_mtime_value = data_file_mtime(seg.file_index);
            m_mtime_file = seg.file_index;
        }
        // An unreadable time proves nothing about the file.
        if (m_mtime_value == -1 || m_mtime_value != m_resume_mtimes[seg.file_index])
            return false;
    }
    have = get_piece_val(m_resume_bits.data(), piece);
    return true;
}

bool qor_torrent::piece_in_completed_files(unsigned piece) const
{
    const piece_info& segs = m_piece_info[piece];
    if (m_file_complete.size() != file_count() || segs.empty())
        return false;
    for (const file_info& seg : segs)
        if (!m_file_complete[seg.file_index])
            return false;
    return true;
}

// Hashes a segment that lies within what its file held when opened.
void qor_torrent::verify_helper(qor_digest& ctx, const file_info& seg)
{
    if (m_verify_buf.empty())
        m_verify_buf.resize(VERIFY_BUF_SIZE);
    std::string err;
    qor_io* io = data_file_io(seg.file_index, err);
    if (!io)
        return;
    m_status_text = "Verifying";
    for (uint64_t done = 0; done < seg.size;)
    {
        size_t want = static_cast<size_t>(std::min<uint64_t>(seg.size - done, m_verify_buf.size()));
        size_t got = 0;
        qor_pread(io, m_verify_buf.data(), want, seg.offset + done, got);
        ctx.update(m_verify_buf.data(), got);
        done += got;
        if (got < want)
            break;
    }
}

// A new file is reserved whole at once: its blocks are the torrent's before
// the download starts, at no cost of writing them. Where the file system
// cannot reserve, zeros are written as verification walks the file. A file
// that already holds some data grows as the rest arrives.
void qor_torrent::allocate_segment(const file_info& seg)
{
    data_file_info& f = m_data_files[seg.file_index];
    const uint64_t end = seg.offset + seg.size;
    if (f.present != 0 || f.reserved || f.size >= end)
        return;
    std::string err;
    qor_io* io = data_file_io(seg.file_index, err);
    if (!io)
        return;
    m_status_text = "Allocating";
    bool unsupported = false;
    if (qor_reserve(io, file_length(seg.file_index), unsupported))
    {
        f.reserved = true;
        f.size = std::max(f.size, file_length(seg.file_index));
        return;
    }
    if (!unsupported)
        return;
    if (m_verify_buf.empty())
        m_verify_buf.resize(VERIFY_BUF_SIZE);
    std::fill(m_verify_buf.begin(), m_verify_buf.end(), 0);
    for (uint64_t at = std::max(seg.offset, f.size); at < end;)
    {
        size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, m_verify_buf.size()));
        if (!qor_pwrite(io, m_verify_buf.data(), n, at))
            return;
        at += n;
    }
    f.size = end;
}

std::string qor_torrent::get_piece_bits_filename() const
{
    return resume_file_path(m_download_dir, m_info_hash);
}

// The record vouches for the data: what was written is on the device before
// the record is written, and a failed sync writes none. Files only read are
// not synced again.
bool qor_torrent::create_piece_bits_file()
{
    if (m_files_state != FILES_READY)
        return false;
    if (!m_pool->sync_all(this, m_download_dir))
        return false;
    std::vector<int64_t> mtimes;
    mtimes.reserve(m_data_files.size());
    for (size_t i = 0; i < m_data_files.size(); ++i)
    {
        // A file that cannot be opened now may have been replaced: no record.
        if (qor_io* io = m_pool->find(this, static_cast<uint32_t>(i)))
        {
            mtimes.push_back(qor_get_mtime(io));
            continue;
        }
        std::string err;
        qor_io_ptr io(qor_open_beneath(m_download_dir, m_data_files[i].relative, OPEN_READ, false, err));
        if (!io)
            return false;
        mtimes.push_back(qor_get_mtime(io.get()));
    }
    return resume_file_write(get_piece_bits_filename(), mtimes, m_have);
}

bool qor_torrent::read_piece_bits_file()
{
    release_resume_data();
    std::string err;
    qor_io_ptr io(qor_open_beneath(m_download_dir, resume_file_name(m_info_hash), OPEN_READ, false, err));
    if (!io)
        return false;
    if (!resume_file_read(io.get(), static_cast<uint32_t>(m_data_files.size()), m_have_bytes, m_resume_mtimes,
                          m_resume_bits))
    {
        release_resume_data();
        return false;
    }
    m_resume_valid = true;
    return true;
}

void qor_torrent::release_resume_data()
{
    m_resume_valid = false;
    m_resume_bits.clear();
    m_resume_mtimes.clear();
    m_mtime_file = SIZE_MAX;
    m_mtime_value = -1;
}

void qor_torrent::close_files()
{
    if (m_pool)
        m_pool->close_all(this);
    m_data_files.clear();
}

bool qor_torrent::block_buf_io(bool read, uint8_t* data, unsigned len, unsigned piece, unsigned offset,
                               std::string& err)
{
    if (len == 0)
        return true;
    std::vector<block_part> parts;
    if (piece >= m_total_pieces || m_data_files.size() != file_count() ||
        !map_block(m_piece_info[piece], offset, len, parts))
    {
        err = "block_buf_io() was asked for a block outside the open pieces, this should never happen!";
        return false;
    }
    for (const block_part& part : parts)
    {
        const std::string& path = m_data_files[part.file_index].path;
        std::string why;
        qor_io* io = data_file_io(part.file_index, why);
        if (!io)
        {
            err = std::string(read ? "Cannot read " : "Cannot write ") + why;
            return false;
        }
        if (read)
        {
            // Bytes past the end of a file are simply not there yet.
            size_t got = 0;
            if (!qor_pread(io, data, part.size, part.file_offset, got))
            {
                err = "Cannot read " + path + ": " + std::strerror(errno);
                return false;
            }
            memset(data + got, 0, part.size - got);
        }
        // Straight to the kernel, not through a stream buffer: a full disk
        // is this block's failure, not one found later while a piece is
        // checked.
        else
        {
            m_pool->mark_written(this, part.file_index);
            if (!qor_pwrite(io, data, part.size, part.file_offset))
            {
                err = "Cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        data += part.size;
    }
    return true;
}

void qor_torrent::adjust_remaining_bytes(unsigned piece)
{
    uint64_t size = piece + 1 == m_total_pieces ? piece_size(m_piece_info[piece]) : m_piece_length;
    m_bytes_left -= std::min(size, m_bytes_left);
}

std::string qor_torrent::get_file_piece_bits(const std::string& path) const
{
    std::string wanted = qorm::standardize_path(path);
    for (size_t file = 0; file < file_count(); ++file)
    {
        if (get_fullpath_str(static_cast<unsigned>(file)) != wanted)
            continue;
        std::string bits(m_have_bytes, '\0');
        auto* b = reinterpret_cast<uint8_t*>(&bits[0]);
        for (uint32_t piece = 0; piece < m_total_pieces; ++piece)
        {
            bool touches = is_single_file();
            for (const file_info& seg : m_piece_info[piece])
                touches = touches || seg.file_index == file;
            if (touches)
                set_piece_val(b, piece, true);
        }
        return bits;
    }
    return std::string();
}

void qor_torrent::get_file_percentages(const uint8_t* bits, std::list<filestatus>& out) const
{
    out.clear();
    std::vector<uint32_t> total(file_count(), 0);
    std::vector<uint32_t> have(file_count(), 0);
    for (uint32_t piece = 0; piece < m_total_pieces; ++piece)
    {
        bool present = bits && get_piece_val(bits, piece);
        for (const file_info& seg : m_piece_info[piece])
        {
            ++total[seg.file_index];
            if (present)
                ++have[seg.file_index];
        }
    }
    for (size_t file = 0; file < file_count(); ++file)
    {
        if (total[file] == 0)
            continue;
        filestatus st;
        st.path = get_fullpath_str(static_cast<unsigned>(file));
        st.length = is_single_file() ? m_length : m_files[file].length;
        st.pieces_have = have[file];
        st.pieces_total = total[file];
        out.push_back(st);
    }
}

void qor_torrent::get_completed_filenames(std::list<filelist>& out) const
{
    std::list<filestatus> status;
    get_file_percentages(m_have.data(), status);
    out.clear();
    for (const filestatus& st : status)
        if (st.pieces_have == st.pieces_total)
            out.push_back({st.length, st.path});
}

void qor_torrent::set_completed_filenames(const std::list<filelist>& files)
{
    m_completed_files = files;
    m_file_complete.assign(file_count(), false);
    for (size_t file = 0; file < file_count(); ++file)
    {
        std::string path = get_fullpath_str(static_cast<unsigned>(file));
        for (const filelist& f : files)
            if (f.path == path && numstr::ToUint64(f.length) == file_length(file))
                m_file_complete[file] = true;
    }
}
