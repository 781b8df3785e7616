// The torrent group's side of incoming connections: reading the handshake of
// each accepted connection, matching its info hash to a torrent, answering
// with that torrent's handshake and handing the connection over once the
// peer id is known. Everything polls; each wait counts from the accept.
#pragma once

#include "bt/qor_torrent.h"

#include <string>
#include <vector>

// Advances every connection once. Refused ones are closed, logged to every
// torrent ("Disconnecting Incoming ...") and removed, as are those handed
// over. False with err when a send or receive failed (the connection is
// dropped; the others were still advanced).
bool update_incoming_peers(std::vector<incoming_peer>& incoming, const std::vector<qor_torrent*>& torrents,
                           std::string& err);
