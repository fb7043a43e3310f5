/*
 * Pins how the feed's events change the state behind the thread list. Captures go through upsert,
 * which files them under their thread, keeps the list in order and may move the selection;
 * connection events, activity and snapshots go through apply. A change that takes a thread out of
 * the visible list is held by conversation_changed and carried out by a later expire, while
 * reselect puts the selection back on a thread that can be seen. The current time is passed in by
 * the caller, so the delays are tested without waiting.
 */
#include "fixtures.hpp"
#include "view/model/state/feed.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::state {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::conversation;

// An arbitrary starting point: the delay tests only use offsets from it.
const Instant t0{};
const api::Failure refused{.kind = api::Failure::Kind::unreachable, .text = "connection refused"};

// The first three arguments are all strings, so swapping the thread and the start time would still
// compile. The status defaults to a finished capture; "recording" and "discarded" are the ones
// that upsert treats specially.
api::Capture at(std::string id, std::string thread, std::string started, std::string status = "done") {
    api::Capture c = capture(std::move(id));
    c.conversation_id = std::move(thread);
    c.started_at = std::move(started);
    c.status = std::move(status);
    return c;
}

// The updated time is compared as text, so tests that only need an order pass short values such as
// "3", "2" and "1".
api::Conversation dated(std::string id, std::string updated, std::vector<api::Capture> captures = {},
                        bool archived = false) {
    api::Conversation c = conversation(std::move(id), std::move(captures));
    c.updated_at = std::move(updated);
    c.archived = archived;
    return c;
}

// Keeps the list's own order, so comparing the result checks both which threads are there and how
// they are sorted.
std::vector<std::string> ids(const Varnel& state) {
    std::vector<std::string> out;
    for (const auto& thread : state.threads) {
        out.push_back(thread.id);
    }
    return out;
}

api::Event event(auto value) {
    return api::Event{std::move(value)};
}

// A thread takes the time of the capture that just arrived, not the latest among its captures. In
// the second row A holds captures from 07:00 and 10:00; when the 07:00 one arrives again, A's time
// becomes 07:00 and it drops below B at 09:00. In the third row C rises to 09:00 but stays behind
// A and B, which had that time already. In the last row the texts differ only by a final Z, and
// the longer one sorts as newer.
TEST(Feed, CapturesKeepTheListNewestFirstAndStable) {
    struct Case {
        const char* name;
        std::vector<api::Conversation> before;
        api::Capture capture;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases{
        {"a new thread lands where its time puts it",
         {dated("A", "2026-03-05T10:00:00Z"), dated("B", "2026-03-05T08:00:00Z")},
         at("n1", "N", "2026-03-05T09:00:00Z"),
         {"A", "N", "B"}},
        {"an update to an older capture moves its thread down",
         {dated("A", "2026-03-05T10:00:00Z",
                {at("a1", "A", "2026-03-05T07:00:00Z"), at("a2", "A", "2026-03-05T10:00:00Z")}),
          dated("B", "2026-03-05T09:00:00Z")},
         at("a1", "A", "2026-03-05T07:00:00Z"),
         {"B", "A"}},
        {"equal times keep their order",
         {dated("A", "2026-03-05T09:00:00Z"), dated("B", "2026-03-05T09:00:00Z"),
          dated("C", "2026-03-05T08:00:00Z")},
         at("c1", "C", "2026-03-05T09:00:00Z"),
         {"A", "B", "C"}},
        {"the longer of two texts one of which starts the other comes first",
         {dated("A", "2026-03-05T09:00:00"), dated("B", "2026-03-05T08:00:00Z")},
         at("b1", "B", "2026-03-05T09:00:00Z"),
         {"B", "A"}},
    };
    for (const auto& c : cases) {
        Varnel state;
        state.threads = c.before;
        upsert(state, c.capture);
        EXPECT_EQ(ids(state), c.after) << c.name;
    }
}

// A capture with a known id is replaced in place, so the thread still holds one. The thread's time
// comes from the end time once there is one, here 10:00:07 instead of the start at 10:00:00.
TEST(Feed, ACaptureReplacesItsEarlierSelfAndTakesItsEndTime) {
    Varnel state;
    state.threads = {dated("A", "2026-03-05T10:00:00Z", {at("a1", "A", "2026-03-05T10:00:00Z")})};
    api::Capture changed = at("a1", "A", "2026-03-05T10:00:00Z");
    changed.ended_at = "2026-03-05T10:00:07Z";
    changed.reply = "ok";
    upsert(state, changed);
    ASSERT_EQ(state.threads[0].captures.size(), 1u);
    EXPECT_EQ(state.threads[0].captures[0].reply, "ok");
    EXPECT_EQ(state.threads[0].updated_at, "2026-03-05T10:00:07Z");

    // A capture for a thread not yet listed creates that thread, with an empty title and not
    // archived.
    upsert(state, at("x1", "X", "2026-03-05T11:00:00Z"));
    EXPECT_EQ(state.threads[0].id, "X");
    EXPECT_EQ(state.threads[0].title, "");
    EXPECT_FALSE(state.threads[0].archived);
}

TEST(Feed, RecordingOpensItsThreadAndAnOpenThreadScrolls) {
    Varnel state;
    state.threads = {dated("A", "2026-03-05T10:00:00Z"), dated("B", "2026-03-05T09:00:00Z")};
    state.selected = "A";
    // The recording capture moves the selection from A to B even though its time is the older one.
    // The scroll goes up by one because its thread is now the open one.
    upsert(state, at("b1", "B", "2026-03-05T08:00:00Z", "recording"));
    EXPECT_EQ(state.selected, "B");
    EXPECT_EQ(state.scroll_to_end, 1u);
    // A is no longer the open thread, so a finished capture for it neither takes the selection
    // back nor scrolls.
    upsert(state, at("a1", "A", "2026-03-05T08:00:00Z"));
    EXPECT_EQ(state.selected, "B");
    EXPECT_EQ(state.scroll_to_end, 1u);
}

TEST(Feed, ADiscardedCaptureTakesOnlyItsOwnEmptiedThread) {
    Varnel state;
    state.threads = {dated("A", "2026-03-05T10:00:00Z", {at("a1", "A", "2026-03-05T10:00:00Z")}),
                     dated("E", "2026-03-05T09:00:00Z"),
                     dated("B", "2026-03-05T08:00:00Z",
                           {at("b1", "B", "2026-03-05T08:00:00Z"), at("b2", "B", "2026-03-05T08:01:00Z")})};
    state.selected = "A";
    // B had two captures and keeps b2, so the thread stays.
    upsert(state, at("b1", "B", "2026-03-05T08:00:00Z", "discarded"));
    EXPECT_EQ(ids(state), (std::vector<std::string>{"A", "E", "B"}));
    EXPECT_EQ(state.threads[2].captures.size(), 1u);

    // This was A's last capture, so A goes with it. A was also selected, and the selection moves
    // to E, the first thread left.
    upsert(state, at("a1", "A", "2026-03-05T10:00:00Z", "discarded"));
    // The empty thread E was never the discarded capture's: it stays.
    EXPECT_EQ(ids(state), (std::vector<std::string>{"E", "B"}));
    EXPECT_EQ(state.selected, "E");

    // A discarded capture of a thread not listed changes nothing.
    upsert(state, at("zz", "Z", "2026-03-05T10:00:00Z", "discarded"));
    EXPECT_EQ(ids(state), (std::vector<std::string>{"E", "B"}));
}

// Follows one capture through its reply. While the reply is pending the live activity must stay,
// and once the reply is done the activity is dropped, since the capture now carries the result.
TEST(Feed, CapturesClearTheirActivityAndLocalReadMark) {
    Varnel state;
    api::Capture pending = at("a1", "A", "2026-03-05T10:00:00Z");
    pending.reply_status = api::ReplyStatus::pending;
    state.activity["a1"] = {.capture_id = "a1", .conversation_id = "A"};
    upsert(state, pending);
    EXPECT_TRUE(state.activity.contains("a1"));

    api::Capture done = pending;
    done.reply_status = api::ReplyStatus::done;
    done.reply_read = false;
    upsert(state, done);
    EXPECT_FALSE(state.activity.contains("a1"));
    ASSERT_TRUE(state.read_state.read(state.threads[0])); // marked on this computer
    // The server itself now says read. After this the local mark has to be gone, or it would go on
    // hiding the next unread reply that the server reports.
    done.reply_read = true;
    upsert(state, done);
    done.reply_read = false; // the server says unread again: the local mark no longer hides it
    upsert(state, done);
    EXPECT_TRUE(state.read_state.is_unread(state.threads[0]));
}

TEST(Feed, ConnectionEventsSetTheStatusAndActivity) {
    Varnel state;
    // The trailing slash is deliberate input: the offline text below shows the address without it,
    // directly followed by the full stop.
    const std::string_view server = "http://127.0.0.1:8787/";
    EXPECT_EQ(state.status.text(server), "Connecting\u2026");
    state.activity["a1"] = {.capture_id = "a1", .conversation_id = "A"};
    apply(state, event(api::Event::Disconnected{refused}), t0);
    EXPECT_EQ(state.status.text(server),
              "Offline: Varnel's server isn't answering at http://127.0.0.1:8787.");
    EXPECT_EQ(state.status.failure, refused);
    // Losing the connection drops the live activity, because no further events would arrive to
    // finish or clear it.
    EXPECT_TRUE(state.activity.empty());
    apply(state, event(api::Event::Connected{}), t0);
    EXPECT_EQ(state.status.text(server), "Live");
}

TEST(Feed, ALineLeftFromWhileOfflineGoesWhenTheFeedIsBack) {
    Varnel state;
    apply(state, event(api::Event::Disconnected{refused}), t0);
    // Stands for the message that a failed action leaves behind. The first Disconnected was
    // applied before it, so only the events that follow can touch it.
    state.error = "Couldn't update the thread: connection refused";
    state.reconnecting = true;
    apply(state, event(api::Event::Disconnected{refused}), t0);
    EXPECT_FALSE(state.reconnecting); // the attempt asked for has been made
    EXPECT_TRUE(state.error);         // still offline: the line still says something true
    state.reconnecting = true;
    apply(state, event(api::Event::Connected{}), t0);
    EXPECT_FALSE(state.error);
    EXPECT_FALSE(state.reconnecting);
}

// The failure's kind picks the sentence, and for an HTTP failure the status code then separates
// 401, a token that wasn't accepted, from other errors. The raw reason never appears in the
// problem line; it is kept in the details.
TEST(OfflineWords, SayWhatIsWrongInAPersonsWordsAndKeepTheReason) {
    const std::string_view server = "http://127.0.0.1:8787";
    using Kind = api::Failure::Kind;
    struct Case {
        api::Failure reason;
        std::string problem;
    };
    const std::vector<Case> cases{
        {{Kind::unreachable, "server_unreachable: Failed to connect to 127.0.0.1 port 8787 after 0 ms: "
                             "Couldn't connect to server"},
         "Varnel's server isn't answering at http://127.0.0.1:8787."},
        {{Kind::unreachable, "Operation timed out after 45000 milliseconds with 0 bytes received"},
         "Varnel's server isn't answering at http://127.0.0.1:8787."},
        {{Kind::unverified, "server_unverified: what answers at http://127.0.0.1:8787 can't prove it's "
                            "varnel-server"},
         "Something other than Varnel's server is answering at http://127.0.0.1:8787."},
        {{Kind::http_status, "http status: 401", 401},
         "Varnel's server at http://127.0.0.1:8787 didn't accept this computer's token."},
        {{Kind::http_status, "http status: 500", 500},
         "Varnel's server at http://127.0.0.1:8787 answered with an error."},
        // The kind decides, not how the text begins.
        {{Kind::http_status, "the server refused", 503},
         "Varnel's server at http://127.0.0.1:8787 answered with an error."},
        {{Kind::read_failed, "http status: 401"},
         "Varnel's server isn't answering at http://127.0.0.1:8787."},
        {{Kind::closed, "event stream closed"}, "Varnel's server isn't answering at http://127.0.0.1:8787."},
    };
    for (const auto& c : cases) {
        const OfflineWords words = offline_words(c.reason, server);
        EXPECT_EQ(words.problem, c.problem) << c.reason.text;
        EXPECT_FALSE(words.advice.empty()) << c.reason.text;
        // The details are built from the two shown sentences, then a blank line and the raw
        // reason, so a copied text holds both the plain words and the technical cause.
        EXPECT_EQ(words.details, words.problem + "\n" + words.advice + "\n\nWhy: " + c.reason.text);
    }
}

// Activity is stored under the capture id, so the second event replaces the first instead of
// adding to it. The thread list is empty here: scrolling depends only on the event's conversation
// being the selected one, and two events raise the counter to 2.
TEST(Feed, ActivityIsKeptByCaptureAndScrollsTheOpenThread) {
    Varnel state;
    state.selected = "A";
    api::AgentActivity live{.capture_id = "a1", .conversation_id = "A", .reply = "so far"};
    apply(state, event(api::Event::Activity{live}), t0);
    live.reply = "further";
    apply(state, event(api::Event::Activity{live}), t0);
    EXPECT_EQ(state.activity.at("a1").reply, "further");
    EXPECT_EQ(state.scroll_to_end, 2u);
}

TEST(Feed, ReselectKeepsTheSelectionOnAThreadTheUserCanSee) {
    // The defaults let a row stop at the last value it cares about; composing_after is false
    // unless the row says otherwise.
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        bool show_archived = false;
        bool composing_new = false;
        bool setup_open = false;
        std::optional<std::string> handoff_for;
        std::optional<std::string> after;
        bool composing_after = false;
    };
    // A is active, B archived, C active.
    const std::vector<Case> cases{
        {"a visible thread stays", "C", false, false, false, {}, "C"},
        {"a visible thread ends composing", "C", false, true, false, {}, "C", false},
        {"an archived one moves to the first active", "B", false, false, false, {}, "A"},
        {"nothing selected takes the first visible", {}, true, false, false, {}, "B"},
        {"an unknown id moves", "gone", false, false, false, {}, "A"},
        {"an open drawer keeps its thread", "B", false, false, false, "B", "B"},
        {"composing leaves it", "gone", false, true, false, {}, "gone", true},
        {"the setup card leaves it", {}, false, false, true, {}, {}},
    };
    for (const auto& c : cases) {
        Varnel state;
        // With show_archived off, A and C can be seen; with it on, only B can. That is why a row
        // with nothing selected but show_archived set ends on B rather than A.
        state.threads = {dated("A", "3"), dated("B", "2", {}, true), dated("C", "1")};
        state.selected = c.selected;
        state.show_archived = c.show_archived;
        state.composing_new = c.composing_new;
        state.setup_open = c.setup_open;
        state.handoff_for = c.handoff_for;
        // A selection that can be seen wins and ends composing. One that can't be seen moves to
        // the first visible thread, unless an open drawer, composing or the setup card holds it
        // where it is.
        reselect(state);
        EXPECT_EQ(state.selected, c.after) << c.name;
        EXPECT_EQ(state.composing_new, c.composing_after) << c.name;
    }
    // With no threads there is nothing to move to, so a stale selection is cleared rather than
    // kept.
    Varnel empty;
    empty.selected = "A";
    reselect(empty);
    EXPECT_EQ(empty.selected, std::nullopt);
}

TEST(Feed, ASnapshotReplacesTheListAsSentAndReselects) {
    Varnel state;
    state.selected = "gone";
    // B comes first although A has the newer time: a snapshot keeps the order it was sent in,
    // unlike upsert, which sorts. The unknown selection then falls to B, the first in that order.
    apply(state, event(api::Event::Conversations{{dated("B", "1"), dated("A", "2")}}), t0);
    EXPECT_EQ(ids(state), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(state.selected, "B");

    // Composing with nothing selected must survive a snapshot; otherwise the arriving list would
    // pull the user out of a new thread and into A.
    state.composing_new = true;
    state.selected.reset();
    apply(state, event(api::Event::Conversations{{dated("A", "2")}}), t0);
    EXPECT_EQ(state.selected, std::nullopt);
}

// Only a change that removes a thread from the list being shown is held. Archiving and deleting A
// both qualify. Renaming does not, nor does a change to C, which is archived and so isn't in the
// active list. After the delay an archived thread is still among the threads but hidden, while a
// deleted one is gone; either way the selection moves on to B.
TEST(Feed, AThreadLeavingItsListIsHeldBack280ms) {
    struct Case {
        const char* name;
        api::ConversationChange change;
        bool held;
        std::vector<std::string> after;
        std::optional<std::string> selected_after;
    };
    const std::vector<Case> cases{
        {"archiving the open thread", {.id = "A", .archived = true}, true, {"A", "B", "C"}, "B"},
        {"deleting it", {.id = "A", .deleted = true}, true, {"B", "C"}, "B"},
        {"renaming it stays put", {.id = "A", .title = "New"}, false, {"A", "B", "C"}, "A"},
        {"a thread of the other list", {.id = "C", .archived = false}, false, {"A", "B", "C"}, "A"},
        {"an unknown thread", {.id = "Z", .deleted = true}, false, {"A", "B", "C"}, "A"},
    };
    for (const auto& c : cases) {
        Varnel state;
        state.threads = {dated("A", "3"), dated("B", "2"), dated("C", "1", {}, true)};
        state.selected = "A";
        conversation_changed(state, c.change, t0);
        EXPECT_EQ(state.leaving.contains(c.change.id), c.held) << c.name;
        // The selection stays on the leaving thread for as long as the change is held.
        EXPECT_EQ(state.selected, "A") << c.name;
        // One millisecond early must do nothing and must keep the entry, since the next call, at
        // exactly 280ms, has to find it. expire returns whether it carried out a change.
        EXPECT_FALSE(expire(state, t0 + 279ms)) << c.name;
        EXPECT_EQ(expire(state, t0 + 280ms), c.held) << c.name;
        EXPECT_TRUE(state.leaving.empty()) << c.name;
        EXPECT_EQ(ids(state), c.after) << c.name;
        EXPECT_EQ(state.selected, c.selected_after) << c.name;
        EXPECT_EQ(next_leave(state), std::nullopt) << c.name;
    }
}

TEST(Feed, EventsForALeavingThreadApplyAtOnceAndTheHeldChangeAfter) {
    Varnel state;
    state.threads = {dated("A", "3"), dated("B", "2")};
    state.selected = "A";
    state.handoff_for = "A";
    conversation_changed(state, {.id = "A", .deleted = true}, t0);
    // The drawer closes at once, before the delay.
    EXPECT_EQ(state.handoff_for, std::nullopt);
    conversation_changed(state, {.id = "B", .archived = true}, t0 + 100ms);
    // Two changes are held now, A due at 0 + 280 and B at 100 + 280 = 380. next_leave gives the
    // earlier of them, the time at which expire next has work to do.
    EXPECT_EQ(next_leave(state), t0 + 280ms);
    upsert(state, at("a1", "A", "2026-03-05T10:00:00Z"));
    // A is marked for deletion but still in the list, so the lookup finds it and the new capture
    // is filed as usual. The capture doesn't cancel the deletion either: A goes in the next step.
    EXPECT_EQ(state.thread("A")->captures.size(), 1u);
    // At 300ms only A is due. B has to stay held with its own time, not leave together with A.
    EXPECT_TRUE(expire(state, t0 + 300ms));
    EXPECT_EQ(ids(state), (std::vector<std::string>{"B"}));
    EXPECT_EQ(state.leaving, (Ids{"B"}));
    EXPECT_EQ(next_leave(state), t0 + 380ms);
    EXPECT_TRUE(expire(state, t0 + 380ms));
    // B is archived now and A is deleted, so no visible thread is left to select.
    EXPECT_EQ(state.selected, std::nullopt);
}

} // namespace
} // namespace varnel_desktop::view::model::state
