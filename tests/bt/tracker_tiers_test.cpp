// The order in which a torrent's trackers are asked, on plain data with the
// random source chosen by the test.
#include "bt/tracker_tiers.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using tier_list = std::vector<std::vector<std::string>>;

// j = i in every Fisher-Yates step: no element moves.
uint32_t keep_order(uint32_t n)
{
    // reset asks the random source with n = i + 1, so returning n - 1 picks index i itself; each
    // tier therefore keeps its given order and order() equals the input, which the later tests
    // rely on.
    return n - 1;
}

// Five URLs in three tiers; with keep_order, "a" is in use first and failures walk a, b, c, d, e.
const tier_list THREE_TIERS = {{"a", "b"}, {"c"}, {"d", "e"}};
} // namespace

TEST(TrackerTiers, WithoutTiersTheAnnounceUrlIsTheOnlyTracker)
{
    // An empty list and a list of empty tiers both count as no tiers, so the announce URL becomes
    // the single tracker.
    for (const tier_list& tiers : {tier_list{}, tier_list{{}, {}}})
    {
        tracker_tiers t;
        t.reset(tiers, "http://t/announce", keep_order);
        EXPECT_EQ(t.size(), 1u);
        EXPECT_EQ(t.current(), "http://t/announce");
        // With one tracker, its failure ends the round at once, so no other tracker is tried
        // without a pause and the same URL stays in use.
        EXPECT_FALSE(t.failed());
        EXPECT_EQ(t.current(), "http://t/announce");
        t.answered();
        EXPECT_EQ(t.current(), "http://t/announce");
    }
}

TEST(TrackerTiers, TiersTakePrecedenceOverTheAnnounceUrl)
{
    tracker_tiers t;
    t.reset(THREE_TIERS, "http://t/announce", keep_order);
    // The announce URL is not added next to the tiers: five URLs, not six.
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(t.current(), "a");
    EXPECT_EQ(t.order(), THREE_TIERS);
}

// Each tier is shuffled on its own; the tiers keep their order.
TEST(TrackerTiers, ShuffleStaysWithinATier)
{
    std::vector<uint32_t> asked;
    // Always 0, so each step swaps index i with index 0; for {a, b, c}, i = 2 gives c, b, a, then
    // i = 1 gives b, c, a.
    auto first = [&](uint32_t n)
    {
        asked.push_back(n);
        return 0u;
    };
    tracker_tiers t;
    // The one-URL tier {"d"} asks nothing, which is why asked holds three numbers, not four.
    t.reset({{"a", "b", "c"}, {"d"}, {"e", "f"}}, "", first);
    // Fisher-Yates asks for i + 1 with i from the tier's last index down.
    EXPECT_EQ(asked, (std::vector<uint32_t>{3, 2, 2}));
    EXPECT_EQ(t.order(), (tier_list{{"b", "c", "a"}, {"d"}, {"f", "e"}}));
    EXPECT_EQ(t.current(), "b");

    // The kernel's numbers: every order of a tier turns up, no URL leaves
    // its tier.
    std::set<std::vector<std::string>> seen;
    for (int i = 0; i < 500; ++i)
    {
        tracker_tiers r;
        // rand() % n stays in [0, n); 500 shuffles of three URLs are expected to produce all 3! =
        // 6 orders of the first tier.
        r.reset({{"a", "b", "c"}, {"d", "e"}}, "", [](uint32_t n) { return static_cast<uint32_t>(rand()) % n; });
        tier_list order = r.order();
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(std::set<std::string>(order[1].begin(), order[1].end()), (std::set<std::string>{"d", "e"}));
        seen.insert(order[0]);
    }
    EXPECT_EQ(seen.size(), 6u);
}

// Scripts of events: F the tracker in use failed (then whether the next is
// asked at once), A it answered; and the tracker in use afterwards.
TEST(TrackerTiers, OrderOfTrackers)
{
    struct step
    {
        char event;
        const char* current;
        bool at_once; // for F
    };
    struct
    {
        const char* name;
        std::vector<step> steps;
        // The tiers after the script: an answering tracker has moved to the front of its own tier.
        tier_list order_after;
    } cases[] = {
        {"falls through the tiers, then a pause and the first again",
         {{'F', "b", true}, {'F', "c", true}, {'F', "d", true}, {'F', "e", true}, {'F', "a", false}},
         THREE_TIERS},
        {"a tracker that answers moves to the front of its tier and stays in use",
         {{'F', "b", true}, {'A', "b", false}, {'A', "b", false}},
         {{"b", "a"}, {"c"}, {"d", "e"}}},
        {"after an answer the round starts afresh from the tracker in use",
         {{'F', "b", true},
          {'A', "b", false},
          {'F', "a", true},
          {'F', "c", true},
          {'F', "d", true},
          {'F', "e", true},
          {'F', "b", false}},
         {{"b", "a"}, {"c"}, {"d", "e"}}},
        {"a later tier's tracker in use: the round wraps round to the first tier",
         {{'F', "b", true},
          {'F', "c", true},
          {'F', "d", true},
          {'F', "e", true},
          {'A', "e", false},
          {'F', "d", true},
          {'F', "a", true},
          {'F', "b", true},
          {'F', "c", true},
          {'F', "a", false}},
         {{"a", "b"}, {"c"}, {"e", "d"}}},
        {"a new round after a pause tries every tracker again",
         {{'F', "b", true},
          {'F', "c", true},
          {'F', "d", true},
          {'F', "e", true},
          {'F', "a", false},
          {'F', "b", true},
          {'F', "c", true},
          {'A', "c", false}},
         THREE_TIERS},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tracker_tiers t;
        t.reset(THREE_TIERS, "unused", keep_order);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            const step& s = c.steps[i];
            // For F, the return of failed() tells whether another tracker is asked without a
            // pause; for A, answered() returns nothing to check.
            if (s.event == 'F')
                EXPECT_EQ(t.failed(), s.at_once);
            else
                t.answered();
            EXPECT_EQ(t.current(), s.current);
        }
        // In the fourth case the round counts from e: failures reach d, a, b, c, and the fifth
        // returns false and goes to the head of the first tier, "a", not back to e.
        EXPECT_EQ(t.order(), c.order_after);
    }
}

TEST(TrackerTiers, TrackersRememberHavingAnswered)
{
    tracker_tiers t;
    t.reset(THREE_TIERS, "", keep_order);
    EXPECT_FALSE(t.current_has_answered());
    t.answered();
    // The answered mark belongs to tracker "a", not to whichever tracker is in use.
    EXPECT_TRUE(t.current_has_answered());
    t.failed();
    EXPECT_EQ(t.current(), "b");
    EXPECT_FALSE(t.current_has_answered());
    t.failed();
    t.failed();
    t.failed();
    t.failed();
    // Five failures after the answer end the round (b, c, d, e, then a with failed() false); "a"
    // still carries its mark.
    EXPECT_EQ(t.current(), "a");
    EXPECT_TRUE(t.current_has_answered());
}

TEST(TrackerTiers, SwitchLines)
{
    // With at_once true, the line names the next tracker; with false, it adds the wait in seconds.
    EXPECT_EQ(tracker_switch_line("http://a/announce", "Connection to tracker failed", "http://b/announce", true, 60),
              "Tracker http://a/announce failed (Connection to tracker failed); trying http://b/announce");
    EXPECT_EQ(tracker_switch_line("http://b/announce", "HTTP Header Timeout", "http://a/announce", false, 60),
              "Tracker http://b/announce failed (HTTP Header Timeout); every tracker failed, trying "
              "http://a/announce in 60 s");
}
