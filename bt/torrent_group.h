// The whole BitTorrent engine as its owner sees it: the open torrents, the
// one listening port they share, and one upload and one download limit.
// The owner steps it with update() from its own loop; nothing here blocks
// except closing a torrent, which waits for its "stopped" announce.
//
// Bandwidth is counted in 250-millisecond slots, shared first come, first
// served by the torrents in a rotating order. Only one torrent at a time
// opens, restores or verifies its data files, so they do not fight over the
// disk.
#pragma once

#include "bt/file_pool.h"
#include "bt/qor_torrent.h"
#include "bt/torrent_peer.h"
#include "bt/torrent_stats.h"
#include "net/qor_server.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pollfd;

class qor_torrent_group
{
public:
    qor_torrent_group();
    ~qor_torrent_group();
    qor_torrent_group(const qor_torrent_group&) = delete;
    qor_torrent_group& operator=(const qor_torrent_group&) = delete;

    // Closes every torrent (as shutdown), then listens on port; port 0 tries
    // 6881 to 6889 and keeps the first that works. address (dotted text)
    // restricts the listening socket; null listens on every local address.
    bool initialize(unsigned port, const char* address = nullptr);
    unsigned get_listen_port() const { return m_listen_port; }

    // False for invalid content (err says why) and for a torrent that is
    // already open (err left at "(no open error)").
    bool open(const char* data, unsigned len, const std::string& download_dir, const std::string& peer_id_prefix,
              const std::string& user_agent, std::string& info_hash, std::string& err);
    // By the 20 raw bytes of the info hash, in constant time: the owner asks
    // for every torrent it lists after every step.
    qor_torrent* find_torrent(const std::string& info_hash) const;

    // One step of network and disk work for every torrent; busy says that
    // another step is worth making at once.
    bool update(bool& busy, std::string& err);

    // How many data files the group's torrents hold open at most, together
    // (file_pool::DEFAULT_MAX_OPEN unless set); the least recently used
    // closes first.
    void set_max_open_files(size_t count) { m_file_pool.set_max_open(count); }
    size_t get_open_file_count() const { return m_file_pool.open_count(); }

    // Bytes per second; 0 switches the automatic upload limit on.
    void set_ul_limit(unsigned bytes_per_s);
    // Bytes per second; 0 means no limit.
    void set_dl_limit(unsigned bytes_per_s);

    bool get_group_stats(torrent_group_stats& stats) const;
    bool get_torrent_stats(torrent_stats& stats, const std::string& info_hash);
    bool get_connect_log(std::list<std::string>& lines, const std::string& info_hash);
    bool get_file_percentages(const uint8_t* bits, std::list<filestatus>& out, const std::string& info_hash) const;
    bool get_completed_filenames(std::list<filelist>& out, const std::string& info_hash) const;
    bool set_completed_filenames(const std::list<filelist>& files, const std::string& info_hash);
    std::string get_file_piece_bits(const std::string& path, const std::string& info_hash) const;
    bool set_relevant_bits(const std::string& bits, const std::string& info_hash);
    bool set_piece_priority_strategy(piece_priority_strategy strategy, const std::string& info_hash);
    bool set_stats(const std::string& info_hash, uint64_t uploaded, uint64_t downloaded);

    // Asks every torrent to close; true once every one has.
    bool nice_close_all();
    // Closes the torrent (waiting for its "stopped" announce), destroys it
    // and removes it from the group.
    bool force_close(const std::string& info_hash, std::string& err);
    // Destroys every torrent the same way; their trackers are told side by
    // side, for at most wait_ms in all.
    void shutdown(uint32_t wait_ms = qor_torrent::ANNOUNCE_TIMEOUT_MS);

    // The descriptors that a step would act on, for the owner to wait on with
    // poll between steps: the listening socket, incoming handshakes, and
    // every torrent's tracker and peer sockets. Time-based rules still need
    // a step now and then, so the owner waits with a short time-out.
    //
    // A peer whose data the slot's bandwidth budget cannot carry any more is
    // left out until the next slot: its socket stays ready, and waiting on
    // it would wake the owner at once, again and again, to step an engine
    // that may not read or send a byte (a whole core, under a limit). The
    // listening socket is left out likewise once the accept window's callers
    // are taken.
    void get_poll_descriptors(std::vector<pollfd>& out) const;
    // Waits up to wait_timeout_ms(timeout_ms) for one of those sockets; true
    // when one is ready, or when the wait ended because the next slot (or
    // accept window) came and what was held back may be served (false at
    // once when there is nothing to wait for).
    bool wait_for_sockets(int timeout_ms) const;
    // The longest wait_for_sockets(timeout_ms) waits: less than timeout_ms
    // when the slot or window that serves what is held back comes sooner.
    int wait_timeout_ms(int timeout_ms) const;
    // Every torrent at rest and no incoming connection in its handshake: the
    // owner may step the engine less often (see engine_pump::REST_TICK_MS).
    bool at_rest() const;

    size_t get_torrent_count() const { return m_torrents.size(); }
    // The torrents whose blocks could not be written at their last step
    // (write_error), so an owner that tells the player need not look at
    // every torrent after every step.
    const std::vector<const qor_torrent*>& get_write_failing() const { return m_write_failing; }
    // Accepted connections whose handshake has not yet named a torrent.
    size_t get_handshaking_count() const { return m_incoming.size(); }
    const std::vector<incoming_peer>& get_handshaking() const { return m_incoming; }
    // At most this many connections are in their handshake, so strangers
    // that connect and stay silent cannot use up our descriptors; they are
    // shared between addresses (see choose_door).
    static constexpr size_t MAX_HANDSHAKING = 64;
    // Callers are accepted at most this many per window. A stranger that
    // dials again as soon as it is closed would otherwise keep the engine
    // accepting and closing as fast as it can; meanwhile the kernel holds
    // the callers in the listen backlog, and the listening socket leaves the
    // poll set until the next window.
    static constexpr unsigned MAX_ACCEPTS_PER_WINDOW = 16;
    static constexpr uint32_t ACCEPT_WINDOW_MS = 25;

private:
    // Runs f on the torrent with this info hash; false when there is none.
    template <class F> bool with_torrent(const std::string& info_hash, F f) const
    {
        qor_torrent* t = find_torrent(info_hash);
        if (t)
            f(*t);
        return t != nullptr;
    }
    void close_slot();
    // What the budgets can still carry; a slot that is over counts as the
    // next one, which the next step opens.
    budget_gates open_gates() const;
    // Milliseconds until the next step opens a gate that is closed now;
    // GATES_OPEN when none is.
    uint32_t ms_until_gates_open() const;
    static constexpr uint32_t GATES_OPEN = UINT32_MAX;
    void update_auto_limit();
    // Accepts the callers waiting, as many as the window allows (busy says
    // one was taken), and advances the handshakes under way.
    bool update_incoming(bool& busy, std::string& err);
    // A caller takes its place among the handshakes (see choose_door).
    void admit(incoming_peer in);
    bool accept_gate_open() const;
    bool step_torrents(bool& busy, std::string& err);

    // Before the torrents: they close their files into it as they go.
    file_pool m_file_pool;
    std::vector<std::unique_ptr<qor_torrent>> m_torrents; // in opening order
    std::unordered_map<std::string, qor_torrent*> m_by_hash;
    std::vector<const qor_torrent*> m_write_failing;
    qor_server m_server;
    unsigned m_listen_port = 0;
    bool m_initialised = false;
    std::vector<incoming_peer> m_incoming;
    uint32_t m_accept_window_start = 0;
    unsigned m_window_accepts = 0;
    uint32_t m_up_history[4] = {0, 0, 0, 0}; // oldest first
    uint32_t m_down_history[4] = {0, 0, 0, 0};
    uint32_t m_slot_up = 0;
    uint32_t m_slot_down = 0;
    uint32_t m_slot_start = 0;
    uint32_t m_up_limit = 0; // bytes per slot; 0: none
    uint32_t m_down_limit = 0;
    bool m_auto_up = false;
    uint32_t m_measured_up = 0; // bytes per second
    uint32_t m_cycle_start = 0;
    uint64_t m_cycle_up = 0;
    unsigned m_cycles = 0;
    unsigned m_next_first = 0;
};
