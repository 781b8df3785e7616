// The UDP tracker protocol: the datagrams this client sends (connect,
// announce, scrape), the reader of the tracker's answers, and a client that
// runs one request as a small state machine polled without waiting.
//
// Every request first needs a connection id, got with a connect request and
// good for a minute; the announce or scrape follows under that id. A request
// that is not answered is sent again after 15 s, 30 s, 60 s... (the
// protocol's schedule), for as long as the caller's deadline allows. Answers
// are matched by action and transaction id; a datagram for another
// transaction (a late answer to an earlier request) is passed over.
#pragma once

#include "bt/tracker_response.h"
#include "net/qor_udp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum udp_tracker_action : uint32_t
{
    UDP_ACTION_CONNECT = 0,
    UDP_ACTION_ANNOUNCE = 1,
    UDP_ACTION_SCRAPE = 2,
    UDP_ACTION_ERROR = 3
};

// The event numbers of the UDP protocol differ from the engine's order.
enum udp_tracker_event : uint32_t
{
    UDP_EVENT_NONE = 0,
    UDP_EVENT_COMPLETED = 1,
    UDP_EVENT_STARTED = 2,
    UDP_EVENT_STOPPED = 3
};

struct udp_announce_params
{
    std::string info_hash; // 20 bytes
    std::string peer_id;   // 20 bytes
    uint64_t downloaded = 0;
    uint64_t left = 0;
    uint64_t uploaded = 0;
    uint32_t event = UDP_EVENT_NONE;
    uint32_t key = 0;
    int32_t num_want = -1; // the tracker's default
    uint16_t port = 0;
};

// A scrape asks about this many torrents at most (the answer must fit one
// datagram of a common size).
constexpr size_t UDP_MAX_SCRAPE_HASHES = 74;

std::string udp_connect_request(uint32_t transaction);
std::string udp_announce_request(uint64_t connection, uint32_t transaction, const udp_announce_params& p);
// info_hashes: 20 bytes each, at most UDP_MAX_SCRAPE_HASHES.
std::string udp_scrape_request(uint64_t connection, uint32_t transaction, const std::vector<std::string>& info_hashes);

struct udp_scrape_entry
{
    uint32_t seeders = 0;
    uint32_t completed = 0;
    uint32_t leechers = 0;
};

struct udp_tracker_answer
{
    uint64_t connection_id = 0; // connect
    // announce: interval and peers (max_peers set by the caller bounds what
    // is kept); error: failure_reason.
    tracker_response announce;
    uint32_t leechers = 0; // announce
    uint32_t seeders = 0;
    std::vector<udp_scrape_entry> scrape;
};

enum class udp_answer_form
{
    ok,      // the answer, or the tracker's error (announce.failure_reason)
    foreign, // not an answer to this transaction: passed over
    bad      // answers this transaction but is malformed; reason says how
};

// Reads one datagram that should answer a request of `action` with
// `transaction`. scrape_count: the number of hashes a scrape asked about
// (a shorter answer is malformed, a longer one is cut). A tracker asked
// over IPv6 lists IPv6 peers (18 bytes each).
udp_answer_form parse_udp_answer(const uint8_t* data, size_t len, uint32_t action, uint32_t transaction,
                                 size_t scrape_count, udp_tracker_answer& out, std::string& reason,
                                 bool ipv6_peers = false);

enum class udp_step
{
    pending,
    done,
    failed
};

class udp_tracker_client
{
public:
    // How long a connection id may be used after the tracker gave it.
    static constexpr uint32_t CONNECTION_ID_LIFE_MS = 60000;
    static constexpr uint32_t FIRST_RETRANSMIT_MS = 15000;
    // Datagrams read in one step at most, so a flood cannot hold the step.
    static constexpr unsigned MAX_DATAGRAMS_PER_STEP = 16;

    // Begins a request to host:port; the deadline counts from started. A
    // connection id from this tracker that is still young is used again.
    void start_announce(const std::string& host, unsigned port, const udp_announce_params& p, size_t max_peers,
                        uint32_t started, uint32_t deadline_ms);
    void start_scrape(const std::string& host, unsigned port, const std::vector<std::string>& info_hashes,
                      uint32_t started, uint32_t deadline_ms);
    // Moves the request on without waiting. done: answer() holds the answer
    // (a tracker's error included, in announce.failure_reason); failed:
    // status() and error() say why.
    udp_step step();
    // Gives up the request under way; the connection id is kept.
    void stop();

    const udp_tracker_answer& answer() const { return m_answer; }
    const std::string& status() const { return m_status; }
    const std::string& error() const { return m_error; }
    // The socket to wait on for an answer; -1 when none is awaited.
    int get_socket() const { return m_stage == STAGE_CONNECT || m_stage == STAGE_REQUEST ? m_udp.get_socket() : -1; }
    bool in_progress() const { return m_stage != STAGE_IDLE; }

private:
    enum stage
    {
        STAGE_IDLE,
        STAGE_RESOLVE,
        STAGE_CONNECT, // waiting for the connection id
        STAGE_REQUEST  // waiting for the announce or scrape answer
    };
    void begin(const std::string& host, unsigned port, uint32_t started, uint32_t deadline_ms);
    udp_step fail(const std::string& status, const std::string& error);
    // Sends the connect or the request (a new transaction).
    udp_step send_next();
    udp_step send_current();
    udp_step read_answers();
    bool connection_id_fresh() const;

    qor_udp m_udp;
    std::string m_host;
    unsigned m_port = 0;
    std::string m_address; // the socket's remote address
    bool m_ipv6 = false;

    uint64_t m_connection_id = 0;
    bool m_have_connection = false;
    uint32_t m_connection_time = 0;

    uint32_t m_action = UDP_ACTION_ANNOUNCE;
    udp_announce_params m_announce;
    size_t m_max_peers = SIZE_MAX;
    std::vector<std::string> m_scrape_hashes;

    stage m_stage = STAGE_IDLE;
    uint32_t m_started = 0;
    uint32_t m_deadline_ms = 0;
    uint32_t m_transaction = 0;
    std::string m_datagram;
    uint32_t m_sent_at = 0;
    uint32_t m_wait_ms = FIRST_RETRANSMIT_MS;

    udp_tracker_answer m_answer;
    std::string m_status;
    std::string m_error;
};

// Splits "udp://host:port[/...]"; the port is required, an IPv6 literal
// is written in brackets (host is given without them). A path or query
// after the port is ignored, as the protocol has no place for it.
bool udp_tracker_parse_url(const std::string& url, std::string& host, unsigned& port);
