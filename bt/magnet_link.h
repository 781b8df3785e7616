// Magnet links: the info hash of a torrent, with its name, trackers and
// peers when the link gives them ("magnet:?xt=urn:btih:...&dn=...&tr=...
// &x.pe=host:port"). The metadata itself comes from peers (metadata_fetch.h).
#pragma once

#include <string>
#include <vector>

struct magnet_link
{
    std::string info_hash; // 20 raw bytes
    std::string name;      // "dn", may be empty
    std::vector<std::string> trackers;
    std::vector<std::string> peers; // "host:port"
};

// Links longer than this are refused; lists past these sizes are cut.
constexpr size_t MAX_MAGNET_LENGTH = 8192;
constexpr size_t MAX_MAGNET_TRACKERS = 16;
constexpr size_t MAX_MAGNET_PEERS = 16;

// The info hash may be 40 hexadecimal digits or 32 base32 characters;
// values are percent-decoded. False with err for anything without a
// version 1 info hash.
bool parse_magnet_link(const std::string& uri, magnet_link& out, std::string& err);
