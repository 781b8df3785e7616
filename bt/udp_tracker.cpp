#include "bt/udp_tracker.h"

#include "bt/peer_wire.h"
#include "net/net_names.h"
#include "net/net_resolver.h"
#include "net/qor_net.h"
#include "support/qor_random.h"
#include "support/qor_timer.h"

#include <algorithm>

namespace
{
// The fixed value the protocol puts in the connection field of a connect request, since no id
// exists yet.
constexpr uint64_t PROTOCOL_ID = 0x41727101980ull;
// A connect answer holds the action and the transaction (4 bytes each), then the 8-byte connection
// id.
constexpr size_t CONNECT_ANSWER = 16;
// An announce answer holds action, transaction, interval, leechers and seeders (4 bytes each),
// then the compact peers.
constexpr size_t ANNOUNCE_HEADER = 20;
constexpr size_t SCRAPE_HEADER = 8;
// Each scrape entry holds seeders, completed and leechers, 4 bytes each.
constexpr size_t SCRAPE_ENTRY = 12;
constexpr size_t ERROR_HEADER = 8;
// A tracker's error text is shown to the user: a line, not a page.
constexpr size_t MAX_ERROR_TEXT = 200;
// Room for every answer this client can use: a scrape of the most hashes
// asked, an announce of far more peers than are kept. A longer announce
// answer is read up to its last whole peer within this.
constexpr size_t MAX_DATAGRAM = 8192;
// The protocol doubles the wait after each unanswered send up to this.
constexpr uint32_t MAX_RETRANSMIT_MS = 15000u << 8;

std::string request_head(uint64_t connection, uint32_t action, uint32_t transaction)
{
    // 16 big-endian bytes: 8 for the connection, 4 for the action, 4 for the transaction.
    return uint2bige64(connection) + uint2bige32(action) + uint2bige32(transaction);
}

std::string printable(const uint8_t* data, size_t len)
{
    std::string out;
    // Reads up to the first NUL or the end and keeps at most MAX_ERROR_TEXT characters. Control
    // bytes and DEL become '?'; other bytes pass unchanged.
    for (size_t i = 0; i < len && out.size() < MAX_ERROR_TEXT; ++i)
    {
        if (data[i] == 0)
            break;
        out += data[i] >= 0x20 && data[i] != 0x7f ? static_cast<char>(data[i]) : '?';
    }
    // An empty message, or one that starts with NUL, still gives the user a line.
    return out.empty() ? std::string("Tracker refused the announce") : out;
}
} // namespace

std::string udp_connect_request(uint32_t transaction)
{
    return request_head(PROTOCOL_ID, UDP_ACTION_CONNECT, transaction);
}

std::string udp_announce_request(uint64_t connection, uint32_t transaction, const udp_announce_params& p)
{
    std::string d = request_head(connection, UDP_ACTION_ANNOUNCE, transaction);
    // With a 20-byte info_hash and peer_id the datagram is 16 + 20 + 20 + 24 + 16 + 2 = 98 bytes.
    d += p.info_hash;
    d += p.peer_id;
    d += uint2bige64(p.downloaded);
    d += uint2bige64(p.left);
    d += uint2bige64(p.uploaded);
    d += uint2bige32(p.event);
    d += uint2bige32(0); // the tracker takes the address the datagram came from
    d += uint2bige32(p.key);
    // -1 goes on the wire as 0xFFFFFFFF.
    d += uint2bige32(static_cast<uint32_t>(p.num_want));
    // The port is sent high byte first: 6881 goes as 0x1A, then 0xE1.
    d += static_cast<char>(p.port >> 8);
    d += static_cast<char>(p.port & 0xff);
    return d;
}

std::string udp_scrape_request(uint64_t connection, uint32_t transaction, const std::vector<std::string>& info_hashes)
{
    std::string d = request_head(connection, UDP_ACTION_SCRAPE, transaction);
    // Hashes beyond UDP_MAX_SCRAPE_HASHES are left out of the datagram.
    for (size_t i = 0; i < info_hashes.size() && i < UDP_MAX_SCRAPE_HASHES; ++i)
        d += info_hashes[i];
    return d;
}

udp_answer_form parse_udp_answer(const uint8_t* data, size_t len, uint32_t action, uint32_t transaction,
                                 size_t scrape_count, udp_tracker_answer& out, std::string& reason, bool ipv6_peers)
{
    reason.clear();
    // The transaction is checked before anything else, so a short or unrelated datagram is passed
    // over and does not fail the request.
    if (len < 8 || bige2uint32(data + 4) != transaction)
        return udp_answer_form::foreign;
    const uint32_t got = bige2uint32(data);
    // An error is taken whatever action was asked, including a connect, and is returned as ok with
    // the text in failure_reason.
    if (got == UDP_ACTION_ERROR)
    {
        out.announce.failure_reason = printable(data + ERROR_HEADER, len - ERROR_HEADER);
        return udp_answer_form::ok;
    }
    if (got != action)
    {
        reason =
            "Tracker answered with action " + std::to_string(got) + " where " + std::to_string(action) + " was asked";
        return udp_answer_form::bad;
    }
    switch (action)
    {
    case UDP_ACTION_CONNECT:
        if (len < CONNECT_ANSWER)
        {
            reason = "Tracker's connect answer is too short";
            return udp_answer_form::bad;
        }
        out.connection_id = bige2uint64(data + 8);
        return udp_answer_form::ok;
    case UDP_ACTION_ANNOUNCE:
        if (len < ANNOUNCE_HEADER)
        {
            reason = "Tracker's announce answer is too short";
            return udp_answer_form::bad;
        }
        // Only whole peers may follow the header: for IPv4, 26 bytes hold one peer, while 25 bytes
        // are malformed.
        if ((len - ANNOUNCE_HEADER) % (ipv6_peers ? COMPACT_PEER6_BYTES : COMPACT_PEER_BYTES) != 0)
        {
            reason = ipv6_peers ? "compact 'peers6' was not divisible by 18 as it should be"
                                : "compact 'peers' was not divisible by 6 as it should be";
            return udp_answer_form::bad;
        }
        out.announce.interval = tracker_interval_at_least_minimum(bige2uint32(data + 8));
        out.leechers = bige2uint32(data + 12);
        out.seeders = bige2uint32(data + 16);
        // Peers beyond max_peers are never formatted.
        append_compact_peers(data + ANNOUNCE_HEADER, len - ANNOUNCE_HEADER, ipv6_peers, out.announce.max_peers,
                             out.announce.peers);
        return udp_answer_form::ok;
    case UDP_ACTION_SCRAPE:
        // Three hashes need at least 8 + 3×12 = 44 bytes; bytes after the entries that were asked
        // for are ignored.
        if (len < SCRAPE_HEADER + scrape_count * SCRAPE_ENTRY)
        {
            reason = "Tracker's scrape answer is too short";
            return udp_answer_form::bad;
        }
        out.scrape.clear();
        for (size_t i = 0; i < scrape_count; ++i)
        {
            const uint8_t* e = data + SCRAPE_HEADER + i * SCRAPE_ENTRY;
            out.scrape.push_back({bige2uint32(e), bige2uint32(e + 4), bige2uint32(e + 8)});
        }
        return udp_answer_form::ok;
    default:
        reason = "Unknown action";
        return udp_answer_form::bad;
    }
}

bool udp_tracker_parse_url(const std::string& url, std::string& host, unsigned& port)
{
    static const std::string scheme = "udp://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    // The authority ends at the first '/', '?' or '#' after the scheme, or at the end of the URL.
    const size_t end = url.find_first_of("/?#", scheme.size());
    const std::string authority =
        url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    // The last colon separates the port, so in "[::1]:6969" it is the colon before 6969. A URL
    // with no colon, an empty host or any '@' is refused.
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || colon == 0 || authority.find('@') != std::string::npos)
        return false;
    std::string name = authority.substr(0, colon);
    // "[::1]" is unwrapped to "::1", and "[]" is too short. An unbracketed host that contains a
    // colon, such as "::1:6969", is refused.
    if (name.front() == '[')
    {
        if (name.size() < 3 || name.back() != ']')
            return false;
        name = name.substr(1, name.size() - 2);
    }
    else if (name.find_first_of("[]:") != std::string::npos)
    {
        return false;
    }
    const std::string digits = authority.substr(colon + 1);
    // At most five digits, so stoul cannot overflow; 0 and values above 65535 are then refused.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return false;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535)
        return false;
    host = name;
    port = static_cast<unsigned>(value);
    return true;
}

void udp_tracker_client::begin(const std::string& host, unsigned port, uint32_t started, uint32_t deadline_ms)
{
    // A different tracker closes the socket and forgets its id and address. The same host and port
    // keep both, so step can skip the connect while the id is still young.
    if (host != m_host || port != m_port)
    {
        m_udp.close();
        m_have_connection = false;
        m_address.clear();
    }
    m_host = host;
    m_port = port;
    m_started = started;
    m_deadline_ms = deadline_ms;
    m_answer = udp_tracker_answer{};
    // Copied from m_max_peers, which the start methods set before they call begin.
    m_answer.announce.max_peers = m_max_peers;
    m_status.clear();
    m_error.clear();
    m_stage = STAGE_RESOLVE;
}

void udp_tracker_client::start_announce(const std::string& host, unsigned port, const udp_announce_params& p,
                                        size_t max_peers, uint32_t started, uint32_t deadline_ms)
{
    m_action = UDP_ACTION_ANNOUNCE;
    m_announce = p;
    m_max_peers = max_peers;
    begin(host, port, started, deadline_ms);
}

void udp_tracker_client::start_scrape(const std::string& host, unsigned port,
                                      const std::vector<std::string>& info_hashes, uint32_t started,
                                      uint32_t deadline_ms)
{
    m_action = UDP_ACTION_SCRAPE;
    // Trimmed here so that the scrape_count later given to parse_udp_answer equals the number of
    // hashes sent.
    m_scrape_hashes.assign(info_hashes.begin(),
                           info_hashes.begin() + std::min(info_hashes.size(), UDP_MAX_SCRAPE_HASHES));
    m_max_peers = SIZE_MAX;
    begin(host, port, started, deadline_ms);
}

void udp_tracker_client::stop()
{
    // The socket, id and address stay. An answer that arrives late carries the old transaction and
    // is passed over by the next request.
    m_stage = STAGE_IDLE;
}

udp_step udp_tracker_client::fail(const std::string& status, const std::string& error)
{
    m_status = status;
    m_error = error;
    m_stage = STAGE_IDLE;
    // A tracker that failed may have restarted: its next id is asked anew.
    m_have_connection = false;
    // With the socket closed, the next resolve stage finds is_open false and opens it again.
    m_udp.close();
    return udp_step::failed;
}

bool udp_tracker_client::connection_id_fresh() const
{
    // The id's age counts from when its connect answer was read.
    return m_have_connection && !time_elapsed(CONNECTION_ID_LIFE_MS, m_connection_time);
}

udp_step udp_tracker_client::send_next()
{
    // Each new datagram gets a new transaction, so answers to earlier sends become foreign.
    m_transaction = get_rand_num32();
    if (!connection_id_fresh())
    {
        m_have_connection = false;
        m_stage = STAGE_CONNECT;
        m_datagram = udp_connect_request(m_transaction);
    }
    else
    {
        m_stage = STAGE_REQUEST;
        m_datagram = m_action == UDP_ACTION_SCRAPE ? udp_scrape_request(m_connection_id, m_transaction, m_scrape_hashes)
                                                   : udp_announce_request(m_connection_id, m_transaction, m_announce);
    }
    // Each new datagram starts the wait at 15 s again; only resending the same datagram doubles
    // it.
    m_wait_ms = FIRST_RETRANSMIT_MS;
    return send_current();
}

udp_step udp_tracker_client::send_current()
{
    // Taken before the send, so the retransmission wait counts from this attempt.
    m_sent_at = refresh_timer();
    // A full socket buffer counts as a lost datagram: the retransmission
    // sends it again.
    if (m_udp.send(m_datagram) == NET_ERROR)
        return fail("Tracker Connect Failed", "Connection to tracker failed");
    return udp_step::pending;
}

udp_step udp_tracker_client::step()
{
    if (m_stage == STAGE_IDLE)
        return udp_step::failed;
    // The overall deadline comes first. Its message depends on the stage: waiting on the request
    // reports a response timeout, while resolving or connecting reports a connect timeout.
    if (time_elapsed(m_deadline_ms, m_started))
    {
        if (m_stage == STAGE_REQUEST)
            return fail("Tracker Response Timed Out", "Tracker Response Timed Out");
        return fail("Tracker Connect Timed Out", "Tracker Connect Timed Out");
    }
    if (m_stage == STAGE_RESOLVE)
    {
        std::string address;
        switch (net_resolve(m_host, address, 0))
        {
        case RESOLVE_PENDING:
            return udp_step::pending;
        case RESOLVE_FAILED:
            return fail("Tracker Connect Failed", "Connection to tracker failed");
        default:
            break;
        }
        // The socket is reopened when the name now resolves elsewhere or fail closed it, and a new
        // socket cannot use the old id.
        if (address != m_address || !m_udp.is_open())
        {
            m_have_connection = false;
            if (!m_udp.open(address, m_port))
                return fail("Tracker Connect Failed", "Connection to tracker failed");
            m_address = address;
            // An address containing a colon is IPv6, and announce answers are then read as 18-byte
            // peers.
            m_ipv6 = address.find(':') != std::string::npos;
        }
        return send_next();
    }
    udp_step r = read_answers();
    // Done or failed is passed up. A connect answer already called send_next, which left r pending
    // with a fresh m_sent_at, so the check below does not resend at once.
    if (r != udp_step::pending || m_stage == STAGE_IDLE)
        return r;
    if (time_elapsed(m_wait_ms, m_sent_at))
    {
        // An announce whose connection id aged while it went unanswered
        // needs a new id first.
        if (m_stage == STAGE_REQUEST && !connection_id_fresh())
            return send_next();
        // The wait runs 15 s, 30 s, 60 s and so on, capped at MAX_RETRANSMIT_MS.
        m_wait_ms = std::min(m_wait_ms * 2, MAX_RETRANSMIT_MS);
        return send_current();
    }
    return udp_step::pending;
}

udp_step udp_tracker_client::read_answers()
{
    uint8_t buf[MAX_DATAGRAM];
    // Datagrams left over after the cap wait for the next step.
    for (unsigned n = 0; n < MAX_DATAGRAMS_PER_STEP; ++n)
    {
        size_t got = 0;
        int rc = m_udp.receive(buf, sizeof buf, &got);
        if (rc == NET_TIMEOUT)
            return udp_step::pending;
        // Refused: nothing listens on the tracker's port.
        if (rc != NET_OK)
            return fail("Tracker Connect Failed", "Connection to tracker failed");
        const uint32_t action = m_stage == STAGE_CONNECT ? UDP_ACTION_CONNECT : m_action;
        // A length beyond the buffer is treated as a cut datagram. An announce is read to its last
        // whole peer: 20 + (8192 − 20) / 6 × 6 = 8192 for IPv4, and 8172 divides by 18 too. Any
        // other answer is read as the full buffer.
        if (got > sizeof buf)
        {
            const size_t entry = m_ipv6 ? 18 : 6;
            got = action == UDP_ACTION_ANNOUNCE ? ANNOUNCE_HEADER + (sizeof buf - ANNOUNCE_HEADER) / entry * entry
                                                : sizeof buf;
        }
        udp_tracker_answer answer;
        answer.announce.max_peers = m_max_peers;
        std::string reason;
        switch (parse_udp_answer(buf, got, action, m_transaction, m_scrape_hashes.size(), answer, reason, m_ipv6))
        {
        case udp_answer_form::foreign:
            continue;
        case udp_answer_form::bad:
            return fail("Corrupt Tracker Response", reason);
        case udp_answer_form::ok:
            break;
        }
        // A connect answer stores the id and goes straight on to the announce or scrape. A tracker
        // error in reply to the connect falls through instead and ends the request with
        // failure_reason set.
        if (m_stage == STAGE_CONNECT && answer.announce.failure_reason.empty())
        {
            m_connection_id = answer.connection_id;
            m_have_connection = true;
            m_connection_time = refresh_timer();
            return send_next();
        }
        // Only an accepted answer replaces m_answer; foreign and bad datagrams never touch it.
        m_answer = std::move(answer);
        m_stage = STAGE_IDLE;
        return udp_step::done;
    }
    return udp_step::pending;
}
