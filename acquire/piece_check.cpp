/*
 * Checks a game file by the SHA-1 piece hashes of the torrent that carries it. load parses the
 * .torrent and insists on the expected info hash. It fills parallel per-file tables (paths,
 * lengths, start offsets in the torrent's byte stream) and a layout mapping each piece to file
 * segments; it must succeed before check_file is used. check_file walks every piece over one file,
 * reading neighbours' segments too, and feeds only the file's own bytes into an MD5, so one pass
 * gives both verdict and digest.
 */
#include "acquire/piece_check.h"

#include "acquire/md5_cache.h"
#include "bt/bencode.h"
#include "support/numstr.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"
#include "support/qorm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

bool torrent_pieces::load(const std::string& meta, const std::string& savedir, const std::string& infohash,
                          std::string& err)
{
    metafile mf;
    std::string why;
    if (!load_metainfo(meta, mf, why))
    {
        err = "The .torrent file could not be read: " + why;
        return false;
    }
    if (mf.info_hash != infohash)
    {
        err = "The .torrent file is not the one the control file names.";
        return false;
    }
    // Reset so a second load replaces the tables rather than appending to them.
    m_savedir = savedir;
    m_paths.clear();
    m_relative.clear();
    m_lengths.clear();
    m_starts.clear();
    uint64_t total = 0;
    // Each file starts where the previous one ended: lengths 5 and 7 give starts 0 and 5 and a
    // total of 12.
    const auto add = [&](const std::string& relative, const std::string& length)
    {
        m_relative.push_back(qorm::standardize_path(relative));
        m_paths.push_back(qorm::standardize_path(savedir + "/" + relative));
        m_lengths.push_back(numstr::ToUint64(length));
        m_starts.push_back(total);
        total += m_lengths.back();
    };
    // A single-file torrent has no file list and its name is the file; otherwise the name is the
    // directory prefix of each path.
    if (mf.files.empty())
        add(mf.name, mf.length);
    for (const filelist& f : mf.files)
        add(mf.name + "/" + f.path, f.length);
    m_piece_length = mf.piece_length_value;
    m_hashes = std::move(mf.pieces);
    m_layout = lay_out_pieces(m_piece_length, static_cast<uint32_t>(m_hashes.size()), m_lengths);
    return true;
}

bool torrent_pieces::load_file(const std::string& path, const std::string& savedir, const std::string& infohash,
                               std::string& err)
{
    std::string meta;
    if (!read_whole_file(path, meta, MAX_TORRENT_FILE_BYTES))
    {
        err = "The .torrent file could not be read.";
        return false;
    }
    return load(meta, savedir, infohash, err);
}

long torrent_pieces::file_index(const std::string& path) const
{
    const std::string wanted = qorm::standardize_path(path);
    for (size_t i = 0; i < m_paths.size(); ++i)
    {
        if (m_paths[i] == wanted)
            return static_cast<long>(i);
    }
    return -1;
}

qor_io* torrent_pieces::open_data_file(size_t index) const
{
    // As the engine opens them: a link below the save directory is not
    // followed, so no file outside it is judged (or vouched for) as game data.
    std::string err;
    return qor_open_beneath(m_savedir, m_relative[index], OPEN_READ, false, err);
}

bool torrent_pieces::file_whole(size_t index) const
{
    qor_io_ptr io(open_data_file(index));
    // Opens the file anew on each call; a missing file and a wrong size both count as not whole.
    return io && io->size == m_lengths[index];
}

file_found torrent_pieces::check_file(size_t index, unsigned char* md5, uint64_t& done_total,
                                      dual_progress_sink& progress, bool& cancelled) const
{
    cancelled = false;
    progress.set_max(0, m_lengths[index]);
    qor_digest file_digest(qor_digest::MD5);
    file_digest.begin();
    qor_digest piece_digest(qor_digest::SHA1);
    std::vector<unsigned char> block(MD5_BLOCK_SIZE);
    // One handle per file, kept for the whole check and shared by every piece that touches it.
    std::map<uint32_t, qor_io_ptr> open;
    uint64_t file_done = 0;
    bool intact = true;

    // A zero-length file reads nothing and is intact, with the MD5 of empty input.
    if (m_lengths[index] != 0)
    {
        // These are the pieces covering the file. With piece length 4, a start of 5 and a length
        // of 7, first is 5/4 = 1 and last is 11/4 = 2.
        const uint64_t first = m_starts[index] / m_piece_length;
        const uint64_t last = (m_starts[index] + m_lengths[index] - 1) / m_piece_length;
        // The loop also stops at the layout's end, should the torrent list fewer pieces than the
        // file spans.
        for (uint64_t p = first; p <= last && p < m_layout.size(); ++p)
        {
            piece_digest.begin();
            bool readable = true;
            bool neighbour_broken = false;
            for (const file_info& seg : m_layout[p])
            {
                const bool own = seg.file_index == index;
                // A missing or wrong-size neighbour excuses a failed piece for this file.
                if (!own && !file_whole(seg.file_index))
                    neighbour_broken = true;
                qor_io_ptr& io = open[seg.file_index];
                if (!io)
                    io.reset(open_data_file(seg.file_index));
                if (!io || !qor_seek(seg.offset, SEEK_SET, io.get()))
                {
                    readable = false;
                    if (own)
                        intact = false;
                    continue;
                }
                for (uint32_t left = seg.size; left > 0;)
                {
                    // Reads in MD5_BLOCK_SIZE blocks so a large piece is never held whole in
                    // memory.
                    const size_t want = std::min<size_t>(left, block.size());
                    size_t got = 0;
                    qor_read(block.data(), want, &got, io.get());
                    piece_digest.update(block.data(), got);
                    left -= static_cast<uint32_t>(got);
                    if (own)
                    {
                        file_digest.update(block.data(), got);
                        file_done += got;
                        done_total += got;
                        if (!progress.update(0, file_done) || !progress.update(1, done_total))
                        {
                            // Returns before the digest is copied, so md5 is left unwritten on
                            // cancel.
                            cancelled = true;
                            return file_found::damaged;
                        }
                    }
                    if (got < want)
                    {
                        readable = false;
                        if (own)
                            intact = false;
                        break;
                    }
                }
            }
            const std::string digest = piece_digest.end();
            const bool match = readable && std::memcmp(digest.data(), m_hashes[p].data(), m_hashes[p].size()) == 0;
            // A piece fails this file only when no neighbour in it is broken; an unreadable own
            // segment has already failed it above.
            if (!match && !neighbour_broken)
                intact = false;
        }
    }
    const std::string digest = file_digest.end();
    std::memcpy(md5, digest.data(), MD5_LENGTH);
    return intact ? file_found::intact : file_found::damaged;
}
