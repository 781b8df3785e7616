// Host names resolved without blocking the thread that asks. Dotted IPv4
// addresses are answered at once and never reach the resolver; a name is
// answered from a small cache while its entry is fresh, and otherwise handed
// to one helper thread, which makes the blocking look-up. The engine asks
// with a wait of 0 and comes back at its next step; a download behind a
// progress dialog may wait a little each time.
#pragma once

#include <functional>
#include <string>

enum resolve_result
{
    RESOLVE_DONE = 0,    // address holds the dotted IPv4 address
    RESOLVE_PENDING = 1, // the look-up is under way; ask again later
    RESOLVE_FAILED = 2   // the name does not resolve (or cannot be queued now)
};

// Waits up to wait_ms for a look-up under way (0: not at all). Safe to call
// from several threads.
resolve_result net_resolve(const std::string& host, std::string& address, unsigned wait_ms);

// The blocking look-up the helper thread makes: net_nslookup unless replaced
// (tests put in slow or counting resolvers). An empty function restores the
// system resolver. The cache is emptied either way.
using net_lookup_function = std::function<bool(const std::string& host, std::string& address)>;
void net_set_lookup_function(net_lookup_function lookup);
