/*
 * Pins what the sidebar shows for its threads: the mark on the thread just left, the fields of a
 * row, the split into active and archived threads, the removals and the wording of the delete
 * tooltip. The row tests fill a World, pass its context to sidebar::row together with a
 * conversation, and compare the Row that comes back. The clock is fixed by the fixtures, so the
 * expected times are New York times that hold on any machine.
 */
#include "fixtures.hpp"
#include "view/model/sidebar/sidebar.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::sidebar {
namespace {

using testing::capture;
using testing::conversation;

// The three values are the open thread, the thread just left and a count of marks. The count rises
// when a thread is left, be it for another thread or for none: A to B makes it 1, and closing C at
// the end makes it 4.
TEST(LeftThread, MarksTheThreadLeftAndClearsItOnComingBack) {
    LeftThread left;
    left.see(std::nullopt);
    EXPECT_EQ(left, (LeftThread{std::nullopt, std::nullopt, 0}));
    left.see("A");
    // Seeing the same thread twice in a row is no change, so A is not marked as left by itself and
    // the count stays 0.
    left.see("A");
    EXPECT_EQ(left, (LeftThread{"A", std::nullopt, 0}));
    left.see("B");
    EXPECT_EQ(left, (LeftThread{"B", "A", 1}));
    left.see("A"); // back to A: its mark is gone, B is the thread just left
    EXPECT_EQ(left, (LeftThread{"A", "B", 2}));
    left.see("C");
    EXPECT_EQ(left, (LeftThread{"C", "A", 3}));
    left.see(std::nullopt); // closing the open thread marks it
    EXPECT_EQ(left, (LeftThread{std::nullopt, "C", 4}));
    // Nothing was open before this call, so no thread is left by it: the mark goes away but the
    // count stays 4.
    left.see("C"); // coming back to it removes the mark
    EXPECT_EQ(left, (LeftThread{"C", std::nullopt, 4}));
}

// Owns what a RowContext points to. context() hands out the addresses of these members, so a World
// has to outlive the contexts taken from it; what a test changes in the World before it calls row
// is seen by that call.
struct World {
    std::optional<std::string> open;
    LeftThread left;
    // Starts with nothing stored, which leaves the unread mark in these tests to the reply_read
    // flag of the captures.
    sidebar::ReadState read = sidebar::ReadState::load_from(std::nullopt);
    // The transparent comparator lets the sets be searched with a string_view without building a
    // std::string first.
    std::set<std::string, std::less<>> approvals;
    std::set<std::string, std::less<>> leaving;
    thread::Now now = testing::new_york_now();

    RowContext context() const { return {&open, &left, &read, &approvals, &leaving, now}; }
};

// A plain fixture capture does not count as unread, as the row for capture "d" below shows, so
// this one flag is what makes the difference.
api::Capture unread_reply(std::string id) {
    auto c = capture(std::move(id));
    c.reply_read = false;
    return c;
}

TEST(SidebarRow, ShowsTheMarksOfTheThread) {
    World world;
    // The order matters: t1 has to be seen before "open" to become the thread just left. That is
    // the first mark, so the count is 1.
    world.left.see("t1");
    world.left.see("open"); // t1 was just left
    world.open = "open";
    auto thread = conversation("t1", {unread_reply("a")});
    thread.title = "Groceries";
    Row row = sidebar::row(thread, world.context());
    EXPECT_EQ(row.id, "t1");
    EXPECT_EQ(row.title, "Groceries");
    EXPECT_FALSE(row.open);
    EXPECT_TRUE(row.left);
    EXPECT_TRUE(row.unread);
    // With both marks set the unread text comes first and a full stop joins the two; with a single
    // mark, as in the rows further down, there is no full stop.
    EXPECT_EQ(row.description, "Unread reply. The thread you were just in");
    // This key ends in the count of marks, 1 here, while the leave key below ends in the thread's
    // id.
    EXPECT_EQ(row.left_key, "left-1");
    EXPECT_EQ(row.leave_key, "leave-t1");
    EXPECT_EQ(row.time, "3:00 PM");
    EXPECT_EQ(row.count, "\u00B7 1 message");
    EXPECT_TRUE(row.on_watch);
    EXPECT_FALSE(row.status);

    // The open thread never shows the unread dot.
    const Row open = sidebar::row(conversation("open", {unread_reply("b")}), world.context());
    EXPECT_TRUE(open.open);
    // The capture is as unread as the one in t1; being open is what suppresses the dot and, with
    // it, the description.
    EXPECT_FALSE(open.unread);
    EXPECT_EQ(open.description, "");
    EXPECT_EQ(open.left_key, "");

    const Row only_unread = sidebar::row(conversation("t2", {unread_reply("c")}), world.context());
    EXPECT_EQ(only_unread.description, "Unread reply");
    // The id is still t1, so the mark of the thread just left applies although the conversation is
    // a new object with a read capture.
    const Row only_left = sidebar::row(conversation("t1", {capture("d")}), world.context());
    EXPECT_EQ(only_left.description, "The thread you were just in");
}

TEST(SidebarRow, CountsMessagesAndTakesItsStatus) {
    World world;
    // Both sets hold thread ids, not capture ids: t3 matches the conversation below, whose capture
    // is "a".
    world.approvals = {"t3"};
    world.leaving = {"t2"};
    const Row none = sidebar::row(conversation("t1"), world.context());
    EXPECT_EQ(none.count, "\u00B7 0 messages");
    EXPECT_FALSE(none.status);
    // A thread without a title shows this placeholder, so the row is never blank.
    EXPECT_EQ(none.title, "New capture\u2026");
    const Row three = sidebar::row(conversation("t2", {capture("a"), capture("b"), capture("c", "waiting")}),
                                   world.context());
    EXPECT_EQ(three.count, "\u00B7 3 messages");
    // One waiting capture, here the last of three, is enough to give the whole row the waiting
    // status.
    EXPECT_EQ(three.status, sidebar::RowStatus{sidebar::RowStatus::Kind::Waiting});
    EXPECT_TRUE(three.leaving);
    const Row asking = sidebar::row(conversation("t3", {capture("a")}), world.context());
    EXPECT_EQ(asking.status, sidebar::RowStatus{sidebar::RowStatus::Kind::NeedsApproval});
    EXPECT_FALSE(asking.leaving);
}

// The fixture's now is 3:30 PM in New York on March 5, which is 20:30 UTC. The mark needs an
// update less than 24 hours old on a thread that is not archived, so one minute decides between
// the first two cases. The time drops its date when the update was on the same New York day. An
// update ahead of the clock still counts as recent, and a date that can't be read gives neither a
// mark nor a time.
TEST(SidebarRow, TheWatchMarkShowsForADayOnActiveThreads) {
    World world;
    struct Case {
        const char* updated;
        bool archived;
        bool watch;
        const char* time;
    };
    const Case cases[] = {
        {"2026-03-04T20:31:00Z", false, true, "Mar 4, 3:31 PM"},  // 23 h 59 min ago
        {"2026-03-04T20:30:00Z", false, false, "Mar 4, 3:30 PM"}, // exactly 24 h ago
        {"2026-03-05T20:29:00Z", true, false, "3:29 PM"},         // archived: never
        {"2026-03-05T20:40:00Z", false, true, "3:40 PM"},         // a clock slightly ahead
        {"yesterday", false, false, ""},
    };
    for (const auto& c : cases) {
        auto thread = conversation("t1");
        thread.updated_at = c.updated;
        thread.archived = c.archived;
        const Row row = sidebar::row(thread, world.context());
        EXPECT_EQ(row.on_watch, c.watch) << c.updated;
        EXPECT_EQ(row.time, c.time) << c.updated;
    }
    EXPECT_EQ(watch_id("t1"), "watch-t1");
}

TEST(Sidebar, ListsEitherTheActiveOrTheArchivedThreads) {
    auto archived = conversation("old");
    archived.archived = true;
    const auto active = conversation("new");
    // The second argument says which list is on show: false for the active threads, true for the
    // archived ones. A thread belongs to exactly one of them.
    EXPECT_TRUE(visible(active, false));
    EXPECT_FALSE(visible(archived, false));
    EXPECT_TRUE(visible(archived, true));
    EXPECT_FALSE(visible(active, true));
}

TEST(Sidebar, RemovalsKeepTheListInStepWithTheServer) {
    std::vector<api::Conversation> threads = {conversation("t1", {capture("a"), capture("b")}),
                                              conversation("t2", {capture("c")}), conversation("t3")};
    // The caller gives no thread, just the capture's id; the thread that holds it is found by the
    // search. Here t1 loses "a" and keeps "b", so it stays in the list.
    remove_capture(threads, "a");
    ASSERT_EQ(threads.size(), 3U);
    EXPECT_EQ(threads[0].captures.size(), 1U);
    remove_capture(threads, "c"); // t2 is left without captures; t3, which had none, stays
    // A thread goes when it loses its last capture, not merely because it is empty. Dropping all
    // empty threads would have taken t3 as well.
    ASSERT_EQ(threads.size(), 2U);
    EXPECT_EQ(threads[1].id, "t3");
    // An id that is in no thread changes nothing.
    remove_capture(threads, "nothing");
    EXPECT_EQ(threads.size(), 2U);
    remove_thread(threads, "t1");
    ASSERT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads[0].id, "t3");
}

// The agents come in the order of their first capture and are named once: hermes, claude, codex,
// hermes becomes "Hermes, Claude Code and Codex". One agent "keeps its session", several "keep
// their sessions". A missing, empty or unlisted destination such as "handoff" adds no name, and
// without names the second sentence is left out.
TEST(DeleteTooltip, NamesTheAgentsThatKeepTheThreadsSessions) {
    const auto to = [](std::string id, std::optional<std::string> destination) {
        auto c = capture(std::move(id));
        c.destination = std::move(destination);
        return c;
    };
    struct Case {
        std::vector<api::Capture> captures;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{to("a", "hermes")}, "Removes transcripts and audio from Varnel. Hermes keeps its session."},
        {{to("a", "claude"), to("b", "claude")},
         "Removes transcripts and audio from Varnel. Claude Code keeps its session."},
        {{to("a", "codex"), to("b", std::nullopt)},
         "Removes transcripts and audio from Varnel. Codex keeps its session."},
        {{to("a", "codex"), to("b", "hermes")},
         "Removes transcripts and audio from Varnel. Codex and Hermes keep their sessions."},
        {{to("a", "hermes"), to("b", "claude"), to("c", "codex"), to("d", "hermes")},
         "Removes transcripts and audio from Varnel. Hermes, Claude Code and Codex keep their sessions."},
        {{to("a", std::nullopt), to("b", "handoff"), to("c", "")},
         "Removes transcripts and audio from Varnel."},
        {{}, "Removes transcripts and audio from Varnel."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delete_tooltip(conversation("t1", c.captures)), c.want) << c.want;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::sidebar
