/*
 * Takes accepted incoming connections through the handshake before a torrent gets them, and
 * chooses which connection gives way when the slots are full. Each call of update_incoming_peers
 * polls the waiting sockets once without blocking and reads at most what completes a handshake. It
 * answers with the torrent's handshake once the info hash is in, sends what is queued, and hands
 * the connection to the torrent once the peer ID has arrived. Errors, refusals and timeouts set
 * drop with a reason, and a last pass logs every drop and removes dropped and handed-over entries.
 */
#include "bt/incoming_peers.h"

#include "bt/peer_wire.h"
#include "net/qor_net.h"
#include "support/qor_timer.h"

#include <poll.h>

#include <unordered_map>

// Returns the index of the connection to close for a newcomer from ip, or ROOM_FOR_NEWCOMER. An
// address that already holds half the slots loses its own lowest-indexed connection: with 10
// slots, a fifth connection from one address closes that address's first. Otherwise, when full,
// the address holding the most (ties go to the lowest index) loses its first, unless the
// newcomer's address holds as many.
size_t choose_door(const std::vector<incoming_peer>& incoming, const std::string& ip, size_t slots)
{
    struct holding
    {
        size_t count = 0;
        size_t oldest = 0;
    };
    std::unordered_map<std::string, holding> held;
    for (size_t i = 0; i < incoming.size(); ++i)
    {
        holding& h = held[incoming[i].ip];
        if (h.count++ == 0)
            h.oldest = i;
    }
    auto own = held.find(ip);
    const size_t own_count = own == held.end() ? 0 : own->second.count;
    // With 1 slot, slots / 2 is zero, so a single held connection is enough.
    if (own_count > 0 && own_count >= slots / 2)
        return own->second.oldest;
    if (incoming.size() < slots || held.empty())
        return ROOM_FOR_NEWCOMER;
    // Among addresses that hold as many, the one with the oldest connection.
    const holding* most = &held.begin()->second;
    for (const auto& [address, h] : held)
        if (h.count > most->count || (h.count == most->count && h.oldest < most->oldest))
            most = &h;
    // When ip is not held, own_count is 0 and most->count is at least 1, so own is dereferenced
    // only when it was found.
    return own_count < most->count ? most->oldest : own->second.oldest;
}

bool update_incoming_peers(std::vector<incoming_peer>& incoming, const std::vector<qor_torrent*>& torrents,
                           std::string& err)
{
    bool ok = true;
    auto fail = [&](incoming_peer& in, const char* reason, const char* message)
    {
        in.drop = true;
        in.reason = reason;
        if (ok)
            err = message;
        ok = false;
    };
    auto refuse = [](incoming_peer& in, const char* reason)
    {
        in.drop = true;
        in.reason = reason;
    };
    // One poll says which connections have bytes (or an error) to read:
    // strangers that sent part of a handshake and stopped would otherwise
    // cost one receive each, every step, while a download runs.
    std::vector<pollfd> ready(incoming.size(), pollfd{-1, POLLIN, 0});
    for (size_t i = 0; i < incoming.size(); ++i)
        if (!incoming[i].drop && !incoming[i].done && incoming[i].in.size() < HANDSHAKE_LENGTH)
            ready[i].fd = incoming[i].sock;
    if (!ready.empty() && poll(ready.data(), ready.size(), 0) < 0)
        ready.assign(incoming.size(), pollfd{-1, POLLIN, 0});
    for (size_t i = 0; i < incoming.size(); ++i)
    {
        incoming_peer& in = incoming[i];
        if (in.drop || in.done)
            continue;
        if (in.in.size() < HANDSHAKE_LENGTH && ready[i].revents != 0)
        {
            char buf[HANDSHAKE_LENGTH];
            int got = 0;
            // Reads at most what completes the handshake, so no byte of the peer's next message is
            // taken here.
            int r = net_receive(in.sock, buf, static_cast<int>(HANDSHAKE_LENGTH - in.in.size()), &got, 0);
            if (r == NET_OK)
                in.in.append(buf, static_cast<size_t>(got));
            else if (r != NET_TIMEOUT)
            {
                fail(in, "Network receive error", "Incoming network error when waiting for handshake");
                continue;
            }
        }
        // The reply goes out once the header, reserved bytes and info hash (bytes 28 to 47) are
        // in, without waiting for the peer ID.
        if (!in.replied && in.in.size() >= HANDSHAKE_INFO_HASH_END)
        {
            const auto* hs = reinterpret_cast<const uint8_t*>(in.in.data());
            std::string hash = in.in.substr(28, 20);
            in.found = false;
            for (size_t i = 0; i < torrents.size() && !in.found; ++i)
            {
                // A torrent on its way out takes no new peers.
                if (torrents[i]->get_info_hash() == hash && torrents[i]->get_state() == CLOSE_RUNNING)
                {
                    in.found = true;
                    in.torrent = i;
                }
            }
            if (!handshake_header_ok(hs))
                refuse(in, "Invalid header");
            else if (!in.found)
                refuse(in, "Unknown info hash");
            else if (torrents[in.torrent]->get_peer_count() >= qor_torrent::MAX_PEERS)
                refuse(in, "Too many peers");
            else
            {
                in.out += torrents[in.torrent]->create_handshake();
                in.replied = true;
            }
        }
        if (!in.drop && !in.out.empty())
        {
            int sent = 0;
            int r = net_send(in.sock, in.out.data(), static_cast<int>(in.out.size()), &sent, 0);
            if (r == NET_OK)
                in.out.erase(0, static_cast<size_t>(sent));
            else if (r != NET_TIMEOUT)
            {
                fail(in, "Network send error", "Incoming network error when sending handshake");
                continue;
            }
        }
        if (!in.drop && in.replied && in.in.size() >= HANDSHAKE_LENGTH)
        {
            qor_torrent* t = torrents[in.torrent];
            // The peer ID follows the info hash. When take_incoming_peer returns false, the entry
            // stays and is tried again on later calls until the timeout.
            if (!t->is_peer_new(in.in.substr(HANDSHAKE_INFO_HASH_END, 20)))
                refuse(in, "Duplicate peer ID");
            else
                in.done = t->take_incoming_peer(in);
        }
        if (!in.drop && !in.done && time_elapsed(qor_torrent::INCOMING_TIMEOUT_MS, in.accepted))
        {
            // The reason names how far the handshake got.
            if (in.in.size() < HANDSHAKE_INFO_HASH_END)
                refuse(in, "Timeout waiting for first 48-bytes");
            else if (!in.out.empty())
                refuse(in, "Timeout waiting to send");
            else
                refuse(in, "Timeout waiting for first 68-bytes");
        }
    }
    // Runs backwards, so erasing does not move entries not yet visited. Each drop is logged to
    // every torrent, whether it matched or not.
    for (size_t i = incoming.size(); i-- > 0;)
    {
        incoming_peer& in = incoming[i];
        if (in.drop)
            for (qor_torrent* t : torrents)
                t->add_to_connect_log("Disconnecting Incoming " + in.ip + ": " + in.reason);
        if (in.drop || in.done)
            incoming.erase(incoming.begin() + static_cast<long>(i));
    }
    // Refusals leave ok true. Only receive and send errors make it false, with err holding the
    // first one's message.
    return ok;
}
