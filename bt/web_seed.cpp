/*
 * Turns block requests from the picker into HTTP range requests and reassembles the answers into
 * whole blocks. A requested block is kept in m_blocks under its torrent offset and queued in
 * m_unsent. build_requests groups adjacent unsent blocks into runs, split per file into m_ready.
 * dispatch writes them as GET requests onto a connection, and service sends, reads and passes
 * bytes to consume, which checks each answer head and copies body bytes into blocks through
 * deliver. Finished blocks and log lines wait in m_done and m_log until taken; any failure goes
 * through fail, which clears all state and starts a doubling rest that available checks.
 */
#include "bt/web_seed.h"

#include "bt/piece_layout.h"
#include "bt/torrent_peer.h"
#include "net/net_names.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace
{
// Size of the stack buffer service reads into; each read asks for this or the remaining budget,
// whichever is less.
constexpr size_t RECEIVE_CHUNK = 64 * 1024;

// Rounds up to whole seconds, so 1500 ms reads "2 s" and 1 ms reads "1 s"; a limit is never shown
// shorter than it is.
std::string seconds_text(uint32_t ms)
{
    return std::to_string((ms + 999) / 1000) + " s";
}

// Words the log reason for a head the reader refused; any event other than TOO_MANY_LINES and
// LINE_TOO_LONG is reported as an overlong answer head.
std::string head_refusal(http_head_reader::event e)
{
    if (e == http_head_reader::TOO_MANY_LINES)
        return "sent more than " + std::to_string(web_seed::MAX_HEADER_LINES) + " header lines";
    return std::string(e == http_head_reader::LINE_TOO_LONG ? "sent a header line" : "sent an answer head") +
           " longer than " + std::to_string(web_seed::MAX_HEADER_BLOCK) + " bytes";
}
} // namespace

// Starts as an unchoked peer that has every piece. Of the seed's URL only the host is kept, as the
// peer's address and to decide whether it is local.
web_seed::web_seed(const std::string& url, const std::string& id, std::vector<web_seed_file> files,
                   uint32_t piece_length, uint32_t total_pieces, const std::string& user_agent,
                   const web_seed_limits& limits)
    : m_url(url), m_files(std::move(files)), m_piece_length(piece_length), m_user_agent(user_agent), m_limits(limits)
{
    std::string host;
    unsigned port = 80;
    std::string path;
    net_parse_url(url, host, port, path);
    m_ip = host;
    m_peer_id = id;
    m_client = "HTTP seed";
    m_is_local = is_local_address(host);
    m_peer_unchoked = true;
    // One bit per piece, rounded up to whole bytes: 10 pieces give 2 bytes with bits 0 to 9 set.
    m_bitfield.assign((total_pieces + 7) / 8, 0);
    for (uint32_t i = 0; i < total_pieces; ++i)
        set_piece_val(m_bitfield.data(), i, true);
    m_piece_count = total_pieces;
}

web_seed::~web_seed()
{
    for (connection& c : m_conns)
        c.client.disconnect();
}

// The block's torrent offset, which keys m_blocks: with 16384-byte pieces, piece 3 offset 8192
// gives 3 * 16384 + 8192 = 57344. A block's key plus its length is the key of the block right
// after it, which build_requests relies on to join them.
uint64_t web_seed::block_key(uint32_t piece, uint32_t offset) const
{
    return uint64_t(piece) * m_piece_length + offset;
}

// A repeated request for the same place resets the earlier state, serial and partly filled data
// included, and queues the key again; a stale key left in m_unsent is skipped by build_requests.
void web_seed::request_block(uint32_t piece, uint32_t offset, uint32_t length)
{
    if (m_dropped || length == 0)
        return;
    const uint64_t key = block_key(piece, offset);
    block_state& b = m_blocks[key];
    b = block_state();
    b.piece = piece;
    b.offset = offset;
    b.length = length;
    m_unsent.push_back(key);
}

// Only an exact match in place and length is forgotten. Its key may stay in m_unsent;
// build_requests skips keys with no entry, and deliver finds no block for its bytes.
void web_seed::cancel_block(uint32_t piece, uint32_t offset, uint32_t length)
{
    auto it = m_blocks.find(block_key(piece, offset));
    // Bytes still on their way for it are read and dropped.
    if (it != m_blocks.end() && it->second.length == length)
        m_blocks.erase(it);
}

// Unsigned subtraction keeps the rest test right when the millisecond clock wraps between
// m_rest_start and now.
bool web_seed::available(uint32_t now) const
{
    return !m_dropped && (!m_resting || now - m_rest_start >= m_backoff_ms);
}

// Walks m_unsent in order, giving each run a fresh serial. A run grows only while the next queued
// key equals the run's end, so blocks queued out of order start separate runs: 16384-byte blocks
// queued at 0, 16384 and 32768 form one run 0 to 49152.
void web_seed::build_requests()
{
    // A run may reach one whole piece even when pieces exceed MAX_RUN_BYTES: with 4 MiB pieces
    // max_run is 4 MiB.
    const uint64_t max_run = std::max<uint64_t>(MAX_RUN_BYTES, m_piece_length);
    auto unsent = [this](uint64_t key) -> block_state*
    {
        auto it = m_blocks.find(key);
        return it != m_blocks.end() && it->second.serial == 0 ? &it->second : nullptr;
    };
    while (!m_unsent.empty())
    {
        block_state* first = unsent(m_unsent.front());
        const uint64_t start = m_unsent.front();
        m_unsent.pop_front();
        if (!first)
            continue;
        const uint64_t serial = m_next_serial++;
        first->serial = serial;
        uint64_t end = start + first->length;
        // Blocks asked one after another for adjacent bytes go in one request.
        while (!m_unsent.empty() && m_unsent.front() == end)
        {
            block_state* next = unsent(end);
            // The first block is always taken, so a run holds at least one block.
            if (!next || end + next->length - start > max_run)
                break;
            next->serial = serial;
            end += next->length;
            m_unsent.pop_front();
        }
        // Each run is cut at file bounds: bytes 100 to 300 over files [0,200) and [200,500) become
        // file 0 offset 100 length 100 and file 1 offset 0 length 100, both with the run's serial.
        for (uint32_t f = 0; f < m_files.size(); ++f)
        {
            const web_seed_file& file = m_files[f];
            const uint64_t lo = std::max(start, file.start);
            const uint64_t hi = std::min(end, file.start + file.length);
            if (lo >= hi)
                continue;
            range_request r;
            r.serial = serial;
            r.file = f;
            r.file_offset = lo - file.start;
            r.length = hi - lo;
            r.global = lo;
            r.url = file.url;
            m_ready.push_back(std::move(r));
        }
    }
}

// Clears the slot first, dropping whatever it held. NET_TIMEOUT means the connect is under way and
// service finishes it; turn_start makes the connect count against header_ms.
bool web_seed::connect(connection& c, const std::string& host, unsigned port, uint32_t now)
{
    close_connection(c);
    c.host = host;
    c.port = port;
    c.turn_start = now;
    int rc = c.client.connect_to_host(host.c_str(), static_cast<int>(port), 0);
    if (rc == NET_OK)
    {
        net_set_nodelay(c.client.get_socket());
        return true;
    }
    if (rc == NET_TIMEOUT)
    {
        c.connecting = true;
        return true;
    }
    fail("refused the connection (" + host + ":" + std::to_string(port) + ")", now);
    return false;
}

// Moves requests from m_ready onto connections in order and stops when none can take the front
// one; false only when the web seed failed.
bool web_seed::dispatch(uint32_t now)
{
    while (!m_ready.empty())
    {
        range_request& r = m_ready.front();
        std::string host;
        unsigned port = 80;
        std::string path;
        if (!net_parse_url(r.url, host, port, path) || host.empty())
        {
            fail("has a URL that is not a plain http:// URL: " + r.url, now);
            return false;
        }
        connection* use = nullptr;
        // Picks the open connection to the same host and port with the shortest pipeline below
        // MAX_PIPELINE that the server has not marked to close.
        for (connection& c : m_conns)
        {
            bool open = c.connecting || c.client.is_connected();
            if (open && c.host == host && c.port == port && c.sent.size() < MAX_PIPELINE && !c.answer.close &&
                (!use || c.sent.size() < use->sent.size()))
                use = &c;
        }
        // Takes the first slot with nothing sent: one already open to this host is reused as it
        // is, any other slot is reconnected, dropping its old connection.
        if (!use || !use->sent.empty())
        {
            // A connection with nothing under way serves better than a
            // longer pipeline on a busy one.
            for (connection& c : m_conns)
            {
                if (!c.sent.empty())
                    continue;
                bool same = (c.connecting || c.client.is_connected()) && c.host == host && c.port == port;
                if (!same && !connect(c, host, port, now))
                    return false;
                use = &c;
                break;
            }
        }
        // No slot can take more: the request waits in m_ready for a later step.
        if (!use)
            return true;
        // Range ends are inclusive: 100 bytes at file offset 0 are asked as bytes=0-99.
        const uint64_t last = r.file_offset + r.length - 1;
        use->out += "GET " + path + " HTTP/1.1\r\nHost: " + host + (port == 80 ? "" : ":" + std::to_string(port)) +
                    "\r\nUser-Agent: " + m_user_agent + "\r\nRange: bytes=" + std::to_string(r.file_offset) + "-" +
                    std::to_string(last) + "\r\n\r\n";
        // The first request on an idle connection starts its header timer now; the ones behind it
        // get theirs in finish_answer.
        if (use->sent.empty())
            use->turn_start = now;
        // r refers to m_ready's front, so it is moved before the pop.
        use->sent.push_back(std::move(r));
        m_ready.pop_front();
    }
    return true;
}

// Walking backwards while pushing to the front keeps the order: sent A, B with C waiting becomes
// A, B, C.
void web_seed::requeue_and_close(connection& c)
{
    for (auto it = c.sent.rbegin(); it != c.sent.rend(); ++it)
        m_ready.push_front(std::move(*it));
    close_connection(c);
}

// Resets every per-connection field so the slot counts as free; the requests in sent are dropped,
// so a caller that wants them again uses requeue_and_close.
void web_seed::close_connection(connection& c)
{
    c.client.disconnect();
    c.connecting = false;
    c.out.clear();
    c.sent.clear();
    c.head.reset();
    c.head_lines.clear();
    c.in_body = false;
    c.answer = range_answer();
    c.body_done = 0;
    c.answered = 0;
}

// The rest starts at first_backoff_ms and doubles up to max_backoff_ms: with the defaults 30 s, 60
// s, 120 s, 240 s, 480 s, then 600 s. finish_answer resets it when a non-redirect answer
// completes.
void web_seed::fail(const std::string& reason, uint32_t now)
{
    m_backoff_ms = m_backoff_ms == 0 ? m_limits.first_backoff_ms : std::min(m_backoff_ms * 2, m_limits.max_backoff_ms);
    m_log.push_back("Web seed " + m_url + " " + reason + "; trying it again in " + seconds_text(m_backoff_ms));
    m_resting = true;
    m_rest_start = now;
    // idle forgets every block, so m_failed tells the owner to give the picker's requests back.
    idle();
    m_failed = true;
}

void web_seed::idle()
{
    for (connection& c : m_conns)
        close_connection(c);
    m_blocks.clear();
    m_unsent.clear();
    m_ready.clear();
}

void web_seed::blame()
{
    // Once dropped, further blame is ignored; available then stays false and step returns at once.
    if (m_dropped || ++m_hash_failures < DROP_AFTER_HASH_FAILURES)
        return;
    m_dropped = true;
    m_log.push_back("Web seed " + m_url + " dropped for this session: its data failed the hash check " +
                    std::to_string(m_hash_failures) + " times");
    idle();
    m_failed = true;
}

// Copies bytes at torrent offset at into each block of this request's run that they overlap;
// upper_bound and one step back find a block that starts before at. Blocks with another serial are
// skipped. E.g. 20000 bytes at 10000 over 16384-byte blocks at 0 and 16384: 6384 bytes go to the
// end of block 0, 13616 to the start of the next.
void web_seed::deliver(const range_request& r, uint64_t at, const char* data, size_t len)
{
    auto it = m_blocks.upper_bound(at);
    if (it != m_blocks.begin())
        --it;
    while (it != m_blocks.end() && it->first < at + len)
    {
        block_state& b = it->second;
        const uint64_t b_end = it->first + b.length;
        if (b_end <= at || b.serial != r.serial)
        {
            ++it;
            continue;
        }
        const uint64_t lo = std::max(at, it->first);
        const uint64_t hi = std::min<uint64_t>(at + len, b_end);
        if (!b.data)
            b.data.reset(new uint8_t[b.length]);
        memcpy(b.data.get() + (lo - it->first), data + (lo - at), hi - lo);
        b.filled += static_cast<uint32_t>(hi - lo);
        if (b.filled < b.length)
        {
            ++it;
            continue;
        }
        // A block is handed on only once filled reaches its length; erase returns the next entry.
        m_done.push_back({b.piece, b.offset, b.length, std::move(b.data)});
        it = m_blocks.erase(it);
    }
}

// Takes the answered request off the connection and resets the reading state for the next answer's
// head; turn_start restarts the header timer for the next request in the pipeline.
bool web_seed::finish_answer(connection& c, uint32_t now)
{
    range_request r = std::move(c.sent.front());
    c.sent.pop_front();
    const range_answer answer = c.answer;
    c.head.reset();
    c.head_lines.clear();
    c.in_body = false;
    c.answer = range_answer();
    c.body_done = 0;
    c.turn_start = now;
    ++c.answered;
    // The redirected request goes first in m_ready with its new URL, so the next dispatch sends
    // it, perhaps to another host.
    if (answer.redirect)
    {
        // The fourth redirect of one request fails the web seed.
        if (r.redirects >= MAX_REDIRECTS)
        {
            fail("redirected " + r.url + " once more after " + std::to_string(MAX_REDIRECTS) + " redirects (to " +
                     answer.location.substr(0, 200) + ")",
                 now);
            return false;
        }
        ++r.redirects;
        r.url = answer.location;
        m_ready.push_front(std::move(r));
    }
    else
    {
        // A data answer resets the backoff, so the next failure rests only first_backoff_ms.
        m_backoff_ms = 0;
    }
    if (answer.close)
    {
        // What was still asked on this connection goes again on a new one.
        requeue_and_close(c);
    }
    return true;
}

// Feeds received bytes through the answers to sent in order: head lines go to the reader until
// END, parse_range_answer checks the head against the front request, then body bytes go to deliver
// until body_length is reached. Bytes with no request left to answer fail the seed.
bool web_seed::consume(connection& c, const char* data, size_t len, uint32_t now)
{
    while (len > 0)
    {
        if (c.sent.empty())
        {
            fail("sent more than it was asked for", now);
            return false;
        }
        const range_request& r = c.sent.front();
        if (!c.in_body)
        {
            size_t used = 0;
            // The reader says how much it used, so the rest of data stays for the next event.
            const http_head_reader::event e = c.head.take(data, len, used);
            data += used;
            len -= used;
            if (e == http_head_reader::NEED_MORE)
                return true;
            if (e == http_head_reader::LINE)
            {
                c.head_lines.push_back(c.head.line());
                continue;
            }
            if (e != http_head_reader::END)
            {
                fail(head_refusal(e), now);
                return false;
            }
            std::string err;
            // The file's length lets a 200 answer or a Content-Range total be checked.
            if (!parse_range_answer(c.head_lines, r.url, r.file_offset, r.length, m_files[r.file].length, c.answer,
                                    err))
            {
                fail(err + " for " + r.url.substr(0, 200), now);
                return false;
            }
            if (c.answer.redirect && c.answer.body_length > MAX_NON_DATA_BODY)
            {
                // Its page is of no use, and a server may say any length and
                // stream for ever: the redirect is followed on a new
                // connection instead.
                m_log.push_back("Web seed " + m_url + " sent a redirect with a body of " +
                                std::to_string(c.answer.body_length) + " bytes for " + r.url.substr(0, 200) +
                                "; closing the connection rather than reading more than " +
                                std::to_string(MAX_NON_DATA_BODY / 1024) + " KiB of it");
                // A zero body finishes the answer at once, and close makes finish_answer requeue
                // and close, so the rest of the page is never read.
                c.answer.body_length = 0;
                c.answer.close = true;
            }
            c.in_body = true;
            c.body_done = 0;
            if (c.answer.body_length > 0)
                continue;
            if (!finish_answer(c, now))
                return false;
            // An answer that ends the connection leaves nothing more to read.
            if (!c.client.is_connected() && !c.connecting)
                return true;
            continue;
        }
        // Takes no more than this answer's body; bytes of the next answer stay in data for the
        // next turn.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(len, c.answer.body_length - c.body_done));
        // A redirect's page is counted but not stored.
        if (!c.answer.redirect)
            deliver(r, r.global + c.body_done, data, take);
        c.body_done += take;
        data += take;
        len -= take;
        if (c.body_done == c.answer.body_length && !finish_answer(c, now))
            return false;
        // An answer that ends the connection leaves nothing more to read.
        if (!c.client.is_connected() && !c.connecting)
            return true;
    }
    return true;
}

bool web_seed::connection_lost(connection& c, uint32_t now)
{
    // A loss counts as a normal keep-alive end only between answers: no head or body under way,
    // and either nothing asked or an answer already read here. A connection closed before its
    // first answer fails the seed, so a server that keeps closing cannot make it loop.
    if (!c.in_body && !c.head.started() && (c.sent.empty() || c.answered > 0))
    {
        // Servers end keep-alive connections after some answers, or after a
        // rest; what was still asked goes again on a new one.
        requeue_and_close(c);
        return true;
    }
    fail(c.in_body || c.head.started() ? "cut the connection in the middle of an answer"
                                       : "closed the connection without an answer",
         now);
    return false;
}

bool web_seed::service(connection& c, uint32_t now, unsigned& budget)
{
    if (c.connecting)
    {
        int rc = c.client.wait_connect(0);
        if (rc == NET_TIMEOUT)
        {
            // Connect time counts against header_ms from the turn_start set in connect.
            if (!time_elapsed(m_limits.header_ms, c.turn_start))
                return true;
            fail("did not accept a connection within " + seconds_text(m_limits.header_ms), now);
            return false;
        }
        if (rc != NET_OK)
        {
            fail("refused the connection (" + c.host + ":" + std::to_string(c.port) + ")", now);
            return false;
        }
        c.connecting = false;
        c.turn_start = now;
        net_set_nodelay(c.client.get_socket());
    }
    if (!c.client.is_connected())
        return true;
    if (!c.out.empty())
    {
        int sent = 0;
        // A partial send leaves the rest in out for the next step.
        int rc = net_send(c.client.get_socket(), c.out.data(), static_cast<int>(c.out.size()), &sent, 0);
        if (rc == NET_OK)
            c.out.erase(0, static_cast<size_t>(sent));
        else if (rc != NET_TIMEOUT)
            return connection_lost(c, now);
    }
    char buf[RECEIVE_CHUNK];
    while (budget > 0)
    {
        int got = 0;
        // Never reads more than budget, so step reports exactly the bytes read.
        int rc = c.client.Receive(buf, static_cast<int>(std::min<size_t>(sizeof buf, budget)), &got, 0);
        if (rc == NET_TIMEOUT)
            break;
        if (rc == NET_OK)
        {
            budget -= static_cast<unsigned>(got);
            if (!consume(c, buf, static_cast<size_t>(got), now))
                return false;
            if (!c.client.is_connected())
                return true;
            continue;
        }
        return connection_lost(c, now);
    }
    // With nothing asked, an idle keep-alive connection has no timer.
    if (c.sent.empty())
        return true;
    if (!c.in_body && time_elapsed(m_limits.header_ms, c.turn_start))
    {
        fail("sent no complete answer header within " + seconds_text(m_limits.header_ms), now);
        return false;
    }
    // Body time grows with size: a 1 MiB body with the defaults gets 30000 + 1048576 * 1000 /
    // 16384 = 94000 ms. A min_rate of 0 counts as 1. It is measured from turn_start, so header
    // time counts against it too.
    const uint64_t body_ms = m_limits.body_ms + c.answer.body_length * 1000 / std::max<uint32_t>(m_limits.min_rate, 1);
    if (c.in_body && get_elapsed_ms(c.turn_start) >= body_ms)
    {
        fail("sent " + std::to_string(c.answer.body_length) + " bytes too slowly (over " +
                 seconds_text(static_cast<uint32_t>(std::min<uint64_t>(body_ms, UINT32_MAX))) + ")",
             now);
        return false;
    }
    return true;
}

// Returns 0 untouched while resting; once the rest is over it clears m_resting, builds and
// dispatches requests, services each connection, then dispatches again.
unsigned web_seed::step(uint32_t now, unsigned budget)
{
    m_busy = false;
    if (m_dropped || !available(now))
        return 0;
    m_resting = false;
    const unsigned start = budget;
    build_requests();
    if (!dispatch(now))
        return 0;
    for (connection& c : m_conns)
        if (!service(c, now, budget))
            return start - budget;
    // The budget ran out with data perhaps still waiting; a step without
    // any budget (a download limit reached) has nothing to come back for.
    m_busy = start > 0 && budget == 0;
    // Answers read may have freed room for what waits.
    dispatch(now);
    return start - budget;
}

std::vector<web_seed_block> web_seed::take_blocks()
{
    std::vector<web_seed_block> out;
    out.swap(m_done);
    return out;
}

std::vector<std::string> web_seed::take_log()
{
    std::vector<std::string> out;
    out.swap(m_log);
    return out;
}

// Clears the flag, so each failure is reported once.
bool web_seed::take_failed()
{
    bool failed = m_failed;
    m_failed = false;
    return failed;
}

// A negative socket is a closed slot. A connect waits for POLLOUT; a connected socket waits for
// POLLIN only when may_receive allows, and for POLLOUT only while request text waits in out.
void web_seed::get_poll_descriptors(std::vector<pollfd>& out, bool may_receive) const
{
    for (const connection& c : m_conns)
    {
        int sock = c.client.get_socket();
        if (sock < 0)
            continue;
        short events = 0;
        if (c.connecting)
            events = POLLOUT;
        else if (c.client.is_connected())
            events = static_cast<short>((may_receive ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT));
        if (events != 0)
            out.push_back({sock, events, 0});
    }
}
