/*
 * Checks the texts and flags of the recordings settings page as plain values, without drawing
 * anything. Small builders make captures with the fields a case needs, and the row tests hand in
 * epoch_seconds as the time format, so titles depend on neither zone nor locale. For a repeated
 * transcription, settled turns the capture as re-read into an outcome, or none while it is
 * unfinished, and outcome_note words either.
 */
#include "view/model/settings/recordings.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

api::Capture capture(std::string id, std::string device, std::string started_at, double seconds) {
    api::Capture made;
    made.id = std::move(id);
    made.device = std::move(device);
    made.started_at = std::move(started_at);
    made.audio_seconds = seconds;
    made.status = api::CaptureStatus::done;
    return made;
}

api::Capture failed_with(std::optional<std::string> transcript) {
    api::Capture made = capture("f", "watch", "", 1);
    made.status = api::CaptureStatus::failed;
    made.transcript = std::move(transcript);
    return made;
}

// Seconds since the epoch, as text: which moment a title was written for.
std::string epoch_seconds(std::chrono::system_clock::time_point when) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
}

TEST(RecordingRow, TitleIsTheDeviceAndTheMomentItWasRecorded) {
    const RecordingsShown none;
    EXPECT_EQ(
        recording_row(capture("a", "Apple Watch", "2026-03-01T10:00:00Z", 3), none, epoch_seconds).title,
        "Apple Watch \u00b7 1772359200");
    // An empty device becomes "A recording". A start time that can't be read, such as "yesterday"
    // or an empty one, takes the separator away with it.
    EXPECT_EQ(recording_row(capture("a", "", "2026-03-01T10:00:00Z", 3), none, epoch_seconds).title,
              "A recording \u00b7 1772359200");
    EXPECT_EQ(recording_row(capture("a", "iPhone", "yesterday", 3), none, epoch_seconds).title, "iPhone");
    EXPECT_EQ(recording_row(capture("a", "", "", 3), none, epoch_seconds).title, "A recording");
}

TEST(RecordingRow, LengthIsRoundedHalfAwayFromZeroAndNeverNegative) {
    // Rounding comes before the split into minutes, so 59.5 becomes 60 and reads "1:00", not
    // "0:60", while 61.49 stays at 61. Minutes don't carry into hours: 4500 / 60 gives "75:00".
    const std::pair<double, std::string> cases[] = {
        {59.5, "1:00"}, {0.4, "0:00"}, {-3, "0:00"}, {0.5, "0:01"}, {4500, "75:00"}, {61.49, "1:01"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(length_text(seconds), text) << seconds;
    }
}

TEST(RecordingRow, AFailedRecordingSaysWhy) {
    // The "[error]" mark is removed in lower case only, and blanks around the text are trimmed
    // either way. If nothing is left after the mark, the general reason stands in, as for no
    // transcript.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "speech-to-text failed"},
        {"[error]   ", "speech-to-text failed"},
        {"[error] finish failed: fake", "finish failed: fake"},
        {"  [ERROR] loud  ", "[ERROR] loud"},
        {"model gone", "model gone"},
    };
    for (const auto& [transcript, reason] : cases) {
        EXPECT_EQ(failure_reason(transcript), reason);
        EXPECT_EQ(recording_row(failed_with(transcript), {}, epoch_seconds).detail, "0:01 \u00b7 " + reason);
    }
    EXPECT_EQ(recording_row(capture("a", "", "", 61), {}, epoch_seconds).detail, "1:01");
}

TEST(RecordingRow, FlagsComeFromThePagesStateByExactId) {
    // "a" is both playing and being transcribed again, so its row carries two flags at once. "A"
    // differs only in case and must get none.
    const RecordingsShown shown{.playing = "a", .confirm_delete = "b", .retranscribing = {"a", "c"}};
    const std::vector<api::Capture> captures{capture("a", "", "", 0), capture("b", "", "", 0),
                                             capture("c", "", "", 0), capture("A", "", "", 0)};
    const auto rows = recording_rows(captures, shown, epoch_seconds);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].flags, (RowFlags{true, false, true}));
    EXPECT_EQ(rows[1].flags, (RowFlags{false, true, false}));
    EXPECT_EQ(rows[2].flags, (RowFlags{false, false, true}));
    EXPECT_EQ(rows[3].flags, (RowFlags{}));
}

TEST(RecordingList, ShowsANoteUntilItHasRows) {
    using List = std::vector<api::Capture>;
    // The argument has three states: no value while the answer is awaited, an error text, or a
    // shared list. Only a list with rows yields no note.
    EXPECT_EQ(list_note(std::nullopt), "Checking\u2026");
    EXPECT_EQ(list_note(std::unexpected(std::string("connection refused"))),
              "Couldn't reach the Varnel server: connection refused");
    EXPECT_EQ(list_note(std::make_shared<const List>()), "None.");
    EXPECT_EQ(list_note(std::make_shared<const List>(List{capture("a", "", "", 0)})), std::nullopt);
}

TEST(RecordingGroups, TheUnheardGroupSaysHowLongTheServerKeepsTheAudio) {
    EXPECT_TRUE(
        unheard_description(30).ends_with("Each is deleted with its audio 30 days after it was recorded."));
    EXPECT_TRUE(
        unheard_description(1).ends_with("Each is deleted with its audio 1 day after it was recorded."));
    EXPECT_TRUE(unheard_description(30).starts_with("Recordings this computer heard nothing in"));
    EXPECT_NE(failed_description().find("this is the audio this computer has."), std::string::npos);
}

TEST(TranscribeAgain, TheCaptureAsLastReadSettlesTheOutcome) {
    // Returns an optional because settled takes an empty one to mean the capture no longer exists.
    const auto with = [](api::CaptureStatus status, std::optional<std::string> transcript, bool unheard) {
        api::Capture made = capture("a", "", "", 0);
        made.status = status;
        made.transcript = std::move(transcript);
        made.unheard = unheard;
        return std::optional<api::Capture>(made);
    };
    using S = api::CaptureStatus;
    EXPECT_EQ(settled(std::nullopt), Outcome(Deleted{}));
    EXPECT_EQ(settled(with(S::done, "  turn on the lights ", false)),
              Outcome(Transcribed{"turn on the lights"}));
    // The unheard flag outweighs even a transcript with words; without it, a transcript that is
    // blank after trimming still counts as nothing heard.
    EXPECT_EQ(settled(with(S::done, "words", true)), Outcome(NothingHeard{}));
    EXPECT_EQ(settled(with(S::done, " \n", false)), Outcome(NothingHeard{}));
    EXPECT_EQ(settled(with(S::done, std::nullopt, false)), Outcome(NothingHeard{}));
    EXPECT_EQ(settled(with(S::failed, "[error] finish failed: fake", false)),
              Outcome(Failed{"finish failed: fake"}));
    // The status decides here, so the text of a capture still recording isn't taken for a result.
    EXPECT_EQ(settled(with(S::finalizing, std::nullopt, false)), std::nullopt);
    EXPECT_EQ(settled(with(S::recording, "partial", false)), std::nullopt);
}

TEST(TranscribeAgain, ThePreviewKeepsSixtyCharactersNotBytes) {
    const std::string sixty(60, 'x');
    EXPECT_EQ(preview(sixty), sixty);
    EXPECT_EQ(preview(sixty + "y"), sixty + "\u2026");
    // An accented e takes two bytes in UTF-8, so 61 of them make 122 bytes and the 60 kept are the
    // first 120. Cutting at 60 bytes would keep only 30.
    std::string accents;
    for (int i = 0; i < 61; ++i) {
        accents += "\u00e9";
    }
    EXPECT_EQ(preview(accents), accents.substr(0, 120) + "\u2026");
}

TEST(TranscribeAgain, EachOutcomeHasItsNote) {
    const std::pair<std::optional<Outcome>, std::string> cases[] = {
        {std::nullopt, "Still transcribing. It will be in your threads once it's done."},
        {Transcribed{"hi"}, "Transcribed: \u201chi\u201d. It's a draft in your threads now."},
        {NothingHeard{}, "Nothing heard in it this time either."},
        {Failed{"boom"}, "Couldn't transcribe it: boom"},
        {Deleted{}, "It was deleted before it could be transcribed."},
    };
    for (const auto& [outcome, note] : cases) {
        EXPECT_EQ(outcome_note(outcome), note);
    }
}

} // namespace
} // namespace varnel_desktop::view::model::settings
