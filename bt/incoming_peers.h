// The torrent group's side of incoming connections: reading the handshake of
// each accepted connection, matching its info hash to a torrent, answering
// with that torrent's handshake and handing the connection over once the
// peer id is known. Everything polls; each wait counts from the accept.
#pragma once

#include "bt/qor_torrent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The connections still in their handshake are shared between addresses: a
// stranger that opens them by the hundred from one address (and dials again
// as each is closed) must not keep a leecher from another address out, while
// the leechers of one LAN behind one router still get in together. No
// address holds more than half the slots; when they are full, a newcomer
// from an address that holds fewer takes the place of the oldest connection
// of the address that holds the most. A newcomer from an address at its
// share (or from the one that holds the most) takes the place of that
// address's own oldest: the newest connection is the likeliest to be alive.
//
// `incoming` oldest first, at most `slots` (one or more) of them. Returns the
// index of the connection to close to make room for a newcomer from `ip`, or
// ROOM_FOR_NEWCOMER.
constexpr size_t ROOM_FOR_NEWCOMER = SIZE_MAX;
size_t choose_door(const std::vector<incoming_peer>& incoming, const std::string& ip, size_t slots);

// Advances every connection once. Refused ones are closed, logged to every
// torrent ("Disconnecting Incoming ...") and removed, as are those handed
// over. False with err when a send or receive failed (the connection is
// dropped; the others were still advanced).
bool update_incoming_peers(std::vector<incoming_peer>& incoming, const std::vector<qor_torrent*>& torrents,
                           std::string& err);
