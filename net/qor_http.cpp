#include "net/qor_http.h"

#include "net/http_head.h"
#include "net/qor_client.h"
#include "net/qor_net.h"
#include "support/numstr.h"
#include "support/qor_timer.h"

#include <string>

namespace
{
// The caller's buffer size, but no more than what is left of the body or chunk.
int at_most(int size, uint64_t left)
{
    return size > 0 && static_cast<uint64_t>(size) > left ? static_cast<int>(left) : size;
}

// Trailer lines are read and dropped; none needs more.
const size_t MAX_TRAILER_LINE = 1000;

// What is left of a call's time-out; 0 (a poll) once it has passed.
unsigned time_left(uint32_t start, unsigned timeout_ms)
{
    const uint32_t spent = get_elapsed_ms(start);
    return spent >= timeout_ms ? 0 : timeout_ms - spent;
}

} // namespace

void qor_http::init(qor_client* client, const char* user_agent)
{
    *this = qor_http();
    m_client = client;
    m_user_agent = user_agent ? user_agent : "";
}

void qor_http::set_deadline(uint32_t start, uint32_t total_ms)
{
    m_has_deadline = true;
    m_deadline_start = start;
    m_deadline_ms = total_ms;
}

bool qor_http::deadline_passed() const
{
    return m_has_deadline && get_elapsed_ms(m_deadline_start) >= m_deadline_ms;
}

unsigned qor_http::wait_ms(unsigned timeout_ms) const
{
    if (!m_has_deadline)
        return timeout_ms;
    const unsigned left = time_left(m_deadline_start, m_deadline_ms);
    return left < timeout_ms ? left : timeout_ms;
}

int qor_http::read(void* buf, int size, int* got, unsigned timeout_ms)
{
    if (got)
        *got = 0;
    if (deadline_passed())
        return NET_TIMEOUT;
    return m_client->Receive(buf, size, got, wait_ms(timeout_ms));
}

int qor_http::StartGet(const std::string& host, const std::string& path, bool close, unsigned timeout_ms,
                       const std::string& if_modified_since)
{
    return StartGetOrHead("GET", host, path, close, timeout_ms, if_modified_since);
}

int qor_http::StartHead(const std::string& host, const std::string& path, bool close, unsigned timeout_ms,
                        const std::string& if_modified_since)
{
    return StartGetOrHead("HEAD", host, path, close, timeout_ms, if_modified_since);
}

int qor_http::StartGetOrHead(const std::string& method, const std::string& host, const std::string& path, bool close,
                             unsigned timeout_ms, const std::string& if_modified_since)
{
    m_content_length = 0;
    m_body_received = 0;
    m_result_code = 0;
    m_chunked = false;
    m_last_modified.clear();
    m_refusal.clear();

    std::string request = method + " " + path + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    request += "User-Agent: " + m_user_agent + "\r\n";
    if (!if_modified_since.empty())
        request += "If-Modified-Since: " + if_modified_since + "\r\n";
    request += "Cache-Control: no-cache\r\n";
    if (close)
        request += "Connection: close\r\n";
    request += "\r\n";
    // One send for the whole request: the same bytes as line by line, without
    // a small segment per line.
    if (m_client && m_client->is_connected())
        m_client->Send(request.data(), static_cast<int>(request.size()), timeout_ms);

    m_head.reset();
    m_headers_done = false;
    return 0;
}

int qor_http::fail()
{
    if (m_client)
        m_client->disconnect();
    return NET_ERROR;
}

int qor_http::refuse(const std::string& why)
{
    m_refusal = why;
    return fail();
}

int qor_http::GetHeaders(unsigned timeout_ms)
{
    if (!m_client)
        return NET_ERROR;
    if (m_headers_done)
        return NET_OK;
    // The time-out bounds the whole call, not each byte: a server sending
    // one byte just within every wait would otherwise hold the caller (and
    // its progress dialog and Cancel button) for as long as it likes.
    const uint32_t start = refresh_timer();
    for (;;)
    {
        char c;
        const int r = read(&c, 1, nullptr, time_left(start, timeout_ms));
        if (r == NET_TIMEOUT)
            return r;
        if (r != NET_OK)
        {
            m_client->disconnect();
            return r == NET_CLOSED ? NET_CLOSED : NET_ERROR;
        }
        size_t used = 0;
        switch (m_head.take(&c, 1, used))
        {
        case http_head_reader::NEED_MORE:
            break;
        case http_head_reader::END:
            m_headers_done = true;
            return NET_OK;
        case http_head_reader::LINE:
            if (ProcessHeader(m_head.line()))
                return fail();
            break;
        case http_head_reader::HEAD_TOO_LONG:
            return refuse("The server's HTTP headers are longer than " + numstr::ToStr(uint64_t(MAX_HEADER_BLOCK)) +
                          " bytes.");
        case http_head_reader::LINE_TOO_LONG:
            return refuse("The server sent an HTTP header line longer than " +
                          numstr::ToStr(uint64_t(MAX_HEADER_LINE)) + " bytes.");
        case http_head_reader::TOO_MANY_LINES:
            return refuse("The server sent more than " + numstr::ToStr(uint64_t(MAX_HEADER_LINES)) +
                          " HTTP header lines.");
        }
    }
}

int qor_http::ProcessHeader(const std::string& line)
{
    if (line.size() >= 7 && http_name_is(line.substr(0, 7), "HTTP/1."))
    {
        std::string reason;
        http_status_line(line, m_result_code, reason);
        return m_result_code == 200 || m_result_code == 304 ? 0 : 1;
    }
    std::string name;
    std::string value;
    // A name alone has an empty value.
    if (!http_header_field(line, name, value))
        name = line;
    if (http_name_is(name, "Transfer-Encoding"))
    {
        if (!http_value_is(value, "chunked"))
        {
            m_refusal = "The server sent an HTTP transfer coding other than chunked.";
            return 1;
        }
        m_chunked = true;
        m_chunk_size = 0;
        m_chunk_received = 0;
        m_chunk_state = 0;
        m_chunk_line.clear();
        m_chunk_line_bytes = 0;
        return 0;
    }
    if (http_name_is(name, "Content-Length"))
    {
        if (http_number(value, 10, m_content_length))
            return 0;
        m_content_length = 0;
        m_refusal = "The server sent an HTTP Content-Length too large to be real.";
        return 1;
    }
    if (http_name_is(name, "Content-Encoding"))
    {
        m_refusal = "The server sent compressed HTTP content.";
        return 1;
    }
    if (http_name_is(name, "Last-Modified"))
        m_last_modified = value;
    return 0;
}

int qor_http::Receive(void* buf, int size, int* got, unsigned timeout_ms)
{
    if (got)
        *got = 0;
    if (!m_client)
        return NET_ERROR;
    if (m_chunked)
        return receive_chunked(buf, size, got, timeout_ms);

    int n = 0;
    if (m_content_length != 0)
    {
        if (m_body_received >= m_content_length)
            return HTTP_DONE;
        const int r = read(buf, at_most(size, m_content_length - m_body_received), &n, timeout_ms);
        if (r == NET_TIMEOUT)
            return r;
        // A close before the announced length is a cut body, not its end.
        if (r != NET_OK)
            return fail();
        m_body_received += static_cast<uint64_t>(n);
    }
    else
    {
        // Without a length the server ends the body by closing.
        const int r = read(buf, size, &n, timeout_ms);
        if (r == NET_TIMEOUT)
            return r;
        if (r != NET_OK)
            return HTTP_DONE;
    }
    if (got)
        *got = n;
    return NET_OK;
}

int qor_http::receive_chunked(void* buf, int size, int* got, unsigned timeout_ms)
{
    const uint32_t start = refresh_timer();
    if (m_chunk_state == 3)
        return read_trailer(start, timeout_ms);
    // Line bytes are taken one per call, so a caller polling with a time-out
    // of 0 never loses its place in a line that arrives in pieces.
    if (m_chunk_state != 1)
    {
        char c;
        const int r = read(&c, 1, nullptr, timeout_ms);
        if (r == NET_TIMEOUT)
            return r;
        if (r != NET_OK)
            return fail();
        if (m_chunk_state == 2)
        {
            // The chunk data must be followed by an empty line: CR LF, or a
            // lone LF. CR CR LF would leave a CR in the line.
            if (c == '\r' && m_chunk_line.empty())
                m_chunk_line = "\r";
            else if (c == '\n')
            {
                m_chunk_state = 0;
                m_chunk_line.clear();
                m_chunk_line_bytes = 0;
            }
            else
                return fail();
            return NET_OK;
        }
        // A CR is dropped but counts against the line (beyond the one of its
        // CR LF): a server that sends nothing else must still reach the limit.
        if (c != '\n' &&
            (++m_chunk_line_bytes > MAX_HEADER_LINE + 1 || (c != '\r' && m_chunk_line.size() >= MAX_HEADER_LINE)))
            return refuse("The server sent a chunk-size line longer than " + numstr::ToStr(uint64_t(MAX_HEADER_LINE)) +
                          " bytes.");
        if (c == '\r')
            return NET_OK;
        if (c != '\n')
        {
            m_chunk_line += c;
            return NET_OK;
        }
        m_chunk_line_bytes = 0;
        // Chunk extensions (";name=value") say nothing about the size.
        if (!http_number(m_chunk_line.substr(0, m_chunk_line.find(';')), 16, m_chunk_size))
            return refuse("The server sent a chunk size too large to be real.");
        m_chunk_received = 0;
        m_chunk_state = 1;
    }

    if (m_chunk_size == 0)
    {
        m_chunk_state = 3;
        m_header_bytes = 0;
        m_trailer_line = 0;
        return read_trailer(start, timeout_ms);
    }
    int n = 0;
    const int r = read(buf, at_most(size, m_chunk_size - m_chunk_received), &n, time_left(start, timeout_ms));
    if (r == NET_TIMEOUT)
        return r;
    if (r != NET_OK)
        return fail();
    m_chunk_received += static_cast<uint64_t>(n);
    if (m_chunk_received == m_chunk_size)
    {
        m_chunk_state = 2;
        m_chunk_line.clear();
        m_chunk_line_bytes = 0;
    }
    if (got)
        *got = n;
    return NET_OK;
}

int qor_http::read_trailer(uint32_t start, unsigned timeout_ms)
{
    // The body is complete whatever the trailer holds: its lines are dropped
    // up to the empty one. A trailer that fails ends the body all the same;
    // one over the limits leaves the connection in an unknown place, so it
    // is closed. A time-out keeps the place for the next call.
    for (;;)
    {
        char c;
        const int r = read(&c, 1, nullptr, time_left(start, timeout_ms));
        if (r == NET_TIMEOUT)
            return r;
        if (r != NET_OK)
            break;
        if (++m_header_bytes > MAX_HEADER_BLOCK || (c != '\r' && c != '\n' && ++m_trailer_line > MAX_TRAILER_LINE))
        {
            m_client->disconnect();
            break;
        }
        if (c == '\n')
        {
            if (m_trailer_line == 0)
                break; // the empty line
            m_trailer_line = 0;
        }
    }
    m_chunked = false;
    m_chunk_state = 0;
    return HTTP_DONE;
}

int qor_http::FillBuf(std::string& out, unsigned timeout_ms)
{
    out.clear();
    char buf[1024];
    const uint32_t start = refresh_timer();
    for (;;)
    {
        int n = 0;
        const int r = Receive(buf, sizeof buf, &n, time_left(start, timeout_ms));
        if (r != NET_OK)
            return r;
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string qor_http::Escape(const void* data, unsigned len)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(static_cast<size_t>(len) * 3);
    for (unsigned i = 0; i < len; ++i)
    {
        out += '%';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
