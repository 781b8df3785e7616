#include "bt/tracker_response.h"

#include "support/numstr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
// Trackers that ask for announces more often than this are not obeyed.
constexpr uint32_t MIN_INTERVAL = 10;

tracker_peer_info compact_peer(const unsigned char* six)
{
    tracker_peer_info p;
    p.ip = numstr::ToStr(uint32_t{six[0]}) + "." + numstr::ToStr(uint32_t{six[1]}) + "." +
           numstr::ToStr(uint32_t{six[2]}) + "." + numstr::ToStr(uint32_t{six[3]});
    p.port = (uint32_t{six[4]} << 8) | six[5];
    return p;
}
} // namespace

void append_compact_peers(const unsigned char* bytes, size_t len, tracker_response& resp)
{
    for (size_t at = 0; at + 6 <= len && resp.peers.size() < resp.max_peers; at += 6)
        resp.peers.push_back(compact_peer(bytes + at));
}

void append_compact_peers6(const unsigned char* bytes, size_t len, tracker_response& resp)
{
    for (size_t at = 0; at + 18 <= len && resp.peers.size() < resp.max_peers; at += 18)
    {
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, bytes + at, text, sizeof text))
            continue;
        tracker_peer_info p;
        p.ip = text;
        p.port = (uint32_t{bytes[at + 16]} << 8) | bytes[at + 17];
        resp.peers.push_back(p);
    }
}

uint32_t tracker_interval_at_least_minimum(uint32_t interval)
{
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
            if (v.str.size() % 6 != 0)
                return fail("compact 'peers' was not divisible by 6 as it should be");
            append_compact_peers(reinterpret_cast<const unsigned char*>(v.str.data()), v.str.size(), *resp);
        }
        else if (entry.key == "peers" && v.type == BENCODE_LIST)
        {
            for (const bencode_val& element : v.list)
            {
                if (element.type != BENCODE_DICT)
                    return fail("'peers' entry was not a dictionary as expected");
                tracker_peer_info p;
                for (const bencode_keyval& field : element.dict)
                {
                    if (field.key == "peer id")
                        p.peer_id = field.val.str;
                    else if (field.key == "ip")
                        p.ip = field.val.str;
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
            return fail("'peers' did not contain a compact string as expected");
        }
    }
    return ok;
}
