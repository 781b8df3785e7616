// The trackers of a torrent in their tiers and the one in use. Each tier is
// shuffled once, so that the users of a torrent spread over the trackers of a
// tier; trackers are tried in order, a tier after the one before it, and a
// tracker that answers goes to the front of its tier and stays in use. After
// a failure the next tracker is tried at once, until every tracker has failed
// once in a row; then the round starts again from the first tier, after the
// usual pause. Plain data, so the order can be tested without a tracker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class tracker_tiers
{
public:
    // A random number in [0, n), n > 0.
    using random_below = std::function<uint32_t(uint32_t n)>;

    // The metainfo's tiers; without any, the one announce URL. The round
    // starts at the first tracker of the first tier.
    void reset(const std::vector<std::vector<std::string>>& tiers, const std::string& announce,
               const random_below& random);

    // The tracker in use.
    const std::string& current() const;
    // How many trackers there are in all tiers (at least one).
    size_t size() const;
    // The tracker in use has answered at least once.
    bool current_has_answered() const;

    // The tracker in use answered: it moves to the front of its tier.
    void answered();
    // The tracker in use failed and the next one in order takes its place.
    // True when that one has not been tried in this round yet (ask it at
    // once); false when every tracker has now failed in a row, and the next
    // round starts from the first tracker of the first tier.
    bool failed();

    // The tiers in their present order (for tests and diagnosis).
    std::vector<std::vector<std::string>> order() const;

private:
    struct entry
    {
        std::string url;
        bool answered = false;
    };
    std::vector<std::vector<entry>> m_tiers;
    size_t m_tier = 0;
    size_t m_index = 0;
    size_t m_failures = 0; // failures in a row in this round
};

// The connection-log line when the engine leaves a tracker that failed.
// at_once: the next tracker is asked now, else after retry_s seconds.
std::string tracker_switch_line(const std::string& failed_url, const std::string& reason, const std::string& next_url,
                                bool at_once, uint32_t retry_s);
