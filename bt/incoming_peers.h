// The torrent group's side of incoming connections: reading the handshake of
// each accepted connection, matching its info hash to a torrent, answering
// with that torrent's handshake and handing the connection over once the
// peer id is known; a caller that begins with the encrypted handshake goes
// through it first. Everything polls; each wait counts from the accept.
#pragma once

#include "bt/qor_torrent.h"

#include <string>
#include <vector>

// Advances every connection once. Refused ones are closed, logged to every
// torrent ("Disconnecting Incoming ...") and removed, as are those handed
// over. False with err when a send or receive failed (the connection is
// dropped; the others were still advanced). A caller may begin with the
// plain or the encrypted handshake; under ENCRYPTION_REQUIRE only the
// encrypted one (with RC4) is taken.
bool update_incoming_peers(std::vector<incoming_peer>& incoming, const std::vector<qor_torrent*>& torrents,
                           encryption_policy policy, std::string& err);
