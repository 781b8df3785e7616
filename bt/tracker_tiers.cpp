/*
 * Keeps the trackers as tiers of entries, with a cursor (m_tier, m_index) on the tracker in use
 * and a count of failures in a row. reset builds and shuffles the tiers and must run first.
 * answered and failed move the cursor, while current, size and order only read the state.
 * tracker_switch_line formats the log line written when the engine leaves a failed tracker.
 */
#include "bt/tracker_tiers.h"

#include <algorithm>
#include <utility>

void tracker_tiers::reset(const std::vector<std::vector<std::string>>& tiers, const std::string& announce,
                          const random_below& random)
{
    m_tiers.clear();
    for (const std::vector<std::string>& urls : tiers)
    {
        // Empty tiers are dropped, which also keeps tier.size() - 1 below from wrapping around.
        if (urls.empty())
            continue;
        std::vector<entry> tier;
        tier.reserve(urls.size());
        for (const std::string& url : urls)
            tier.push_back(entry{url, false});
        // Fisher-Yates, within the tier only: the tiers keep their order.
        for (size_t i = tier.size() - 1; i > 0; --i)
        {
            // j falls in [0, i], so each position is drawn from the entries not yet fixed; a tier
            // of one entry skips the loop.
            size_t j = random(static_cast<uint32_t>(i + 1));
            if (j < i)
                std::swap(tier[i], tier[j]);
        }
        m_tiers.push_back(std::move(tier));
    }
    // After reset m_tiers is never empty, so the empty checks elsewhere matter only before the
    // first reset.
    if (m_tiers.empty())
        m_tiers.push_back({entry{announce, false}});
    m_tier = 0;
    m_index = 0;
    m_failures = 0;
}

const std::string& tracker_tiers::current() const
{
    static const std::string none;
    return m_tiers.empty() ? none : m_tiers[m_tier][m_index].url;
}

size_t tracker_tiers::size() const
{
    size_t n = 0;
    for (const std::vector<entry>& tier : m_tiers)
        n += tier.size();
    return n;
}

bool tracker_tiers::current_has_answered() const
{
    return !m_tiers.empty() && m_tiers[m_tier][m_index].answered;
}

void tracker_tiers::answered()
{
    if (m_tiers.empty())
        return;
    std::vector<entry>& tier = m_tiers[m_tier];
    tier[m_index].answered = true;
    const auto at = tier.begin() + static_cast<std::ptrdiff_t>(m_index);
    // Moves the answering tracker to the front and shifts the ones before it back by one: [a,b,c]
    // with index 2 becomes [c,a,b].
    std::rotate(tier.begin(), at, at + 1);
    m_index = 0;
    m_failures = 0;
}

bool tracker_tiers::failed()
{
    if (m_tiers.empty())
        return false;
    // With tiers [[a,b],[c]], size is 3. a fails (count 1, move to b, true); b fails (count 2, end
    // of tier, move to c, true); c fails (count 3, back to a, false). A lone tracker returns false
    // on every failure.
    if (++m_failures >= size())
    {
        m_failures = 0;
        m_tier = 0;
        m_index = 0;
        return false;
    }
    if (++m_index == m_tiers[m_tier].size())
    {
        m_index = 0;
        // Wraps to the first tier; only the failure count ends a round.
        m_tier = (m_tier + 1) % m_tiers.size();
    }
    return true;
}

std::vector<std::vector<std::string>> tracker_tiers::order() const
{
    std::vector<std::vector<std::string>> out;
    for (const std::vector<entry>& tier : m_tiers)
    {
        out.emplace_back();
        for (const entry& e : tier)
            out.back().push_back(e.url);
    }
    return out;
}

std::string tracker_switch_line(const std::string& failed_url, const std::string& reason, const std::string& next_url,
                                bool at_once, uint32_t retry_s)
{
    std::string line = "Tracker " + failed_url + " failed (" + reason + "); ";
    if (at_once)
        return line + "trying " + next_url;
    return line + "every tracker failed, trying " + next_url + " in " + std::to_string(retry_s) + " s";
}
