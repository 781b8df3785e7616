#include "magnet_fetch.h"

#include "bt/bencode.h"
#include "bt/magnet_link.h"
#include "bt/metadata_fetch.h"
#include "bt/tracker_response.h"
#include "bt/udp_tracker.h"
#include "net/net_names.h"
#include "net/qor_client.h"
#include "net/qor_http.h"
#include "net/qor_net.h"
#include "support/qor_random.h"
#include "support/qor_timer.h"
#include "support/qorm.h"

#include <poll.h>

#include <cstdio>
#include <vector>

namespace
{
// Tracker requests block: while ask_trackers runs, the fetch is not stepped, so each slow tracker
// holds the loop up to this long per stage.
constexpr unsigned TRACKER_WAIT_MS = 10000;
// Trackers are asked again this often while no peer gave the dictionary.
constexpr uint32_t TRACKER_AGAIN_MS = 30000;
// A larger HTTP answer is refused whole rather than cut short.
constexpr size_t MAX_ANSWER = 1024 * 1024;
constexpr unsigned MAX_ANSWER_ELEMENTS = 16384;
// Handed, per tracker, to the HTTP response parser as resp.max_peers and to the UDP announce.
constexpr size_t MAX_PEERS_PER_TRACKER = 200;

// Bencodes a string as its byte length, a colon and the bytes: bstr("info") is "4:info".
std::string bstr(const std::string& s)
{
    return std::to_string(s.size()) + ":" + s;
}

// Eight prefix characters plus six random bytes in hexadecimal (12 characters) give the 20
// characters the announces escape. A prefix of any other length is replaced by "-UNKNOWN", which
// is also eight characters.
std::string make_peer_id(const std::string& prefix)
{
    const uint64_t r = get_rand_num64();
    unsigned char b[6];
    // Takes the low six bytes of one 64-bit random number, least significant first.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<unsigned char>(r >> (8 * i));
    return (prefix.size() == 8 ? prefix : std::string("-UNKNOWN")) + qorm::bin2hex(b, sizeof b);
}

// One announce to an http:// tracker, waiting at most TRACKER_WAIT_MS for
// each stage; the peers it lists.
bool ask_http_tracker(const std::string& url, const std::string& info_hash, const std::string& peer_id, unsigned port,
                      const std::string& user_agent, tracker_response& resp, std::string& err)
{
    std::string host;
    unsigned tracker_port = 0;
    std::string path;
    if (!net_parse_url(url, host, tracker_port, path))
    {
        err = "Tracker URL (" + url + ") could not be parsed";
        return false;
    }
    // Starts the query with '?', or with '&' when the announce URL already carries one.
    path += path.find('?') == std::string::npos ? "?" : "&";
    // Exactly 20 bytes of info_hash and peer_id are escaped, so both must be at least that long.
    // left=1 asks as a downloader would, and compact=1 asks for the compact peer list.
    path += "info_hash=" + qor_http::Escape(info_hash.data(), 20) + "&peer_id=" + qor_http::Escape(peer_id.data(), 20) +
            "&port=" + std::to_string(port) + "&uploaded=0&downloaded=0&left=1&compact=1";
    qor_client client;
    if (client.connect_to_host(host.c_str(), static_cast<int>(tracker_port), TRACKER_WAIT_MS) != NET_OK)
    {
        err = "Connection to tracker failed";
        return false;
    }
    qor_http http;
    http.init(&client, user_agent.c_str());
    http.set_deadline(refresh_timer(), TRACKER_WAIT_MS);
    http.StartGet(host, path, true, TRACKER_WAIT_MS, "");
    if (http.GetHeaders(TRACKER_WAIT_MS) != NET_OK)
    {
        err = "Got error while trying to process HTTP headers from server";
        return false;
    }
    std::string body;
    char buf[4096];
    for (;;)
    {
        int got = 0;
        const int rc = http.Receive(buf, sizeof buf, &got, TRACKER_WAIT_MS);
        if (rc == HTTP_DONE)
            break;
        // Checked before appending, so the body never passes MAX_ANSWER; either an error code or
        // an answer that would pass it ends the request.
        if (rc != NET_OK || body.size() + static_cast<size_t>(got) > MAX_ANSWER)
        {
            err = "Got error while receiving tracker response";
            return false;
        }
        body.append(buf, static_cast<size_t>(got));
    }
    bencode codec;
    codec.set_element_limit(MAX_ANSWER_ELEMENTS);
    unsigned pos = 0;
    bencode_val root = codec.decode_r(body.data(), static_cast<unsigned>(body.size()), pos);
    resp.max_peers = MAX_PEERS_PER_TRACKER;
    if (root.type == BENCODE_NONE || !codec.tracker_response_parse(&resp, &root))
    {
        // A BENCODE_NONE root means the body did not decode; otherwise the codec's message says
        // why the value is not a tracker response.
        err = root.type == BENCODE_NONE ? "Got a corrupted response from the tracker" : codec.get_errmsg();
        return false;
    }
    // A failure reason is a well-formed answer that still counts as failure; its text becomes err.
    if (!resp.failure_reason.empty())
    {
        err = resp.failure_reason;
        return false;
    }
    return true;
}

bool ask_udp_tracker(const std::string& url, const std::string& info_hash, const std::string& peer_id, unsigned port,
                     tracker_response& resp, std::string& err)
{
    std::string host;
    unsigned tracker_port = 0;
    if (!udp_tracker_parse_url(url, host, tracker_port))
    {
        err = "Tracker URL (" + url + ") could not be parsed";
        return false;
    }
    udp_announce_params p;
    p.info_hash = info_hash;
    p.peer_id = peer_id;
    p.left = 1;
    p.port = static_cast<uint16_t>(port);
    udp_tracker_client client;
    client.start_announce(host, tracker_port, p, MAX_PEERS_PER_TRACKER, refresh_timer(), TRACKER_WAIT_MS);
    udp_step r;
    while ((r = client.step()) == udp_step::pending)
    {
        pollfd fd{client.get_socket(), POLLIN, 0};
        // Without a socket (fd < 0), poll gets zero descriptors and acts as a plain 25 ms sleep.
        poll(&fd, fd.fd >= 0 ? 1 : 0, 25);
    }
    if (r == udp_step::failed)
    {
        err = client.error();
        return false;
    }
    resp = client.answer().announce;
    if (!resp.failure_reason.empty())
    {
        err = resp.failure_reason;
        return false;
    }
    return true;
}

void ask_trackers(const magnet_link& link, const std::string& peer_id, unsigned port, const std::string& user_agent,
                  bool log, metadata_fetch& fetch)
{
    for (const std::string& url : link.trackers)
    {
        tracker_response resp;
        std::string err;
        const bool ok = url.compare(0, 6, "udp://") == 0
                            ? ask_udp_tracker(url, link.info_hash, peer_id, port, resp, err)
                            : ask_http_tracker(url, link.info_hash, peer_id, port, user_agent, resp, err);
        if (!ok)
        {
            fprintf(stderr, "ombrix-torrent: %s: %s\n", url.c_str(), err.c_str());
            continue;
        }
        if (log)
            printf("magnet: %s lists %zu peers\n", url.c_str(), resp.peers.size());
        for (const tracker_peer_info& peer : resp.peers)
            fetch.add_peer(peer.ip, peer.port);
    }
}
} // namespace

bool fetch_magnet_torrent(const std::string& uri, unsigned listen_port, const std::string& peer_id_prefix,
                          const std::string& user_agent, unsigned timeout_ms, bool log,
                          const volatile sig_atomic_t* stop, std::string& torrent, std::string& label, std::string& err)
{
    magnet_link link;
    if (!parse_magnet_link(uri, link, err))
        return false;
    // label is set right after parsing, so the caller can name the link in its message when the
    // fetch fails later.
    label = !link.name.empty() ? link.name
                               : qorm::bin2hex(reinterpret_cast<const unsigned char*>(link.info_hash.data()), 20);
    const std::string peer_id = make_peer_id(peer_id_prefix);
    metadata_fetch fetch(link.info_hash, peer_id, listen_port, user_agent);
    for (const std::string& peer : link.peers)
    {
        // With rfind the port is whatever follows the last colon; an entry without a colon, or one
        // net_numeric_address rejects before it, is reported and skipped.
        const size_t colon = peer.rfind(':');
        std::string address;
        if (colon == std::string::npos || !net_numeric_address(peer.substr(0, colon), address))
        {
            fprintf(stderr, "ombrix-torrent: %s: peer %s is not an IPv4 address and port\n", label.c_str(),
                    peer.c_str());
            continue;
        }
        fetch.add_peer(address, static_cast<uint32_t>(std::strtoul(peer.c_str() + colon + 1, nullptr, 10)));
    }
    const uint32_t start = refresh_timer();
    uint32_t asked = 0;
    // ever_asked makes the first pass ask the trackers at once; asked then dates the last round
    // for the 30-second rule.
    bool ever_asked = false;
    while (!fetch.step())
    {
        if (*stop || time_elapsed(timeout_ms, start))
        {
            err = "the metadata did not come from any peer in time";
            return false;
        }
        // Without a tracker to ask again, nobody else will turn up.
        if (link.trackers.empty() && fetch.active_peers() == 0)
        {
            for (const std::string& line : fetch.take_log())
                fprintf(stderr, "ombrix-torrent: %s: %s\n", label.c_str(), line.c_str());
            err = "no peer the magnet link names gave the metadata";
            return false;
        }
        // After the first round, the trackers are asked again only while no peer is active and 30
        // s have passed. For example, a round at 0 s with all peers gone by 12 s gets its next
        // round at 30 s.
        if (!link.trackers.empty() &&
            (!ever_asked || (fetch.active_peers() == 0 && time_elapsed(TRACKER_AGAIN_MS, asked))))
        {
            ask_trackers(link, peer_id, listen_port, user_agent, log, fetch);
            asked = refresh_timer();
            ever_asked = true;
        }
        for (const std::string& line : fetch.take_log())
            if (log)
                printf("%s: %s\n", label.c_str(), line.c_str());
        std::vector<pollfd> fds;
        fetch.get_poll_descriptors(fds);
        // The 25 ms bound keeps the time-out and tracker rules checked even when no socket becomes
        // ready.
        poll(fds.data(), fds.size(), 25);
    }
    for (const std::string& line : fetch.take_log())
        if (log)
            printf("%s: %s\n", label.c_str(), line.c_str());
    // The keys are written in sorted order, as bencoding requires: "d8:announce" plus the first
    // tracker, then "13:announce-list" with each tracker in a tier of its own, then "4:info"
    // followed by fetch.info() inserted unchanged, and a final "e".
    torrent = "d";
    if (!link.trackers.empty())
    {
        torrent += bstr("announce") + bstr(link.trackers[0]) + bstr("announce-list") + "l";
        for (const std::string& url : link.trackers)
            torrent += "l" + bstr(url) + "e";
        torrent += "e";
    }
    torrent += bstr("info") + fetch.info() + "e";
    return true;
}
