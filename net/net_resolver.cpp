#include "net/net_resolver.h"

#include "net/net_names.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using steady = std::chrono::steady_clock;

// Names keep their address for a while (trackers and peers rarely move); a
// failure is remembered briefly so that a dead name is not asked for at every
// step, yet a name that comes back is soon found.
constexpr auto GOOD_FOR = std::chrono::minutes(5);
constexpr auto FAILURE_GOOD_FOR = std::chrono::seconds(30);
constexpr size_t MAX_CACHED = 128;
// Names come from .torrent files and tracker answers; a flood of them must
// not queue up without end behind one slow look-up.
constexpr size_t MAX_QUEUED = 64;

struct cached_name
{
    bool ok = false;
    std::string address;
    steady::time_point expires;
};

class resolver
{
public:
    resolve_result resolve(const std::string& host, std::string& address, unsigned wait_ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        resolve_result r = lookup_cached(host, address);
        if (r != RESOLVE_PENDING)
            return r;
        if (m_queued.count(host) == 0)
        {
            if (m_queue.size() >= MAX_QUEUED)
                return RESOLVE_FAILED;
            m_queue.push_back(host);
            m_queued.insert(host);
            start_helper();
            m_work.notify_one();
        }
        if (wait_ms == 0)
            return RESOLVE_PENDING;
        m_done.wait_for(lock, std::chrono::milliseconds(wait_ms),
                        [&] { return lookup_cached(host, address) != RESOLVE_PENDING; });
        return lookup_cached(host, address);
    }

    void set_function(net_lookup_function lookup)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookup = std::move(lookup);
        m_cache.clear();
        ++m_generation;
    }

private:
    // RESOLVE_PENDING when the cache has no fresh answer.
    resolve_result lookup_cached(const std::string& host, std::string& address)
    {
        auto it = m_cache.find(host);
        if (it == m_cache.end() || it->second.expires <= steady::now())
            return RESOLVE_PENDING;
        address = it->second.address;
        return it->second.ok ? RESOLVE_DONE : RESOLVE_FAILED;
    }

    void store(const std::string& host, bool ok, const std::string& address)
    {
        const steady::time_point now = steady::now();
        if (m_cache.size() >= MAX_CACHED && m_cache.count(host) == 0)
        {
            // Drop what has expired, else the entry that expires first.
            auto soonest = m_cache.begin();
            for (auto it = m_cache.begin(); it != m_cache.end();)
            {
                if (it->second.expires <= now)
                {
                    it = m_cache.erase(it);
                    continue;
                }
                if (it->second.expires < soonest->second.expires)
                    soonest = it;
                ++it;
            }
            if (m_cache.size() >= MAX_CACHED)
                m_cache.erase(soonest);
        }
        m_cache[host] = {ok, address, now + (ok ? steady::duration(GOOD_FOR) : steady::duration(FAILURE_GOOD_FOR))};
    }

    void start_helper()
    {
        if (m_started)
            return;
        m_started = true;
        // Detached: a look-up may still hang in the system resolver when the
        // program ends, and nothing should wait for it then. The resolver
        // itself is never destroyed, so the thread never outlives it.
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_work.wait(lock, [&] { return !m_queue.empty(); });
            const std::string host = m_queue.front();
            net_lookup_function lookup = m_lookup;
            const unsigned generation = m_generation;
            lock.unlock();
            std::string address;
            const bool ok = lookup ? lookup(host, address) : net_nslookup(host.c_str(), address);
            lock.lock();
            m_queue.pop_front();
            m_queued.erase(host);
            // An answer of a replaced resolver means nothing any more.
            if (generation == m_generation)
                store(host, ok, ok ? address : std::string());
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::string> m_queue;
    std::set<std::string> m_queued;
    std::map<std::string, cached_name> m_cache;
    net_lookup_function m_lookup;
    unsigned m_generation = 0;
    bool m_started = false;
};

resolver& the_resolver()
{
    // Never destroyed: its helper thread may be inside a look-up at exit.
    static resolver* r = new resolver;
    return *r;
}
} // namespace

resolve_result net_resolve(const std::string& host, std::string& address, unsigned wait_ms)
{
    address.clear();
    if (host.empty())
        return RESOLVE_FAILED;
    if (net_numeric_address(host, address))
        return RESOLVE_DONE;
    return the_resolver().resolve(host, address, wait_ms);
}

void net_set_lookup_function(net_lookup_function lookup)
{
    the_resolver().set_function(std::move(lookup));
}
