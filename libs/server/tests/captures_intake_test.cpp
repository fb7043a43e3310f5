// Capture intake in the pipeline: chunks in order within their window, private audio files, resends, a
// recording superseded by a newer one, and deletion.
#include "pipeline_fixture.hpp"
#include "server/captures/log.hpp"
#include "server/http/routes/arrival_headers.hpp"
#include "tests/support/log_capture.hpp"

#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace pipeline_test;

namespace {

std::string read_bytes(const std::filesystem::path& path) {
    return varnel_test::read_file(path);
}

// Builds a chunk of one repeated letter, so the order in which chunks were written can be read
// back from the file.
std::string words(std::size_t bytes, char letter) {
    return std::string(bytes, letter);
}

class Intake : public PipelineTest {};

TEST_F(Intake, ChunksReachTheFileAndTheSessionInNumberOrder) {
    struct Step {
        std::int64_t seq;
        // The highest number written in an unbroken run from 0, or -1 while chunk 0 is missing. In
        // the second case chunk 2 is held and the answer stays 0; chunk 1 then releases both and
        // the answer jumps to 2.
        std::int64_t ack; // the answer after this chunk
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string stored; // the letters of the chunks written, in file order
    };
    // In the last case the next number wanted is 0, so chunk 64 is exactly 64 ahead and chunk 65
    // is one too far. Neither reaches the file, because chunks 1 to 63 never come.
    const std::vector<Case> cases = {
        {"in order", {{0, 0}, {1, 1}, {2, 2}}, "abc"},
        {"one held back, then filled in", {{0, 0}, {2, 0}, {1, 2}}, "abc"},
        {"a repeat below the next is dropped", {{0, 0}, {1, 1}, {0, 1}, {1, 1}}, "ab"},
        {"64 ahead is held, 65 ahead is dropped", {{65, -1}, {64, -1}, {0, 0}}, "a"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // Each case records under an id of its own, so file, row and session start empty although
        // the fixture is shared.
        create(streamed(n));
        std::string expected;
        for (const auto& step : c.steps) {
            // The letter follows the chunk number and wraps after 26: chunk 2 is 'c', chunk 64 is
            // 'm' (64 % 26 = 12). A chunk written by mistake would show up as a letter not in
            // `stored`.
            const std::string bytes = words(16000, static_cast<char>('a' + step.seq % 26));
            EXPECT_EQ(ack(n, step.seq, bytes), step.ack) << "chunk " << step.seq;
        }
        for (char letter : c.stored) {
            expected += words(16000, letter);
        }
        EXPECT_EQ(read_bytes(audio(n)), expected);
        const auto row = stored(n);
        ASSERT_TRUE(row);
        // The byte count in the row, the file and the audio the session heard must all agree; a
        // chunk held back or dropped counts in none of them.
        EXPECT_EQ(row->audio_bytes, static_cast<std::int64_t>(expected.size()));
        const auto heard = stt->sessions().back()->audio();
        EXPECT_EQ(std::string(heard.begin(), heard.end()), expected);
        // The label ends in the number of sessions opened so far, which tells apart sessions of
        // the same capture.
        EXPECT_EQ(stt->sessions().back()->label, uuid(n) + "#" + std::to_string(stt->sessions().size()));
    }
}

TEST_F(Intake, AChunkRefusedForAFailedWriteIsNotWrittenLater) {
    create(streamed(1));
    EXPECT_EQ(ack(1, 0, words(16000, 'a')), 0);
    EXPECT_EQ(ack(1, 2, words(16000, 'c')), 0); // held until 1 is here
    // The trigger makes every UPDATE of the captures table fail until it is dropped, so a chunk
    // cannot be counted in its row. Reads and inserts are not touched by it.
    const auto fail_writes = [&](bool on) {
        pipeline().with_store([&](store::Store& s) {
            ASSERT_TRUE(s.database().execute(on ? "CREATE TRIGGER full_disk BEFORE UPDATE ON captures BEGIN "
                                                  "SELECT RAISE(FAIL, 'disk full'); END"
                                                : "DROP TRIGGER full_disk"));
        });
    };
    fail_writes(true);
    // The refused body is 'x' and its resend below is 'b', so the file shows which of the two was
    // kept.
    EXPECT_FALSE(run(pipeline().intake().chunk(uuid(1), 1, words(16000, 'x'))));
    fail_writes(false);
    // The resend is what gets written, and the chunk held behind it follows.
    EXPECT_EQ(ack(1, 1, words(16000, 'b')), 2);
    const std::string expected = words(16000, 'a') + words(16000, 'b') + words(16000, 'c');
    // Compared inside EXPECT_TRUE, which keeps a failure from printing two strings of 48000 bytes.
    EXPECT_TRUE(read_bytes(audio(1)) == expected) << "the file does not hold a, b and c";
    // Three chunks of 16000; the refused attempt is not counted.
    EXPECT_EQ(stored(1)->audio_bytes, 48000);
}

TEST_F(Intake, TheAnswerCarriesThePartialTranscript) {
    create(streamed(1));
    // The session has its partial before the chunk is sent, so the chunk's own answer can carry
    // it. The row must hold the same text afterwards.
    stt->sessions().back()->say_partial("hello wor");
    const auto answer = run(pipeline().intake().chunk(uuid(1), 0, "ab"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->partial, "hello wor");
    EXPECT_EQ(stored(1)->partial, "hello wor");
}

TEST_F(Intake, AudioFilesAreForTheirOwnerOnlyWhateverTheMask) {
    // With a mask of 0 the system takes no bits away from a new file's mode, so 0600 can only come
    // from the mode the pipeline asks for. The mask belongs to the whole process, hence it is put
    // back.
    const mode_t before = ::umask(0);
    create(streamed(1));
    struct stat created {};
    ASSERT_EQ(::stat(audio(1).c_str(), &created), 0);
    // Removing the file makes the next chunk create it again, which checks the mode on the append
    // path as well as on creation.
    std::filesystem::remove(audio(1));
    ack(1, 0, "abcd");
    struct stat appended {};
    ASSERT_EQ(::stat(audio(1).c_str(), &appended), 0);
    ::umask(before);
    // st_mode also holds the file type; the 0777 mask leaves just the permission bits.
    EXPECT_EQ(created.st_mode & 0777, 0600u);
    EXPECT_EQ(appended.st_mode & 0777, 0600u);
}

TEST_F(Intake, AChunkWithoutAnOpenRecordingIsRefused) {
    // No create() went before. The error text is shared with captures that have already finished.
    const auto answer = run(pipeline().intake().chunk(uuid(9), 0, "ab"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "unknown or finished capture");
}

TEST_F(Intake, ANewCaptureIsStoredWithItsRoutesAndAnnounced) {
    auto capture = streamed(1);
    // Nothing is stored under this conversation id yet; it is taken over as given.
    capture.conversation_id = uuid(7);
    capture.arrival =
        captures::Arrival{wire::CaptureRoute::relay, wire::CaptureRoute::direct, "Watch app 2.1"};
    capture.location = traits::Location{"Home", "2026-03-01T10:00:00Z"};
    const auto made = create(capture);
    EXPECT_EQ(made.status, wire::CaptureStatus::recording);
    EXPECT_EQ(made.conversation_id, uuid(7));
    EXPECT_EQ(made.route, wire::CaptureRoute::relay);
    EXPECT_EQ(made.client_route, wire::CaptureRoute::direct);
    EXPECT_TRUE(std::filesystem::exists(audio(1)));
    const auto where = pipeline().with_store([](store::Store& s) { return s.location(uuid(1)); });
    // The outer check is whether the read worked, the inner one whether a location was stored;
    // both must hold before the place is read.
    ASSERT_TRUE(where && *where);
    EXPECT_EQ((*where)->place, "Home");
    ASSERT_FALSE(announced().empty());
    EXPECT_EQ(announced().back().id, uuid(1));
}

TEST_F(Intake, ANewLiveRecordingFromTheSameDeviceCutsOffTheOlderOne) {
    // Has to exist before the captures are created, to catch the lines they log.
    varnel_test::LogCapture log;
    create(streamed(1, "watch"));
    create(streamed(2, "phone"));
    // The third capture shares its device with the first, so the first is cut off and the phone's
    // recording goes on. The log names both by the first eight characters of their ids.
    create(streamed(3, "watch"));
    EXPECT_EQ(log.matching("[captures] capture=00000001 superseded by 00000003; kept as a draft").size(), 1u);
    EXPECT_TRUE(log.matching("capture=00000002 superseded").empty());
    // The older one no longer takes audio; the others do.
    EXPECT_FALSE(run(pipeline().intake().chunk(uuid(1), 0, "ab")));
    EXPECT_TRUE(run(pipeline().intake().chunk(uuid(2), 0, "ab")));
    EXPECT_TRUE(run(pipeline().intake().chunk(uuid(3), 0, "ab")));
}

// A done draft of three whole chunks, as an earlier attempt left it.
class Resends : public PipelineTest {
protected:
    // Row and file are filled separately and have to agree. The size is shared out evenly: 48000
    // bytes make 16000 a chunk for three chunks, but 24000 a chunk for two.
    void held_draft(int n, const std::string& audio_bytes, std::int64_t chunks) {
        pipeline().with_store([&](store::Store& s) {
            ASSERT_TRUE(s.create(uuid(n), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
            for (std::int64_t i = 0; i < chunks; ++i) {
                const auto size = static_cast<std::int64_t>(audio_bytes.size()) / chunks;
                // Only the chunk's size goes into the row; the audio itself is written to the file
                // below.
                ASSERT_TRUE(s.add_chunk(uuid(n), size));
            }
            ASSERT_TRUE(s.finish(uuid(n), "the first part"));
            ASSERT_TRUE(s.set_reply_status(uuid(n), wire::ReplyStatus::draft));
        });
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before any test resends the capture.
        std::ofstream(audio(n), std::ios::binary) << audio_bytes;
    }
};

TEST_F(Resends, AQueuedResendOfAHeldDraftCarriesOnFromTheAudioHere) {
    varnel_test::LogCapture log;
    held_draft(1, loud(48000), 3);
    // The device holds 64000 bytes and 48000 are here. Three chunks of 16000 are therefore done,
    // and the one left to send is chunk 3.
    const auto reopened = create(queued(1, 64000));
    EXPECT_EQ(reopened.status, wire::CaptureStatus::recording);
    EXPECT_EQ(log.matching("resent; carrying on from the 48000 bytes here (chunk 3)").size(), 1u);
    // The session heard what is here, and the device goes on from chunk 3.
    EXPECT_EQ(stt->sessions().back()->audio().size(), 48000u);
    EXPECT_EQ(ack(1, 3, words(16000, 'd')), 3);
    EXPECT_EQ(read_bytes(audio(1)).size(), 64000u);
    {
        auto state = pipeline().lock();
        const auto& live = state->live.at(uuid(1));
        // The earlier attempt, transcript included, is kept beside the live recording while the
        // capture is open again.
        ASSERT_TRUE(live.previous);
        EXPECT_EQ(live.previous->transcript, "the first part");
        EXPECT_TRUE(live.resumed);
        EXPECT_TRUE(live.queued);
        EXPECT_TRUE(live.sound.heard());
    }
}

TEST_F(Resends, ADraftWhoseChunksDoNotAddUpStartsOver) {
    varnel_test::LogCapture log;
    // Two chunks for 48000 bytes do not fit the 16000 a chunk of the resend above, so the chunk
    // number to carry on from cannot be told and the recording begins anew.
    held_draft(1, words(48000, 'a'), 2);
    create(queued(1, 64000));
    EXPECT_EQ(log.matching("resent in full; starting over").size(), 1u);
    // The old audio is moved aside, not lost: it keeps its 48000 bytes under another suffix while
    // the file and the byte count go back to zero.
    EXPECT_EQ(read_bytes(audio(1, ".previous.pcm")).size(), 48000u);
    EXPECT_EQ(read_bytes(audio(1)), "");
    EXPECT_EQ(stored(1)->audio_bytes, 0);
}

TEST_F(Resends, AQueuedResendOfAFailedCaptureStartsOverKeepingTheOldAudioAside) {
    pipeline().with_store([&](store::Store& s) {
        ASSERT_TRUE(s.create(uuid(1), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
        // Six bytes, the length of the "before" written to the file below, so row and file agree
        // and the failed status is what sets this capture apart.
        ASSERT_TRUE(s.add_chunk(uuid(1), 6));
        ASSERT_TRUE(s.fail(uuid(1), "no model"));
    });
    std::ofstream(audio(1)) << "before";
    const auto reopened = create(queued(1, 32000));
    EXPECT_EQ(reopened.status, wire::CaptureStatus::recording);
    EXPECT_EQ(reopened.audio_bytes, 0);
    EXPECT_EQ(read_bytes(audio(1, ".previous.pcm")), "before");
    EXPECT_EQ(read_bytes(audio(1)), "");
    // Numbering begins again at 0, unlike a resend that carries on.
    EXPECT_EQ(ack(1, 0, "ab"), 0);
}

TEST_F(Resends, ACutShortResendWithLessThanIsHereKeepsWhatIsHere) {
    varnel_test::LogCapture log;
    held_draft(1, words(48000, 'a'), 3);
    // The expected size equals the 48000 bytes here, which is why the log line below ends in "all
    // of it".
    pipeline().with_store([](store::Store& s) { ASSERT_TRUE(s.set_expected_audio_bytes(uuid(1), 48000)); });
    // The device has 20000 bytes of a cut short recording, fewer than are here. create() hands
    // back the finished capture with its transcript instead of opening it again.
    const auto kept = create(queued(1, 20000, true));
    EXPECT_EQ(kept.status, wire::CaptureStatus::done);
    EXPECT_EQ(kept.transcript, "the first part");
    EXPECT_EQ(
        log.matching("resent cut short; keeping the 48000 bytes here, more than the device holds: all of it")
            .size(),
        1u);
    EXPECT_EQ(read_bytes(audio(1)).size(), 48000u);
    // Nothing was reopened, so a chunk is refused as for any finished capture.
    EXPECT_FALSE(run(pipeline().intake().chunk(uuid(1), 0, "ab")));
}

TEST_F(Intake, DeletingARecordingRemovesItsRowAndAudio) {
    create(streamed(1));
    ack(1, 0, "abcd");
    // The capture is removed while its recording is still open.
    ASSERT_TRUE(pipeline().thread_ops().remove(uuid(1)));
    EXPECT_FALSE(stored(1));
    EXPECT_FALSE(std::filesystem::exists(audio(1)));
    ASSERT_FALSE(announced().empty());
    // The row is gone by now, yet listeners are still told, with the status discarded.
    EXPECT_EQ(announced().back().status, wire::CaptureStatus::discarded);
    // Removing it twice is an error, not a silent success.
    const auto again = pipeline().thread_ops().remove(uuid(1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "unknown capture");
}

TEST(CaptureLog, LinesCarryTheTargetAndTheShortId) {
    struct Case {
        std::string id;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"0123456789abcdef-0123-4567-89ab-cdef", "capture=01234567"},
        {"abc", "capture=abc"},
        {"1234567\xc3\xa9xyz", "capture=1234567\xc3\xa9xyz"}, // the 8th byte starts a character of two
    };
    for (const auto& c : cases) {
        // A new capture of the log for each case, so that exactly the two lines written below are
        // counted.
        varnel_test::LogCapture log;
        captures::log_capture(c.id, "created (watch)");
        captures::log_failure(c.id, "not recovered", "unknown capture");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // log_capture writes at INFO and log_failure at ERROR, with the reason after a colon. The
        // line break in the expected text pins the end of the message.
        EXPECT_NE(lines[0].find(" INFO [captures] " + c.field + " created (watch)\n"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find(" ERROR [captures] " + c.field + " not recovered: unknown capture\n"),
                  std::string::npos)
            << lines[1];
    }
    varnel_test::LogCapture log;
    captures::log_conversation("0123456789", "titled: Groceries");
    ASSERT_EQ(log.lines().size(), 1u);
    // A conversation's id is cut to eight characters like a capture's, under a field name of its
    // own.
    EXPECT_NE(log.lines()[0].find("[captures] conversation=01234567 titled: Groceries"), std::string::npos);
}

} // namespace

namespace {

TEST(RoutesOf, ReadsTheRouteHeadersStrictly) {
    using Headers = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Headers headers;
        captures::Arrival routes;
    };
    // 120 bytes is the longest client accepted. The trimmed case takes 116 letters and two blanks
    // on either side, 120 in all; one letter more than 120 drops the client altogether.
    const std::string long_client(120, 'c');
    // An absent or misspelt route counts as direct, while an absent or misspelt client route stays
    // unset. A plain {} expects a default Arrival, which must equal those same values. Blanks
    // alone give an empty client, which is not the same as none.
    const std::vector<Case> cases = {
        {"none at all", {}, {wire::CaptureRoute::direct, std::nullopt, std::nullopt}},
        {"relay, said exactly",
         {{"x-varnel-route", "relay"}, {"x-varnel-client-route", "direct"}, {"x-varnel-client", "Watch"}},
         {wire::CaptureRoute::relay, wire::CaptureRoute::direct, "Watch"}},
        {"another spelling is direct",
         {{"x-varnel-route", "Relay"}, {"x-varnel-client-route", "RELAY"}},
         {wire::CaptureRoute::direct, std::nullopt, std::nullopt}},
        {"120 bytes with blanks around, trimmed",
         {{"x-varnel-client", "  " + long_client.substr(4) + "  "}},
         {wire::CaptureRoute::direct, std::nullopt, long_client.substr(4)}},
        {"121 bytes is too long", {{"x-varnel-client", long_client + "c"}}, {}},
        {"a tab is refused", {{"x-varnel-client", "Watch\tapp"}}, {}},
        {"only blanks give the empty client",
         {{"x-varnel-client", "   "}},
         {wire::CaptureRoute::direct, {}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto routes =
            varnel_server::http::routes::arrival_of([&](std::string_view name) -> std::optional<std::string> {
                // The map compares names exactly, so arrival_of has to ask for them in lower case.
                // The view is copied because the map looks up by std::string.
                const auto found = c.headers.find(std::string(name));
                // A missing header is handed over as nullopt, which keeps it apart from one sent
                // empty.
                return found == c.headers.end() ? std::nullopt : std::optional(found->second);
            });
        EXPECT_EQ(routes, c.routes);
    }
}

} // namespace
