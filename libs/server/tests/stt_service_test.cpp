// The speech service over the scripted helper: its status, its restarts, and the sessions that run on it.

#include "common/log.hpp"
#include "common/process.hpp"
#include "server/stt/shared.hpp"
#include "server/stt/stt.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_stt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace asio = boost::asio;
namespace stt = varnel_server::stt;
namespace wire = varnel_server::wire;
using namespace std::chrono_literals;
using varnel_server::traits::Outcome;
using varnel_server::traits::SttSession;
using varnel_test::eventually;

namespace {

using Settings = std::map<std::string, std::string>;

// Only a view: the text must stay alive until push has returned.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SpeechService : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a helper that has just died raises SIGPIPE, which would end the test process.
        varnel::process::ignore_sigpipe(); // as the server does
        varnel::log::install(*varnel::log::Filter::parse("stt=debug"),
                             [this](varnel::log::Level, std::string_view line) {
                                 // Lines arrive from any of the io threads.
                                 std::lock_guard lock(mutex_);
                                 log_ += line;
                             });
        for (int i = 0; i < 4; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    // The order matters. Releasing the service lets its helper stop, dropping the work guard lets
    // run() return once nothing is pending, and the threads are joined before the log callback is
    // replaced and the members it uses are destroyed.
    void TearDown() override {
        service_.reset();
        work_.reset();
        // The supervisor needs a moment to stop its helper; a session task a test left waiting would keep the
        // threads running for good, so they are stopped after that moment.
        eventually([this] { return io_.stopped(); }, 3s);
        io_.stop();
        for (auto& t : threads_) {
            t.join();
        }
        varnel::log::install(varnel::log::Filter::at(varnel::log::Level::info));
    }

    // The state directory stays the same for all helpers of one test, so the files in it carry on
    // across restarts.
    std::filesystem::path helper(Settings settings) {
        settings["VARNEL_FAKE_STT_DIR"] = state_.path().string();
        return varnel_test::fake_stt_launcher(dir_.path(), settings);
    }

    // Replaces the service of the test, so a reference from an earlier call must not be used after
    // this one. The short limits some tests pass make back-off and bounds quick to reach.
    stt::Stt& start(Settings settings, std::chrono::milliseconds finalize_base = 10s,
                    stt::SttLimits limits = {}) {
        auto created =
            stt::Stt::create(io_.get_executor(), helper(std::move(settings)), finalize_base, limits);
        EXPECT_TRUE(created) << created.error().text();
        service_ = std::move(*created);
        return *service_;
    }

    // Hands the coroutine to the io threads and blocks the calling thread, so it is meant for the
    // test's own thread and not for a handler. What the coroutine refers to must live until it
    // returns.
    template <typename T> T run(asio::awaitable<T> work, std::chrono::milliseconds limit = 20s) {
        auto result = asio::co_spawn(io_, std::move(work), asio::use_future);
        if (result.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting after " << limit.count() << " ms";
            std::abort(); // a hung wait would otherwise hang the whole suite
        }
        return result.get();
    }

    // Asks for the final text and waits for it; the time-out of the service itself normally comes
    // well before this limit.
    Outcome<std::string> end(SttSession& session, std::chrono::milliseconds limit = 20s) {
        return run(session.end(), limit);
    }

    // Gives the model's name, or empty text after reporting a failure.
    std::string wait_ready() {
        auto ready = run(service_->ready());
        EXPECT_TRUE(ready) << ready.error().text();
        return ready.value_or("");
    }

    // Returns a copy, so a test can search it while the service goes on logging.
    std::string log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::size_t log_count(const std::string& needle) {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }
    std::string input() { return varnel_test::fake_stt_input(state_.path()); }
    // SIGKILL can't be handled, so the helper ends without an exit code and the service has to
    // report it as killed.
    void kill_helper() { ::kill(varnel_test::fake_stt_pid(state_.path()), SIGKILL); }

    // Records the partials a session's callback receives.
    struct Partials {
        // The callback runs on an io thread while the test reads the list from its own.
        std::mutex mutex;
        std::vector<std::string> seen;
        // The callback points back at this object, so a Partials has to outlive its session; the
        // tests declare it first.
        varnel_server::traits::Stt::PartialCallback callback() {
            return [this](std::string text) {
                std::lock_guard lock(mutex);
                seen.push_back(std::move(text));
            };
        }
        std::vector<std::string> get() {
            std::lock_guard lock(mutex);
            return seen;
        }
    };

    varnel_test::TempDir dir_;
    varnel_test::TempDir state_;
    asio::io_context io_;
    // Keeps run() from returning while the service has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    // Guards log_.
    std::mutex mutex_;
    std::string log_;
    std::shared_ptr<stt::Stt> service_;
};

} // namespace

// Creation fails at once with a reason for each kind of bad path, instead of handing out a service
// that keeps retrying.
TEST_F(SpeechService, CannotBeBuiltWithoutAHelperThatStarts) {
    const auto missing = dir_.path() / "nowhere" / "varnel-stt";
    const auto not_executable = dir_.path() / "plain";
    // A file written this way has no execute permission, so it exists but can't be started.
    std::ofstream(not_executable) << "text\n";
    struct Case {
        std::filesystem::path path;
        stt::SttError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"", stt::SttError::Kind::not_set,
         "VARNEL_STT_BIN isn't set: point it at varnel-stt (cmake --build build --target varnel-stt makes "
         "build/helpers/varnel-stt)"},
        {missing, stt::SttError::Kind::not_built,
         "varnel-stt not built at " + missing.string() + ". Run: cmake --build build --target varnel-stt"},
        {not_executable, stt::SttError::Kind::start,
         "start " + not_executable.string() + ": Permission denied"},
    };
    for (const auto& c : cases) {
        auto created = stt::Stt::create(io_.get_executor(), c.path, 20s);
        ASSERT_FALSE(created) << c.path;
        EXPECT_EQ(created.error().kind(), c.kind);
        EXPECT_EQ(created.error().text(), c.text);
    }
}

TEST_F(SpeechService, TheRealHelperLoadsItsModelAndAnswersASession) {
    auto created = stt::Stt::create(io_.get_executor(), varnel_test::built::stt_bin, 20s);
    ASSERT_TRUE(created) << created.error().text();
    service_ = std::move(*created);
    const std::string model = wait_ready();
    EXPECT_EQ(model, "PocketSphinx US English (en-us)");
    EXPECT_EQ(service_->model(), model);
    auto session = service_->session("real \"one\"", [](std::string) {});
    session->push(std::vector<std::uint8_t>(32000, 0)); // a second of silence
    // Silence ends in a success without words, not in an error.
    EXPECT_EQ(end(*session), Outcome<std::string>(""));
    EXPECT_EQ(session->damaged(), std::nullopt);
}

// Each progress report replaces the one before it as a whole.
TEST_F(SpeechService, ReportsLoadingProgressThenTheReadyModel) {
    auto& service =
        start({{"VARNEL_FAKE_STT_LOAD", "never"},
               {"VARNEL_FAKE_STT_PROGRESS", R"([{"phase":"downloading","fraction":0.25,"totalBytes":1000},
                                                           {"phase":"preparing","fraction":7}])"}});
    EXPECT_EQ(service.model(), "loading");
    // Waits for the second report, since the first may be replaced before a poll sees it.
    ASSERT_TRUE(eventually([&] { return service.speech().phase == wire::SpeechPhase::preparing; }));
    const auto loading = service.speech();
    EXPECT_EQ(loading.state, wire::SpeechState::loading);
    // The helper reported 7. The 1000 total bytes of the first report must not linger either, as
    // the second gave none.
    EXPECT_EQ(loading.fraction, 1.0); // clamped
    EXPECT_EQ(loading.total_bytes, std::nullopt);
    EXPECT_EQ(loading.error, std::nullopt);
    EXPECT_EQ(service.model(), "loading");

    // The old service is released before the next start, which leaves the reference service
    // dangling; from here on ready is used.
    service_.reset();
    auto& ready = start({{"VARNEL_FAKE_STT_MODEL", "en-us (fake)"}, {"VARNEL_FAKE_STT_LOAD_MS", "100"}});
    EXPECT_EQ(wait_ready(), "en-us (fake)");
    EXPECT_EQ(ready.model(), "en-us (fake)");
    const auto status = ready.speech();
    EXPECT_EQ(status.state, wire::SpeechState::ready);
    EXPECT_EQ(status.model, "en-us (fake)");
    EXPECT_EQ(status.phase, std::nullopt);
    EXPECT_EQ(status.error, std::nullopt);
}

TEST_F(SpeechService, AHelperThatKeepsFailingIsRestartedWithADoublingDelay) {
    // One second of back-off lasts 2 ms here.
    auto& service = start({{"VARNEL_FAKE_STT_LOAD", "fail"}}, 10s, {.restart_second = 2ms});
    // Nine starts need eight delays in between, 183 seconds in all, or 366 ms at this scale.
    ASSERT_TRUE(eventually([&] { return varnel_test::fake_stt_starts(state_.path()) >= 9; }));
    const std::string text = log();
    EXPECT_NE(
        text.find("ERROR [stt] the sidecar couldn't load its model: model load failed: fake model missing\n"),
        std::string::npos);
    std::vector<std::string> delays;
    // The log gives the delay in unscaled seconds, so the doubling can be read from it directly.
    const std::regex line("varnel-stt exited with code 1; starting it again in (\\d+) s\n");
    for (std::sregex_iterator it(text.begin(), text.end(), line), stop; it != stop; ++it) {
        delays.push_back((*it)[1]);
    }
    ASSERT_GE(delays.size(), 8u) << text;
    // More restarts may have happened by now; only the first eight are compared. After 32 the next
    // doubling would give 64, which is capped at 60.
    delays.resize(8);
    EXPECT_EQ(delays, (std::vector<std::string>{"1", "2", "4", "8", "16", "32", "60", "60"}));
    // The status keeps loading with the helper's own words as the reason.
    const auto status = service.speech();
    EXPECT_EQ(status.state, wire::SpeechState::loading);
    EXPECT_EQ(status.error, "model load failed: fake model missing");
}

// A helper that was ready once starts the back-off afresh. Two failures give delays of 1 and 2
// seconds; the kill after the third start is followed by 1 second again, not 4.
TEST_F(SpeechService, AHelperThatHadBeenReadyIsRestartedAfterOneSecondAndReportedKilled) {
    auto& service = start({{"VARNEL_FAKE_STT_LOAD", "exit:4,exit:4,ready"}}, 10s, {.restart_second = 20ms});
    EXPECT_EQ(wait_ready(), "fake-en-us");
    kill_helper();
    // The kill is noticed asynchronously, so the test waits for the state to change before it
    // reads the reason.
    ASSERT_TRUE(eventually([&] { return service.speech().state == wire::SpeechState::loading; }));
    EXPECT_EQ(service.speech().error, "varnel-stt was killed");
    EXPECT_EQ(wait_ready(), "fake-en-us");
    const std::string text = log();
    const auto first = text.find("varnel-stt exited with code 4; starting it again in 1 s");
    const auto second = text.find("varnel-stt exited with code 4; starting it again in 2 s");
    const auto killed = text.find("varnel-stt was killed; starting it again in 1 s");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_NE(killed, std::string::npos) << text;
    // The killed line must come after the second failure; otherwise a delay of 1 second would not
    // prove a reset.
    EXPECT_LT(second, killed);
}

// Follows one session all the way: audio goes out as base64 in the order pushed, partials come
// back through the callback, and the final text is the result of the end.
TEST_F(SpeechService, ASessionStreamsItsAudioAndGetsPartialsAndItsFinalText) {
    start({});
    Partials partials;
    // A quote and a backslash in the id show that it is escaped for the helper but used as it
    // stands in the log.
    const std::string id = "cap\"1\\x";
    auto session = service_->session(id, partials.callback());
    session->push(bytes("hello "));
    session->push(bytes("world"));
    // An empty push is still sent as an audio line, but brings no further partial.
    session->push(bytes(""));
    EXPECT_EQ(end(*session), Outcome<std::string>("hello world"));
    EXPECT_EQ(partials.get(), (std::vector<std::string>{"hello", "hello world"}));
    EXPECT_EQ(session->damaged(), std::nullopt);
    EXPECT_EQ(input(), "1 {\"t\":\"start\",\"id\":\"cap\\\"1\\\\x\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"cap\\\"1\\\\x\",\"pcm\":\"aGVsbG8g\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"cap\\\"1\\\\x\",\"pcm\":\"d29ybGQ=\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"cap\\\"1\\\\x\",\"pcm\":\"\"}\n"
                       "1 {\"t\":\"end\",\"id\":\"cap\\\"1\\\\x\"}\n");
    // 6 and 5 bytes of audio make the 11 in the log.
    EXPECT_NE(log().find("DEBUG [stt] capture=cap\"1\\x bytes=11 ms="), std::string::npos) << log();
    EXPECT_NE(log().find(" session ended: 11 characters\n"), std::string::npos);
}

// Lines that are no event must neither end the session nor count as a failure of the helper.
TEST_F(SpeechService, GarbageFromTheHelperIsSkipped) {
    start({{"VARNEL_FAKE_STT_GARBAGE", "1"}});
    Partials partials;
    auto session = service_->session("c1", partials.callback());
    session->push(bytes("still fine"));
    EXPECT_EQ(end(*session), Outcome<std::string>("still fine"));
    EXPECT_EQ(partials.get(), std::vector<std::string>{"still fine"});
    EXPECT_EQ(service_->model(), "fake-en-us");
}

// The helper serves one session at a time, and the turn goes by when a session was opened. Here
// the second one pushes its audio first and asks for its end first, and still has to wait.
TEST_F(SpeechService, SessionsRunOneAtATimeInTheOrderOpened) {
    start({{"VARNEL_FAKE_STT_LOAD_MS", "200"}});
    auto first = service_->session("one", [](std::string) {});
    auto second = service_->session("two", [](std::string) {});
    second->push(bytes("second"));
    first->push(bytes("first"));
    auto second_end = asio::co_spawn(io_, second->end(), asio::use_future);
    // Leaves time for the second end to be asked for before the first one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(end(*first), Outcome<std::string>("first"));
    ASSERT_EQ(second_end.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second_end.get(), Outcome<std::string>("second"));
    // Nothing of session two appears before the end of session one; its audio was held until then.
    EXPECT_EQ(input(), "1 {\"t\":\"start\",\"id\":\"one\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"one\",\"pcm\":\"Zmlyc3Q=\"}\n"
                       "1 {\"t\":\"end\",\"id\":\"one\"}\n"
                       "1 {\"t\":\"start\",\"id\":\"two\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"two\",\"pcm\":\"c2Vjb25k\"}\n"
                       "1 {\"t\":\"end\",\"id\":\"two\"}\n");
    EXPECT_EQ(log_count("capture=two session waiting for the one before it"), 1u) << log();
    EXPECT_EQ(log_count("capture=one session waiting for the one before it"), 0u);
}

// While the helper is still loading, a passed deadline is no reason to give up: the audio is held,
// sent once the model is ready, and transcribed in full.
TEST_F(SpeechService, AnEndBeforeTheModelIsReadyWaitsPastItsDeadlineWhileTheHelperKeepsLoading) {
    // The finalize time-out is 300 ms; the model takes far longer.
    start({{"VARNEL_FAKE_STT_LOAD_MS", "1200"}}, 300ms);
    auto session = service_->session("early", [](std::string) {});
    session->push(bytes("held "));
    session->push(bytes("audio"));
    EXPECT_EQ(end(*session), Outcome<std::string>("held audio"));
}

// The counterpart to the wait above: once the deadline has passed, the next failure of the helper
// ends the session instead of waiting for another restart.
TEST_F(SpeechService, AnEndBeforeTheModelIsReadyGivesUpWhenTheHelperFailsAgainAfterTheDeadline) {
    start({{"VARNEL_FAKE_STT_LOAD", "never"}}, 50ms, {.restart_second = 10s});
    // There has to be a process before it can be killed below.
    ASSERT_TRUE(eventually([&] { return varnel_test::fake_stt_pid(state_.path()) != 0; }));
    auto session = service_->session("early", [](std::string) {});
    session->push(bytes("words"));
    auto ended = asio::co_spawn(io_, session->end(), asio::use_future);
    std::this_thread::sleep_for(500ms); // past the deadline, still loading
    // 500 ms is ten times the deadline of 50 ms, yet the end is still pending because the helper
    // has not failed.
    EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
    // With a restart delay of 10 seconds no new helper can step in before the session gives up.
    kill_helper();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ended.get(),
              Outcome<std::string>(std::unexpected(
                  "varnel-stt wasn't running at the end and didn't start again: varnel-stt was killed")));
}

// Audio already given to a helper dies with it, so the session can't go on with the next one and
// fails with the reason for the loss.
TEST_F(SpeechService, ASessionThatLosesItsHelperFails) {
    struct Case {
        std::string fault;
        std::string error;
    };
    const Case cases[] = {
        {"audio:kill", "varnel-stt was killed"},
        {"end:crash", "varnel-stt exited with code 3"},
    };
    for (const auto& c : cases) {
        start({{"VARNEL_FAKE_STT_ON", c.fault}}, 10s, {.restart_second = 10s});
        wait_ready();
        auto session = service_->session("lost", [](std::string) {});
        session->push(bytes("a"));
        if (c.fault == "audio:kill") {
            // Waits until the service has noticed the kill, so the next push surely meets a failed
            // session.
            ASSERT_TRUE(eventually([&] { return service_->model() == "loading"; }));
            session->push(bytes("b")); // dropped: the session failed
        }
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(end(*session), Outcome<std::string>(std::unexpected(c.error))) << c.fault;
        // The finalize time-out is 10 seconds; an answer within 5 shows that the loss itself ended
        // the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s); // far less than the finalize time-out
        service_.reset();
    }
}

// The bound keeps a helper that never ends its line from filling the memory. Going past it counts
// as a failure, with the same restart and delay as an exit.
TEST_F(SpeechService, AnOverlongOutputLineIsAHelperFailureAndTheHelperIsRestarted) {
    // The first start writes its over-long line at the first audio; the restarted helper behaves.
    start({{"VARNEL_FAKE_STT_ON", "audio:long"}}, 10s, {.restart_second = 2ms, .output_line_bytes = 4096});
    wait_ready();
    auto session = service_->session("long", [](std::string) {});
    session->push(bytes("a"));
    EXPECT_EQ(end(*session), Outcome<std::string>(
                                 std::unexpected("varnel-stt wrote an output line longer than 4096 bytes")));
    EXPECT_TRUE(eventually([&] {
        return log().find("ERROR [stt] varnel-stt wrote an output line longer than 4096 bytes; starting it "
                          "again in 1 s\n") != std::string::npos;
    })) << log();
    // Waits for the second start, so the ready state seen next belongs to the new helper.
    ASSERT_TRUE(eventually([&] { return varnel_test::fake_stt_starts(state_.path()) >= 2; }));
    EXPECT_EQ(wait_ready(), "fake-en-us");
}

// The same fault as in the test before, but with a limit of 65536 bytes, passes as an ordinary
// line.
TEST_F(SpeechService, AnOutputLineAtTheLimitIsRead) {
    // The real helper's lines are short; the limit only has to let a line of exactly its size through.
    start({{"VARNEL_FAKE_STT_ON", "audio:long"}}, 10s, {.restart_second = 10s, .output_line_bytes = 65536});
    wait_ready();
    auto session = service_->session("fits", [](std::string) {});
    session->push(bytes("fits"));
    EXPECT_EQ(end(*session), Outcome<std::string>("fits"));
    // A single start proves that the line did not lead to a restart.
    EXPECT_EQ(varnel_test::fake_stt_starts(state_.path()), 1);
}

// An error during the audio does not end the session: it still gives its text, but damaged() holds
// the message so the caller knows that part may be lost. An error at the end is the result itself
// and leaves damaged() unset.
TEST_F(SpeechService, HelperErrorsForTheSession) {
    struct Case {
        std::string fault;
        Outcome<std::string> result;
        std::optional<std::string> damaged;
    };
    const Case cases[] = {
        {"audio:error", "words", "process failed: fake"},
        {"audio:bare", "words", "fake trouble"},
        {"end:error", std::unexpected("finish failed: fake"), std::nullopt},
    };
    for (const auto& c : cases) {
        start({{"VARNEL_FAKE_STT_ON", c.fault}});
        auto session = service_->session("c", [](std::string) {});
        session->push(bytes("words"));
        if (c.damaged) { // the helper's report comes before the end is asked for
            ASSERT_TRUE(eventually([&] { return session->damaged().has_value(); })) << c.fault;
        }
        EXPECT_EQ(end(*session), c.result) << c.fault;
        EXPECT_EQ(session->damaged(), c.damaged) << c.fault;
        // Released so that the next case starts with a helper of its own.
        service_.reset();
    }
    EXPECT_EQ(
        log_count("ERROR [stt] capture=c the sidecar failed on part of the audio: process failed: fake\n"),
        1u)
        << log();
    EXPECT_EQ(log_count("ERROR [stt] capture=c the sidecar failed on part of the audio: fake trouble\n"), 1u);
}

// After a time-out the helper may still answer the old session, and that answer must not be taken
// for the text of the next one.
TEST_F(SpeechService, AFinalTooLateIsIgnoredAndTheNextSessionGetsItsOwn) {
    // The first final comes 1500 ms after its end, past the 1000 ms time-out; the second comes at once.
    start({{"VARNEL_FAKE_STT_FINAL_MS", "1500,0"}}, 1000ms);
    auto first = service_->session("slow", [](std::string) {});
    auto second = service_->session("next", [](std::string) {});
    second->push(bytes("next words"));
    auto second_end = asio::co_spawn(io_, second->end(), asio::use_future);
    // The second end was asked for before this one, so by now it has waited more than 1000 ms. It
    // still succeeds, so waiting for a turn does not use up a session's own time-out.
    EXPECT_EQ(end(*first), Outcome<std::string>(std::unexpected("stt finalize timed out after 1000 ms")));
    ASSERT_EQ(second_end.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second_end.get(), Outcome<std::string>("next words"));
    EXPECT_NE(log().find("capture=slow bytes=0 ms="), std::string::npos);
    EXPECT_NE(log().find("session ended: stt finalize timed out after 1000 ms\n"), std::string::npos);
}

// The time-out is the base plus the length of the audio at 32 bytes a millisecond, rounded to the
// nearest: 15 bytes add 0 ms, 16 add 1, 48000 add 1500. For the largest count the expected extra
// is 2^64 - 1 divided by 32000, as when the product with 1000 stops at the maximum instead of
// wrapping to a small number.
TEST_F(SpeechService, FinalizeTimeOutGrowsWithTheAudio) {
    const stt::Shared shared(stt::LineSender(std::make_shared<stt::InputQueue>(io_.get_executor(), 10)), 20s,
                             {});
    struct Case {
        std::uint64_t bytes;
        std::chrono::milliseconds timeout;
    };
    const Case cases[] = {
        {0, 20000ms},     {15, 20000ms},
        {16, 20001ms},    {32000, 21000ms},
        {48000, 21500ms}, {std::numeric_limits<std::uint64_t>::max(), 20000ms + 576460752303423ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shared.finalize_timeout(c.bytes), c.timeout) << c.bytes;
    }
}

// speech_of and model_of derive two views from the same status: the full one for the desktop, and
// a short name that reads loading whenever no model is ready, even after a final failure.
TEST(SpeechStatus, EachStateAsTheDesktopReadsIt) {
    wire::SpeechStatus loading;
    loading.phase = wire::SpeechPhase::downloading;
    loading.fraction = 0.5;
    loading.total_bytes = 600;
    loading.error = "varnel-stt exited with code 1";
    wire::SpeechStatus ready;
    ready.state = wire::SpeechState::ready;
    ready.model = "en-us";
    wire::SpeechStatus stopped;
    stopped.state = wire::SpeechState::stopped;
    stopped.error = "varnel-stt was killed";
    struct Case {
        stt::Status status;
        wire::SpeechStatus speech;
        std::string model;
    };
    const Case cases[] = {
        {stt::Loading{}, wire::SpeechStatus{}, "loading"},
        {stt::Loading{wire::SpeechPhase::downloading, 0.5, 600, "varnel-stt exited with code 1"}, loading,
         "loading"},
        {stt::Ready{"en-us"}, ready, "en-us"},
        {stt::Failed{stt::SttError::exited(std::nullopt)}, stopped, "loading"},
    };
    for (const auto& c : cases) {
        // Compared in written form, so fields that were set but never written would not count as a
        // difference.
        EXPECT_EQ(wire::write(stt::speech_of(c.status)), wire::write(c.speech));
        EXPECT_EQ(stt::model_of(c.status), c.model);
    }
    // Fields without a value are left out of the JSON rather than written as null.
    EXPECT_EQ(wire::write(stopped), R"({"state":"stopped","error":"varnel-stt was killed"})");
}

// Dropping a session without asking for its end must free its turn, or the sessions behind it
// would wait for ever.
TEST_F(SpeechService, DroppedSessionsLetTheNextOneStartWithoutAnEndRequest) {
    start({});
    wait_ready();
    auto started = service_->session("started", [](std::string) {});
    started->push(bytes("x"));
    // Dropped before its turn: with the model ready it still starts and sends what it holds.
    auto waiting = service_->session("waiting", [](std::string) {});
    waiting->push(bytes("y"));
    auto last = service_->session("last", [](std::string) {});
    last->push(bytes("z"));
    // Makes sure the first session has had its turn and sent its audio before it is dropped.
    ASSERT_TRUE(eventually([&] { return input().find("\"started\",\"pcm\"") != std::string::npos; }));
    started.reset();
    waiting.reset();
    EXPECT_EQ(end(*last), Outcome<std::string>("z"));
    // Only the last session has an end line. The other two were dropped, and the start of the next
    // one follows directly.
    EXPECT_EQ(input(), "1 {\"t\":\"start\",\"id\":\"started\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"started\",\"pcm\":\"eA==\"}\n"
                       "1 {\"t\":\"start\",\"id\":\"waiting\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"waiting\",\"pcm\":\"eQ==\"}\n"
                       "1 {\"t\":\"start\",\"id\":\"last\"}\n"
                       "1 {\"t\":\"audio\",\"id\":\"last\",\"pcm\":\"eg==\"}\n"
                       "1 {\"t\":\"end\",\"id\":\"last\"}\n");
    // Each task releases its turn before it logs its end.
    EXPECT_TRUE(eventually([&] { return log_count("session dropped\n") == 2; })) << log();
}

TEST_F(SpeechService, ADroppedSessionWaitingForTheModelGivesUpItsTurn) {
    start({{"VARNEL_FAKE_STT_LOAD", "never"}});
    // Dropped at once, while no model is there to start it. Unlike a dropped session with a ready
    // model, it never starts and only logs why.
    service_->session("gone", [](std::string) {}).reset();
    ASSERT_TRUE(eventually([&] { return log_count("session didn't start: stt session already ended") == 1; }))
        << log();
}

// A session has one result, and the first end takes it. Later ends get an error rather than the
// same text again or a wait without end.
TEST_F(SpeechService, EndsAfterTheSessionFinishedAnswerThatItEnded) {
    start({{"VARNEL_FAKE_STT_FINAL_MS", "200"}});
    auto session = service_->session("c", [](std::string) {});
    session->push(bytes("said"));
    auto first = asio::co_spawn(io_, session->end(), asio::use_future);
    // The final comes 200 ms after the end request, so both calls are waiting at the same time.
    auto second = asio::co_spawn(io_, session->end(), asio::use_future);
    session->push(bytes(" later")); // after the end: never sent
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), Outcome<std::string>("said"));
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), Outcome<std::string>(std::unexpected("stt session already ended")));
    EXPECT_EQ(end(*session), Outcome<std::string>(std::unexpected("stt session already ended")));
    EXPECT_EQ(input().find("later"), std::string::npos);
    // Audio is sent as base64, so the plain word could not show up anyway; this is the encoded
    // form of the push made after the end.
    EXPECT_EQ(input().find("IGxhdGVy"), std::string::npos);
}

// Sessions may outlive the service they came from; each must then end with an error instead of
// waiting for a helper that won't return.
TEST_F(SpeechService, ReleasingTheServiceStopsItsHelperAndFailsItsSessions) {
    start({});
    wait_ready();
    // Read before the release, as the test needs it to see the process go.
    const int pid = varnel_test::fake_stt_pid(state_.path());
    auto session = service_->session("c", [](std::string) {});
    session->push(bytes("a"));
    service_.reset();
    // Once the helper is gone (an end asked for sooner could still be answered by it).
    ASSERT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_EQ(end(*session), Outcome<std::string>(std::unexpected("varnel-stt was killed")));

    // Released between two restarts: a waiting session learns the service stopped.
    start({{"VARNEL_FAKE_STT_LOAD", "exit:1"}}, 10s, {.restart_second = 10s});
    // The log line shows that the service is now inside its 10 second delay, with no helper
    // running when it is released.
    ASSERT_TRUE(eventually([&] { return log().find("starting it again in 1 s") != std::string::npos; }));
    auto waiting = service_->session("w", [](std::string) {});
    service_.reset();
    // The reason is the same as above, although no process was there to be killed.
    EXPECT_EQ(end(*waiting), Outcome<std::string>(std::unexpected("varnel-stt was killed")));
}

// Until the model is ready audio piles up in memory, so it is limited. The eleventh byte fails the
// whole session; a text with a gap is not given out as if it were complete.
TEST_F(SpeechService, AudioHeldForTheModelIsBounded) {
    start({{"VARNEL_FAKE_STT_LOAD", "never"}}, 10s, {.held_audio_bytes = 10});
    auto session = service_->session("long", [](std::string) {});
    session->push(bytes("0123456789")); // exactly the bound: kept
    session->push(bytes("x"));
    EXPECT_EQ(end(*session), Outcome<std::string>(std::unexpected(
                                 "varnel-stt wasn't ready before more than 10 bytes of audio had "
                                 "arrived; the recording wasn't transcribed")));
}

// The helper hangs once a session starts, so the pipe fills up and requests queue behind it. A
// chunk of 16000 bytes becomes 21336 characters of base64, so the fifth one waiting goes past
// 100000.
TEST_F(SpeechService, RequestsForAHelperThatStoppedReadingAreBounded) {
    start({{"VARNEL_FAKE_STT_ON", "start:hang"}}, 10s, {.queued_input_bytes = 100000});
    wait_ready();
    auto session = service_->session("stuck", [](std::string) {});
    const std::string chunk(16000, 'a');
    // The limit is reached early on, and the remaining pushes show that a failed session can still
    // be pushed to.
    for (int i = 0; i < 200; ++i) { // 4.3 MB of requests, far beyond any pipe
        session->push(bytes(chunk));
    }
    const auto ended = end(*session);
    ASSERT_FALSE(ended);
    // The number in the middle depends on how much the pipe took, so only the text around it is
    // compared.
    EXPECT_TRUE(ended.error().starts_with("varnel-stt stopped reading its input (")) << ended.error();
    EXPECT_TRUE(
        ended.error().ends_with(" bytes of requests were waiting); the recording wasn't transcribed"));
}
