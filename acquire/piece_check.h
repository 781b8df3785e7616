// The check of a game file by the piece hashes of the torrent that carries
// it, for a loader that takes the torrents' pieces as its proof of intact
// data. Reads the .torrent the way the engine does, lays its pieces over its
// files, and hashes with SHA-1 every piece that overlaps the file, streaming
// in blocks (a piece may be large), so memory does not grow with the data.
#pragma once

#include "acquire/file_verify.h"
#include "bt/metafile.h"
#include "bt/piece_layout.h"

#include <cstdint>
#include <string>
#include <vector>

// What a check found of a file.
enum class file_found
{
    intact,
    missing, // cannot be opened
    damaged  // wrong size, wrong digest, or unreadable
};

struct qor_io;

class torrent_pieces
{
public:
    // From the .torrent bytes; savedir is where the torrent saves its data.
    // False with err for bytes that do not parse, name a file outside
    // savedir, or have another info hash than infohash (20 raw bytes).
    bool load(const std::string& meta, const std::string& savedir, const std::string& infohash, std::string& err);
    // Reads the .torrent at path first (at most MAX_TORRENT_FILE_BYTES).
    bool load_file(const std::string& path, const std::string& savedir, const std::string& infohash, std::string& err);

    // The torrent's file at path (both standardized), or -1.
    long file_index(const std::string& path) const;

    // Hashes every piece over file index: intact when each matches. A piece
    // that fails while it also covers another file that is missing or of
    // the wrong size is laid to that file, not to this one. The file's own
    // bytes, in order, also go into md5 (16 bytes, the whole file's unless a
    // read failed or the check was cancelled).
    // Bar 0 counts this file's bytes, done_total adds them; cancelled is set
    // when the user cancels, and the verdict then means nothing.
    file_found check_file(size_t index, unsigned char* md5, uint64_t& done_total, dual_progress_sink& progress,
                          bool& cancelled) const;

private:
    bool file_whole(size_t index) const;
    qor_io* open_data_file(size_t index) const;

    std::string m_savedir;
    std::vector<std::string> m_paths;    // full, standardized
    std::vector<std::string> m_relative; // below m_savedir
    std::vector<uint64_t> m_lengths;
    std::vector<uint64_t> m_starts; // where each file begins in the torrent's bytes
    std::vector<piece_info> m_layout;
    std::vector<filehash> m_hashes;
    uint32_t m_piece_length = 0;
};
