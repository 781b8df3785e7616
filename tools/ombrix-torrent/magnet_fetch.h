// A magnet link turned into .torrent bytes: the peers it names and those its
// trackers list are asked for the info dictionary (bt/metadata_fetch.h).
#pragma once

#include <csignal>
#include <string>

// Waits at most timeout_ms (or until *stop is set); false with err. label:
// the link's name, or the info hash in hexadecimal. log: print what the
// fetch does.
bool fetch_magnet_torrent(const std::string& uri, unsigned listen_port, const std::string& peer_id_prefix,
                          const std::string& user_agent, unsigned timeout_ms, bool log,
                          const volatile sig_atomic_t* stop, std::string& torrent, std::string& label,
                          std::string& err);
