// The info dictionary of a torrent known only by its info hash (a magnet
// link), fetched from peers with the metadata exchange. Peers are dialled a
// few at a time; each that speaks the extension protocol and offers the
// metadata is asked for every piece of it; the whole is taken only when its
// SHA-1 is the info hash, and a peer whose pieces do not make it is dropped
// and not asked again. Sizes are bounded (MAX_METADATA_SIZE, one message of
// MAX_PAYLOAD), and every call returns without waiting.
#pragma once

#include "net/qor_client.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

class metadata_fetch
{
public:
    static constexpr size_t MAX_PEERS = 200;
    // Connections open at once, and peers asked for the whole dictionary at
    // once: memory stays within a few times MAX_METADATA_SIZE whatever the
    // peers claim.
    static constexpr unsigned MAX_CONNECTIONS = 8;
    static constexpr unsigned MAX_ASKED = 2;
    static constexpr uint32_t CONNECT_TIMEOUT_MS = 20000;
    // A peer that offers no metadata this long after the connect is
    // dropped, and so is one asked for it that has not given all of it
    // this long after it was asked.
    static constexpr uint32_t IDLE_TIMEOUT_MS = 30000;
    static constexpr uint32_t ASK_TIMEOUT_MS = 60000;

    metadata_fetch(const std::string& info_hash, const std::string& peer_id, uint32_t listen_port,
                   const std::string& client);
    ~metadata_fetch();
    metadata_fetch(const metadata_fetch&) = delete;
    metadata_fetch& operator=(const metadata_fetch&) = delete;

    // An address to try ("host" dotted IPv4); one already known is ignored.
    void add_peer(const std::string& ip, uint32_t port);
    // One pass over the connections. True once the dictionary is in.
    bool step();
    bool done() const { return !m_info.empty(); }
    // The info dictionary, checked against the info hash.
    const std::string& info() const { return m_info; }
    // Peers still to try or connected.
    size_t active_peers() const;
    // What happened, a line per event, taken and emptied.
    std::vector<std::string> take_log();
    void get_poll_descriptors(std::vector<pollfd>& out) const;

private:
    struct peer;
    void start_connects();
    void start_asking();
    void service(peer& p);
    bool read_messages(peer& p);
    void handle_message(peer& p, const uint8_t* body, size_t n);
    void on_data(peer& p, const uint8_t* payload, size_t len);
    void drop(peer& p, const std::string& why);

    std::string m_info_hash;
    std::string m_peer_id;
    uint32_t m_listen_port;
    std::string m_client;
    std::vector<std::unique_ptr<peer>> m_peers;
    std::vector<std::string> m_banned; // addresses whose pieces did not match
    std::string m_info;
    std::vector<std::string> m_log;
};
