// Threads: building them from their captures, the thread list, their stored state, read marks and deletion.

#include "store_fixture.hpp"

#include <algorithm>
#include <functional>
#include <utility>

using namespace store_test;

namespace {

// Keeps the order of the list, so a comparison with these ids checks the sorting as well as the
// selection.
std::vector<std::string> thread_ids(const std::vector<wire::Conversation>& threads) {
    std::vector<std::string> out;
    for (const auto& t : threads) {
        out.push_back(t.id);
    }
    return out;
}

// Also keeps the order, here that of the captures within one thread.
std::vector<std::string> capture_ids(const wire::Conversation& thread) {
    std::vector<std::string> out;
    for (const auto& c : thread.captures) {
        out.push_back(c.id);
    }
    return out;
}

} // namespace

// A thread is rebuilt from its rows on each read, and which captures count as listed decides its
// ids, title and time. A capture is listed once it has transcript text or has failed; one still
// recording, or finished without any words, stays out.
TEST_F(StoreTest, AThreadIsItsListedCaptures) {
    capture(1, "2026-01-01T00:00:01.000Z", "first words here");
    capture(2, "2026-01-01T00:00:02.000Z", std::nullopt, 1); // still recording
    capture(3, "2026-01-01T00:00:03.000Z", "", 1);           // unheard
    capture(4, "2026-01-01T00:00:04.000Z", "second", 1);
    ASSERT_TRUE(db.fail(uuid(5), "x")); // no such row: nothing happens
    capture(5, "2026-01-01T00:00:05.000Z", std::nullopt, 1);
    // This time the row exists, so capture 5 becomes failed. That lists it although its transcript
    // is NULL.
    ASSERT_TRUE(db.fail(uuid(5), "no helper"));
    // The end at 00:00:09 differs from the start at 00:00:05, so the updated_at check below can
    // tell which of the two columns was used.
    sql("UPDATE captures SET ended_at = '2026-01-01T00:00:09.000Z' WHERE id = ?1", uuid(5));

    const auto thread = db.conversation(uuid(1)).value();
    ASSERT_TRUE(thread);
    // Captures 2 and 3 drop out, 4 and 5 stay, and the opening capture comes first.
    EXPECT_EQ(capture_ids(*thread), (std::vector<std::string>{uuid(1), uuid(4), uuid(5)}));
    EXPECT_EQ(thread->title, "first words here");
    EXPECT_EQ(thread->updated_at, "2026-01-01T00:00:09.000Z");
    EXPECT_FALSE(thread->archived);
    EXPECT_EQ(thread->destination, std::nullopt);
    EXPECT_EQ(thread->destination_ref, std::nullopt);

    // With its single capture still recording, a thread has nothing listed: the read succeeds but
    // holds no thread, and the title lookup gives empty text instead of an error.
    capture(6, "2026-01-01T00:00:06.000Z");
    EXPECT_EQ(db.conversation(uuid(6)).value(), std::nullopt);
    EXPECT_EQ(db.conversation_title(uuid(6)), "");
}

// Destination and reference have to come from the same capture, since a session reference means
// nothing to a different agent.
TEST_F(StoreTest, AThreadContinuesItsOldestAgentSession) {
    capture(1, "2026-01-01T00:00:01.000Z", "a");
    capture(2, "2026-01-01T00:00:02.000Z", "b", 1);
    capture(3, "2026-01-01T00:00:03.000Z", "c", 1);
    // The captures get different agents so the result shows which one was picked: capture 2 with
    // hermes and R, being older than capture 3 with codex and S. Capture 1 is older still but is
    // passed over.
    sql("UPDATE captures SET destination = 'claude', destination_ref = '' WHERE id = ?1", uuid(1));
    sql("UPDATE captures SET destination = 'hermes', destination_ref = 'R' WHERE id = ?1", uuid(2));
    sql("UPDATE captures SET destination = 'codex', destination_ref = 'S' WHERE id = ?1", uuid(3));
    auto thread = db.conversation(uuid(1)).value();
    EXPECT_EQ(thread->destination, "hermes");
    EXPECT_EQ(thread->destination_ref, "R");

    // Without any session the newest capture's agent shows.
    sql("UPDATE captures SET destination_ref = NULL");
    // With the references gone the choice turns round: the newest capture, 3, names the agent, and
    // the thread has no reference.
    thread = db.conversation(uuid(1)).value();
    EXPECT_EQ(thread->destination, "codex");
    EXPECT_EQ(thread->destination_ref, std::nullopt);
}

// A thread enters the list through one recent capture that is listed and has not failed, and is
// then sorted by the time of its newest listed capture.
TEST_F(StoreTest, ThreadListSelectionOrderAndFilters) {
    // Thread 1: an old capture and a recent one; thread 10: only a failed recent one besides an old one;
    // thread 20: only still recording; threads 30 and 40 end at the same time.
    capture(1, "2026-01-01T00:00:00.000Z", "old");
    capture(2, "2026-01-08T00:50:00.000Z", "recent", 1);
    capture(10, "2026-01-01T00:00:00.000Z", "old");
    capture(11, "2026-01-08T00:55:00.000Z", std::nullopt, 10);
    ASSERT_TRUE(db.fail(uuid(11), "broke"));
    capture(20, "2026-01-08T00:56:00.000Z");
    capture(30, "2026-01-08T00:10:00.000Z", "x");
    capture(40, "2026-01-08T00:20:00.000Z", "y");
    // Both threads now end at 00:40, which leaves the tie to be settled by their starts: 30 at
    // 00:10 comes before 40 at 00:20.
    sql("UPDATE captures SET ended_at = '2026-01-08T00:40:00.000Z' WHERE id IN (?1, ?2)", uuid(30), uuid(40));
    // Without an end the start time counts, so thread 1 sorts by capture 2 at 00:50 and comes
    // ahead of the pair at 00:40.
    sql("UPDATE captures SET ended_at = NULL WHERE id IN (?1, ?2)", uuid(1), uuid(2));

    const auto all = db.list_conversations("2026-01-08T00:00:00.000Z", wire::ArchiveFilter::all, 30).value();
    EXPECT_EQ(thread_ids(all), (std::vector<std::string>{uuid(1), uuid(30), uuid(40)}));
    // The cutoff selects threads, not captures: thread 1 still brings capture 1 from a week before
    // the cutoff.
    EXPECT_EQ(capture_ids(all[0]), (std::vector<std::string>{uuid(1), uuid(2)}));

    // Archiving moves thread 30 out of the active list and into the archived one without changing
    // the order of the others.
    ASSERT_TRUE(db.set_archived(uuid(30), true));
    EXPECT_TRUE(db.is_archived(uuid(30)).value());
    EXPECT_EQ(
        thread_ids(
            db.list_conversations("2026-01-08T00:00:00.000Z", wire::ArchiveFilter::archived, 30).value()),
        std::vector<std::string>{uuid(30)});
    EXPECT_EQ(thread_ids(
                  db.list_conversations("2026-01-08T00:00:00.000Z", wire::ArchiveFilter::active, 30).value()),
              (std::vector<std::string>{uuid(1), uuid(40)}));
    ASSERT_TRUE(db.set_archived(uuid(30), false));
    EXPECT_FALSE(db.is_archived(uuid(30)).value());
}

// More threads than the limit: the oldest must be dropped, not the ones inserted last.
TEST_F(StoreTest, ThreadListKeepsTheNewestUpToItsLimit) {
    // Capture n starts at minute 60 - n, so 1 is at 00:59 and 35 at 00:25. A higher number is
    // therefore an older thread, and starting from 1 keeps the minute below 60.
    for (int n = 1; n <= 35; ++n) {
        capture(n, fmt::format("2026-01-01T00:{:02}:00.000Z", 60 - n), "t");
    }
    // Fixes the time the list sorts by, so the order follows from the start times alone.
    sql("UPDATE captures SET ended_at = started_at");
    const auto listed =
        db.list_conversations("2026-01-01T00:00:00.000Z", wire::ArchiveFilter::all, 30).value();
    ASSERT_EQ(listed.size(), 30u);
    // The 30 kept threads run from 1 at 00:59 to 30 at 00:30; threads 31 to 35 are cut off.
    EXPECT_EQ(listed.front().id, uuid(1));
    EXPECT_EQ(listed.back().id, uuid(30));
}

namespace {

// The thread list worked out from every capture of the history, as a reference for the maintained rows:
// threads with a recent listed capture not failed, newest first by their newest listed capture, ties in the
// order of their oldest listed capture.
std::vector<std::string> threads_from_every_capture(store::Database& db, std::string_view cutoff,
                                                    wire::ArchiveFilter filter) {
    // The inner query finds the threads that qualify, the outer one reads all their captures with
    // text, including those before the cutoff. In the archive lookup captures.id needs its table
    // name, because a bare id there would mean the column of conversations. Rows come oldest
    // first, and the loop below relies on that.
    auto statement = store::prepared(
        db,
        "WITH recent(thread) AS (SELECT DISTINCT COALESCE(conversation_id, id) FROM captures "
        "WHERE started_at >= ?1 AND status != 'failed' AND COALESCE(transcript, '') != '') "
        "SELECT COALESCE(conversation_id, id), COALESCE(ended_at, started_at), "
        "(SELECT archived_at IS NOT NULL FROM conversations WHERE id = COALESCE(conversation_id, "
        "captures.id)) "
        "FROM captures WHERE COALESCE(transcript, '') != '' AND COALESCE(conversation_id, id) IN recent "
        "ORDER BY started_at, rowid",
        cutoff);
    // An ASSERT can't be used in a function that returns a value, so the check goes on after a
    // failure and the loop has to test the statement again.
    EXPECT_TRUE(statement);
    struct Row {
        std::string id;
        std::string updated_at;
        bool archived = false;
    };
    // One row per thread, in the order of first appearance, which is the order of their oldest
    // listed captures.
    std::vector<Row> order;
    // A step that fails counts as the end of the rows, so the comparison in the test then shows a
    // shortened list.
    while (statement && statement->step().value_or(false)) {
        const auto id = statement->text_lossy(0);
        auto found = std::ranges::find(order, id, &Row::id);
        if (found == order.end()) {
            // Only the text 1 means archived. A thread without a row in conversations gives NULL
            // here and counts as active.
            order.push_back({id, {}, statement->text_lossy(2) == "1"});
            // push_back may move the elements and leave the old iterator dangling, so it is taken
            // anew.
            found = order.end() - 1;
        }
        // Each later capture overwrites the time, so the one that started last wins, even if an
        // earlier one ended later.
        found->updated_at = statement->text_lossy(1);
    }
    // True means remove: active drops the archived threads, archived drops the others, and all
    // drops none.
    std::erase_if(order, [&](const Row& row) {
        return filter == wire::ArchiveFilter::active
                   ? row.archived
                   : filter == wire::ArchiveFilter::archived && !row.archived;
    });
    // The sort must be stable, or threads with equal times would lose the order in which they were
    // first seen. Times compare as text, so the short form 2026-01-09 is later than any time on
    // 2026-01-08.
    std::ranges::stable_sort(order, [](const Row& a, const Row& b) { return a.updated_at > b.updated_at; });
    std::vector<std::string> ids;
    for (const auto& row : order) {
        ids.push_back(row.id);
    }
    return ids;
}

} // namespace

// Every kind of change to captures and threads keeps the list as the whole history gives it.
TEST_F(StoreTest, TheThreadListFollowsEveryChangeOfTheCaptures) {
    // Four threads at the start: 1 with captures 1 and 2, 3 alone, 4 with 4 and 5, and 6 with 6
    // and 7. Capture 6 has no transcript yet, so thread 6 is listed through capture 7 while
    // keeping the id of 6.
    capture(1, "2026-01-01T00:00:00.000Z", "old");
    capture(2, "2026-01-08T00:50:00.000Z", "recent", 1);
    capture(3, "2026-01-08T00:10:00.000Z", "x");
    capture(4, "2026-01-08T00:20:00.000Z", "y");
    capture(5, "2026-01-08T00:30:00.000Z", "z", 4);
    capture(6, "2026-01-08T00:05:00.000Z");
    capture(7, "2026-01-08T00:06:00.000Z", "later", 6);
    sql("UPDATE captures SET ended_at = started_at");

    // The steps build on each other and run in this order: capture 2 has to fail before it can
    // recover, and capture 5 leaves thread 4 before that thread is deleted. A failed ASSERT inside
    // a step leaves only that step's lambda, not the test.
    const std::pair<std::string_view, std::function<void()>> changes[] = {
        {"as made", [] {}},
        {"a capture ends later",
         [&] { sql("UPDATE captures SET ended_at = '2026-01-09' WHERE id = ?1", uuid(3)); }},
        {"two threads end at the same time",
         [&] { sql("UPDATE captures SET ended_at = '2026-01-09' WHERE id = ?1", uuid(5)); }},
        {"the only recent capture fails", [&] { ASSERT_TRUE(db.fail(uuid(2), "broke")); }},
        {"a failed capture is transcribed again",
         [&] { sql("UPDATE captures SET status = 'done' WHERE id = ?1", uuid(2)); }},
        {"a transcript is emptied",
         [&] { sql("UPDATE captures SET transcript = '' WHERE id = ?1", uuid(3)); }},
        {"a capture moves to another thread",
         [&] { sql("UPDATE captures SET conversation_id = ?1 WHERE id = ?2", uuid(1), uuid(5)); }},
        {"the opening capture gets its transcript", [&] { ASSERT_TRUE(db.finish(uuid(6), "first")); }},
        {"a start time changes",
         [&] { sql("UPDATE captures SET started_at = '2025-12-01' WHERE id = ?1", uuid(7)); }},
        {"a thread is archived", [&] { ASSERT_TRUE(db.set_archived(uuid(1), true)); }},
        {"a capture is deleted", [&] { ASSERT_TRUE(db.delete_capture(uuid(7))); }},
        {"a thread is deleted", [&] { ASSERT_TRUE(db.delete_conversation(uuid(4))); }},
        {"a reopened capture loses its transcript", [&] { ASSERT_TRUE(db.reopen(uuid(2), false)); }},
        {"nothing is left", [&] { sql("DELETE FROM captures"); }},
    };
    // The last cutoff falls between capture 4 at 00:20 and capture 5 at 00:30, so thread 4 passes
    // it only for as long as capture 5 belongs to it.
    const std::string_view cutoffs[] = {"", "2026-01-08T00:00:00.000Z", "2026-01-08T00:25:00.000Z"};
    const wire::ArchiveFilter filters[] = {wire::ArchiveFilter::all, wire::ArchiveFilter::active,
                                           wire::ArchiveFilter::archived};
    // Each step is followed by nine comparisons, three cutoffs with three filters, so a row left
    // stale by one kind of change shows up at once under the name of that change.
    for (const auto& [what, change] : changes) {
        change();
        for (const auto cutoff : cutoffs) {
            for (const auto filter : filters) {
                // The limit of 30 is far above the four threads. The reference has no limit, so a
                // smaller one would make the two differ.
                const auto listed = db.list_conversations(cutoff, filter, 30);
                ASSERT_TRUE(listed) << listed.error().text();
                EXPECT_EQ(thread_ids(*listed), threads_from_every_capture(db.database(), cutoff, filter))
                    << what << ", since '" << cutoff << "', filter " << wire::to_string(filter);
            }
        }
    }
}

// A database made before the maintained thread rows gains them, filled from its captures.
TEST_F(StoreTest, AnEarlierDatabaseGainsTheThreadRowsFilledFromItsCaptures) {
    capture(1, "2026-01-01T00:00:00.000Z", "old");
    capture(2, "2026-01-08T00:50:00.000Z", "recent", 1);
    capture(3, "2026-01-08T00:10:00.000Z", "x");
    capture(4, "2026-01-08T00:20:00.000Z");
    sql("UPDATE captures SET ended_at = started_at");
    // Thread 1 is at 00:50 and thread 3 at 00:10; capture 4 has no transcript and is missing for
    // now.
    const auto before = thread_ids(db.list_conversations("", wire::ArchiveFilter::all, 30).value());
    ASSERT_EQ(before, (std::vector<std::string>{uuid(1), uuid(3)}));
    // Takes the database back to the form without maintained rows. The triggers go as well, so the
    // insert below runs with nothing keeping the list.
    sql("DROP TABLE thread_list");
    sql("DROP TRIGGER thread_list_insert");
    sql("DROP TRIGGER thread_list_delete");
    sql("DROP TRIGGER thread_list_update");
    // This row arrives while there is no list, so it can be listed later only by a fill from
    // captures. It has no end, so its start on 2026-01-09 puts it first.
    sql("INSERT INTO captures (id, device, started_at, status, transcript) "
        "VALUES (?1, 'watch', '2026-01-09', 'done', 'made by an earlier server')",
        uuid(4) + "0");

    // The right side runs first, so the new store opens the file, and fills the rows, while the
    // old one still exists.
    db = open();
    EXPECT_EQ(thread_ids(db.list_conversations("", wire::ArchiveFilter::all, 30).value()),
              (std::vector<std::string>{uuid(4) + "0", uuid(1), uuid(3)}));
    // A change after the upgrade shows that the list is maintained again and was not just filled
    // once.
    ASSERT_TRUE(db.finish(uuid(4), "now heard"));
    // Puts the end at 00:20, so thread 4 lands between thread 1 at 00:50 and thread 3 at 00:10.
    sql("UPDATE captures SET ended_at = started_at WHERE id = ?1", uuid(4));
    EXPECT_EQ(thread_ids(db.list_conversations("", wire::ArchiveFilter::all, 30).value()),
              (std::vector<std::string>{uuid(4) + "0", uuid(1), uuid(4), uuid(3)}));
}

// A title is looked for in three places: the one set by hand, then the summary, then the start of
// the transcript, cut to 80 characters.
TEST_F(StoreTest, ThreadStateAndTitles) {
    capture(1, "2026-01-01T00:00:00.000Z", std::string(100, 'w'));
    EXPECT_EQ(db.conversation_title(uuid(1)), std::string(80, 'w'));
    // Nothing is stored for a thread until something about it is set; the title above came from
    // the capture alone.
    EXPECT_EQ(db.conversation_state(uuid(1)).value(), std::nullopt);
    ASSERT_TRUE(db.set_summary(uuid(1), "Made"));
    ASSERT_TRUE(db.set_title(uuid(1), "Mine"));
    EXPECT_EQ(db.conversation_title(uuid(1)), "Mine");
    EXPECT_EQ(db.conversation(uuid(1)).value()->title, "Mine");
    // Clearing the title by hand uncovers the summary, which was kept underneath all along.
    ASSERT_TRUE(db.set_title(uuid(1), std::nullopt));
    EXPECT_EQ(db.conversation_title(uuid(1)), "Made");
    EXPECT_EQ(db.conversation_state(uuid(1)).value(),
              (store::ConversationState{std::nullopt, std::nullopt, "Made"}));
}

// The ids returned are those whose mark really changed, not those asked for.
TEST_F(StoreTest, MarkingRepliesReadAndUnread) {
    capture(1, "2026-01-01T00:00:01.000Z", "a");
    capture(2, "2026-01-01T00:00:02.000Z", "b", 1);
    capture(3, "2026-01-01T00:00:03.000Z", "c", 1);
    sql("UPDATE captures SET reply_status = 'done'");
    // Capture 3 waits for its reply, so there is nothing in it to mark as read.
    sql("UPDATE captures SET reply_status = 'pending' WHERE id = ?1", uuid(3));

    // Of the three ids only 2 comes back: the reply of 3 is pending and 9 does not exist. Neither
    // makes the call fail.
    auto marked = db.mark_read(uuid(1), true, std::vector<std::string>{uuid(2), uuid(3), uuid(9)}).value();
    EXPECT_EQ(marked.ids, std::vector<std::string>{uuid(2)});
    ASSERT_EQ(marked.captures.size(), 1u);
    EXPECT_TRUE(marked.captures[0].reply_read);
    EXPECT_FALSE(get(3).reply_read);

    // Without a list of ids the whole thread is meant. Capture 2 is already read, so only 1
    // changes, and a second call changes nothing.
    EXPECT_EQ(db.mark_read(uuid(1), true, std::nullopt).value().ids, std::vector<std::string>{uuid(1)});
    EXPECT_EQ(db.mark_read(uuid(1), true, std::nullopt).value().ids, std::vector<std::string>{});
    marked = db.mark_read(uuid(1), false, std::nullopt).value();
    EXPECT_EQ(marked.ids, (std::vector<std::string>{uuid(1), uuid(2)}));
    EXPECT_FALSE(marked.captures[1].reply_read);
    // An unknown thread is a success with no ids.
    EXPECT_EQ(db.mark_read(uuid(7), true, std::nullopt).value().ids, std::vector<std::string>{});
}

// The update and the reading back of the changed captures succeed or fail together.
TEST_F(StoreTest, MarkingReadChangesNothingWhenAChangedCaptureCannotBeRead) {
    capture(1, "2026-01-01T00:00:01.000Z", "a");
    capture(2, "2026-01-01T00:00:02.000Z", "b", 1);
    sql("UPDATE captures SET reply_status = 'done'");
    // A blob where text is expected makes capture 2 unreadable, while the update of its read mark
    // could still go through.
    sql("UPDATE captures SET device = x'00' WHERE id = ?1", uuid(2));
    const auto marked = db.mark_read(uuid(1), true, std::nullopt);
    ASSERT_FALSE(marked);
    // Capture 1 was readable, yet its mark must be gone too: the whole change is undone.
    EXPECT_EQ(value("SELECT COUNT(*) FROM captures WHERE reply_read_at IS NOT NULL"), "0");
}

// Deletion covers the captures, their audio files and the rows kept for the thread in other
// tables, while the usage counts stay.
TEST_F(StoreTest, DeletingAThread) {
    capture(1, "2026-01-01T00:00:01.000Z", "a");
    // Capture 2 is still recording and so not listed, but it belongs to the thread and has to go
    // with it.
    capture(2, "2026-01-01T00:00:02.000Z", std::nullopt, 1);
    capture(3, "2026-01-01T00:00:03.000Z", "other");
    for (int n : {1, 2, 3}) {
        write_audio(n);
    }
    // A second file for the same capture, under the suffix for previous audio, must not be left
    // behind.
    write_audio(2, ".previous.pcm");
    ASSERT_TRUE(db.set_title(uuid(1), "T"));
    ASSERT_TRUE(db.set_agent_selection(uuid(1), {"claude", "opus"}));
    sql("INSERT INTO handoffs VALUES (?1, '{}')", uuid(1));
    sql("INSERT INTO handoff_intents VALUES (?1, '{}')", uuid(1));
    ASSERT_TRUE(db.count(wire::UsageMetric::sends, "claude", 2));

    auto deleted = db.delete_conversation(uuid(1)).value();
    // The order of the returned ids is not part of what is tested.
    std::ranges::sort(deleted);
    EXPECT_EQ(deleted, (std::vector<std::string>{uuid(1), uuid(2)}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM captures"), "1");
    EXPECT_FALSE(audio_exists(1) || audio_exists(2) || audio_exists(2, ".previous.pcm"));
    EXPECT_TRUE(audio_exists(3));
    EXPECT_EQ(value("SELECT COUNT(*) FROM conversations"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM handoffs"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM handoff_intents"), "0");
    EXPECT_EQ(db.agent_selection(uuid(1)).value(), std::nullopt);
    // The id of the deleted thread is kept in handoff_retired after its handoff rows are gone.
    EXPECT_EQ(value("SELECT conversation_id FROM handoff_retired"), uuid(1));
    EXPECT_EQ(value("SELECT count FROM usage_daily"), "2");

    // An unknown thread deletes nothing and is still retired.
    EXPECT_EQ(db.delete_conversation(uuid(8)).value(), std::vector<std::string>{});
    EXPECT_EQ(value("SELECT COUNT(*) FROM handoff_retired"), "2");
}

// A removed file can't be brought back by a rollback, so files may only go once the transaction
// has committed. Each capture here would lose its audio to a different one of the three calls.
TEST_F(StoreTest, AudioStaysWhenTheDeletionIsNotCommitted) {
    capture(1, "2026-01-01T00:00:01.000Z", "  ");  // empty: purged at start
    capture(2, "2000-01-01T00:00:01.000Z", "old"); // old audio: pruned
    capture(3, "2026-01-01T00:00:01.000Z", "thread");
    for (int n : {1, 2, 3}) {
        write_audio(n);
    }
    // Another connection holds the write lock, so each of these transactions fails after the busy time-out.
    auto other = store::Database::open(data / "varnel.db");
    ASSERT_TRUE(other);
    // IMMEDIATE takes the write lock at once, without needing a write first.
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));

    EXPECT_FALSE(db.purge_empty());
    EXPECT_FALSE(db.prune_audio(30));
    EXPECT_FALSE(db.delete_conversation(uuid(3)));
    ASSERT_TRUE(other->execute("ROLLBACK"));

    // Rows and files must agree: no row is marked as having lost its audio, and no file is
    // missing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM captures WHERE audio_deleted = 0"), "3");
    EXPECT_TRUE(audio_exists(1) && audio_exists(2) && audio_exists(3));
}
