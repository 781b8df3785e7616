// One open torrent. The torrent group steps it with update(); until its data
// files are ready every step does one small piece of disk work (open a file,
// restore, verify one piece), so the GUI thread that drives the engine never
// stalls, and the group lets only one torrent at a time use the disk that way.
//
// The class spans several sources by concern:
//   qor_torrent.cpp      opening the metainfo, the step, closing
//   torrent_storage.cpp  data files, verification, resume file, block I/O,
//                        per-file queries
#pragma once

#include "bt/bencode.h"
#include "bt/metafile.h"
#include "bt/piece_layout.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

// Where a torrent's storage stands; 0 and 4 are final.
enum files_state
{
    FILES_FAILED = 0,
    FILES_OPENING = 1,
    FILES_RESTORING = 2,
    FILES_VERIFYING = 3,
    FILES_READY = 4
};

enum close_state
{
    CLOSE_RUNNING = 0,
    CLOSE_REQUESTED = 1,
    CLOSE_STOPPED_PENDING = 2, // the "stopped" announce is under way
    CLOSE_DONE = 3
};

// Tracker events, sent with the next announce.
enum tracker_event
{
    EVENT_NONE = 0,
    EVENT_STARTED = 1,
    EVENT_COMPLETED = 2,
    EVENT_STOPPED = 3
};

// How far one data file is, against a piece bitfield.
struct filestatus
{
    std::string path;   // full path
    std::string length; // digits from the metainfo
    uint32_t pieces_have = 0;
    uint32_t pieces_total = 0; // pieces that touch the file
};

struct qor_io_closer
{
    void operator()(qor_io* io) const { qor_close(io); }
};
using qor_io_ptr = std::unique_ptr<qor_io, qor_io_closer>;

struct open_file_info
{
    qor_io_ptr io;
    std::string path;
};

class qor_torrent
{
public:
    // peer_id_prefix: 8 bytes that start our peer id; user_agent: what the
    // tracker requests call us.
    qor_torrent(uint32_t listen_port, const std::string& peer_id_prefix, const std::string& user_agent);
    ~qor_torrent();
    qor_torrent(const qor_torrent&) = delete;
    qor_torrent& operator=(const qor_torrent&) = delete;

    // Takes the .torrent bytes; the data files live under download_dir.
    bool open(const char* data, unsigned len, const std::string& download_dir, std::string& err);

    // One step. Budgets are bytes allowed in this step (all bits set: no
    // limit); busy says another step is worth making at once.
    bool update(unsigned up_budget, unsigned down_budget, unsigned& up_used, unsigned& down_used, bool& busy,
                std::string& err);
    // Writes the resume file, closes the data files and asks to close.
    void nice_close();
    // nice_close, then steps until closed.
    void force_close();
    int get_state() const { return m_close_state; }

    // Storage
    std::string get_fullpath_str(unsigned file_index) const;
    // Creates the directories above the last path component; failures are
    // left for the file's own open to report.
    static void make_path(const std::string& path);
    bool block_buf_io(bool read, uint8_t* data, unsigned len, unsigned piece, unsigned offset, std::string& err);
    void adjust_remaining_bytes(unsigned piece);
    std::string get_piece_bits_filename() const;
    bool create_piece_bits_file();

    std::string get_file_piece_bits(const std::string& path) const;
    void get_file_percentages(const uint8_t* bits, std::list<filestatus>& out) const;
    void get_completed_filenames(std::list<filelist>& out) const;
    // Files the owner verified by other means (full paths); their pieces are
    // taken as present without hashing.
    void set_completed_filenames(const std::list<filelist>& files);
    bool is_file_verify_complete() const { return m_files_state == FILES_READY || m_files_state == FILES_FAILED; }

    unsigned get_total_pieces() const { return m_total_pieces; }
    std::string get_info_hash() const { return m_info_hash; }
    uint32_t get_piece_length() const { return m_piece_length; }
    int get_files_state() const { return m_files_state; }
    const std::string& get_status_text() const { return m_status_text; }
    const std::vector<uint8_t>& get_have_bits() const { return m_have; }
    uint32_t get_have_count() const { return m_have_count; }
    bool is_complete() const { return m_complete; }
    uint64_t get_total_bytes() const { return m_total_bytes; }
    uint64_t get_bytes_left() const { return m_bytes_left; }
    const std::vector<piece_info>& get_piece_info() const { return m_piece_info; }
    const std::string& get_peer_id() const { return m_peer_id; }

private:
    bool is_single_file() const { return m_files.empty(); }
    size_t file_count() const { return is_single_file() ? 1 : m_files.size(); }
    uint64_t file_length(size_t index) const;
    void prepare_piece_info();

    // Storage steps (torrent_storage.cpp), one per update while not ready.
    bool update_storage(std::string& err);
    bool open_next_file(std::string& err);
    bool verify_files(std::string& err);
    bool start_restoring(std::string& err);
    void finish_verification();
    bool piece_unchanged_since_resume(unsigned piece, bool& have);
    bool piece_in_completed_files(unsigned piece) const;
    void verify_helper(qor_digest& ctx, const file_info& seg);
    bool read_piece_bits_file();
    void release_resume_data();
    void close_files();

    // Metainfo
    std::string m_announce;
    std::string m_name;
    std::vector<filehash> m_piece_hashes;
    std::string m_length;
    std::vector<filelist> m_files; // relative paths; empty for a single file
    bencode_val m_info;
    std::string m_info_hash; // 20 raw bytes
    uint32_t m_piece_length = 0;
    uint32_t m_total_pieces = 0;

    // Pieces present
    std::vector<uint8_t> m_have;
    uint32_t m_have_bytes = 0;
    uint32_t m_have_count = 0;
    bool m_complete = true; // cleared by verification when a piece is missing
    uint64_t m_total_bytes = 0;
    uint64_t m_bytes_left = 0;

    // Storage
    std::string m_download_dir;
    std::vector<piece_info> m_piece_info;
    std::vector<open_file_info> m_open_files;
    int m_files_state = FILES_OPENING;
    uint32_t m_verify_piece = 0;
    std::string m_status_text;
    bool m_busy = false;
    qor_digest m_sha1{qor_digest::SHA1};
    std::vector<uint8_t> m_verify_buf;
    uint32_t m_verified_time = 0;

    // Resume data, read while restoring and released when verification ends.
    std::vector<uint8_t> m_resume_bits;
    std::vector<int64_t> m_resume_mtimes;
    bool m_resume_valid = false;
    size_t m_mtime_file = SIZE_MAX; // the file whose time was queried last
    int64_t m_mtime_value = -1;

    // Files the owner already knows to be complete.
    std::list<filelist> m_completed_files;
    std::vector<bool> m_file_complete;

    // Identity and announce state, set when opened; the tracker client drives
    // them once the storage is ready.
    uint32_t m_listen_port = 0;
    std::string m_peer_id_prefix;
    std::string m_user_agent;
    std::string m_peer_id;
    std::string m_key;
    int m_event = EVENT_NONE;
    uint32_t m_interval = 0;
    uint32_t m_tracker_interval = 0;
    uint32_t m_last_announce = 0;
    uint32_t m_open_time = 0;

    // Step budgets
    unsigned m_up_budget = 0;
    unsigned m_down_budget = 0;

    int m_close_state = CLOSE_DONE; // until open succeeds
};
