// The socket layer's free functions: waiting on one descriptor with a time-out
// in milliseconds, and moving bytes once it is ready. Every network user of
// the program (peer connections, tracker and file downloads, the
// single-instance guard) goes through these, so they share one set of result
// codes and one rule: a timed-out step transferred nothing and left the
// connection usable. A time-out of 0 polls without waiting.
#pragma once

#include <string>

// Result codes shared by the transfer functions, qor_client and qor_http.
enum
{
    NET_OK = 0,
    NET_ERROR = 1,         // socket error, not connected, bad argument, incomplete transfer
    NET_TIMEOUT = 2,       // not ready in time; nothing moved, connection intact
    NET_CLOSED = 3,        // the peer closed the connection
    NET_LINE_TOO_LONG = 4, // net_read_CRLF_line reached its limit
    HTTP_DONE = 5          // qor_http: the response body is complete
};

// What better_select waits for.
enum select_type : int
{
    SELECT_READ = 0,
    SELECT_WRITE = 1,
    SELECT_EXCEPT = 2
};

// Makes writes to a socket whose peer has gone fail with an error instead of
// ending the process. Called once at start-up.
void net_init();
void net_shutdown();
void net_close(int sock);
// Sends small writes at once instead of holding them until earlier data is
// acknowledged: a peer connection's requests must not wait a round trip
// behind each other. False when the option could not be set.
bool net_set_nodelay(int sock);

// Positive when sock is ready for type, 0 when the time-out passed, negative
// on error (also for a closed or negative descriptor, or an unknown type).
// Works for any descriptor number.
int better_select(int sock, select_type type, unsigned timeout_ms);

// One wait, then one receive of at most size bytes. *got (when given) is 0
// unless NET_OK.
int net_receive(int sock, void* buf, int size, int* got, unsigned timeout_ms);
// Wait-and-receive until exactly size bytes arrived; each wait may last
// timeout_ms. *got always holds the count received so far.
int net_fillbuf(int sock, void* buf, int size, int* got, unsigned timeout_ms);
// One wait, then one send. NET_OK when at least one byte went; a partial send
// is success and the caller keeps the rest.
int net_send(int sock, const void* data, int len, int* sent, unsigned timeout_ms);
// Wait-and-send until all len bytes went: NET_OK, else NET_ERROR (time-outs
// included); each wait may last timeout_ms.
int net_send_and_block(int sock, const void* data, int len, unsigned timeout_ms);
// Reads one line a byte at a time, up to max_chars bytes. CR LF or a lone LF
// ends it and is removed; any other CR stays in the line.
int net_read_CRLF_line(int sock, std::string& line, unsigned max_chars, unsigned timeout_ms);
