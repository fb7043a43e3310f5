// What the pipeline repairs and redoes on its own: captures an earlier run left unfinished, recovered from
// their files; a resend that stopped short of an unfinished attempt; a cut-short upload with less than is
// here; transcription again on request; replies a restart interrupted; the regular pruning of old audio; and
// recordings that went quiet.
#include "pipeline_fixture.hpp"
#include "server/captures/recovery/pruning.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "tests/support/log_capture.hpp"

#include <fstream>

using namespace pipeline_test;

namespace {

using Outcome = captures::recovery::Recovered::Outcome;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Recovery : public PipelineTest {
protected:
    Recovery() {
        durable_commits = true;
        stt->set_default({std::string("from the disk"), std::nullopt});
    }

    // A capture as a run that was killed left it: `status` with `chunks` chunks of `chunk` bytes counted, and
    // the main file holding `audio` unless it is none.
    void left(int n, std::string_view status, std::int64_t chunks, std::int64_t chunk,
              const std::optional<std::string>& audio, std::string device = "watch") {
        pipeline().with_store([&](store::Store& s) {
            ASSERT_TRUE(
                s.create(uuid(n), device, fmt::format("2026-03-01T10:00:0{}.000Z", n), std::nullopt, false));
            for (std::int64_t i = 0; i < chunks; ++i) {
                ASSERT_TRUE(s.add_chunk(uuid(n), chunk));
            }
            ASSERT_TRUE(s.set_capture(uuid(n), store::CaptureColumn::status, status));
        });
        if (audio) {
            write_file(this->audio(n), *audio);
        }
    }

    captures::recovery::Recovered recover_one(int n) {
        auto recovered = run(pipeline().recovery().recover_one(uuid(n)));
        if (!recovered) {
            throw std::runtime_error(recovered.error().text());
        }
        return *recovered;
    }

    std::int64_t missing(int n) {
        return *pipeline().with_store([&](store::Store& s) { return s.missing_audio_bytes(uuid(n)); });
    }

    std::shared_ptr<varnel_test::SttSessionRecord> session_with(std::size_t bytes) const {
        for (const auto& session : stt->sessions()) {
            if (session->audio().size() == bytes) {
                return session;
            }
        }
        return nullptr;
    }
};

TEST_F(Recovery, WhatAnEarlierRunLeftIsTranscribedFromDiskOrFailedWithoutItsFile) {
    varnel_test::LogCapture log;
    left(1, "recording", 3, 16000, loud(48000));
    left(2, "finalizing", 1, 16000, std::nullopt);
    left(4, "done", 1, 16000, loud(16000));
    // A capture the device is recording now is not one to recover.
    create(streamed(3, "phone"));
    ack(3, 0, loud(1600));

    const auto recovered = run(pipeline().recovery().recover());
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(*recovered, 2u);

    const auto first = stored(1);
    EXPECT_EQ(first->status, wire::CaptureStatus::done);
    EXPECT_EQ(first->transcript, "from the disk");
    EXPECT_EQ(first->reply_status, wire::ReplyStatus::draft) << "kept until the device sends the rest";
    EXPECT_GE(missing(1), 1);
    EXPECT_EQ(first->audio_bytes, 48000);
    EXPECT_EQ(varnel_test::read_file(audio(1)), loud(48000));
    ASSERT_TRUE(session_with(48000));
    const std::string heard = loud(48000);
    EXPECT_EQ(session_with(48000)->audio(), std::vector<std::uint8_t>(heard.begin(), heard.end()));

    const auto gone = stored(2);
    EXPECT_EQ(gone->status, wire::CaptureStatus::failed);
    EXPECT_EQ(gone->transcript, "[error] audio missing");

    EXPECT_EQ(stored(3)->status, wire::CaptureStatus::recording);
    EXPECT_EQ(ack(3, 1, loud(1600)), 1) << "still open";
    EXPECT_EQ(stored(4)->transcript, std::nullopt);

    EXPECT_EQ(log.matching("INFO [captures] capture=00000001 recovering from disk").size(), 1u);
    EXPECT_EQ(log.matching("recovering from disk").size(), 1u);
    // Once done, nothing is left to recover.
    EXPECT_EQ(*run(pipeline().recovery().recover()), 0u);
}

TEST_F(Recovery, TheLongerCopyFromBeforeAResendIsTheOneRecovered) {
    left(1, "recording", 1, 16000, loud(16000));
    write_file(audio(1, ".previous.pcm"), loud(48000));
    const auto recovered = recover_one(1);
    ASSERT_EQ(recovered.outcome, Outcome::transcribing);
    ASSERT_TRUE(recovered.end);
    run([](recording::SharedEnd end) -> asio::awaitable<void> {
        co_await end.async_wait(asio::use_awaitable);
    }(*recovered.end));
    EXPECT_EQ(stored(1)->audio_bytes, 48000);
    EXPECT_EQ(stored(1)->status, wire::CaptureStatus::done);
    EXPECT_TRUE(session_with(48000));
    EXPECT_FALSE(std::filesystem::exists(audio(1, ".previous.pcm")));
    EXPECT_EQ(varnel_test::read_file(audio(1)).size(), 48000u);
    EXPECT_EQ(recover_one(1).outcome, Outcome::nothing);
}

TEST_F(Recovery, ARowCountingMoreAudioThanItsFileHoldsIsRecoveredWithWhatTheFileHolds) {
    // A power loss took the last chunks' bytes but not the row that counted them.
    left(1, "recording", 3, 16000, loud(20000));
    const auto recovered = recover_one(1);
    ASSERT_EQ(recovered.outcome, Outcome::transcribing);
    run([](recording::SharedEnd end) -> asio::awaitable<void> {
        co_await end.async_wait(asio::use_awaitable);
    }(*recovered.end));
    EXPECT_EQ(stored(1)->audio_bytes, 20000);
    EXPECT_EQ(*pipeline().with_store([](store::Store& s) { return s.audio_chunks(uuid(1)); }), 0)
        << "the chunks the file holds are no longer known";
    EXPECT_TRUE(session_with(20000));
    EXPECT_EQ(stored(1)->reply_status, wire::ReplyStatus::draft) << "the device still sends the rest";

    // The device never had the lost chunks acknowledged and sends them again: they are taken, not ignored
    // as chunks already here.
    create(queued(1, 48000));
    for (std::int64_t seq = 0; seq < 3; ++seq) {
        EXPECT_EQ(ack(1, seq, loud(16000)), seq);
    }
    EXPECT_EQ(stored(1)->audio_bytes, 48000);
    EXPECT_TRUE(varnel_test::read_file(audio(1)) == loud(16000) + loud(16000) + loud(16000));
}

TEST_F(Recovery, AcknowledgedAudioWhoseCountAPowerLossTookIsCountedFromItsFile) {
    // The row's count of the last chunks waits for no disk, their audio does: a power loss may leave the
    // row counting one chunk of the three its file holds, all three acknowledged.
    // Long enough that the chunks this test sends arrive within it on a loaded machine; the reaper then
    // ends the upload once the device has gone quiet.
    timings.upload_idle = std::chrono::seconds(2);
    timings.reaper_tick = std::chrono::milliseconds(50);
    left(1, "recording", 1, 16000, loud(48000));
    const auto recovered = recover_one(1);
    ASSERT_EQ(recovered.outcome, Outcome::transcribing);
    run([](recording::SharedEnd end) -> asio::awaitable<void> {
        co_await end.async_wait(asio::use_awaitable);
    }(*recovered.end));
    EXPECT_EQ(stored(1)->audio_bytes, 48000);
    EXPECT_TRUE(session_with(48000));

    // Sent again before the recovery got to it, the attempt set aside counts all it holds: when the resend
    // stops short of it, the attempt is put back whole.
    varnel_test::LogCapture log;
    left(2, "recording", 1, 16000, loud(48000));
    create(queued(2, 64000));
    ack(2, 0, loud(16000));
    ack(2, 1, loud(16000));
    ASSERT_TRUE(eventually([&] { return stored(2)->status == wire::CaptureStatus::done; }));
    EXPECT_EQ(
        log.matching("the resend stopped at 32000 bytes, short of the 48000 here before; kept those").size(),
        1u);
    EXPECT_EQ(stored(2)->audio_bytes, 48000);
    EXPECT_TRUE(varnel_test::read_file(audio(2)) == loud(48000)) << "the attempt put back whole";
}

TEST_F(Recovery, AResendThatStopsShortOfAnUnfinishedAttemptPutsItBackAndTranscribesIt) {
    // Long enough that the chunks this test sends arrive within it on a loaded machine; the reaper then
    // ends the upload once the device has gone quiet.
    timings.upload_idle = std::chrono::seconds(2);
    timings.reaper_tick = std::chrono::milliseconds(50);
    varnel_test::LogCapture log;
    left(1, "recording", 3, 16000, loud(48000));
    // The device sends it again in full, then goes quiet after the first chunk.
    create(queued(1, 64000));
    ack(1, 0, loud(16000));
    ASSERT_TRUE(eventually([&] { return stored(1)->status == wire::CaptureStatus::done; }));
    EXPECT_EQ(
        log.matching("the resend stopped at 16000 bytes, short of the 48000 here before; kept those").size(),
        1u);
    EXPECT_EQ(log.matching("capture=00000001 recovering from disk").size(), 1u);
    const auto row = stored(1);
    EXPECT_EQ(row->transcript, "from the disk");
    EXPECT_EQ(row->reply_status, wire::ReplyStatus::draft);
    EXPECT_EQ(row->audio_bytes, 48000);
    EXPECT_EQ(varnel_test::read_file(audio(1)), loud(48000));
    EXPECT_TRUE(session_with(48000)) << "what the earlier attempt left was transcribed";
}

TEST_F(Recovery, ACutShortUploadWithLessThanIsHereTranscribesWhatIsHereFirst) {
    struct Case {
        std::string status;
        bool file;
        bool cut_short;
        bool salvaged;
        wire::CaptureStatus then;
    };
    const Case cases[] = {
        {"failed", true, true, true, wire::CaptureStatus::done},
        {"recording", true, true, true, wire::CaptureStatus::done},
        {"finalizing", true, true, true, wire::CaptureStatus::done},
        // Failed for its missing file, then created again from what the device sends.
        {"recording", false, true, false, wire::CaptureStatus::recording},
        // Not cut short: the device sends it all again.
        {"failed", true, false, false, wire::CaptureStatus::recording},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(c.status + (c.file ? " with its file" : " without its file") +
                     (c.cut_short ? ", cut short" : ""));
        varnel_test::LogCapture log;
        left(n, c.status, 3, 16000, c.file ? std::optional(loud(48000)) : std::nullopt);
        const auto answer = create(queued(n, 20000, c.cut_short));
        EXPECT_EQ(answer.status, c.then);
        EXPECT_EQ(
            log
                .matching(fmt::format(
                    "capture={} resent cut short, with less than is here; transcribing what's here first",
                    uuid(n).substr(0, 8)))
                .size(),
            c.salvaged ? 1u : 0u);
        if (c.salvaged) {
            EXPECT_EQ(answer.transcript, "from the disk");
            EXPECT_EQ(answer.audio_bytes, 48000);
            EXPECT_EQ(log.matching("resent cut short; keeping the 48000 bytes here").size(), 1u);
        }
    }
}

class Retranscription : public Recovery {
protected:
    // A capture of `audio`, done or failed with this transcript.
    void finished(int n, bool failed, std::string transcript, const std::string& audio) {
        pipeline().with_store([&](store::Store& s) {
            ASSERT_TRUE(s.create(uuid(n), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
            if (!audio.empty()) {
                ASSERT_TRUE(s.add_chunk(uuid(n), static_cast<std::int64_t>(audio.size())));
            }
            ASSERT_TRUE(failed ? s.fail(uuid(n), transcript) : s.finish(uuid(n), transcript));
        });
        write_file(this->audio(n), audio);
    }

    std::string refusal(int n) {
        auto state = pipeline().lock();
        const auto allowed = state->can_retranscribe(uuid(n));
        return allowed ? "" : allowed.error().text();
    }
};

TEST_F(Retranscription, WhoMayBeTranscribedAgain) {
    finished(1, true, "speech helper missing", loud(1600));
    finished(2, true, "speech helper missing", "");
    finished(3, false, "", loud(1600));
    finished(4, false, " \t", loud(1600));
    finished(5, false, "hello", loud(1600));
    finished(6, false, "hello", "");
    left(7, "finalizing", 1, 1600, loud(1600));
    finished(8, false, "", loud(1600));
    pipeline().with_store([](store::Store& s) {
        ASSERT_TRUE(s.set_capture(uuid(8), store::CaptureColumn::status, "discarded"));
    });
    create(streamed(9));
    // Capture 10 is being transcribed: its end is held.
    stt->ends->close();
    create(streamed(10, "phone"));
    ack(10, 0, loud(1600));
    recording::End end;
    end.chunk_count = 1;
    auto ending = asio::co_spawn(runtime.io(), pipeline().ending().end(uuid(10), end), asio::use_future);
    ASSERT_TRUE(eventually([&] { return pipeline().lock()->live.at(uuid(10)).finalizing() != nullptr; }));
    const std::string no_audio = "this capture has no audio on this computer";
    const std::vector<std::pair<int, std::string>> cases = {
        {1, ""},
        {2, no_audio},
        {3, ""},
        {4, ""},
        {5, "this capture already has a transcript"},
        {6, no_audio},
        {7, "capture is already being transcribed"},
        {8, "unknown capture"},
        {9, "capture is still recording"},
        {10, "capture is already being transcribed"},
        {11, "unknown capture"},
    };
    for (const auto& [n, answer] : cases) {
        EXPECT_EQ(refusal(n), answer) << n;
    }
    stt->ends->open();
    EXPECT_TRUE(ending.get());
}

TEST_F(Retranscription, AFailedCaptureAnswersAtOnceAndItsTranscriptFollows) {
    varnel_test::LogCapture log;
    finished(1, true, "speech helper missing", loud(32000));
    stt->set_default({std::string("heard this time"), std::nullopt});
    stt->ends->close();
    const auto answer = run(pipeline().recovery().retranscribe(uuid(1)));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, wire::CaptureStatus::finalizing);
    EXPECT_EQ(log.matching("capture=00000001 transcribing again").size(), 1u);
    // One transcription at a time, and the device cannot add to it.
    const auto twice = run(pipeline().recovery().retranscribe(uuid(1)));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "capture is already being transcribed");
    EXPECT_FALSE(run(pipeline().intake().chunk(uuid(1), 1, loud(1600))));

    stt->ends->open();
    ASSERT_TRUE(eventually([&] { return stored(1)->status == wire::CaptureStatus::done; }));
    EXPECT_EQ(stored(1)->transcript, "heard this time");
    EXPECT_EQ(stored(1)->audio_bytes, 32000);
    EXPECT_TRUE(session_with(32000));
    ASSERT_TRUE(eventually([&] { return announced().back().transcript == "heard this time"; }));
}

TEST_F(Retranscription, AFileGoneOrEmptyHasNoAudio) {
    finished(1, true, "speech helper missing", loud(1600));
    std::filesystem::remove(audio(1));
    finished(2, true, "speech helper missing", loud(1600));
    write_file(audio(2), "");
    for (int n : {1, 2}) {
        const auto answer = run(pipeline().recovery().retranscribe(uuid(n)));
        ASSERT_FALSE(answer) << n;
        EXPECT_EQ(answer.error().text(), "this capture has no audio on this computer");
        EXPECT_EQ(stored(n)->status, wire::CaptureStatus::failed);
        EXPECT_FALSE(pipeline().lock()->live.contains(uuid(n)));
    }
}

// Replies that were still pending when the server stopped, after the store's start-up repair.
class Interrupted : public PipelineTest {
protected:
    void pending(int n, bool typed, std::string_view status = "done") {
        pipeline().with_store([&](store::Store& s) {
            ASSERT_TRUE(
                s.create(uuid(n), "watch", fmt::format("2026-03-01T10:00:0{}.000Z", n), uuid(1), typed));
            ASSERT_TRUE(s.finish(uuid(n), "message"));
            ASSERT_TRUE(s.set_capture(uuid(n), store::CaptureColumn::status, status));
            ASSERT_TRUE(s.set_dispatch(uuid(n), "echo", std::nullopt, wire::ReplyStatus::pending,
                                       std::nullopt, std::nullopt));
        });
    }

    std::int64_t repair() {
        return *pipeline().with_store([](store::Store& s) { return s.fail_pending_replies(); });
    }

    std::vector<captures::Job> jobs() const {
        const std::lock_guard lock(*mutex_);
        return *jobs_;
    }

    void record_jobs() {
        pipeline().hand_off().set_hand_over(
            [jobs = jobs_, mutex = mutex_](captures::Captures, captures::Job job) -> asio::awaitable<void> {
                const std::lock_guard lock(*mutex);
                jobs->push_back(std::move(job));
                co_return;
            });
    }

    const std::string restart_failure = "[error] server restarted before the reply arrived";

private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<captures::Job>> jobs_ = std::make_shared<std::vector<captures::Job>>();
};

TEST_F(Interrupted, AReplyGetsOneMoreTryAndIsFailedWhenARestartInterruptsItAgain) {
    start({.destination = std::make_shared<varnel_test::FakeDestination>("echo"),
           .titles = nullptr,
           .cleaner = nullptr});
    record_jobs();
    varnel_test::LogCapture log;
    pending(1, false);
    pending(2, true);
    pending(3, false, "finalizing");
    EXPECT_EQ(repair(), 1) << "a reply to a capture that never finished is not sent again";

    EXPECT_EQ(pipeline().recovery().resend_interrupted(), 2u);
    const std::vector<captures::Job> expected = {{.capture_id = uuid(1), .typed = false},
                                                 {.capture_id = uuid(2), .typed = true}};
    ASSERT_TRUE(eventually([&] { return jobs().size() == 2; }));
    EXPECT_EQ(jobs(), expected);
    EXPECT_EQ(log.matching("the restart interrupted its reply: sent again").size(), 2u);
    EXPECT_EQ(stored(1)->reply_status, wire::ReplyStatus::pending);
    EXPECT_EQ(stored(3)->reply_status, wire::ReplyStatus::failed);
    EXPECT_EQ(stored(3)->reply, restart_failure);

    // Killed again before they were answered: they are not sent a third time.
    EXPECT_EQ(repair(), 2);
    EXPECT_EQ(pipeline().recovery().resend_interrupted(), 0u);
    EXPECT_EQ(stored(2)->reply_status, wire::ReplyStatus::failed);
    EXPECT_EQ(stored(2)->reply, restart_failure);
    EXPECT_EQ(jobs().size(), 2u);
}

TEST_F(Interrupted, WithNoAgentToSendThemToTheyAreFailed) {
    pending(1, false);
    EXPECT_EQ(repair(), 0);
    EXPECT_EQ(pipeline().recovery().resend_interrupted(), 0u);
    EXPECT_EQ(stored(1)->reply_status, wire::ReplyStatus::failed);
    EXPECT_EQ(stored(1)->reply, restart_failure);
    ASSERT_FALSE(announced().empty());
    EXPECT_EQ(announced().back().reply, restart_failure);
}

TEST_F(PipelineTest, OldAudioIsPrunedAnIntervalAfterTheStartAndAtEveryIntervalAfter) {
    timings.audio_prune_interval = std::chrono::milliseconds(300);
    varnel_test::LogCapture log;
    // The audio is there before its row, so that a pruning that sees the row also finds the file.
    const auto old = [&](int n) {
        auto& captures = pipeline(); // first: the pipeline's store makes the audio folder
        std::ofstream(audio(n)) << "abcd";
        captures.with_store([&](store::Store& s) {
            ASSERT_TRUE(s.create(uuid(n), "watch", "2001-01-01T00:00:00.000Z", std::nullopt, false));
            ASSERT_TRUE(s.add_chunk(uuid(n), 4));
            ASSERT_TRUE(s.finish(uuid(n), "long ago"));
        });
    };
    old(1);
    const auto started = std::chrono::steady_clock::now();
    captures::recovery::spawn_pruning(pipeline(), 30);
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(audio(1)); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, timings.audio_prune_interval)
        << "the start-up prunes at the start itself";
    EXPECT_FALSE(stored(1)->has_audio);
    old(2);
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(audio(2)); }));
    // Said once the files are gone.
    EXPECT_TRUE(
        eventually([&] { return log.matching("INFO [server] pruned audio for 1 captures").size() == 2; }));
    EXPECT_EQ(log.matching("INFO [server] pruned audio for 1 captures").size(), 2u);
}

// Recordings whose audio stopped coming: what was heard is kept as a draft, silence is discarded.
class QuietRecordings : public PipelineTest {
protected:
    QuietRecordings() {
        // Long enough that a chunk sent right after its capture arrives within it on a loaded machine: a
        // recording with no audio yet is cut off as idle, and its chunk then finds no capture.
        timings.live_idle = std::chrono::seconds(2);
        timings.reaper_tick = std::chrono::milliseconds(50);
    }
};

TEST_F(QuietRecordings, WhatWasHeardIsKeptAsADraftAndSilenceIsDiscarded) {
    varnel_test::LogCapture log;
    struct Case {
        std::string audio;
        std::string transcript;
        std::optional<wire::ReplyStatus> reply; // none: discarded
        bool unheard;
    };
    const Case cases[] = {
        {loud(1600), "so far so good", wire::ReplyStatus::draft, false},
        {loud(1600), "", wire::ReplyStatus::draft, true},
        {std::string(1600, '\0'), "", std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        stt->queue({c.transcript, std::nullopt});
        // One device each: a new recording of the same device would cut off the one before.
        create(streamed(n, fmt::format("device {}", n)));
        ack(n, 0, c.audio);
    }
    n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(n);
        ASSERT_TRUE(eventually([&] { return !pipeline().lock()->live.contains(uuid(n)); }));
        const auto row = stored(n);
        if (!c.reply) {
            EXPECT_FALSE(row);
            EXPECT_FALSE(std::filesystem::exists(audio(n)));
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, wire::CaptureStatus::done);
        EXPECT_EQ(row->reply_status, *c.reply);
        EXPECT_EQ(row->unheard, c.unheard);
        EXPECT_EQ(row->transcript.value_or(""), c.transcript);
    }
    EXPECT_EQ(log.matching("capture=00000003 no sound in it; discarded").size(), 1u);
    EXPECT_EQ(
        log.matching("capture=00000002 nothing heard yet; kept as a draft until the device sends the rest")
            .size(),
        1u);
}

TEST_F(QuietRecordings, AnOpenUploadSentAgainCutShortEndsWithWhatIsHere) {
    varnel_test::LogCapture log;
    struct Case {
        std::string audio;
        std::string transcript;
        bool kept;
    };
    const Case cases[] = {
        {loud(16000), "the first part", true},
        {std::string(16000, '\0'), "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(n);
        stt->queue({c.transcript, std::nullopt});
        create(queued(n, 64000));
        for (int seq = 0; seq < 3; ++seq) {
            ack(n, seq, c.audio);
        }
        // The device lost what it had not sent yet: it now holds less than is here.
        create(queued(n, 20000, true));
        EXPECT_EQ(log.matching(fmt::format("capture={} resent cut short while still open; ending it with the "
                                           "48000 bytes here, more than the device holds",
                                           uuid(n).substr(0, 8)))
                      .size(),
                  1u);
        ASSERT_TRUE(eventually([&] { return !pipeline().lock()->live.contains(uuid(n)); }));
        const auto row = stored(n);
        if (!c.kept) {
            EXPECT_FALSE(row);
            EXPECT_FALSE(std::filesystem::exists(audio(n)));
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, wire::CaptureStatus::done);
        EXPECT_EQ(row->reply_status, wire::ReplyStatus::draft);
        EXPECT_EQ(row->transcript, c.transcript);
        EXPECT_EQ(row->audio_bytes, 48000);
    }
}

} // namespace
