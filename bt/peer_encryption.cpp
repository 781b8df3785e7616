// qor_torrent's encrypted connections: dialled connections that begin with
// the encrypted handshake, and the second dial the other way when the first
// one fails before the peer's handshake (a peer that requires encryption
// closes a plain handshake at once; one that speaks only plain bytes closes
// the encrypted one).
#include "bt/qor_torrent.h"

#include "net/qor_net.h"
#include "support/qor_timer.h"

namespace
{
// The encrypted handshake of a dialled connection, from the connect on.
constexpr uint32_t ENCRYPTED_HANDSHAKE_MS = 20000;
constexpr size_t HANDSHAKE_READ = 2048;
} // namespace

void qor_torrent::dial_connected(torrent_pending_peer* p)
{
    if (!p->encrypted)
    {
        connect_helper(p);
        return;
    }
    p->mse = mse_handshake::dial(m_info_hash, create_handshake(), crypto_methods_for(m_encryption));
    p->mse_out = p->mse->start();
    p->state = torrent_pending_peer::ENCRYPTING;
    p->start = refresh_timer();
    update_encrypted_dial(p);
}

void qor_torrent::update_encrypted_dial(torrent_pending_peer* p)
{
    const int sock = p->client.get_socket();
    std::string failure;
    for (int round = 0; round < 2 && failure.empty() && p->mse->get_state() == mse_handshake::RUNNING; ++round)
    {
        if (!p->mse_out.empty())
        {
            int sent = 0;
            const int r = net_send(sock, p->mse_out.data(), static_cast<int>(p->mse_out.size()), &sent, 0);
            if (r == NET_OK)
                p->mse_out.erase(0, static_cast<size_t>(sent));
            else if (r != NET_TIMEOUT)
                failure = "Encrypted handshake: send error";
        }
        if (!failure.empty())
            break;
        char buf[HANDSHAKE_READ];
        int got = 0;
        const int r = net_receive(sock, buf, sizeof buf, &got, 0);
        if (r == NET_OK)
            p->mse->feed(buf, static_cast<size_t>(got), {}, p->mse_out);
        else if (r == NET_CLOSED)
            failure = "Encrypted handshake: the peer closed the connection";
        else if (r != NET_TIMEOUT)
            failure = "Encrypted handshake: receive error";
        else
            break;
    }
    if (failure.empty() && p->mse->get_state() == mse_handshake::FAILED)
        failure = p->mse->reason();
    if (failure.empty() && p->mse->get_state() == mse_handshake::RUNNING &&
        time_elapsed(ENCRYPTED_HANDSHAKE_MS, p->start))
        failure = "Encrypted handshake: no answer in " + std::to_string(ENCRYPTED_HANDSHAKE_MS / 1000) + " s";
    if (!failure.empty())
    {
        add_to_connect_log("Dialling " + p->address_key + ": " + failure);
        p->client.disconnect();
        p->mse.reset();
        p->mse_out.clear();
        if (m_encryption != ENCRYPTION_REQUIRE && !p->other_way_tried)
        {
            // Plain bytes next, at the next free connect.
            p->encrypted = false;
            p->other_way_tried = true;
            p->state = torrent_pending_peer::WAITING;
        }
        else if (!rearm_pending_peer(*p))
            p->state = torrent_pending_peer::REMOVE;
        return;
    }
    if (p->mse->get_state() != mse_handshake::DONE)
        return;
    torrent_peer& peer = *p->peer;
    peer.m_hs_sent = true; // it travelled inside the encrypted handshake
    peer.m_cipher = p->mse->take_cipher();
    peer.m_read_ahead = p->mse->take_payload();
    // Handshake bytes the socket did not take yet are already encrypted.
    peer.m_send_buf = std::move(p->mse_out);
    peer.m_send_ciphered = peer.m_send_buf.size();
    add_to_connect_log("Encrypted connection to " + p->address_key + " (" + crypto_method_name(p->mse->method()) + ")");
    p->mse.reset();
    connect_helper(p);
}

bool qor_torrent::dial_other_way(const torrent_peer& p)
{
    // Only a peer that sent not one byte of a handshake may have refused
    // ours for its kind; one that answered (itself, a duplicate, another
    // torrent) would answer the same the other way.
    if (p.m_incoming || p.m_hs_received || !p.m_msg.empty() || p.m_other_way_tried || p.m_reason == "Too many peers")
        return false;
    if (p.m_encrypted && m_encryption == ENCRYPTION_REQUIRE)
        return false;
    tracker_peer_info address;
    address.ip = p.m_ip;
    address.port = p.m_port;
    connect_peer(&address);
    if (m_pending.empty() || m_pending.back()->address_key != peer_address_key(p.m_ip, p.m_port))
        return false;
    m_pending.back()->encrypted = !p.m_encrypted;
    m_pending.back()->other_way_tried = true;
    return true;
}
