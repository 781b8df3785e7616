// One web seed of a torrent: an HTTP server that holds the torrent's files,
// a source of blocks that has every piece and never chokes. The torrent's
// picker asks it for blocks like any peer; the web seed gathers runs of
// adjacent blocks into HTTP/1.1 range requests (one per file a run touches),
// pipelines them over at most two keep-alive connections and hands every
// block back whole, for the torrent's usual block path and hash check.
//
// Single-threaded and non-blocking: step() only moves what the sockets have
// ready. A server that misbehaves in any way fails the web seed: everything
// it was asked for is given back and it rests (30 s, doubling to 10 min)
// before it is tried again. Memory is bounded by the blocks asked of it; of
// an answer that carries no data (a redirect) it reads a small body at most.
#pragma once

#include "bt/block_source.h"
#include "bt/web_seed_http.h"
#include "net/http_head.h"
#include "net/qor_client.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

// One data file as the web seed fetches it.
struct web_seed_file
{
    std::string url;
    uint64_t start = 0; // of the file within the torrent's bytes
    uint64_t length = 0;
};

struct web_seed_limits
{
    // From a request's turn on its connection (or the connect) until its
    // header block is complete.
    uint32_t header_ms = 30000;
    // The body then has this long, plus a second for every min_rate bytes, so
    // a server that trickles is given up however steadily it sends.
    uint32_t body_ms = 30000;
    uint32_t min_rate = 16384;
    uint32_t first_backoff_ms = 30000;
    uint32_t max_backoff_ms = 600000;
};

// A block the web seed has received whole.
struct web_seed_block
{
    uint32_t piece = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> data;
};

class web_seed : public block_source
{
public:
    // id: the name the picker files its requests under (never 20 bytes
    // long, so no real peer's id is the same).
    web_seed(const std::string& url, const std::string& id, std::vector<web_seed_file> files, uint32_t piece_length,
             uint32_t total_pieces, const std::string& user_agent, const web_seed_limits& limits);
    ~web_seed() override;
    web_seed(const web_seed&) = delete;
    web_seed& operator=(const web_seed&) = delete;

    const std::string& url() const { return m_url; }

    // The picker asked for a block, or withdrew one: bytes still on their
    // way for a withdrawn block are read and dropped.
    void request_block(uint32_t piece, uint32_t offset, uint32_t length) override;
    void cancel_block(uint32_t piece, uint32_t offset, uint32_t length) override;
    // Its own data failed a piece's hash check. A server's file is the same
    // for every request, but a stale copy may differ in a few places only,
    // and one being replaced may be right moments later: the third time it
    // is dropped for the session.
    void blame() override;
    const std::string& blame_key() const override { return m_peer_id; }

    // Resting after a failure, or dropped: nothing may be asked of it.
    bool available(uint32_t now) const;
    // Moves what the sockets have ready; reads at most `budget` bytes.
    // Finished blocks and connection-log lines wait to be taken. Returns
    // the bytes read.
    unsigned step(uint32_t now, unsigned budget);
    std::vector<web_seed_block> take_blocks();
    std::vector<std::string> take_log();
    // True once after the web seed failed (or was dropped): the requests the
    // picker made of it are to be given back.
    bool take_failed();
    // Whether more data was ready than the step took.
    bool busy() const { return m_busy; }

    bool dropped() const { return m_dropped; }
    // Pieces its own data failed.
    uint32_t hash_failures() const { return m_hash_failures; }
    // Closes the connections and forgets every request (the torrent is
    // complete or closing).
    void idle();

    // may_receive: the download budget can take what its servers send.
    void get_poll_descriptors(std::vector<pollfd>& out, bool may_receive = true) const;

    static constexpr uint32_t DROP_AFTER_HASH_FAILURES = 3;
    static constexpr unsigned MAX_CONNECTIONS = 2;
    static constexpr unsigned MAX_PIPELINE = 8;
    static constexpr unsigned MAX_REDIRECTS = 3;
    static constexpr size_t MAX_HEADER_BLOCK = 16384;
    static constexpr size_t MAX_HEADER_LINES = 128;
    // The longest body of an answer that carries no data (a redirect's page)
    // that is read to keep the connection; a longer one ends it.
    static constexpr uint64_t MAX_NON_DATA_BODY = 64 * 1024;
    // A request covers at most this much, or one piece when pieces are larger.
    static constexpr uint64_t MAX_RUN_BYTES = 1024 * 1024;

private:
    struct block_state
    {
        uint32_t piece = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        uint64_t serial = 0; // the run it was sent with; 0 until sent
        uint32_t filled = 0;
        // Made when its first byte arrives; every byte is written before
        // the block is handed on, so it is never cleared first.
        std::unique_ptr<uint8_t[]> data;
    };
    // One range request: part of a run of blocks that lies in one file.
    struct range_request
    {
        uint64_t serial = 0;
        uint32_t file = 0;
        uint64_t file_offset = 0;
        uint64_t length = 0;
        uint64_t global = 0; // torrent offset of its first byte
        std::string url;     // the file's URL, or where a redirect sent it
        unsigned redirects = 0;
    };
    struct connection
    {
        qor_client client;
        std::string host;
        unsigned port = 0;
        bool connecting = false;
        std::string out;
        std::deque<range_request> sent;
        // The answer to the first of `sent` being read.
        http_head_reader head{MAX_HEADER_BLOCK, MAX_HEADER_LINES, MAX_HEADER_BLOCK};
        std::vector<std::string> head_lines;
        bool in_body = false;
        range_answer answer;
        uint64_t body_done = 0;
        uint32_t turn_start = 0; // when the first of `sent` got its turn
        unsigned answered = 0;   // answers read on this connection
    };

    void build_requests();
    bool dispatch(uint32_t now);
    bool connect(connection& c, const std::string& host, unsigned port, uint32_t now);
    // false: the web seed failed (already reported)
    bool service(connection& c, uint32_t now, unsigned& budget);
    bool consume(connection& c, const char* data, size_t len, uint32_t now);
    void deliver(const range_request& r, uint64_t at, const char* data, size_t len);
    bool finish_answer(connection& c, uint32_t now);
    // The server closed the connection, or it broke: between answers on a
    // connection that has served, the requests go again on a new one;
    // otherwise the web seed fails. False when it failed.
    bool connection_lost(connection& c, uint32_t now);
    void close_connection(connection& c);
    // The requests sent on the connection go first in line again, in their
    // order, and the connection closes.
    void requeue_and_close(connection& c);
    void fail(const std::string& reason, uint32_t now);
    uint64_t block_key(uint32_t piece, uint32_t offset) const;

    std::string m_url;
    std::vector<web_seed_file> m_files;
    uint32_t m_piece_length = 0;
    std::string m_user_agent;
    web_seed_limits m_limits;

    std::map<uint64_t, block_state> m_blocks; // by torrent offset
    std::deque<uint64_t> m_unsent;
    std::deque<range_request> m_ready; // made, not yet on a connection
    uint64_t m_next_serial = 1;
    connection m_conns[MAX_CONNECTIONS];

    std::vector<web_seed_block> m_done;
    std::vector<std::string> m_log;
    bool m_failed = false;
    bool m_busy = false;
    uint32_t m_backoff_ms = 0;
    uint32_t m_rest_start = 0;
    bool m_resting = false;
    uint32_t m_hash_failures = 0;
    bool m_dropped = false;
};
