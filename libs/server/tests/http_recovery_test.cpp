// The real server killed and started again, against the scripted speech helper: recordings it was taking
// are transcribed from disk after the restart, old audio is pruned, a capture is transcribed again on
// request, and no child process outlives the server.
#include "common/time.hpp"
#include "server/store/store.hpp"
#include "server_fixture.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_hermes.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace store = varnel_server::store;
using nlohmann::json;
using server_test::capture_id;
using server_test::spoken;
using server_test::trimmed;
using varnel_test::ServerProcess;
using varnel_test::TempDir;

namespace {

// The processes still running (not ended) whose environment holds one of these entries.
std::vector<pid_t> running_with(const std::vector<std::string>& entries) {
    std::vector<pid_t> found;
    // Linux shows each process as a directory under /proc named by its pid, so the walk also sees
    // processes that have long since left the server's hands.
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        // Entries such as "self" or "meminfo" are not processes, and skipping names with a
        // non-digit also keeps std::stoi below from throwing on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The file holds NAME=value entries, each ended by a NUL byte. A child that has been
        // forked but has not yet run its own program still shows its parent's entries.
        const std::string environment = varnel_test::read_file(process.path() / "environ");
        std::vector<std::string> variables;
        // "A=1\0B=2\0" gives "A=1" from 0 to 3, goes on at 4, gives "B=2" up to 7 and stops at 8,
        // the size. Without a closing NUL, find returns npos, substr takes what is left and the
        // loop ends.
        for (std::size_t at = 0; at < environment.size();) {
            const auto end = environment.find('\0', at);
            variables.push_back(environment.substr(at, end - at));
            at = end == std::string::npos ? environment.size() : end + 1;
        }
        const pid_t pid = std::stoi(name);
        // The test process may carry one of the entries itself but is no child of the server, so
        // it must not count.
        if (pid == ::getpid()) {
            continue;
        }
        for (const auto& entry : entries) {
            // Whole entries are compared, so a directory whose path merely begins like the wanted
            // one does not match.
            if (std::find(variables.begin(), variables.end(), entry) != variables.end() &&
                varnel_test::process_running(pid)) {
                found.push_back(pid);
                // A process that holds several of the entries is listed once.
                break;
            }
        }
    }
    return found;
}

// Tests either drive a server and kill it, or write the store and audio files by hand before the
// first start. Both work because a server started later reads the same data directory, data_, that
// was left behind.
class Restarts : public server_test::ServerTest {
protected:
    void start(const ServerProcess::Env& extra = {}) { start_server(extra); }

    json create(int n, json extra = json::object()) {
        json body{{"id", capture_id(n)}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
        // Keys in extra replace the defaults: {"device", "tablet"} takes the place of "watch",
        // while "queued" is simply added.
        body.update(extra);
        const auto answer = request("POST", "/captures", body.dump());
        // A capture sent again after a restart has to get 201 as well, since the first test
        // creates capture 1 twice. EXPECT is used because an ASSERT cannot return from a function
        // that has a result.
        EXPECT_EQ(answer.status, 201) << answer.body;
        return json::parse(answer.body);
    }

    // Chunks are numbered from 0 within a capture, and the body is the raw audio. The answer's
    // "ack" names the chunk that was taken.
    json chunk(int n, int seq, const std::string& pcm) {
        const auto answer =
            request("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id(n), seq), pcm);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // Both totals are for the whole capture, not for what was sent since a restart: three chunks
    // of 16000 bytes end with 3 and 48000.
    std::string end_body(int chunks, std::int64_t bytes) const {
        return json{{"chunkCount", chunks}, {"audioBytes", bytes}}.dump();
    }

    // Each call asks the server afresh, so it can be polled inside eventually() until a status
    // changes.
    json capture(int n) {
        const auto answer = request("GET", "/captures/" + capture_id(n));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // Tests delete, plant and compare files at this path, so it has to stay the same as where the
    // server keeps its audio.
    std::filesystem::path audio(int n) const { return data_.path() / "audio" / (capture_id(n) + ".pcm"); }
};

TEST_F(Restarts, WhatAKilledServerWasRecordingIsTranscribedFromDiskOnceTheModelIsReady) {
    // The first run's finals take long, so that a capture is still being transcribed when it is killed.
    start({{"VARNEL_FAKE_STT_FINAL_MS", "60000"}});
    // Each piece is 16000 bytes long, which the byte counts below rest on: 32000 after two pieces,
    // 48000 after three.
    const std::string first = spoken("call the plumber", 16000), second = spoken("tomorrow morning", 16000),
                      third = spoken("before nine", 16000);
    // Recording when the server dies.
    create(1, {{"startedAt", "2026-03-01T10:00:01.000Z"}});
    // Once a chunk is acknowledged the device may forget it, so these 32000 bytes must survive the
    // kill.
    EXPECT_EQ(chunk(1, 0, first)["ack"], 0);
    EXPECT_EQ(chunk(1, 1, second)["ack"], 1);
    // Recording too, but its audio file will be gone.
    create(2, {{"startedAt", "2026-03-01T10:00:02.000Z"}, {"device", "tablet"}});
    chunk(2, 0, spoken("lost for good", 16000));
    // Being transcribed when the server dies.
    create(3, {{"startedAt", "2026-03-01T10:00:03.000Z"}, {"device", "phone"}});
    chunk(3, 0, spoken("buy milk", 16000));
    // Sent by hand: the server is killed before it answers.
    auto ending = std::async(std::launch::async, [this, body = end_body(1, 16000)] {
        // This runs on a thread of its own, because the request stays open until the final is
        // ready or the connection breaks.
        auto headers = auth();
        headers.emplace_back("Content-Type", "application/json");
        return varnel_test::http_request(port_, "POST", fmt::format("/captures/{}/end", capture_id(3)),
                                         headers, body);
    });
    // A kill before this status is reached would leave capture 3 merely recording, and the case of
    // an interrupted transcription would go untested.
    ASSERT_TRUE(eventually([&] { return capture(3)["status"] == "finalizing"; }));

    // The kill comes before the wait: it breaks the connection and frees the other thread, which
    // would otherwise sit through the 60000 ms final.
    server_->kill_hard();
    ending.wait();
    // Removed between the two runs, so the second server finds a capture with a stored chunk but
    // no file to go with it.
    std::filesystem::remove(audio(2));

    // The speech helper fails to load once; the recovery waits until it is ready.
    TempDir stt_state;
    // The slow finals of the first run are not set again, so recovery does not take a minute for
    // each capture. The helper needs a directory for its state because the two outcomes, "fail"
    // and "ready", belong to two separate starts of it.
    start({{"VARNEL_FAKE_STT_LOAD", "fail,ready"}, {"VARNEL_FAKE_STT_DIR", stt_state.path().string()}});
    // The captures are read below without polling, so this line has to come after all three are
    // settled. The lost one is among the 3.
    ASSERT_TRUE(server_->wait_for_output("INFO [server] recovered 3 unfinished capture(s)\n"))
        << server_->out();
    // One copy of the output is searched for everything that follows, so positions in it can be
    // compared as an order in time.
    const std::string out = server_->out();
    const auto ready = out.find("INFO [stt] ready: fake-en-us\n");
    ASSERT_NE(ready, std::string::npos) << out;
    // One start that failed to load and one that became ready.
    EXPECT_EQ(varnel_test::fake_stt_starts(stt_state.path()), 2);
    for (const int n : {1, 3}) {
        // The log names a capture by the first eight characters of its id, such as 00000001.
        const auto recovering =
            out.find(fmt::format("[captures] capture={} recovering from disk\n", capture_id(n).substr(0, 8)));
        ASSERT_NE(recovering, std::string::npos) << out;
        EXPECT_GT(recovering, ready);
    }
    // With its file gone, capture 2 is settled as failed without being handed to the speech
    // helper.
    EXPECT_EQ(out.find("capture=00000002 recovering from disk"), std::string::npos);

    // Capture 1 was never ended by the device, yet it is finished with the audio of both chunks
    // that had been acknowledged.
    const auto recorded = capture(1);
    EXPECT_EQ(recorded["status"], "done");
    // The recovered text is kept as a draft and not sent on to a destination.
    EXPECT_EQ(recorded["replyStatus"], "draft");
    EXPECT_EQ(recorded["transcript"], trimmed(first + second));
    EXPECT_EQ(recorded["audioBytes"], 32000);
    const auto lost = capture(2);
    EXPECT_EQ(lost["status"], "failed");
    EXPECT_EQ(lost["transcript"], "[error] audio missing");
    const auto finalizing = capture(3);
    EXPECT_EQ(finalizing["status"], "done");
    EXPECT_EQ(finalizing["replyStatus"], "draft");
    EXPECT_EQ(finalizing["transcript"], trimmed(spoken("buy milk", 16000)));

    // Nothing the device was told had arrived is lost: it sends the rest, and the capture is whole.
    const auto resent =
        create(1, {{"startedAt", "2026-03-01T10:00:01.000Z"}, {"queued", true}, {"audioBytes", 48000}});
    // The device announces 48000 bytes and the server holds 32000, so the capture goes from done
    // back to recording.
    EXPECT_EQ(resent["status"], "recording");
    EXPECT_TRUE(
        server_->wait_for_output("capture=00000001 resent; carrying on from the 32000 bytes here (chunk 2)"));
    // 32000 bytes are two chunks, 0 and 1, so the device carries on with number 2.
    EXPECT_EQ(chunk(1, 2, third)["ack"], 2);
    const auto whole = request("POST", fmt::format("/captures/{}/end", capture_id(1)), end_body(3, 48000));
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(json::parse(whole.body)["transcript"], trimmed(first + second + third));
    // Comparing the whole file shows that the third piece was added behind the other two, with
    // nothing overwritten or stored twice.
    EXPECT_EQ(varnel_test::read_file(audio(1)), first + second + third);
}

TEST_F(Restarts, OldAudioIsPrunedAtTheStartByTheRetentionAndInterruptedRepliesAreSettled) {
    // Ages are counted back from now, so 10 and 3 days fall on either side of the 7 day limit
    // whenever the test runs.
    const auto days_ago = [](int days) {
        return varnel::time::iso(varnel::time::Clock::now() - std::chrono::hours(24 * days));
    };
    {
        // The store is opened directly and closed again at the end of this block, before the
        // server opens the same directory.
        auto db = store::Store::open(data_.path()).value();
        for (const auto& [n, days] : {std::pair{1, 10}, std::pair{2, 3}}) {
            ASSERT_TRUE(db.create(capture_id(n), "watch", days_ago(days), std::nullopt, false));
            // The count given here matches the four bytes of "abcd" written to the file below.
            ASSERT_TRUE(db.add_chunk(capture_id(n), 4));
            ASSERT_TRUE(db.finish(capture_id(n), "kept a while"));
            // The unnamed stream closes at the end of the statement, so the file is complete
            // before the server starts.
            std::ofstream(audio(n)) << "abcd";
        }
        // A message whose reply was still coming, with no agent to send it to again.
        ASSERT_TRUE(db.create(capture_id(3), "desktop", days_ago(0), std::nullopt, true));
        ASSERT_TRUE(db.finish(capture_id(3), "a message"));
        // A pending reply is what a server leaves in the store when it dies between sending a
        // message and hearing back.
        ASSERT_TRUE(db.set_dispatch(capture_id(3), "echo", std::nullopt,
                                    varnel_server::wire::ReplyStatus::pending, std::nullopt, std::nullopt));
    }
    start({{"VARNEL_AUDIO_RETENTION_DAYS", "7"}});
    // Read without waiting, so the pruning has to be logged by the time the start is over. Only
    // capture 1, at 10 days, is past the limit.
    EXPECT_NE(server_->out().find("INFO [server] pruned audio for 1 captures\n"), std::string::npos)
        << server_->out();
    EXPECT_FALSE(std::filesystem::exists(audio(1)));
    // The capture itself stays and can still be read; just its audio goes, and the flag has to
    // agree with the disk.
    EXPECT_EQ(capture(1)["hasAudio"], false);
    EXPECT_TRUE(std::filesystem::exists(audio(2)));
    EXPECT_EQ(capture(2)["hasAudio"], true);
    const auto message = capture(3);
    // Left pending, the message would wait for a reply that nobody is going to send.
    EXPECT_EQ(message["replyStatus"], "failed");
    EXPECT_EQ(message["reply"], "[error] server restarted before the reply arrived");
}

TEST_F(Restarts, AnInterruptedReplyIsAskedForOnceMoreFromItsAgent) {
    {
        // The stored state is that of the interrupted message in the test before; what differs is
        // that this start has a destination to send it to.
        auto db = store::Store::open(data_.path()).value();
        ASSERT_TRUE(db.create(capture_id(1), "desktop", varnel::time::now_iso(), std::nullopt, true));
        ASSERT_TRUE(db.finish(capture_id(1), "a message"));
        ASSERT_TRUE(db.set_dispatch(capture_id(1), "echo", std::nullopt,
                                    varnel_server::wire::ReplyStatus::pending, std::nullopt, std::nullopt));
    }
    start({{"VARNEL_DESTINATION", "echo"}});
    ASSERT_TRUE(server_->wait_for_output("sent 1 message(s) again whose reply the restart interrupted"));
    const auto message = reply_of(capture_id(1), "done");
    EXPECT_EQ(message["replyStatus"], "done");
    // The echo puts "echo: " before what it was sent, so this also shows that the stored text was
    // what went out again.
    EXPECT_EQ(message["reply"], "echo: a message");
}

TEST_F(Restarts, ACaptureIsTranscribedAgainOnRequestOrRefusedWithTheReason) {
    const std::string heard = spoken("heard at last", 16000);
    {
        auto db = store::Store::open(data_.path()).value();
        // Recent enough that the start-up's pruning keeps their audio.
        const std::string now = varnel::time::now_iso();
        // Capture 1 is the one to be accepted: it has failed, and its audio is still on disk.
        ASSERT_TRUE(db.create(capture_id(1), "watch", now, std::nullopt, false));
        ASSERT_TRUE(db.add_chunk(capture_id(1), 16000));
        ASSERT_TRUE(db.fail(capture_id(1), "the speech helper stopped"));
        std::ofstream(audio(1), std::ios::binary) << heard;
        // Capture 2 has its audio too, so its transcript is what stands in the way.
        ASSERT_TRUE(db.create(capture_id(2), "watch", now, std::nullopt, false));
        ASSERT_TRUE(db.add_chunk(capture_id(2), 4));
        ASSERT_TRUE(db.finish(capture_id(2), "hello"));
        std::ofstream(audio(2)) << "abcd";
        // Its audio is pruned at the start.
        ASSERT_TRUE(db.create(capture_id(3), "watch", "2001-01-01T00:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(db.add_chunk(capture_id(3), 4));
        ASSERT_TRUE(db.finish(capture_id(3), "long ago"));
        std::ofstream(audio(3)) << "abcd";
    }
    // Finals take a while, so that the second request finds the first one's transcription under way.
    start({{"VARNEL_FAKE_STT_FINAL_MS", "3000"}});
    // The request has no body; the id in the path is all it needs.
    const auto again = [&](int n) {
        return request("POST", fmt::format("/captures/{}/retranscribe", capture_id(n)));
    };
    const auto accepted = again(1);
    // The answer comes before the transcription is over, so the capture is still "finalizing" in
    // it.
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    EXPECT_EQ(json::parse(accepted.body)["capture"]["id"], capture_id(1));
    EXPECT_EQ(json::parse(accepted.body)["capture"]["status"], "finalizing");
    // This must reach the server within the 3000 ms that the first final takes.
    EXPECT_EQ(error_of(again(1)), "409 capture is already being transcribed");
    EXPECT_EQ(error_of(again(2)), "409 this capture already has a transcript");
    // Capture 3 has a transcript as well, so the 410 shows that missing audio is the reason given
    // first.
    EXPECT_EQ(error_of(again(3)), "410 this capture has no audio on this computer");
    EXPECT_EQ(error_of(again(4)), "404 unknown capture");
    ASSERT_TRUE(eventually([&] { return capture(1)["status"] == "done"; }));
    EXPECT_EQ(capture(1)["transcript"], trimmed(heard));
    EXPECT_TRUE(server_->wait_for_output("capture=00000001 transcribing again"));

    // Capture 5 gets a chunk but no end, which leaves it recording.
    create(5);
    chunk(5, 0, spoken("still talking", 1600));
    EXPECT_EQ(error_of(again(5)), "409 capture is still recording");
}

TEST_F(Restarts, AChildProcessOfTheServerDoesNotOutliveIt) {
    // Both fakes have to exist before the server starts, since its environment is built from them.
    varnel_test::FakeAgents fakes;
    varnel_test::FakeHermes hermes;
    // The agent check's program hangs, as a turn's would while the agent works.
    fakes.play({{"claude", {{"auth", {{"stdout", R"({"loggedIn": true})"}, {"hang", true}}}}}});
    // The speech helper leaves its pid in this directory, where fake_stt_pid reads it.
    TempDir stt_state;
    ServerProcess::Env env = fake_agents_env();
    // merge adds the missing names and leaves an entry that env already has as it was.
    env.merge(ServerProcess::Env{{"VARNEL_DESTINATION", "hermes"},
                                 {"VARNEL_HERMES_URL", hermes.url()},
                                 {"VARNEL_HERMES_KEY", "k"},
                                 {"VARNEL_FAKE_STT_DIR", stt_state.path().string()}});
    start(env);
    // Claude Code's sign-in check, which the agent check starts and which does not end by itself.
    const auto claude = [&]() -> std::optional<pid_t> {
        // The pid comes from the fakes' own record of what was started, and there is none until
        // the server has run the check.
        for (const auto& started : fakes.starts()) {
            if (started["program"] == "claude") {
                return started["pid"].get<pid_t>();
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return claude().has_value(); })) << server_->out() << server_->err();
    const pid_t agent = *claude();
    // The pid is not positive until the helper has started and written it down.
    ASSERT_TRUE(eventually([&] { return varnel_test::fake_stt_pid(stt_state.path()) > 0; }));
    const pid_t helper = varnel_test::fake_stt_pid(stt_state.path());
    // Both have to be running before the kill, or finding them gone afterwards would prove
    // nothing.
    ASSERT_TRUE(varnel_test::process_running(agent));
    ASSERT_TRUE(varnel_test::process_running(helper));

    // Whatever else the server started, exec'd or not yet: its own environment or the agents' marks it.
    const std::vector<std::string> marks = {"VARNEL_DATA_DIR=" + data_.path().string(),
                                            std::string("FAKE_AGENT_DIR=") + std::getenv("FAKE_AGENT_DIR")};
    // The search has to find the two known children first; otherwise an empty result after the
    // kill could just mean that it finds nothing at all.
    const auto before = running_with(marks);
    EXPECT_NE(std::find(before.begin(), before.end(), agent), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), helper), before.end());

    // A hard kill gives the server no chance to stop its children on the way out.
    server_->kill_hard();
    EXPECT_TRUE(varnel_test::wait_process_gone(agent)) << "the agent's program outlived the server";
    EXPECT_TRUE(varnel_test::wait_process_gone(helper)) << "the speech helper outlived the server";
    std::vector<pid_t> left;
    EXPECT_TRUE(eventually([&] {
        // Processes take a moment to go, so the search is repeated. The server carries the data
        // directory entry too and must be gone as well. The last result is kept for the failure
        // message.
        left = running_with(marks);
        return left.empty();
    })) << left.size()
        << " process(es) the server started outlived it, the first " << (left.empty() ? 0 : left.front());
}

} // namespace
