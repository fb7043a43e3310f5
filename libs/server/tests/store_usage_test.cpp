// Usage counts, agent choices, audio files and the audio bookkeeping numbers.

#include "common/time.hpp"
#include "store_fixture.hpp"

using namespace store_test;

namespace {

// Pruning measures age from the current clock, so its test needs times relative to now, in the
// same text form as the stored ones.
std::string days_ago(int days) {
    return varnel::time::iso(varnel::time::Clock::now() - std::chrono::hours(24 * days));
}

} // namespace

// One row is kept per day, metric and key, and repeated counts add to it: 2 and 3 give 5.
TEST_F(StoreTest, CountsAddUpPerDayMetricAndKey) {
    // Zero and negative amounts succeed but write nothing, so a count can never go down or leave a
    // row of 0.
    ASSERT_TRUE(db.count(wire::UsageMetric::sends, "hermes", 0));
    ASSERT_TRUE(db.count(wire::UsageMetric::sends, "hermes", -3));
    EXPECT_EQ(value("SELECT COUNT(*) FROM usage_daily"), "0");
    ASSERT_TRUE(db.count(wire::UsageMetric::sends, "hermes", 2));
    ASSERT_TRUE(db.count(wire::UsageMetric::sends, "hermes", 3));
    ASSERT_TRUE(db.count(wire::UsageMetric::transcription_failures, "", 1));
    // The inner query sorts by metric, so the joined text has a known order.
    EXPECT_EQ(value("SELECT group_concat(day || ' ' || metric || ' ' || key || ' ' || count, '; ') FROM "
                    "(SELECT * FROM usage_daily ORDER BY metric)"),
              varnel::time::today() + " sends hermes 5; " + varnel::time::today() +
                  " transcription_failures  1");
}

// A capture adds to three metrics at once: its client, its seconds and the recording itself.
TEST_F(StoreTest, CountingACaptureOnce) {
    capture(1, "2026-01-01T00:00:00.000Z", "spoken");
    // At 32000 bytes a second, 83200 bytes are 2.6 seconds, counted as 3.
    sql("UPDATE captures SET audio_bytes = 83200, route = 'relay', client = 'watch'");
    EXPECT_EQ(db.count_capture(uuid(1)), true);
    // The result tells whether the capture was counted now. A second call adds nothing, and an
    // unknown id further down is also false, not an error.
    EXPECT_EQ(db.count_capture(uuid(1)), false);
    const auto today = varnel::time::today();
    EXPECT_EQ(db.usage("0000-00-00", "9999-99-99").value(),
              (std::vector<wire::UsageDay>{{today,
                                            {{wire::UsageMetric::clients, "watch", 1},
                                             {wire::UsageMetric::recording_seconds, "relay", 3},
                                             {wire::UsageMetric::recordings, "relay", 1}}}}));
    EXPECT_EQ(db.count_capture(uuid(9)), false);
}

// Audio may still arrive after the first count, and its seconds have to be added without counting
// the recording twice.
TEST_F(StoreTest, GrownAudioCountsOnlyItsNewSeconds) {
    capture(1, "2026-01-01T00:00:00.000Z", "spoken");
    sql("UPDATE captures SET audio_bytes = 32000");
    EXPECT_EQ(db.count_capture(uuid(1)), true);
    // From 32000 to 96000 bytes is from 1 to 3 seconds. The call returns false, since the
    // recording is already counted, but still adds the 2 new seconds.
    sql("UPDATE captures SET audio_bytes = 96000");
    EXPECT_EQ(db.count_capture(uuid(1)), false);
    EXPECT_EQ(value("SELECT count FROM usage_daily WHERE metric = 'recording_seconds' AND key = 'direct'"),
              "3");
    EXPECT_EQ(value("SELECT count FROM usage_daily WHERE metric = 'recordings'"), "1");

    // Created with true as its last argument, this capture counts under messages and adds no
    // seconds, so the total stays at 3.
    ASSERT_TRUE(db.create(uuid(2), "desktop", "2026-01-01T00:00:00.000Z", std::nullopt, true));
    EXPECT_EQ(db.count_capture(uuid(2)), true);
    EXPECT_EQ(value("SELECT count FROM usage_daily WHERE metric = 'messages' AND key = 'direct'"), "1");
    EXPECT_EQ(value("SELECT count FROM usage_daily WHERE metric = 'recording_seconds'"), "3");
}

// The end of the range is exclusive: 2026-01-03 is left out, as is the day before the start. The
// unknown metric pings is skipped without an error, and within a day messages comes before sends.
TEST_F(StoreTest, UsageDaysInRangeWithKnownMetrics) {
    sql("INSERT INTO usage_daily VALUES ('2025-12-31', 'sends', 'a', 1), ('2026-01-01', 'sends', 'b', 2), "
        "('2026-01-01', 'pings', '', 9), ('2026-01-01', 'messages', 'relay', 4), ('2026-01-02', 'sends', "
        "'a', 3), "
        "('2026-01-03', 'sends', 'a', 5)");
    EXPECT_EQ(
        db.usage("2026-01-01", "2026-01-03").value(),
        (std::vector<wire::UsageDay>{
            {"2026-01-01", {{wire::UsageMetric::messages, "relay", 4}, {wire::UsageMetric::sends, "b", 2}}},
            {"2026-01-02", {{wire::UsageMetric::sends, "a", 3}}}}));
}

TEST_F(StoreTest, AgentChoicesReplaceEarlierOnes) {
    EXPECT_EQ(db.agent_selection("").value(), std::nullopt);
    ASSERT_TRUE(db.set_agent_selection("", {"claude", "opus"}));
    // A second choice for the same id overwrites the first, which leaves one row.
    ASSERT_TRUE(db.set_agent_selection("", {"codex", "gpt-5"}));
    EXPECT_EQ(db.agent_selection("").value(), (varnel_server::agents::Selection{"codex", "gpt-5"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_selections"), "1");
}

// The id becomes part of a file name, so only the dashed UUID form is accepted, in either letter
// case.
TEST_F(StoreTest, AudioPathsOnlyFromCaptureIds) {
    EXPECT_EQ(db.audio_path(uuid(1)).value(), data / "audio" / (uuid(1) + ".pcm"));
    const std::string upper = "ABCDEF01-2345-4789-ABCD-EF0123456789";
    EXPECT_EQ(db.previous_audio_path(upper).value(), data / "audio" / (upper + ".previous.pcm"));
    // Among these are path parts, a slash in place of the last digit, a UUID without dashes and
    // one with a digit too many.
    for (const char* id : {"../varnel", "", "abc", "00000000-0000-4000-8000-00000000000/", "/etc/passwd",
                           "00000000000040008000000000000001", "00000000-0000-4000-8000-0000000000001"}) {
        const auto refused = db.audio_path(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().kind, store::StoreError::Kind::file);
        // Removal has to refuse the same ids, or it could delete files outside the audio
        // directory.
        EXPECT_FALSE(db.remove_audio(id)) << id;
    }

    // Removing audio that is not there is no failure; both files go.
    EXPECT_TRUE(db.remove_audio(uuid(1)));
    write_audio(1);
    write_audio(1, ".previous.pcm");
    EXPECT_TRUE(db.remove_audio(uuid(1)));
    EXPECT_FALSE(audio_exists(1) || audio_exists(1, ".previous.pcm"));
}

// Age alone does not decide. Captures 2 to 5 are all past the 30 days, but only 2 and 3 lose their
// audio.
TEST_F(StoreTest, PruningOldAudio) {
    capture(1, days_ago(29), "recent");
    capture(2, days_ago(31), "old");
    capture(3, days_ago(31), "");
    capture(4, days_ago(400), std::nullopt);
    ASSERT_TRUE(db.fail(uuid(4), "x"));
    capture(5, days_ago(31), "waited");
    sql("UPDATE captures SET unheard = 1, audio_bytes = 10 WHERE id = ?1", uuid(3));
    sql("UPDATE captures SET waited = 1 WHERE id = ?1", uuid(5));
    sql("UPDATE captures SET audio_bytes = 10");
    for (int n = 1; n <= 5; ++n) {
        write_audio(n);
    }

    // Counts captures 2 and 3. Capture 4 failed and capture 5 is marked waited, and both keep
    // their files.
    EXPECT_EQ(db.prune_audio(30), 2);
    EXPECT_TRUE(get(1).has_audio && audio_exists(1));
    EXPECT_FALSE(get(2).has_audio || audio_exists(2));
    EXPECT_EQ(db.get(uuid(3)).value(), std::nullopt); // unheard: kept only with its audio
    EXPECT_FALSE(audio_exists(3));
    EXPECT_TRUE(get(4).has_audio && audio_exists(4));
    EXPECT_TRUE(get(5).has_audio && audio_exists(5));
    // The pruned captures are not counted again on the next run.
    EXPECT_EQ(db.prune_audio(30), 0);
    // A retention beyond any writable time prunes nothing.
    EXPECT_EQ(db.prune_audio(4000000000u), 0);
    // With a retention of zero capture 1, 29 days old, goes as well; 4 and 5 are still held back,
    // hence 1.
    EXPECT_EQ(db.prune_audio(0), 1);
}

// The missing bytes are the expected size less the received one, never below zero, and zero when
// no size is expected or the capture is unknown.
TEST_F(StoreTest, MissingAudioBytes) {
    capture(1, "2026-01-01T00:00:00.000Z");
    sql("UPDATE captures SET audio_bytes = 100");
    EXPECT_EQ(db.missing_audio_bytes(uuid(1)), 0);
    EXPECT_EQ(db.missing_audio_bytes(uuid(9)), 0);
    // More audio is due but its size is unknown, so a single missing byte stands for it.
    ASSERT_TRUE(db.expect_more_audio(uuid(1)));
    EXPECT_EQ(db.missing_audio_bytes(uuid(1)), 1);
    // 50 expected against 100 received gives 0, not -50.
    ASSERT_TRUE(db.set_expected_audio_bytes(uuid(1), 50));
    EXPECT_EQ(db.missing_audio_bytes(uuid(1)), 0);
    // A size that is already known is kept when more audio is announced.
    ASSERT_TRUE(db.expect_more_audio(uuid(1)));
    EXPECT_EQ(value("SELECT expected_audio_bytes FROM captures"), "50");
    // 1000 expected less the 100 received leaves 900.
    ASSERT_TRUE(db.set_expected_audio_bytes(uuid(1), 1000));
    EXPECT_EQ(db.missing_audio_bytes(uuid(1)), 900);
}
