// A small HTTP/1.1 client over a connection the caller owns and connects
// (qor_client). Every step takes its own time-out and a time-out never closes
// anything, so a caller on the GUI thread can poll with short waits and come
// back later. Only plain 200 and 304 responses are accepted, with a
// Content-Length, chunked, or ended by the server closing the connection;
// compressed content and unknown transfer codings are refused.
//
// Calling order per request: connect the client, StartGet or StartHead,
// GetHeaders until it is not NET_TIMEOUT, check GetResultCode, then Receive
// or FillBuf until HTTP_DONE, then disconnect the client.
#pragma once

#include "net/http_head.h"

#include <cstdint>
#include <string>

class qor_client;

class qor_http
{
public:
    // A server that never ends a header line or the header block must not
    // exhaust memory: beyond these the response is refused. A chunk-size line
    // has the same limit as a header line; the trailer the same limits as
    // the header block.
    static constexpr size_t MAX_HEADER_LINE = 16 * 1024;
    static constexpr size_t MAX_HEADER_LINES = 256;
    static constexpr size_t MAX_HEADER_BLOCK = 256 * 1024;

    // Binds to client (not owned) and forgets any earlier response and
    // deadline.
    void init(qor_client* client, const char* user_agent);

    // Bounds the whole exchange by the time since start (a refresh_timer
    // value), however the server paces its bytes: no wait lasts past
    // start + total_ms, and from then on every read returns NET_TIMEOUT
    // without reading, so a caller that gives up after its own overall
    // time-out does so even while bytes keep coming. Kept until init.
    void set_deadline(uint32_t start, uint32_t total_ms);
    bool deadline_passed() const;

    // Send the request; a failure to send surfaces in the next GetHeaders.
    // The Host header carries host alone, whatever port was used. An empty
    // if_modified_since sends no If-Modified-Since; close adds
    // "Connection: close". Always 0.
    int StartGet(const std::string& host, const std::string& path, bool close, unsigned timeout_ms,
                 const std::string& if_modified_since);
    int StartHead(const std::string& host, const std::string& path, bool close, unsigned timeout_ms,
                  const std::string& if_modified_since);
    int StartGetOrHead(const std::string& method, const std::string& host, const std::string& path, bool close,
                       unsigned timeout_ms, const std::string& if_modified_since);

    // NET_OK once the header block is read and accepted. NET_TIMEOUT when
    // timeout_ms passed since the call began without the block being
    // complete, however the bytes trickled in: the partial line stays and the
    // next call continues. NET_ERROR or NET_CLOSED: failed or refused (a
    // status other than 200 or 304, any Content-Encoding, a transfer coding
    // other than chunked, a Content-Length beyond 64 bits, a header over the
    // limits; GetRefusal says which), the connection is closed.
    int GetHeaders(unsigned timeout_ms);
    // One header line without its line end: 0 to go on, 1 to refuse.
    int ProcessHeader(const std::string& line);

    // The next piece of the body: NET_OK with a count (possibly 0),
    // NET_TIMEOUT, HTTP_DONE when the body is complete, or NET_ERROR with the
    // connection closed. Each call waits at most timeout_ms in all, also
    // while it reads a chunked body's trailer (which the next call then
    // continues).
    int Receive(void* buf, int size, int* got, unsigned timeout_ms);
    // Receive in 1024-byte steps, appending to out (emptied first), until
    // anything but NET_OK; returns that code. The waits share timeout_ms from
    // the start of the call: once it has passed only bytes already there are
    // taken, so a server that trickles bytes cannot hold the call.
    int FillBuf(std::string& out, unsigned timeout_ms);

    // Every byte as "%" and two lower-case hex digits.
    static std::string Escape(const void* data, unsigned len);

    int GetResultCode() const { return m_result_code; }
    // 0 when the response gave none (or gave 0).
    uint64_t GetContentLength() const { return m_content_length; }
    std::string GetLastModified() const { return m_last_modified; }
    // Why the last response was refused, in words for the user; empty when
    // it was not refused, or refused for its status (GetResultCode tells).
    const std::string& GetRefusal() const { return m_refusal; }

private:
    int receive_chunked(void* buf, int size, int* got, unsigned timeout_ms);
    int read_trailer(uint32_t start, unsigned timeout_ms);
    int fail();
    int refuse(const std::string& why);
    // timeout_ms, cut short by the deadline.
    unsigned wait_ms(unsigned timeout_ms) const;
    // One receive from the client, NET_TIMEOUT at once past the deadline.
    int read(void* buf, int size, int* got, unsigned timeout_ms);

    qor_client* m_client = nullptr;
    std::string m_user_agent;
    http_head_reader m_head{MAX_HEADER_LINE, MAX_HEADER_LINES, MAX_HEADER_BLOCK};
    bool m_headers_done = false;
    bool m_chunked = false;
    uint64_t m_chunk_size = 0;
    uint64_t m_chunk_received = 0;
    int m_result_code = 0;
    uint64_t m_body_received = 0;
    uint64_t m_content_length = 0;
    // 0: reading a chunk-size line; 1: inside chunk data; 2: reading the
    // line end that must follow the data; 3: reading the trailer.
    int m_chunk_state = 0;
    std::string m_chunk_line;
    size_t m_chunk_line_bytes = 0; // line ends included
    std::string m_last_modified;
    std::string m_refusal;
    size_t m_header_bytes = 0; // of the trailer
    size_t m_trailer_line = 0; // length of the trailer line being read
    bool m_has_deadline = false;
    uint32_t m_deadline_start = 0;
    uint32_t m_deadline_ms = 0;
};
