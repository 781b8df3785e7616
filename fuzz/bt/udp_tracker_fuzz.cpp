// UDP tracker answers from strangers: the reader must stay inside the
// datagram, keep no more peers than asked, and say why it refuses one.
#include "bt/udp_tracker.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the request answered and the scrape's size.
    const uint32_t action = data[0] % 3;
    const size_t scrape_count = data[1] % 8;
    for (uint32_t transaction : {0u, 0x01020304u})
    {
        udp_tracker_answer a;
        a.announce.max_peers = 50;
        std::string reason;
        const udp_answer_form form =
            parse_udp_answer(data + 2, size - 2, action, transaction, scrape_count, a, reason, (data[1] & 0x80) != 0);
        if (form == udp_answer_form::bad && reason.empty())
            abort();
        if (a.announce.peers.size() > 50 || a.announce.failure_reason.size() > 200)
            abort();
        if (form == udp_answer_form::ok && action == UDP_ACTION_SCRAPE && a.announce.failure_reason.empty() &&
            a.scrape.size() != scrape_count)
            abort();
    }
    std::string host;
    unsigned port = 0;
    if (udp_tracker_parse_url(std::string(reinterpret_cast<const char*>(data), size), host, port) &&
        (port == 0 || port > 65535 || host.empty()))
        abort();
    return 0;
}
