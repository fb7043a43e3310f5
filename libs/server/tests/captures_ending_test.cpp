// Ending a recording in the pipeline: late chunks, one finalization shared by every caller, silent and
// unheard recordings, a failed capture transcribed again, a finalization that breaks off, and the idle
// reaper with its cut-offs and roll-backs.
#include "pipeline_fixture.hpp"
#include "tests/support/log_capture.hpp"

#include <atomic>
#include <fstream>

using namespace pipeline_test;

namespace {

using Result = captures::Result<recording::Ended>;

recording::End end_of(std::int64_t chunks, std::optional<std::int64_t> bytes = std::nullopt,
                      recording::Mode mode = recording::Mode::send) {
    recording::End end;
    end.audio_bytes = bytes;
    end.chunk_count = chunks;
    end.mode = mode;
    return end;
}

class Ending : public PipelineTest {
protected:
    // A recording of `chunks` loud chunks of 1600 bytes, streamed in.
    void record(int n, int chunks) {
        create(streamed(n));
        for (int seq = 0; seq < chunks; ++seq) {
            ack(n, seq, loud(1600));
        }
    }

    std::future<Result> end_later(int n, recording::End end) {
        return asio::co_spawn(runtime.io(), pipeline().ending().end(uuid(n), std::move(end)),
                              asio::use_future);
    }

    Result end(int n, recording::End end) { return end_later(n, std::move(end)).get(); }

    // A dispatch that only records the jobs it is given.
    std::shared_ptr<std::vector<captures::Job>> record_jobs() {
        auto jobs = std::make_shared<std::vector<captures::Job>>();
        auto mutex = std::make_shared<std::mutex>();
        jobs_mutex_ = mutex;
        pipeline().hand_off().set_hand_over(
            [jobs, mutex](captures::Captures, captures::Job job) -> asio::awaitable<void> {
                const std::lock_guard lock(*mutex);
                jobs->push_back(std::move(job));
                co_return;
            });
        return jobs;
    }
    std::size_t jobs_seen(const std::shared_ptr<std::vector<captures::Job>>& jobs) {
        const std::lock_guard lock(*jobs_mutex_);
        return jobs->size();
    }
    // Types a message into the capture's thread and waits for its job. A job of the capture itself would
    // have come first, since a thread's queue keeps its order; so the typed one is the first and only job.
    void expect_no_job_before_one_typed_into(const wire::Capture& capture,
                                             const std::shared_ptr<std::vector<captures::Job>>& jobs) {
        const auto typed = type("and one more thing", capture.conversation_id);
        ASSERT_TRUE(eventually([&] { return jobs_seen(jobs) >= 1; }));
        const std::lock_guard lock(*jobs_mutex_);
        EXPECT_EQ(jobs->size(), 1u);
        EXPECT_EQ(jobs->front().capture_id, typed);
    }

private:
    std::shared_ptr<std::mutex> jobs_mutex_;
};

TEST_F(Ending, AnEndWaitsForLateChunksThenEveryCallerGetsTheOneTranscript) {
    start({.destination = std::make_shared<varnel_test::FakeDestination>("echo"),
           .titles = nullptr,
           .cleaner = nullptr});
    auto jobs = record_jobs();
    stt->set_default({std::string("pick up the parcel"), std::nullopt});
    record(1, 2);
    const varnel_test::LogCapture log(varnel::log::Level::debug);
    auto first = end_later(1, end_of(3, 4800));
    // The last chunk arrives while the end waits for it.
    ASSERT_TRUE(eventually([&] { return !log.matching("/end waiting for late chunks").empty(); }));
    ack(1, 2, loud(1600));
    const auto second = end(1, end_of(3, 4800));
    const auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*answer, *second);
    EXPECT_EQ(answer->transcript, "pick up the parcel");
    EXPECT_TRUE(answer->stored);
    ASSERT_TRUE(answer->capture);
    EXPECT_EQ(answer->capture->status, wire::CaptureStatus::done);
    EXPECT_EQ(answer->capture->reply_status, wire::ReplyStatus::pending);
    EXPECT_EQ(stored(1)->transcript, "pick up the parcel");
    EXPECT_EQ(stt->sessions().size(), 1u);
    EXPECT_EQ(stt->sessions()[0]->end_calls(), 1);
    EXPECT_EQ(stt->sessions()[0]->audio().size(), 4800u);
    // It is over: a further chunk is refused, and the capture went to its thread's queue.
    const auto late = run(pipeline().intake().chunk(uuid(1), 3, loud(1600)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "unknown or finished capture");
    ASSERT_TRUE(eventually([&] { return jobs_seen(jobs) == 1; }));
    EXPECT_EQ((*jobs)[0].capture_id, uuid(1));
    EXPECT_FALSE((*jobs)[0].typed);
    EXPECT_FALSE((*jobs)[0].steer);
    // Asked again once it is done, it is answered from the store; with another byte count it is refused.
    const auto again = end(1, end_of(3, 4800));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->transcript, "pick up the parcel");
    const auto other = end(1, end_of(3, 9600));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "capture audio is incomplete; keep the local recording");
}

TEST_F(Ending, AChunkMissingPastTheWindowFailsTheEndAndLeavesTheRecordingOpen) {
    record(1, 1);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = end(1, end_of(2));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "capture audio is incomplete; retry the upload");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900));
    EXPECT_EQ(ack(1, 1, loud(1600)), 1);
    ASSERT_TRUE(end(1, end_of(2)));
}

TEST_F(Ending, ABlankTranscriptKeepsASoundRecordingAndDiscardsASilentOne) {
    start({.destination = std::make_shared<varnel_test::FakeDestination>("echo"),
           .titles = nullptr,
           .cleaner = nullptr});
    auto jobs = record_jobs();
    record(1, 1);
    create(streamed(2, "phone"));
    ack(2, 0, std::string(1600, '\0'));
    const auto heard = end(1, end_of(1));
    ASSERT_TRUE(heard) << heard.error().text();
    EXPECT_TRUE(heard->stored);
    ASSERT_TRUE(heard->capture);
    EXPECT_EQ(heard->capture->status, wire::CaptureStatus::done);
    EXPECT_TRUE(heard->capture->unheard);
    EXPECT_TRUE(std::filesystem::exists(audio(1)));

    const auto silent = end(2, end_of(1, 1600));
    ASSERT_TRUE(silent) << silent.error().text();
    EXPECT_FALSE(silent->stored);
    EXPECT_FALSE(silent->capture);
    EXPECT_FALSE(stored(2));
    EXPECT_FALSE(std::filesystem::exists(audio(2)));
    // A late end for the discarded recording is answered the same way.
    const auto late = end(2, end_of(1, 1600));
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->stored);
    expect_no_job_before_one_typed_into(*heard->capture, jobs);
}

TEST_F(Ending, AFailedCaptureIsTranscribedAgainByAMatchingEnd) {
    stt->queue({std::unexpected(std::string("the helper stopped")), std::nullopt});
    stt->queue({std::string("second try"), std::nullopt});
    record(1, 2);
    const auto failed = end(1, end_of(2, 3200));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "the helper stopped");
    EXPECT_EQ(stored(1)->status, wire::CaptureStatus::failed);
    EXPECT_EQ(stored(1)->transcript, "[error] the helper stopped");

    const auto retried = end(1, end_of(2, 3200));
    ASSERT_TRUE(retried) << retried.error().text();
    EXPECT_EQ(retried->transcript, "second try");
    EXPECT_EQ(stored(1)->status, wire::CaptureStatus::done);
    ASSERT_EQ(stt->sessions().size(), 2u);
    EXPECT_EQ(stt->sessions()[1]->audio().size(), 3200u) << "the whole file, read back";
}

TEST_F(Ending, TheEndWaitRunsOutWhileTheTranscriptIsStillComing) {
    timings.end_wait = std::chrono::milliseconds(200);
    stt->ends->close();
    stt->set_default({std::string("slow words"), std::nullopt});
    record(1, 1);
    const auto answer = end(1, end_of(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "still transcribing; retry /end");
    EXPECT_EQ(stored(1)->status, wire::CaptureStatus::finalizing);
    stt->ends->open();
    ASSERT_TRUE(eventually([&] { return stored(1)->status == wire::CaptureStatus::done; }));
    const auto retried = end(1, end_of(1));
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->transcript, "slow words");
}

TEST_F(Ending, AHeldRecordingBecomesADraftAndIsNotQueued) {
    start({.destination = std::make_shared<varnel_test::FakeDestination>("echo"),
           .titles = nullptr,
           .cleaner = nullptr});
    auto jobs = record_jobs();
    stt->set_default({std::string("remember the milk"), std::nullopt});
    record(1, 1);
    const auto held = end(1, end_of(1, std::nullopt, recording::Mode::hold));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->capture->reply_status, wire::ReplyStatus::draft);
    expect_no_job_before_one_typed_into(*held->capture, jobs);
}

// A speech service whose sessions break down while they end, once the gate opens.
class BrokenStt final : public traits::Stt {
    class Session final : public traits::SttSession {
    public:
        Session(std::shared_ptr<varnel_test::Gate> gate, std::shared_ptr<std::atomic<int>> ending)
            : gate_(std::move(gate)), ending_(std::move(ending)) {}
        void push(std::span<const std::uint8_t>) override {}
        traits::Awaitable<traits::Outcome<std::string>> end() override {
            ++*ending_;
            co_await gate_->wait();
            throw std::runtime_error("the session broke down");
        }
        std::optional<std::string> damaged() const override { return std::nullopt; }

    private:
        std::shared_ptr<varnel_test::Gate> gate_;
        std::shared_ptr<std::atomic<int>> ending_;
    };

public:
    std::unique_ptr<traits::SttSession> session(std::string, PartialCallback) override {
        return std::make_unique<Session>(gate, ending);
    }
    std::shared_ptr<varnel_test::Gate> gate = std::make_shared<varnel_test::Gate>(false);
    std::shared_ptr<std::atomic<int>> ending = std::make_shared<std::atomic<int>>(0); // ends begun
};

TEST_F(Ending, AFinalizationThatBreaksOffFailsTheCaptureForEveryWaiter) {
    auto opened = store::Store::open(dir.path() / "broken");
    ASSERT_TRUE(opened);
    const auto stt_of_broken = std::make_shared<BrokenStt>();
    auto broken =
        captures::Captures::create(captures::Runner{runtime.io().get_executor(), &runtime.blocking(),
                                                    &runtime.store(), &runtime.syncs()},
                                   std::move(*opened), stt_of_broken, nullptr, nullptr, nullptr, timings);
    recording::NewCapture capture = streamed(1);
    ASSERT_TRUE(run(broken.intake().create(capture)));
    ASSERT_TRUE(run(broken.intake().chunk(uuid(1), 0, loud(1600))));
    const varnel_test::LogCapture log(varnel::log::Level::debug);
    // Both wait for the one finalization before it breaks off: the second end comes while the first one's
    // finalization is held at the gate, and the gate opens once the second has said it is there (its "/end"
    // line, written just before it looks at the recording).
    auto first = asio::co_spawn(runtime.io(), broken.ending().end(uuid(1), end_of(1)), asio::use_future);
    ASSERT_TRUE(eventually([&] { return *stt_of_broken->ending == 1; }));
    auto second = asio::co_spawn(runtime.io(), broken.ending().end(uuid(1), end_of(1)), asio::use_future);
    ASSERT_TRUE(eventually([&] { return log.matching(" /end\n").size() == 2; }));
    stt_of_broken->gate->open();
    for (auto* answer : {&first, &second}) {
        const auto result = answer->get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "transcription was interrupted");
    }
    const auto row = broken.with_store([](store::Store& s) { return s.get(uuid(1)); });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, wire::CaptureStatus::failed);
    EXPECT_EQ((*row)->transcript, "[error] transcription was interrupted");
    // What broke it is logged once.
    EXPECT_EQ(log.matching("finalization: the session broke down").size(), 1u);
    // The pipeline goes on serving.
    ASSERT_TRUE(run(broken.intake().create(streamed(2))));
    EXPECT_TRUE(run(broken.intake().chunk(uuid(2), 0, loud(1600))));
}

class Reaper : public PipelineTest {
protected:
    Reaper() {
        // Long enough that a chunk sent right after its capture arrives within it on a loaded machine; the
        // upload from the device's queue has longer still.
        timings.live_idle = std::chrono::seconds(2);
        timings.upload_idle = std::chrono::seconds(4);
        timings.reaper_tick = std::chrono::milliseconds(50);
    }
};

TEST_F(Reaper, ASilentLiveRecordingIsCutOffAndKeptAsADraft) {
    varnel_test::LogCapture log;
    stt->set_default({std::string("so far so good"), std::nullopt});
    create(streamed(1));
    ack(1, 0, loud(1600));
    create(queued(2, 64000));
    ack(2, 0, loud(1600));
    ASSERT_TRUE(eventually([&] { return stored(1)->status == wire::CaptureStatus::done; }));
    EXPECT_EQ(stored(1)->reply_status, wire::ReplyStatus::draft);
    EXPECT_EQ(stored(1)->transcript, "so far so good");
    EXPECT_EQ(
        log.matching("capture=00000001 no audio for 2s; kept as a draft until the device sends the rest")
            .size(),
        1u);
    // The upload from the device's queue has longer to go quiet.
    EXPECT_EQ(stored(2)->status, wire::CaptureStatus::recording);
    EXPECT_FALSE(run(pipeline().intake().chunk(uuid(1), 1, loud(1600))));
    ASSERT_TRUE(eventually([&] { return stored(2)->status == wire::CaptureStatus::done; }));
    // The device confirms it has all of the draft: it is sent.
    const auto sent = run(pipeline().ending().end(uuid(1), end_of(1, 1600)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->capture->reply_status, wire::ReplyStatus::none) << "no agent here";
}

TEST_F(Reaper, AResendThatStopsShortIsRolledBackToTheLongerCopy) {
    varnel_test::LogCapture log;
    pipeline().with_store([&](store::Store& s) {
        ASSERT_TRUE(s.create(uuid(1), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(s.add_chunk(uuid(1), 16000));
        }
        ASSERT_TRUE(s.fail(uuid(1), "speech helper missing"));
    });
    std::ofstream(audio(1), std::ios::binary) << loud(48000);
    create(queued(1, 64000));
    ack(1, 0, loud(16000));
    ASSERT_TRUE(eventually([&] { return !pipeline().lock()->live.contains(uuid(1)); }));
    // Read on the store's thread, once the step that cut it off is over.
    const auto row = stored(1);
    EXPECT_EQ(
        log.matching("the resend stopped at 16000 bytes, short of the 48000 here before; kept those").size(),
        1u);
    EXPECT_EQ(row->status, wire::CaptureStatus::failed);
    EXPECT_EQ(row->audio_bytes, 48000);
    EXPECT_EQ(varnel_test::read_file(audio(1)).size(), 48000u);
    EXPECT_FALSE(std::filesystem::exists(audio(1, ".previous.pcm")));
    EXPECT_EQ(*pipeline().with_store([](store::Store& s) { return s.missing_audio_bytes(uuid(1)); }), 16000)
        << "what the device said it holds";
}

} // namespace
