/*
 * Checks how guesses at a code are rationed per client and per time window, on a clock that the
 * tests move by hand. A try yields a receipt when it is allowed and nothing when it is refused;
 * handing the receipt back through hit takes the try out of the counts again. A table of timed
 * steps is replayed, each scenario on a fresh fixture, and further tests compare snapshots from
 * counts() to show what a refusal, a refund or a full table leaves behind.
 */
#include "relay-proto/guess.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace varnel_relay_proto::guess;
using std::chrono::seconds;

namespace {

// The home pairing's limits: 5 tries per client, 15 per window, 5 repeats per window.
constexpr std::uint32_t client_limit = 5;
constexpr std::uint32_t window_limit = 15;
// A repeat is a further try by a client that has already tried. In the third scenario the second
// round of a to e uses up all five, so a is refused although only 10 of the window's 15 tries are
// spent.
constexpr std::uint32_t repeat_limit = 5;

struct Fixture {
    Instant now{};
    // The clock reads now through this, so the fixture must stay where it was built: a copy's
    // guesses would go on reading the original's time.
    Guesses guesses{[this] { return now; }};
    // Refused tries are stored too, as empty entries, so that an index counts all tries and not
    // just the allowed ones.
    std::vector<std::optional<Guess>> receipts;

    bool attempt(const std::string& key) {
        receipts.push_back(guesses.try_guess(key, client_limit, window_limit, repeat_limit));
        return receipts.back().has_value();
    }
};

enum class Action { allowed, refused, refund };

// At a time (whole seconds from the start), a try from a client expected to be allowed or refused, or the
// refund of an earlier try's receipt (by its index among all tries).
struct Step {
    int at;
    Action action;
    std::string key;
    std::size_t receipt = 0;
};

struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
};

// Gives one step per key, all at the same second and with the same expected outcome. A key may
// occur more than once to make repeats.
std::vector<Step> tries(int at, Action action, const std::vector<std::string>& keys) {
    std::vector<Step> out;
    for (const auto& key : keys) {
        out.push_back({at, action, key});
    }
    return out;
}

// Numbers the keys from zero: clients("n", 15) gives n0 to n14. They are all different, so such a
// batch uses up the window's allowance without touching the one for repeats.
std::vector<std::string> clients(std::string_view prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(std::string(prefix) + std::to_string(i));
    }
    return out;
}

// Joins the lists in argument order, which matters because a refund names its receipt by position.
template <typename... Parts> std::vector<Step> steps(Parts&&... parts) {
    std::vector<Step> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

// Times are chosen so that one limit acts at a time. In the first scenario the tries lie 61 s
// apart, each in a window of its own, so only the client's count can refuse. In the scenario with
// the late refund, 1 + 14 tries fill the new window; had the old receipt lowered its count, x
// would be allowed.
const Scenario scenarios[] = {
    {"a client's sixth wrong try in ten minutes is refused; after 600 s it starts over",
     steps(std::vector<Step>{{0, Action::allowed, "a"},
                             {61, Action::allowed, "a"},
                             {122, Action::allowed, "a"},
                             {183, Action::allowed, "a"},
                             {244, Action::allowed, "a"},
                             {305, Action::refused, "a"},
                             {599, Action::refused, "a"},
                             {600, Action::allowed, "a"},
                             {661, Action::allowed, "a"},
                             {722, Action::allowed, "a"},
                             {783, Action::allowed, "a"},
                             {844, Action::allowed, "a"},
                             {905, Action::refused, "a"}})},
    {"the sixteenth try in a window is refused even from a new client; at 60 s a new window starts",
     steps(tries(0, Action::allowed, clients("n", 15)), tries(59, Action::refused, {"fresh"}),
           tries(60, Action::allowed, clients("m", 15)), tries(119, Action::refused, {"fresh"}))},
    {"five repeats fill a window's repeat allowance; new clients may still try",
     steps(tries(0, Action::allowed, {"a", "b", "c", "d", "e", "a", "b", "c", "d", "e"}),
           tries(1, Action::refused, {"a"}), tries(1, Action::allowed, {"f"}),
           tries(60, Action::allowed, {"a"}))},
    {"a right code is refunded, so it does not count against the client",
     steps(std::vector<Step>{{0, Action::allowed, "a"}, {0, Action::refund, "", 0}},
           tries(1, Action::allowed, {"a", "a", "a", "a", "a"}), tries(1, Action::refused, {"a"}))},
    {"refunded tries give the window its allowance back",
     steps(std::vector<Step>{{0, Action::allowed, "a"}, {0, Action::refund, "", 0}},
           tries(0, Action::allowed, clients("n", 15)), tries(0, Action::refused, {"x"}))},
    {"a refund after the window restarted leaves the new window alone",
     steps(tries(0, Action::allowed, clients("n", 14)),
           std::vector<Step>{{60, Action::allowed, "late"}, {60, Action::refund, "", 0}},
           tries(61, Action::allowed, clients("m", 14)), tries(61, Action::refused, {"x"}))},
    {"a refund after the client's period restarted leaves the new period alone",
     steps(std::vector<Step>{{0, Action::allowed, "a"}}, tries(600, Action::allowed, {"a"}),
           std::vector<Step>{{600, Action::refund, "", 0}}, tries(700, Action::allowed, {"a", "a", "a"}),
           tries(800, Action::allowed, {"a"}), tries(900, Action::refused, {"a"}))},
};

} // namespace

TEST(Guesses, FollowTheirWindowsAndCounts) {
    for (const auto& scenario : scenarios) {
        Fixture f;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            f.now = Instant{} + seconds(step.at);
            if (step.action == Action::refund) {
                // A refund needs the receipt of an allowed try, since the next line dereferences
                // it.
                ASSERT_TRUE(f.receipts.at(step.receipt)) << scenario.name;
                f.guesses.hit(*f.receipts.at(step.receipt));
                // A refund is not a try and adds no receipt, so later indexes do not shift.
                continue;
            }
            EXPECT_EQ(f.attempt(step.key), step.action == Action::allowed)
                << scenario.name << ": step " << i << " at " << step.at << " s from " << step.key;
        }
    }
}

TEST(Guesses, RefusedTryChangesNothing) {
    Fixture f;
    // Uses up the client's five tries with one first try and four repeats. The window and repeat
    // limits are not reached, so the refusal below comes from the client limit.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(f.attempt("a"));
    }
    const GuessCounts before = f.guesses.counts();
    // Moves the clock so that a refusal which touched a stored time would show in the comparison.
    f.now += seconds(1);
    EXPECT_FALSE(f.attempt("a"));
    EXPECT_EQ(f.guesses.counts(), before);

    // Nothing refused from the start: no window is opened and no client recorded.
    Fixture empty;
    // A client limit of 0 refuses even the first try.
    EXPECT_FALSE(empty.guesses.try_guess("a", 0, window_limit, repeat_limit));
    EXPECT_EQ(empty.guesses.counts(), GuessCounts{});
}

TEST(Guesses, RightCodeLeavesNoTrace) {
    Fixture f;
    ASSERT_TRUE(f.attempt("b"));
    ASSERT_TRUE(f.attempt("a"));
    const GuessCounts before = f.guesses.counts();
    // This try raises the client's count, the window's count and the repeat count, and the refund
    // must undo all three.
    ASSERT_TRUE(f.attempt("a"));
    f.guesses.hit(*f.receipts.back());
    EXPECT_EQ(f.guesses.counts(), before);

    Fixture only;
    ASSERT_TRUE(only.attempt("a"));
    only.guesses.hit(*only.receipts.back());
    const GuessCounts after = only.guesses.counts();
    // The refund of a client's only try removes its entry; an entry left with a count of zero
    // would still take up room in the table.
    EXPECT_TRUE(after.clients.empty());
    EXPECT_EQ(after.window_count, 0u);
    EXPECT_EQ(after.repeat_count, 0u);
}

TEST(Guesses, FullTableCountsTheWindowOnlyUntilItCanBePruned) {
    Fixture f;
    // Limits that cannot be reached let the loop fill the table within a single window.
    constexpr std::uint32_t no_limit = UINT32_MAX;
    for (std::size_t i = 0; i < table_limit; ++i) {
        ASSERT_TRUE(f.guesses.try_guess("c" + std::to_string(i), no_limit, no_limit, no_limit));
    }
    // One second short of the 600 s after which the entries may be dropped, so the table is still
    // full.
    f.now += seconds(599);
    const auto unrecorded = f.guesses.try_guess("new", client_limit, no_limit, repeat_limit);
    ASSERT_TRUE(unrecorded);
    // An empty key_since marks a try that was allowed but not recorded for its client. Its refund
    // can only lower the window's count.
    EXPECT_FALSE(unrecorded->key_since);
    auto counts = f.guesses.counts();
    EXPECT_EQ(counts.clients.size(), table_limit);
    EXPECT_FALSE(counts.clients.contains("new"));
    const auto window_before_refund = counts.window_count;
    f.guesses.hit(*unrecorded);
    counts = f.guesses.counts();
    EXPECT_EQ(counts.window_count, window_before_refund - 1);
    EXPECT_EQ(counts.clients.size(), table_limit);

    // Once the old entries are 600 s old, a new client prunes them and is recorded.
    f.now += seconds(1);
    const auto recorded = f.guesses.try_guess("newer", client_limit, no_limit, repeat_limit);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->key_since, f.now);
    counts = f.guesses.counts();
    // All the old entries are dropped at once, not just one to make room.
    EXPECT_EQ(counts.clients.size(), 1u);
    EXPECT_TRUE(counts.clients.contains("newer"));
}
