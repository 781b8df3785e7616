// The loader's own version and build kind, fixed when it is built (see
// cmake/settings.cmake). Shown in the title and the single-instance banner,
// sent in the peer id and user agent, and compared with announced versions.
#pragma once

#include <cstdint>
#include <string>

uint32_t get_ver_major();
uint32_t get_ver_minor();
uint32_t get_ver_build();
uint32_t get_platform_code();
// A development build reads the "dev" channel of the update pointer file.
bool IsDev();
// "v2.1.45"
std::string get_ver_string();

// What the loader calls itself to BitTorrent peers and trackers: "^OL", the
// version numbers and the platform code as one byte each, then "^"; and
// "OmbrixLoader/v2.1.45".
std::string get_peer_id_prefix();
std::string get_user_agent();

// Compares (major, minor, build) triples, major first: <0, 0 or >0.
int compare_versions(uint32_t major_a, uint32_t minor_a, uint32_t build_a, uint32_t major_b, uint32_t minor_b,
                     uint32_t build_b);
