// One open torrent. The torrent group steps it with update(); until its data
// files are ready every step does one small piece of disk work (open a file,
// restore, verify one piece), so the GUI thread that drives the engine never
// stalls, and the group lets only one torrent at a time use the disk that way.
//
// The class spans several sources by concern:
//   qor_torrent.cpp      opening the metainfo, the step, closing
//   torrent_storage.cpp  data files, verification, resume file, block I/O,
//                        per-file queries
//   peer_connection.cpp  connects, incoming hand-over, handshakes, peer
//                        maintenance, connection log
//   peer_transport.cpp   framing within the step's budgets, message handling
//   piece_requests.cpp   availability, block requests, arriving blocks
//   choking.cpp          interest, choking pass, leech test
//   tracker_client.cpp   the announce and the close sequence around it
//   web_seeding.cpp      the web seeds as sources of blocks
//   torrent_stats.cpp    statistics for the owner, descriptors to wait on
#pragma once

#include "bt/bencode.h"
#include "bt/blame_ledger.h"
#include "bt/block_source.h"
#include "bt/connect_log.h"
#include "bt/file_pool.h"
#include "bt/metafile.h"
#include "bt/peer_wire.h"
#include "bt/piece_layout.h"
#include "bt/piece_picker.h"
#include "bt/torrent_peer.h"
#include "bt/torrent_stats.h"
#include "bt/tracker_response.h"
#include "bt/tracker_tiers.h"
#include "bt/udp_tracker.h"
#include "bt/web_seed.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pollfd;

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

// Which way the group's bandwidth budgets can still carry data in this slot.
// A peer that only the budget holds back has nothing to wait for until the
// next slot; local peers, which no limit counts, are waited for either way.
struct budget_gates
{
    bool up = true;
    bool down = true;
};

// A data file of the torrent as the storage knows it; the file itself is
// open only while the group's file pool holds it.
struct data_file_info
{
    std::string path;     // full path
    std::string relative; // below the download directory
    uint64_t size = 0;    // when opened, and after truncation or reservation
    uint64_t present = 0; // when opened: bytes past this were never written
    bool reserved = false;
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

    // The pool that holds the data files open, shared by the torrents of a
    // group; without one the torrent keeps a pool of its own. Set before
    // open; the pool must outlive the torrent.
    void use_file_pool(file_pool& pool) { m_pool = &pool; }

    // Takes the .torrent bytes; the data files live under download_dir.
    bool open(const char* data, unsigned len, const std::string& download_dir, std::string& err);

    // One step. Budgets are bytes allowed in this step (all bits set: no
    // limit); busy says another step is worth making at once.
    bool update(unsigned up_budget, unsigned down_budget, unsigned& up_used, unsigned& down_used, bool& busy,
                std::string& err);
    // Writes the resume file, closes the data files and asks to close.
    void nice_close();
    // The announce's connect, header and body time-outs, each counted from
    // the start of the announce.
    static constexpr uint32_t ANNOUNCE_TIMEOUT_MS = 30000;
    // nice_close, then steps until closed, for at most wait_ms: an announce
    // still under way then is given up, so the thread that closes (the
    // loader's window thread) is never held longer whatever the tracker does.
    void force_close(uint32_t wait_ms = ANNOUNCE_TIMEOUT_MS);
    // Ends a close that was asked for at once, dropping an announce under way.
    void give_up_close();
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
    const std::string& get_info_hash() const { return m_info_hash; }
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
    // The info dictionary's bytes, as peers are sent them.
    const std::string& get_info_bytes() const { return m_info_bytes; }
    bool is_private() const { return m_private; }

    // --- Peers, pieces and choking (peer_connection.cpp, peer_transport.cpp,
    // piece_requests.cpp, choking.cpp) ---
    static constexpr size_t MAX_PEERS = 50;
    // Addresses waiting to be dialled, at most; the newest are kept. One
    // tracker answer adds at most MAX_PEERS_PER_ANSWER of them, so a tracker
    // listing thousands costs neither memory nor a long step.
    static constexpr size_t MAX_PENDING_PEERS = 300;
    static constexpr size_t MAX_PEERS_PER_ANSWER = 200;
    static constexpr uint32_t INCOMING_TIMEOUT_MS = 30000;
    // A budget with every bit set is no limit.
    static constexpr unsigned UNLIMITED = 0xffffffffu;

    std::string create_handshake() const;
    // Which handshake dials begin with (ENCRYPTION_ALLOW until set).
    void set_encryption(encryption_policy policy) { m_encryption = policy; }
    encryption_policy get_encryption() const { return m_encryption; }
    // A peer the tracker named; queued for connecting unless it is us or
    // already known. Always true.
    bool connect_peer(const tracker_peer_info* p);
    bool is_ip_port_new(const std::string& ip, unsigned port) const;
    bool is_peer_new(const std::string& peer_id) const;
    // A connected wire peer.
    torrent_peer* find_peer(const std::string& peer_id);
    // A connected peer or a web seed in use, by the id its requests carry.
    block_source* find_source(const std::string& peer_id);
    // The address sent data that failed the hash check: nothing from it is
    // taken for the rest of the session, whatever port or peer id it uses.
    bool is_banned(const std::string& ip) const { return m_banned.find(ip) != m_banned.end(); }
    size_t get_pending_count() const { return m_pending.size(); }
    // An incoming connection whose handshake named this torrent and a new
    // peer id becomes a peer; the socket moves over. False without a full
    // handshake.
    bool take_incoming_peer(incoming_peer& in);
    void add_to_connect_log(const std::string& line);
    // Earlier lines, then current ones; both are emptied.
    std::list<std::string> get_connect_log();

    const std::vector<std::unique_ptr<torrent_peer>>& get_peers() const { return m_peers; }
    size_t get_peer_count() const { return m_peers.size(); }
    bool get_peers_maxed() const { return m_peers.size() >= MAX_PEERS; }
    // Connected peers that have every piece.
    size_t count_seeds() const;
    // Sums of the peers' current rates (logs trimmed first), bytes per second.
    void get_peer_rates(uint32_t& up, uint32_t& down);

    void set_relevant_bits(const std::string& bits);
    void set_piece_priority_strategy(piece_priority_strategy s);
    piece_priority_strategy get_strategy() const { return m_strategy; }
    void update_rarest_list();
    double get_distributed_copies() const;
    uint32_t get_hash_fails() const { return m_hash_fails; }
    // Bytes of finished blocks read back from the disk to hash their piece:
    // none for blocks that arrived in order.
    uint64_t get_check_read_back() const { return m_check_read_back; }
    // Why the last received block could not be written (a full disk), until
    // a piece is written and checked again; empty when writing works.
    const std::string& write_error() const { return m_write_error; }
    uint32_t get_pieces_got() const { return m_pieces_got; }
    bool is_endgame() const { return m_endgame; }
    const std::vector<local_piece_request>& get_active_pieces() const { return m_active; }

    // --- Tracker (tracker_client.cpp) ---
    // Advances the announce by one stage; false with err when it failed.
    bool update_tracker(std::string& err);
    // The last piece arrived: tell the tracker at the next step.
    void announce_completed();
    // The first incoming peer connection: the tracker's own interval holds
    // from now on.
    void note_incoming_connection();
    // Restores the all-time transfer totals kept by the owner.
    void set_stats(uint64_t uploaded, uint64_t downloaded);
    uint64_t get_total_uploaded() const { return m_stats_uploaded + m_session_uploaded; }
    uint64_t get_total_downloaded() const { return m_stats_downloaded + m_session_downloaded; }
    uint64_t get_session_uploaded() const { return m_session_uploaded; }
    uint64_t get_session_downloaded() const { return m_session_downloaded; }
    // The tracker in use.
    const std::string& get_announce() const { return m_trackers.current(); }
    bool get_tracker_error() const { return m_tracker_error; }
    bool get_no_incoming() const { return m_no_incoming; }
    int get_event() const { return m_event; }
    int get_tracker_update_state() const { return m_tracker_update_state; }
    uint32_t get_interval() const { return m_interval; }
    uint32_t get_tracker_interval() const { return m_tracker_interval; }
    uint32_t get_last_announce() const { return m_last_announce; }
    uint32_t get_open_time() const { return m_open_time; }
    uint32_t get_verified_time() const { return m_verified_time; }
    // --- Web seeds (web_seeding.cpp) ---
    // For the web seeds made when the torrent opens.
    void set_web_seed_limits(const web_seed_limits& limits) { m_web_seed_limits = limits; }
    const std::vector<std::unique_ptr<web_seed>>& get_web_seeds() const { return m_web_seeds; }
    // Web seeds still in use (not dropped).
    size_t count_web_seeds() const;
    // No web seed has blocks asked of it.
    bool web_seeds_at_rest() const;

    // Fills everything the owner's statistics show (torrent_stats.cpp).
    void get_torrent_stats(torrent_stats& stats);
    // The sockets a step would act on, with the events it waits for; traffic
    // that a closed gate holds back is not waited for.
    void get_poll_descriptors(std::vector<pollfd>& out, const budget_gates& gates = budget_gates()) const;
    // Nothing is under way: the files are ready (or failed), no peer is
    // connected or waiting to be dialled, no web seed is fetching and no
    // announce is out. Only a time rule (the next announce, seconds away)
    // or a stranger dialling in can start work again.
    bool at_rest() const;
    // At rest with its files ready and its next announce still to come: a
    // step would do nothing, so the group skips it. Whatever could give it
    // work (a caller handed over, a peer to dial, a close, an announce asked
    // for now) ends the rest by itself.
    bool resting() const;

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
    // The data file, opened through the pool; null with err naming it.
    qor_io* data_file_io(size_t index, std::string& err);
    int64_t data_file_mtime(size_t index);
    // A verified piece goes on its way to the device at once, so the sync
    // at close finds little left to write (gigabytes otherwise).
    void start_piece_writeback(unsigned piece);
    // A segment past what the file held when opened: the file gets its full
    // length once (reserved, else zeros written where the segment lies).
    void allocate_segment(const file_info& seg);

    // Metainfo
    tracker_tiers m_trackers;
    std::string m_name;
    std::vector<filehash> m_piece_hashes;
    std::string m_length;
    std::vector<filelist> m_files; // relative paths; empty for a single file
    bencode_val m_info;
    std::string m_info_bytes; // the info dictionary as it stands, for peers that ask
    bool m_private = false;   // peers come from the tracker only
    std::string m_info_hash;  // 20 raw bytes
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
    std::vector<data_file_info> m_data_files; // opened so far, in file order
    file_pool* m_pool = nullptr;
    std::unique_ptr<file_pool> m_own_pool;
    int m_files_state = FILES_OPENING;
    uint32_t m_verify_piece = 0;
    std::string m_status_text;
    std::string m_write_error;
    uint32_t m_write_error_time = 0;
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

    // --- Peers, pieces and choking ---
    struct opt_unchoke_info
    {
        uint32_t time = 0;
        std::string peer_id;
    };
    void start_step_budgets(unsigned up_budget, unsigned down_budget);
    bool update_peers(std::string& err);
    bool update_connected_peers(std::string& err);
    void connect_helper(torrent_pending_peer* p);
    // Encrypted dials (peer_encryption.cpp): a connected dial begins its
    // handshake; the encrypted handshake advances; a dial that failed before
    // the peer's handshake is made again the other way.
    void dial_connected(torrent_pending_peer* p);
    void update_encrypted_dial(torrent_pending_peer* p);
    // True when the other way was queued.
    bool dial_other_way(const torrent_peer& p);
    encryption_policy m_encryption = ENCRYPTION_ALLOW;
    void add_peer(std::unique_ptr<torrent_peer> p);
    static void drop_peer(torrent_peer* p, const std::string& reason);
    void remove_disconnected_peers();
    void close_peers();

    bool send_recv_helper(bool send, std::string& err);
    bool fill_send_buf(torrent_peer* p, std::string& err);
    bool empty_send_buf(torrent_peer* p);
    // complete: a whole message (or keep-alive) was read and handled.
    bool fill_recv_buf(torrent_peer* p, std::string& err, bool& complete);
    unsigned recv_allowance(const torrent_peer* p, unsigned want) const;
    // One receive of at most `want` bytes (within the budget), from the
    // bytes read ahead when there are any; true when it brought some.
    bool receive_some(torrent_peer* p, uint8_t* buf, unsigned want, unsigned& got, const char* error_reason);
    // Receives until `want` bytes are in or nothing more has come; how many.
    unsigned receive_up_to(torrent_peer* p, uint8_t* buf, unsigned want, const char* error_reason);
    bool handle_recv_buf(torrent_peer* p, std::string& err);
    void handle_handshake(torrent_peer* p, const uint8_t* hs);
    void on_have(torrent_peer* p, uint32_t index);
    void on_bitfield(torrent_peer* p, const uint8_t* bits);
    void on_request(torrent_peer* p, const peer_message& m);
    void on_cancel(torrent_peer* p, const peer_message& m);
    // The extension protocol (peer_extensions.cpp).
    void queue_ext_handshake(torrent_peer* p);
    void on_extended(torrent_peer* p, const peer_message& m);
    void on_ext_handshake(torrent_peer* p, const uint8_t* data, size_t len);
    void on_metadata_message(torrent_peer* p, const uint8_t* data, size_t len);
    void on_pex_message(torrent_peer* p, const uint8_t* data, size_t len);
    // Where the connected peers other than `to` listen (6 bytes each, sorted).
    std::vector<std::string> pex_addresses(const torrent_peer* to) const;
    void send_pex(torrent_peer* p, uint32_t now);
    void queue_msg(torrent_peer* p, const std::string& msg);

    // Pieces no new entry may be started for on behalf of src: those being
    // fetched, and the suspect pieces that are not src's to fetch.
    std::vector<bool> pieces_closed_to(const block_source* src);
    // A suspect piece comes from a source that has delivered verified
    // pieces; from any other only while no such source offers it.
    bool may_refetch(const block_source* src, uint32_t piece);
    bool find_rarest_piece(block_source* src, unsigned& piece, unsigned min_count);
    bool find_random_piece(block_source* src, unsigned& piece);
    bool may_join(const local_piece_request& e, const block_source* src);
    void join_active_piece(block_source* src, local_piece_request& e, uint32_t now);
    void request_blocks(block_source* src);
    void withdraw_request(const local_piece_request& e, const local_block_request& b);
    // Withdraws what is still asked for an entry and forgets it.
    void discard_entry(size_t k);
    bool handle_incoming_block(block_source* src, unsigned index, unsigned offset, const uint8_t* data, unsigned len,
                               std::string& err);
    void hash_in_order(local_piece_request& e, uint32_t offset, const uint8_t* data, uint32_t len);
    bool check_piece(local_piece_request& e, bool& match, std::string& err);
    // Credits the sources of a piece that passed; blames, through the
    // ledger, the sources of bad data.
    void judge_piece(const local_piece_request& e, bool match);
    // SHA-1 of bytes of a piece as they are on disk; empty when unreadable.
    std::string digest_on_disk(uint32_t piece, uint32_t offset, uint32_t length);
    // A web seed by its name, or else a peer's address to ban.
    void blame_sender(const std::string& key);
    void ban_address(const std::string& ip);
    void piece_completed(unsigned index);
    void check_request_timeouts();
    void remove_stale_requests(const std::string& peer_id);

    void update_interest(torrent_peer* p);
    void choke_peer(torrent_peer* p, const std::string& reason);
    void unchoke_peer(torrent_peer* p, const std::string& reason);
    void update_choked();
    void remove_opt_unchoke(const std::string& peer_id);
    bool has_opt_unchoke(const std::string& peer_id) const;
    // Fewer peers unchoked than the four regular and one optimistic slots.
    bool upload_slot_free() const;
    // An unchoked peer is leaving or lost interest: when another waits for
    // a slot, the choking pass runs at once.
    void upload_slot_released(const torrent_peer* leaving);
    bool is_leecher(torrent_peer* p, bool& over_ratio);
    void count_upload(torrent_peer* p, uint32_t len, bool over_ratio);

    std::vector<std::unique_ptr<torrent_peer>> m_peers;
    std::vector<std::unique_ptr<torrent_pending_peer>> m_pending;
    // How many connected and pending peers each address has (peer_address_key),
    // so the duplicate test of a listed peer does not walk the lists.
    std::unordered_map<std::string, unsigned> m_addresses;
    // Moves whenever a peer comes, goes or says where it listens: peer
    // exchange looks again only then.
    uint64_t m_peer_set_version = 1;
    void forget_address(const std::string& key);
    void drop_oldest_waiting_peer();
    // A peer we dialled failed to connect or dropped: it is dialled again
    // once the next back-off has passed, unless it is banned. The address
    // stays known meanwhile, so the tracker naming it again does not cut
    // the wait short.
    bool rearm_pending_peer(torrent_pending_peer& p);
    void redial_dropped_peer(const torrent_peer& p);
    uint32_t m_last_connect = 0;
    connect_log m_connect_log;
    // This step's traffic: against the budgets, and with local peers apart.
    unsigned m_send_share = UNLIMITED;
    unsigned m_step_up = 0;
    unsigned m_step_down = 0;
    unsigned m_step_up_local = 0;
    unsigned m_step_down_local = 0;
    size_t m_send_start = 0;
    size_t m_recv_start = 0;
    std::vector<uint8_t> m_block_buf;
    std::vector<uint8_t> m_hash_buf; // blocks read back for a piece's hash

    piece_priority_strategy m_strategy = PRIORITY_RAREST_FIRST;
    std::string m_relevant;
    std::vector<rarity_entry> m_rarest;
    std::vector<rarity_entry> m_copies;
    bool m_rarity_dirty = false;
    uint32_t m_rarity_time = 0;
    std::vector<local_piece_request> m_active;
    blame_ledger m_blame;
    // Addresses that sent data that failed the hash check, and whether a
    // connection from one was refused since (said once in the log: an
    // attacker that dials again at once would fill it).
    std::map<std::string, bool> m_banned;
    bool m_endgame = false;
    uint32_t m_hash_fails = 0;
    uint64_t m_check_read_back = 0;
    uint32_t m_pieces_got = 0;

    std::vector<opt_unchoke_info> m_opt_unchokes;
    uint32_t m_last_choke = 0;
    // A peer became interested while an upload slot was free, or an
    // unchoked peer left its slot while another waits: the next choking
    // pass runs at once.
    bool m_choke_due = false;

    // --- Web seeds (web_seeding.cpp) ---
    void open_web_seeds(const std::vector<std::string>& urls);
    void update_web_seeds();
    // Takes the web seed's log lines and, when it failed or was dropped
    // (by its own blocks or by a piece another source completed), gives its
    // requests back to the picker. True when it failed.
    bool settle_web_seed(web_seed& ws);
    void request_more(web_seed& ws);
    web_seed* find_web_seed(const std::string& peer_id);
    std::vector<std::unique_ptr<web_seed>> m_web_seeds;
    web_seed_limits m_web_seed_limits;

    // --- Tracker (tracker_client.cpp) ---
    // Announce stages: 0 idle, 1 connecting, 2 connected, 3 reading headers,
    // 4 reading the body, 5 body complete, 6 a udp:// tracker asked.
    bool announce_step_start(std::string& err);
    bool announce_step_connecting(std::string& err);
    void announce_step_send();
    bool announce_step_headers(std::string& err);
    bool announce_step_body(std::string& err);
    bool announce_step_decode(std::string& err);
    bool announce_udp_start(const std::string& announce, std::string& err);
    bool announce_step_udp(std::string& err);
    // A good answer, from either kind of tracker: its peers are dialled.
    void announce_succeeded(const tracker_response& resp);
    bool announce_failed(const std::string& status, const std::string& message, std::string& err);
    // After a failed announce, on to the next tracker of the torrent's tiers;
    // true when that one is asked at once (it has not failed in this round).
    bool leave_failed_tracker(const std::string& reason);
    // The close sequence and the announce, inside a ready torrent's step.
    bool update_announce(std::string& err);
    int m_tracker_update_state = 0;
    qor_client m_tracker_client;
    qor_http m_tracker_http;
    std::string m_tracker_host;
    std::string m_tracker_path;
    unsigned m_tracker_port = 0;
    std::string m_tracker_body;
    // Kept across announces: the connection id it holds stays good a minute.
    udp_tracker_client m_udp_tracker;
    int m_announce_event = EVENT_NONE; // the event the announce under way carries
    bool m_no_incoming = true;
    bool m_tracker_error = false;
    // The last announce failed and another tracker is asked at once.
    bool m_next_tracker_now = false;
    // Bytes moved with peers since the torrent was opened (the announce
    // reports these), and the all-time totals before it was opened.
    uint64_t m_session_uploaded = 0;
    uint64_t m_session_downloaded = 0;
    uint64_t m_stats_uploaded = 0;
    uint64_t m_stats_downloaded = 0;

    // Step budgets
    unsigned m_up_budget = 0;
    unsigned m_down_budget = 0;

    int m_close_state = CLOSE_DONE; // until open succeeds
};
