// The HTTP side of a web seed as functions over plain data: where each data
// file of a torrent lives under a web seed's URL, and what a server's answer
// to one range request says (its body, a redirect, or why it is refused).
// Nothing here touches a socket, so every refusal is tested and fuzzed as
// plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An "http://" URL with a host and without spaces or control characters,
// which would change the request line it is sent in.
bool url_is_plain_http(const std::string& url);

// The element kept as it is where it holds only RFC 3986 unreserved
// characters; every other byte becomes "%" and two upper-case hex digits.
std::string url_escape_element(const std::string& element);

// The URL of one data file. A single-file torrent's URL names the file itself,
// unless it ends in "/" (then the torrent's name follows); a multi-file
// torrent's URL is a directory under which the name and each element of the
// file's relative path ("/" between elements) follow, each escaped.
std::string web_seed_file_url(const std::string& base, const std::string& name, const std::string& rel_path,
                              bool single_file);

struct range_answer
{
    bool redirect = false;
    std::string location; // absolute http:// URL of a redirect
    // Body bytes that follow the header block: the range asked for, or a
    // redirect's page, which is read and thrown away.
    uint64_t body_length = 0;
    bool close = false; // the server ends the connection after this answer
};

// Judges the head of the answer to "Range: bytes=offset-(offset+length-1)"
// for a file of file_length bytes at url: its lines as http_head_reader
// reads them, the status line first. Accepted: 206 whose Content-Range
// and Content-Length name exactly that range, 200 when the range was the
// whole file and the body is that long, and a redirect (301, 302, 303, 307,
// 308) to an http:// URL. Anything else is refused with the reason in err,
// phrased to follow the server's name in the connection log.
bool parse_range_answer(const std::vector<std::string>& head, const std::string& url, uint64_t offset, uint64_t length,
                        uint64_t file_length, range_answer& out, std::string& err);
