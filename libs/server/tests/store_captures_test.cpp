// Single captures: rows as records, writing, reading, reopening and the repairs after a restart.

#include "server/store/rows.hpp"
#include "store_fixture.hpp"

#include <algorithm>

using namespace store_test;

TEST_F(StoreTest, RowsMapToCaptures) {
    capture(1, "2026-01-01T00:00:00.000Z");
    // The text is cut before receivedAt, which holds the time of the test run. What is left also
    // fixes the order of the keys and shows that a capture without a thread is its own
    // conversation.
    const std::string bare = wire::write(get(1));
    EXPECT_EQ(
        bare.substr(0, bare.find("\"receivedAt\"")),
        R"({"id":")" + uuid(1) + R"(","conversationId":")" + uuid(1) +
            R"(","device":"watch","startedAt":"2026-01-01T00:00:00.000Z","endedAt":null,"status":"recording",)"
            R"("partial":"","transcript":null,"rawTranscript":null,"audioSeconds":0.0,"audioBytes":0,)"
            R"("hasAudio":false,"destination":null,"destinationRef":null,"replyStatus":"none","reply":null,)"
            R"("replyCompact":null,"route":null,"clientRoute":null,)");

    struct Case {
        std::int64_t bytes;
        int deleted;
        double seconds;
        bool has_audio;
    };
    // At 32000 bytes a second, 48000 bytes are 1.5 seconds. The result is rounded to tenths with
    // halves going up: 1600 bytes are 0.05 and give 0.1, 1599 fall just short and give 0.0, and
    // 4800 are 0.15 and give 0.2. Deleted audio keeps its length but no longer counts as audio.
    for (const auto& c : {Case{48000, 0, 1.5, true}, Case{1600, 0, 0.1, true}, Case{1599, 0, 0.0, true},
                          Case{0, 0, 0.0, false}, Case{64000, 1, 2.0, false}, Case{4800, 0, 0.2, true}}) {
        sql("UPDATE captures SET audio_bytes = ?1, audio_deleted = ?2", c.bytes, c.deleted);
        EXPECT_EQ(get(1).audio_seconds, c.seconds) << c.bytes;
        EXPECT_EQ(get(1).has_audio, c.has_audio) << c.bytes;
    }

    // Words this server does not know: failed statuses, no route.
    sql("UPDATE captures SET conversation_id = NULL, status = 'archived', reply_status = '', route = 'wifi', "
        "client_route = 'Relay', reply_read_at = 'x', queued = 2, unheard = 1, cut_short = 1, model = 'm'");
    // A missing conversation falls back to the capture's own id. Route words are matched with
    // their case, so Relay is as unknown as wifi. Any number but zero counts as true, as the 2 in
    // queued shows, and any text in reply_read_at means the reply was read.
    const auto odd = get(1);
    EXPECT_EQ(odd.conversation_id, uuid(1));
    EXPECT_EQ(odd.status, wire::CaptureStatus::failed);
    EXPECT_EQ(odd.reply_status, wire::ReplyStatus::failed);
    EXPECT_EQ(odd.route, std::nullopt);
    EXPECT_EQ(odd.client_route, std::nullopt);
    EXPECT_TRUE(odd.reply_read && odd.queued && odd.unheard && odd.cut_short);
    EXPECT_EQ(odd.model, "m");

    // A value of another storage type fails the read, and the query that read it.
    sql("UPDATE captures SET device = x'37'"); // a TEXT column keeps a blob as it is
    const auto broken = db.get(uuid(1));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "database: column `device` holds blob, not text");
    // One unreadable row fails the whole list; it is not skipped, so a caller never takes a
    // shortened list for the full one.
    EXPECT_FALSE(db.latest_captures(10));
}

TEST(StoreRows, ThreadTitles) {
    const std::string hundred(100, 'x');
    struct Case {
        const char* name;
        std::optional<store::ConversationState> state;
        std::string first;
        std::string title;
    };
    // The user's own title comes first, then the stored summary, then the first text cut to 80
    // characters; an empty title counts as none. The last text has 81 characters in 82 bytes, and
    // 80 characters of it are kept, the accented one among them. A cut at 80 bytes would leave one
    // letter fewer.
    const Case cases[] = {
        {"user title", store::ConversationState{std::nullopt, "Mine", "Made"}, "text", "Mine"},
        {"empty title, summary", store::ConversationState{std::nullopt, "", "Made"}, "text", "Made"},
        {"nothing stored", store::ConversationState{}, hundred, std::string(80, 'x')},
        {"no state, no transcript", std::nullopt, "", ""},
        {"characters, not bytes", std::nullopt, std::string(81, 'x').replace(0, 1, "\u00e9"),
         "\u00e9" + std::string(79, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store::pick_title(c.state, c.first), c.title) << c.name;
    }
}

TEST_F(StoreTest, CreateKeepsAnExistingRow) {
    ASSERT_TRUE(db.create(uuid(1), "watch", "2026-01-01T00:00:00.000Z", std::nullopt, true));
    // The mark replaces the real time, so a second create that wrote the column again would show
    // even within the same millisecond.
    sql("UPDATE captures SET received_at = 'first'");
    // Every argument differs from the first call, yet the call succeeds and changes nothing, so a
    // repeated create does no harm to a capture already there.
    ASSERT_TRUE(db.create(uuid(1), "phone", "2026-02-01T00:00:00.000Z", uuid(9), false));
    const auto c = get(1);
    EXPECT_EQ(c.device, "watch");
    EXPECT_EQ(c.received_at, "first");
    EXPECT_EQ(c.conversation_id, uuid(1));
    EXPECT_TRUE(c.typed);
    // The column is read directly, because get() would fill in the capture's own id for a missing
    // one and hide the difference.
    EXPECT_EQ(value("SELECT conversation_id FROM captures"), uuid(1));
}

TEST_F(StoreTest, FinishingAndFailing) {
    capture(1, "2026-01-01T00:00:00.000Z");
    // Finishing unheard stores an empty transcript along with the mark. The ordinary finish after
    // it clears the mark, and writes its text to both the transcript and the partial.
    ASSERT_TRUE(db.finish_unheard(uuid(1)));
    EXPECT_TRUE(get(1).unheard);
    EXPECT_EQ(get(1).transcript, "");
    ASSERT_TRUE(db.finish(uuid(1), "said"));
    EXPECT_FALSE(get(1).unheard);
    EXPECT_EQ(get(1).partial, "said");
    EXPECT_TRUE(get(1).ended_at);
    // The cleaned text comes first and the raw one second; the raw text is kept in its own column.
    ASSERT_TRUE(db.set_cleaned(uuid(1), "Said.", "said"));
    EXPECT_EQ(get(1).raw_transcript, "said");
    ASSERT_TRUE(db.fail(uuid(1), "no speech helper"));
    EXPECT_EQ(get(1).status, wire::CaptureStatus::failed);
    // The failure message takes the place of the transcript, so the cleaned text is no longer
    // there.
    EXPECT_EQ(get(1).transcript, "[error] no speech helper");

    // Each enumerator has to reach the column of its own name. The value is written as given, and
    // one word serves all three because it is also a valid status.
    const std::pair<store::CaptureColumn, const char*> columns[] = {
        {store::CaptureColumn::status, "status"},
        {store::CaptureColumn::partial, "partial"},
        {store::CaptureColumn::steered_into, "steered_into"}};
    for (const auto& [column, name] : columns) {
        ASSERT_TRUE(db.set_capture(uuid(1), column, "finalizing"));
        EXPECT_EQ(value(fmt::format("SELECT {} FROM captures", name)), "finalizing");
    }
}

TEST_F(StoreTest, TheWaitedRule) {
    capture(1, "2026-01-01T00:00:00.000Z", "hi");
    struct Step {
        const char* how;
        wire::ReplyStatus status;
        int waited_before;
        const char* waited_after;
    };
    // Three ways of writing a reply status share one rule: pending leaves the waited mark alone,
    // waiting sets it, and the other statuses clear it. The mark before each step is chosen so
    // that breaking the rule shows, such as 1 before done and 0 before waiting.
    const Step steps[] = {
        {"status", wire::ReplyStatus::pending, 1, "1"},
        {"status", wire::ReplyStatus::waiting, 0, "1"},
        {"status", wire::ReplyStatus::done, 1, "0"},
        {"dispatch", wire::ReplyStatus::pending, 1, "1"},
        {"dispatch", wire::ReplyStatus::waiting, 0, "1"},
        {"dispatch", wire::ReplyStatus::failed, 1, "0"},
        {"undispatched", wire::ReplyStatus::pending, 1, "1"},
        {"undispatched", wire::ReplyStatus::waiting, 0, "1"},
        {"undispatched", wire::ReplyStatus::draft, 1, "0"},
    };
    for (const auto& s : steps) {
        // The reply is marked as read before each step, so the dispatch check below proves that a
        // new dispatch makes it unread again.
        sql("UPDATE captures SET waited = ?1, reply_read_at = 'read'", s.waited_before);
        const std::string how = s.how;
        if (how == "status") {
            ASSERT_TRUE(db.set_reply_status(uuid(1), s.status));
        } else if (how == "dispatch") {
            ASSERT_TRUE(db.set_dispatch(uuid(1), "hermes", "ref", s.status, "r", "c"));
            EXPECT_EQ(get(1).destination, "hermes");
            EXPECT_FALSE(get(1).reply_read);
        } else {
            // The dispatch steps before these left hermes and a reply in the row, so the empty
            // values below show that they were really cleared.
            ASSERT_TRUE(db.set_undispatched(uuid(1), s.status, std::nullopt, std::nullopt));
            EXPECT_EQ(get(1).destination, std::nullopt);
            EXPECT_EQ(get(1).reply, std::nullopt);
        }
        EXPECT_EQ(get(1).reply_status, s.status) << how;
        EXPECT_EQ(value("SELECT waited FROM captures"), s.waited_after)
            << how << " " << wire::to_string(s.status);
        EXPECT_EQ(db.waited(uuid(1)), std::string(s.waited_after) == "1");
    }
    // A capture that does not exist has not waited; asking for it is no error.
    EXPECT_EQ(db.waited(uuid(2)), false);
}

TEST_F(StoreTest, AgentFreezeRoutesLocationAndCounts) {
    capture(1, "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(db.freeze_agent(uuid(1), {"claude", "opus"}));
    // The first agent stays: the second call succeeds but changes neither the destination nor the
    // model.
    ASSERT_TRUE(db.freeze_agent(uuid(1), {"codex", "gpt"}));
    EXPECT_EQ(get(1).destination, "claude");
    EXPECT_EQ(get(1).model, "opus");

    ASSERT_TRUE(db.set_routes(uuid(1), wire::CaptureRoute::relay, wire::CaptureRoute::direct, "watch"));
    // The two routes are overwritten each time, and a missing client route clears the old one. A
    // missing client name keeps the one already stored.
    ASSERT_TRUE(db.set_routes(uuid(1), wire::CaptureRoute::direct, std::nullopt, std::nullopt));
    EXPECT_EQ(get(1).route, wire::CaptureRoute::direct);
    EXPECT_EQ(get(1).client_route, std::nullopt);
    EXPECT_EQ(value("SELECT client FROM captures"), "watch");

    EXPECT_EQ(db.location(uuid(1)).value(), std::optional<varnel_server::traits::Location>());
    sql("UPDATE captures SET location_place = 'Home'");
    // A place without its time is not a location, so a half-filled row reads as none.
    EXPECT_EQ(db.location(uuid(1)).value(), std::optional<varnel_server::traits::Location>());
    ASSERT_TRUE(db.set_location(uuid(1), {"Home", "2026-01-01T00:00:00.000Z"}));
    EXPECT_EQ(db.location(uuid(1)).value(),
              varnel_server::traits::Location("Home", "2026-01-01T00:00:00.000Z"));

    ASSERT_TRUE(db.add_chunk(uuid(1), 3200));
    ASSERT_TRUE(db.add_chunk(uuid(1), 3200));
    EXPECT_EQ(get(1).audio_bytes, 6400);
    EXPECT_EQ(db.audio_chunks(uuid(1)), 2);
    // Setting the size outright also resets the chunk count, which here goes from 2 to 0.
    ASSERT_TRUE(db.set_audio_size(uuid(1), 100));
    EXPECT_EQ(db.audio_chunks(uuid(1)), 0);
    EXPECT_EQ(db.audio_chunks(uuid(2)), 0);
    ASSERT_TRUE(db.mark_queued(uuid(1)));
    ASSERT_TRUE(db.set_cut_short(uuid(1), true));
    ASSERT_TRUE(db.set_resolved_model(uuid(1), "opus-4"));
    EXPECT_TRUE(get(1).queued && get(1).cut_short);
    EXPECT_EQ(get(1).resolved_model, "opus-4");
}

TEST_F(StoreTest, ChunksCountedTogetherAreAllCountedAndLeaveTheCommitsSyncedAsBefore) {
    capture(1, "2026-01-01T00:00:00.000Z");
    capture(2, "2026-01-01T00:00:01.000Z");
    const std::string one = uuid(1);
    const std::string two = uuid(2);
    // Only the chunks' own commit skips its wait for the disk: every later one waits as it did.
    for (const std::string level : {"2", "0"}) {
        // In SQLite, 2 is FULL and 0 is OFF. Trying both shows that the level found before the
        // call is put back, and not one fixed level.
        sql("PRAGMA synchronous = " + level);
        const std::vector<store::AddedChunks> added{{.id = one, .bytes = 32000, .count = 2},
                                                    {.id = two, .bytes = 100, .count = 1}};
        ASSERT_TRUE(db.add_chunks_unsynced(added));
        EXPECT_EQ(value("PRAGMA synchronous"), level);
    }
    // Both rounds count: two times 32000 bytes and two times 2 chunks for the first capture, two
    // times 100 bytes for the second.
    EXPECT_EQ(get(1).audio_bytes, 64000);
    EXPECT_EQ(db.audio_chunks(uuid(1)), 4);
    EXPECT_EQ(get(2).audio_bytes, 200);
    EXPECT_EQ(db.partial(uuid(1)), "");
    ASSERT_TRUE(db.set_capture(uuid(1), store::CaptureColumn::partial, "so far"));
    EXPECT_EQ(db.partial(uuid(1)), "so far");
    EXPECT_EQ(db.partial(uuid(3)), "") << "no such capture";

    // One refused row fails the whole commit: nothing of it is counted.
    sql("CREATE TRIGGER refuse BEFORE UPDATE OF audio_bytes ON captures WHEN NEW.id = '" + uuid(2) +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The accepted row stands before the refused one, so its update has to be undone when the
    // trigger stops the second.
    const std::vector<store::AddedChunks> refused{{.id = one, .bytes = 16000, .count = 1},
                                                  {.id = two, .bytes = 16000, .count = 1}};
    EXPECT_FALSE(db.add_chunks_unsynced(refused));
    EXPECT_EQ(get(1).audio_bytes, 64000);
    // The level from the last round is still in place, so it is put back after a failed commit
    // too.
    EXPECT_EQ(value("PRAGMA synchronous"), "0");
}

TEST_F(StoreTest, StoredActivity) {
    capture(1, "2026-01-01T00:00:00.000Z");
    // An unknown capture gives no value, while an existing one without activity gives an empty
    // activity; callers can tell the two apart.
    EXPECT_EQ(db.activity(uuid(2)).value(), std::optional<wire::TurnActivity>());
    EXPECT_EQ(db.activity(uuid(1)).value(), wire::TurnActivity{});
    const wire::TurnActivity kept{{{wire::StepKind::tool, "ls", wire::StepStatus::done, "t"}}, "part"};
    ASSERT_TRUE(db.set_activity(uuid(1), kept));
    EXPECT_EQ(value("SELECT activity FROM captures"),
              R"({"steps":[{"kind":"tool","text":"ls","status":"done","at":"t"}],"reply":"part"})");
    EXPECT_EQ(db.activity(uuid(1)).value(), kept);
    sql("UPDATE captures SET activity = '{}'");
    // Keys missing from the stored JSON read as empty and do not fail.
    EXPECT_EQ(db.activity(uuid(1)).value(), wire::TurnActivity{});
    ASSERT_TRUE(db.set_activity(uuid(1), std::nullopt));
    EXPECT_EQ(value("SELECT activity FROM captures"), "NULL");
}

TEST_F(StoreTest, ReadersAndThePipelineQueues) {
    // The start times run against the ids: capture 2 is the oldest, then 3, 1 and 4. An order
    // taken from the ids would therefore show. Captures 1 and 2 share a thread.
    capture(1, "2026-01-01T00:00:03.000Z", "a", 1);
    capture(2, "2026-01-01T00:00:01.000Z", "b", 1);
    capture(3, "2026-01-01T00:00:02.000Z", "c");
    capture(4, "2026-01-01T00:00:04.000Z");
    sql("UPDATE captures SET destination = 'hermes', destination_ref = 'r-old' WHERE id = ?1", uuid(2));
    sql("UPDATE captures SET destination = 'hermes', destination_ref = '' WHERE id = ?1", uuid(1));
    // The newest capture of the thread for this agent decides. Its empty reference is returned as
    // it is, and the older r-old does not take its place.
    EXPECT_EQ(db.latest_ref(uuid(1), "hermes").value(), std::optional<std::string>(""));
    EXPECT_EQ(db.latest_ref(uuid(1), "claude").value(), std::optional<std::string>());

    auto ids_of = [](const store::Result<std::vector<wire::Capture>>& captures) {
        std::vector<std::string> out;
        for (const auto& c : captures.value()) {
            out.push_back(c.id);
        }
        return out;
    };
    EXPECT_EQ(ids_of(db.list_unfinished()), std::vector<std::string>{uuid(4)});
    EXPECT_EQ(ids_of(db.latest_captures(2)), (std::vector<std::string>{uuid(4), uuid(1)}));
    auto thread = db.thread_ids(uuid(1)).value();
    // The order of a thread's ids is not part of what is checked here, so they are sorted first.
    std::ranges::sort(thread);
    EXPECT_EQ(thread, (std::vector<std::string>{uuid(1), uuid(2)}));

    sql("UPDATE captures SET reply_status = 'waiting' WHERE id IN (?1, ?2)", uuid(1), uuid(3));
    sql("UPDATE captures SET destination = NULL WHERE id = ?1", uuid(3));
    // Both replies are waiting, and the destination tells them apart: capture 1 has hermes,
    // capture 3 has none.
    EXPECT_EQ(db.waiting_connected_ids(), std::vector<std::string>{uuid(1)});
    EXPECT_EQ(db.waiting_unconnected_ids(), std::vector<std::string>{uuid(3)});
    sql("UPDATE captures SET reply_status = 'pending', reply_retried = 1");
    sql("UPDATE captures SET waited = 1 WHERE id = ?1", uuid(3));
    // All four are pending and marked as retried, but capture 3 has waited and is left out. The
    // others come oldest first: 2, 1, 4.
    EXPECT_EQ(db.interrupted_ids(), (std::vector<std::string>{uuid(2), uuid(1), uuid(4)}));

    sql("UPDATE captures SET status = 'failed', audio_bytes = 10 WHERE id IN (?1, ?2)", uuid(1), uuid(2));
    sql("UPDATE captures SET audio_deleted = 1 WHERE id = ?1", uuid(2));
    // Capture 2 failed as well, but its audio is deleted, so there is nothing left to transcribe
    // again.
    EXPECT_EQ(ids_of(db.failed_with_audio(100)), std::vector<std::string>{uuid(1)});
    sql("UPDATE captures SET unheard = 1 WHERE id IN (?1, ?2)", uuid(2), uuid(3));
    // This list comes newest first, and capture 2 is in it although it failed and its audio is
    // gone.
    EXPECT_EQ(ids_of(db.unheard_captures(100)), (std::vector<std::string>{uuid(3), uuid(2)}));
    ASSERT_TRUE(db.delete_capture(uuid(3)));
    EXPECT_EQ(db.get(uuid(3)).value(), std::optional<wire::Capture>());
}

TEST_F(StoreTest, ReopenAndPutBack) {
    EXPECT_EQ(db.reopen(uuid(1), true).value(), std::optional<store::Fragment>());

    capture(1, "2026-01-01T00:00:00.000Z", "said");
    sql("UPDATE captures SET audio_bytes = 64000, audio_chunks = 2, reply_status = 'done', reply_read_at = "
        "'r', "
        "dispatched_at = 'd', steered_into = 's', activity = 'a', waited = 1, reply_retried = 1, "
        "raw_transcript = 'raw'");
    // Joining with a NULL gives NULL in SQL, so the update above fills the columns that finishing
    // leaves empty. Otherwise the comparison at the end would hold whatever the other columns
    // contained.
    const auto before = value("SELECT status || transcript || raw_transcript || partial || audio_bytes || "
                              "audio_chunks || ended_at || reply_status || reply_read_at || received_at || "
                              "dispatched_at || steered_into || activity || unheard FROM captures");
    const auto fragment = db.reopen(uuid(1), true);
    // The first test is for the call itself, the second for a capture having been found.
    ASSERT_TRUE(fragment && *fragment);
    EXPECT_TRUE((*fragment)->settled());
    EXPECT_EQ((*fragment)->audio_bytes, 64000);
    const auto reopened = get(1);
    EXPECT_EQ(reopened.status, wire::CaptureStatus::recording);
    EXPECT_EQ(reopened.transcript, std::nullopt);
    EXPECT_EQ(reopened.audio_bytes, 64000);
    EXPECT_EQ(db.audio_chunks(uuid(1)), 2);
    EXPECT_EQ(reopened.reply_status, wire::ReplyStatus::none);
    // quote() turns a NULL into the word NULL, which keeps the joined text readable. The two zeros
    // are waited and reply_retried.
    EXPECT_EQ(value("SELECT quote(steered_into) || quote(activity) || waited || reply_retried FROM captures"),
              "NULLNULL00");

    // With false the reopened capture starts without its audio, so both the bytes and the chunk
    // count go to zero.
    ASSERT_TRUE(db.reopen(uuid(1), false));
    EXPECT_EQ(get(1).audio_bytes, 0);
    EXPECT_EQ(db.audio_chunks(uuid(1)), 0);

    // The fragment comes from the first reopen, so it also brings back the 64000 bytes and 2
    // chunks that the second one cleared.
    ASSERT_TRUE(db.put_back(uuid(1), **fragment));
    EXPECT_EQ(
        value("SELECT status || transcript || raw_transcript || partial || audio_bytes || audio_chunks || "
              "ended_at || reply_status || reply_read_at || received_at || dispatched_at || steered_into || "
              "activity || unheard FROM captures"),
        before);
}

TEST_F(StoreTest, RestartFailsOrRetriesPendingReplies) {
    for (int n = 1; n <= 5; ++n) {
        capture(n, fmt::format("2026-01-01T00:00:0{}.000Z", n), "text");
    }
    sql("UPDATE captures SET reply_status = 'pending'");
    sql("UPDATE captures SET waited = 1 WHERE id = ?1", uuid(1));        // had waited for an agent
    sql("UPDATE captures SET reply_retried = 1 WHERE id = ?1", uuid(2)); // had its one more try
    sql("UPDATE captures SET status = 'finalizing' WHERE id = ?1", uuid(3));
    sql("UPDATE captures SET destination = 'handoff' WHERE id = ?1", uuid(5));

    // The number counts only the replies that failed: 2, 3 and 5. Capture 1 goes back to waiting,
    // and capture 4 stays pending for its one more try.
    EXPECT_EQ(db.fail_pending_replies(), 3);
    EXPECT_EQ(get(1).reply_status, wire::ReplyStatus::waiting);
    EXPECT_EQ(get(1).reply,
              "Saved, will send once the agent can take it. The computer restarted while sending it "
              "again; it goes by itself.");
    EXPECT_EQ(get(1).reply_compact, "Saved. It goes once the agent can take it");
    for (int n : {2, 3, 5}) {
        EXPECT_EQ(get(n).reply_status, wire::ReplyStatus::failed) << n;
        EXPECT_EQ(get(n).reply, "[error] server restarted before the reply arrived") << n;
    }
    EXPECT_EQ(get(4).reply_status, wire::ReplyStatus::pending);
    EXPECT_EQ(db.interrupted_ids(), std::vector<std::string>{uuid(4)});

    // The next restart finds that try used up and fails capture 4. Capture 1 is waiting and no
    // longer pending, so it is left alone.
    EXPECT_EQ(db.fail_pending_replies(), 1);
    EXPECT_EQ(get(4).reply_status, wire::ReplyStatus::failed);
    EXPECT_EQ(get(1).reply_status, wire::ReplyStatus::waiting);

    // Repairing one interrupted reply touches only a pending one.
    sql("UPDATE captures SET reply_status = 'done', reply = 'fine' WHERE id = ?1", uuid(4));
    sql("UPDATE captures SET reply_status = 'pending' WHERE id = ?1", uuid(2));
    // The call succeeds on a finished reply without touching it, so a reply that arrived in the
    // meantime is not overwritten.
    ASSERT_TRUE(db.fail_interrupted(uuid(4)));
    ASSERT_TRUE(db.fail_interrupted(uuid(2)));
    EXPECT_EQ(get(4).reply, "fine");
    EXPECT_EQ(get(2).reply_status, wire::ReplyStatus::failed);
}

TEST_F(StoreTest, PurgeDeletesEmptyCapturesWithTheirAudio) {
    capture(1, "2026-01-01T00:00:01.000Z", "   ");
    capture(2, "2026-01-01T00:00:02.000Z", "   ");
    // Only spaces count as blank: a tab is text, and this capture stays.
    capture(3, "2026-01-01T00:00:03.000Z", "\t");
    capture(4, "2026-01-01T00:00:04.000Z", "");
    capture(5, "2026-01-01T00:00:05.000Z", "words");
    capture(6, "2026-01-01T00:00:06.000Z");
    // Capture 2 has the same blank transcript as capture 1, but the unheard mark keeps it and its
    // audio.
    sql("UPDATE captures SET unheard = 1 WHERE id = ?1", uuid(2));
    for (int n = 1; n <= 5; ++n) {
        write_audio(n);
    }
    // A capture can have a second audio file under this ending, and it must go together with the
    // first.
    write_audio(1, ".previous.pcm");

    // Captures 1 and 4 go. Capture 6 has no transcript yet, which is not the same as an empty one,
    // so a recording still under way is kept.
    EXPECT_EQ(db.purge_empty(), 2);
    EXPECT_FALSE(db.get(uuid(1)).value());
    EXPECT_FALSE(db.get(uuid(4)).value());
    EXPECT_FALSE(audio_exists(1) || audio_exists(1, ".previous.pcm") || audio_exists(4));
    for (int n : {2, 3, 5, 6}) {
        EXPECT_TRUE(db.get(uuid(n)).value()) << n;
    }
    EXPECT_TRUE(audio_exists(2) && audio_exists(3) && audio_exists(5));
    EXPECT_EQ(db.purge_empty(), 0);
}
