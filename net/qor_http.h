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

#include <cstdint>
#include <string>

class qor_client;

class qor_http
{
public:
    // A server that never ends a header line or the header block must not
    // exhaust memory: beyond these the response is refused. A chunk-size line
    // has the same limit as a header line.
    static constexpr size_t MAX_HEADER_LINE = 16 * 1024;
    static constexpr size_t MAX_HEADER_BLOCK = 256 * 1024;

    // Binds to client (not owned) and forgets any earlier response.
    void init(qor_client* client, const char* user_agent);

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

    // NET_OK once the header block is read and accepted. NET_TIMEOUT when a
    // wait of timeout_ms for the next byte passed: the next call continues.
    // NET_ERROR or NET_CLOSED: failed or refused (a status other than 200 or
    // 304, any Content-Encoding, a transfer coding other than chunked, a
    // header over the limits), the connection is closed.
    int GetHeaders(unsigned timeout_ms);
    // One header line without its line end: 0 to go on, 1 to refuse.
    int ProcessHeader(const std::string& line);

    // The next piece of the body: NET_OK with a count (possibly 0),
    // NET_TIMEOUT, HTTP_DONE when the body is complete, or NET_ERROR with the
    // connection closed.
    int Receive(void* buf, int size, int* got, unsigned timeout_ms);
    // Receive in 1024-byte steps, appending to out (emptied first), until
    // anything but NET_OK; returns that code.
    int FillBuf(std::string& out, unsigned timeout_ms);

    // Every byte as "%" and two lower-case hex digits.
    static std::string Escape(const void* data, unsigned len);

    int GetResultCode() const { return m_result_code; }
    // 0 when the response gave none (or gave 0).
    unsigned GetContentLength() const { return m_content_length; }
    std::string GetLastModified() const { return m_last_modified; }

private:
    int receive_chunked(void* buf, int size, int* got, unsigned timeout_ms);
    void skip_trailers(unsigned timeout_ms);
    int fail();

    qor_client* m_client = nullptr;
    std::string m_user_agent;
    std::string m_header_line;
    bool m_headers_done = false;
    bool m_chunked = false;
    uint32_t m_chunk_size = 0;
    uint32_t m_chunk_received = 0;
    int m_result_code = 0;
    uint32_t m_body_received = 0;
    uint32_t m_content_length = 0;
    // 0: reading a chunk-size line; 1: inside chunk data; 2: reading the
    // line end that must follow the data.
    int m_chunk_state = 0;
    std::string m_chunk_line;
    std::string m_last_modified;
    size_t m_header_bytes = 0; // of the current header block
};
