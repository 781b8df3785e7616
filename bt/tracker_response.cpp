/*
 * Turns a tracker's decoded announce answer into a tracker_response, and reads the compact peer
 * lists that this parser and the UDP reader share. parse_compact_peers checks that the string
 * holds a whole number of entries, then passes the bytes to append_compact_peers, which turns each
 * entry into address text and a port. tracker_response_parse walks the top dictionary once and
 * picks a branch by key and value type. Peers from "peers" and "peers6" land in the same vector,
 * all bounded by resp->max_peers.
 */
#include "bt/tracker_response.h"

#include "net/net_names.h"
#include "support/numstr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
// Trackers that ask for announces more often than this are not obeyed.
constexpr uint32_t MIN_INTERVAL = 10;
} // namespace

size_t append_compact_peers(const unsigned char* bytes, size_t len, bool ipv6, size_t max_peers,
                            std::vector<tracker_peer_info>& out)
{
    // An entry is 6 bytes for IPv4 or 18 for IPv6, and the port is the last two bytes of each
    // entry.
    const size_t width = ipv6 ? COMPACT_PEER6_BYTES : COMPACT_PEER_BYTES;
    size_t at = 0;
    // Stops at the last whole entry or once out holds max_peers. With 14 bytes of IPv4 it reads
    // two entries and returns 12; with max_peers already reached it reads nothing and returns 0.
    for (; at + width <= len && out.size() < max_peers; at += width)
    {
        char text[INET6_ADDRSTRLEN];
        // An entry inet_ntop cannot format is skipped, but its bytes still count in the returned
        // length.
        if (!inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes + at, text, sizeof text))
            continue;
        tracker_peer_info p;
        p.ip = text;
        // The port is big-endian: the bytes 0x1A 0xE1 give 0x1AE1 = 6881.
        p.port = (uint32_t{bytes[at + width - 2]} << 8) | bytes[at + width - 1];
        out.push_back(p);
    }
    return at;
}

bool parse_compact_peers(const std::string& bytes, bool ipv6, size_t max_peers, std::vector<tracker_peer_info>& out)
{
    // A ragged length is rejected before any peer is added, so out is left as it was.
    if (bytes.size() % (ipv6 ? COMPACT_PEER6_BYTES : COMPACT_PEER_BYTES) != 0)
        return false;
    append_compact_peers(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ipv6, max_peers, out);
    return true;
}

uint32_t tracker_interval_at_least_minimum(uint32_t interval)
{
    // Raises 5 to 10, and also 0 to 10, so the caller never gets an interval of zero.
    return interval < MIN_INTERVAL ? MIN_INTERVAL : interval;
}

bool bencode::tracker_response_parse(tracker_response* resp, const bencode_val* root)
{
    if (root->type != BENCODE_DICT)
        return fail("tracker response was not enclosed in a dictionary as expected");
    bool ok = true;
    for (const bencode_keyval& entry : root->dict)
    {
        const bencode_val& v = entry.val;
        // Keys that match no branch fall through every test and are ignored.
        if (entry.key == "failure reason")
        {
            resp->failure_reason = v.str;
        }
        else if (entry.key == "interval")
        {
            resp->interval = tracker_interval_at_least_minimum(numstr::ToUint32(v.num));
        }
        else if (entry.key == "peers" && v.type == BENCODE_STRING)
        {
            if (!parse_compact_peers(v.str, false, resp->max_peers, resp->peers))
                return fail("compact 'peers' was not divisible by 6 as it should be");
        }
        else if (entry.key == "peers6" && v.type == BENCODE_STRING)
        {
            if (!parse_compact_peers(v.str, true, resp->max_peers, resp->peers))
                return fail("compact 'peers6' was not divisible by 18 as it should be");
        }
        else if (entry.key == "peers6")
        {
            // A "peers6" that is not a string ends the whole parse at once, unlike a bad
            // dictionary-form peer.
            return fail("'peers6' did not contain a compact string as expected");
        }
        else if (entry.key == "peers" && v.type == BENCODE_LIST)
        {
            for (const bencode_val& element : v.list)
            {
                // In the dictionary form, a single element that is not a dictionary aborts the
                // parse, and the peers kept so far stay in resp.
                if (element.type != BENCODE_DICT)
                    return fail("'peers' entry was not a dictionary as expected");
                // Fields start empty with port 0, so an entry missing ip, a 20-byte peer id or a
                // nonzero port is counted bad after its loop. Unknown keys inside the entry are
                // ignored.
                tracker_peer_info p;
                for (const bencode_keyval& field : element.dict)
                {
                    if (field.key == "peer id")
                        p.peer_id = field.val.str;
                    else if (field.key == "ip")
                    {
                        // Numeric addresses in their plain form, so the same
                        // address written two ways is one peer ("::01" and
                        // "::1"); a host name stays as it is.
                        if (!net_numeric_address(field.val.str, p.ip))
                            p.ip = field.val.str;
                    }
                    else if (field.key == "port")
                        p.port = numstr::ToUint32(field.val.num);
                }
                // A bad entry does not hide the good ones after it.
                if (p.ip.empty() || p.peer_id.size() != 20 || p.port == 0)
                    ok = fail("peer entry did not contain ip, peer id, and port (all 3)");
                else if (resp->peers.size() < resp->max_peers)
                    resp->peers.push_back(p);
            }
        }
        else if (entry.key == "peers")
        {
            // Reached when "peers" is neither a string nor a list.
            return fail("'peers' did not contain a compact string as expected");
        }
    }
    // False when any dictionary-form peer lacked a field, even though the valid peers were kept.
    return ok;
}
