// Captures coming in over HTTP, against the real server with the scripted speech helper: a recording created,
// streamed in chunks and ended; resends; typed messages; the refusals; and the pipeline's log lines.
#include "server/store/store.hpp"
#include "server_fixture.hpp"

#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace store = varnel_server::store;
using nlohmann::json;
using server_test::capture_id;
using server_test::spoken;
using server_test::trimmed;
using varnel_test::ServerProcess;

namespace {

// create, chunk and capture check the status themselves and hand back the parsed body, so a test
// can read fields straight from them. end returns the raw response, because the tests expect 200,
// 404 and 500 from it. Recordings are named by a small number that capture_id turns into a full
// id.
class HttpIntake : public server_test::ServerTest {
protected:
    void start(const ServerProcess::Env& extra = {}) { start_server(extra); }

    // How many times the server's output holds `needle`.
    std::size_t output_count(const std::string& needle) const {
        // Works on one copy of the output, so the count is a snapshot; a caller that waits for a
        // number has to call again.
        const std::string out = server_->out();
        std::size_t n = 0;
        for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

    // The fields of `extra` are merged over the defaults and win where the key is the same:
    // {"device", "phone"} replaces "watch". Creating an id again, as a resend does, also has to
    // answer 201.
    json create(int n, json extra = json::object(), varnel_test::Headers headers = {}) {
        json body{{"id", capture_id(n)}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
        body.update(extra);
        const auto answer = request("POST", "/captures", body.dump(), std::move(headers));
        EXPECT_EQ(answer.status, 201) << answer.body;
        return json::parse(answer.body);
    }

    // The answer's `ack` is the highest sequence number up to which nothing is missing. Sequence
    // numbers start at 0, so it is -1 while chunk 0 has not come, however many later chunks have.
    json chunk(int n, int seq, const std::string& pcm) {
        const auto answer =
            request("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id(n), seq), pcm);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // `chunkCount` in the body is a count, not the last sequence number: 3 means chunks 0, 1 and
    // 2.
    varnel_test::HttpResponse end(int n, json body) {
        return request("POST", fmt::format("/captures/{}/end", capture_id(n)), body.dump());
    }

    json capture(int n) {
        const auto answer = request("GET", "/captures/" + capture_id(n));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // Read straight from disk, this file shows what has been written so far: a chunk that came
    // ahead of a gap is not in it yet.
    std::filesystem::path audio(int n) const { return data_.path() / "audio" / (capture_id(n) + ".pcm"); }
};

TEST_F(HttpIntake, ARecordingIsCreatedStreamedInAnyOrderAndEnded) {
    start();
    // No capture 9 exists in this test; the conversation id is still taken as given. The client
    // name is padded with spaces on purpose.
    const auto made = create(1, {{"conversationId", capture_id(9)}},
                             {{"x-varnel-route", "relay"},
                              {"x-varnel-client-route", "direct"},
                              {"x-varnel-client", "  Watch 2.1  "}});
    EXPECT_EQ(made["status"], "recording");
    EXPECT_EQ(made["conversationId"], capture_id(9));
    EXPECT_EQ(made["route"], "relay");
    EXPECT_EQ(made["clientRoute"], "direct");

    // The second argument is the length in bytes: 16000 + 16000 + 4000 gives the 36000 that the
    // end declares below.
    const std::string first = spoken("call the plumber", 16000), second = spoken("tomorrow morning", 16000),
                      third = spoken("before nine", 4000);
    EXPECT_EQ(chunk(1, 0, first)["ack"], 0);
    // Chunk 2 arrives before chunk 1, so it is held: the ack stays at 0 and the file still holds
    // the first chunk alone.
    EXPECT_EQ(chunk(1, 2, third)["ack"], 0);
    EXPECT_EQ(varnel_test::read_file(audio(1)), first);
    // Filling the gap writes chunk 1 and then the held chunk 2, which is why the ack goes from 0
    // to 2 in one step and the file has the three in order.
    EXPECT_EQ(chunk(1, 1, second)["ack"], 2);
    EXPECT_EQ(varnel_test::read_file(audio(1)), first + second + third);
    // A repeat changes nothing, and its answer carries the partial transcript as it now stands.
    std::string partial;
    // The partial transcript may trail the audio, so the same chunk is sent again until the text
    // has caught up. Each round also checks that the repeat leaves the ack at 2.
    eventually([&] {
        const auto repeat = chunk(1, 1, second);
        EXPECT_EQ(repeat["ack"], 2);
        partial = repeat["partial"];
        return partial == trimmed(first + second + third);
    });
    EXPECT_EQ(partial, trimmed(first + second + third));

    const auto ended = end(1, {{"chunkCount", 3}, {"audioBytes", 36000}});
    ASSERT_EQ(ended.status, 200) << ended.body;
    const auto answer = json::parse(ended.body);
    EXPECT_EQ(answer["transcript"], trimmed(first + second + third));
    EXPECT_EQ(answer["stored"], true);
    EXPECT_EQ(answer["capture"]["status"], "done");
    EXPECT_EQ(answer["capture"]["audioBytes"], 36000);
    // 3 would be the next sequence number and the body has an even length, so the finished state
    // of the capture is what refuses this chunk.
    const auto late = request("POST", fmt::format("/captures/{}/chunks?seq=3", capture_id(1)), "ab");
    EXPECT_EQ(late.status, 404);
    EXPECT_EQ(json::parse(late.body)["error"], "unknown or finished capture");
    EXPECT_TRUE(server_->wait_for_output("INFO [captures] capture=00000001 created (watch)"));
    // Stops before the duration, which differs from run to run.
    EXPECT_TRUE(server_->wait_for_output("INFO [captures] capture=00000001 done in "));
}

TEST_F(HttpIntake, AnEndWaitsForALateChunkAndEveryCallerGetsTheSameAnswer) {
    // The test steers by a line in the server's output, so debug is switched on for captures.
    start({{"VARNEL_LOG", "info,captures=debug"}});
    create(1);
    chunk(1, 0, spoken("water the plants", 3200));
    // Both ends announce two chunks while one has been sent, so neither can finish yet.
    // std::launch::async matters: under the default policy the calls could be put off until get(),
    // and the wait below would never see them.
    auto first = std::async(std::launch::async, [&] { return end(1, {{"chunkCount", 2}}); });
    auto second = std::async(std::launch::async, [&] { return end(1, {{"chunkCount", 2}}); });
    // The chunk comes once both ends wait for it.
    ASSERT_TRUE(eventually([&] { return output_count("/end waiting for late chunks") == 2; }))
        << server_->out();
    chunk(1, 1, spoken("on friday", 3200));
    const auto a = first.get(), b = second.get();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(json::parse(a.body)["transcript"], json::parse(b.body)["transcript"]);
    // Finding the words of chunk 1 proves that the ends took in the late chunk and did not finish
    // with chunk 0 alone.
    EXPECT_NE(json::parse(a.body)["transcript"].get<std::string>().find("on friday"), std::string::npos);
}

TEST_F(HttpIntake, SilenceIsDiscardedAndSoundWithoutWordsIsKept) {
    start();
    create(1);
    // A run of one repeated byte gives samples that never change, which counts as silence here.
    chunk(1, 0, std::string(3200, ' '));
    const auto silent = end(1, {{"chunkCount", 1}, {"audioBytes", 3200}});
    ASSERT_EQ(silent.status, 200) << silent.body;
    // The whole body is compared, so an extra field would fail too. The two checks that follow
    // show that neither the capture nor its audio file stays behind.
    EXPECT_EQ(json::parse(silent.body), (json{{"transcript", ""}, {"capture", nullptr}, {"stored", false}}));
    EXPECT_EQ(request("GET", "/captures/" + capture_id(1)).status, 404);
    EXPECT_FALSE(std::filesystem::exists(audio(1)));

    // Loud, but nothing the helper recognises as words.
    std::string noise;
    // Gives 1600 bytes, or 800 samples of two equal bytes each, so byte order does not matter.
    // They swing between 0x2020 (8224) and 0x0909 (2313), unlike the flat run above, while the
    // bytes are still whitespace to the helper.
    for (int i = 0; i < 800; ++i) {
        noise += i % 2 ? "\t\t" : "  ";
    }
    create(2, {{"device", "phone"}});
    chunk(2, 0, noise);
    // Leaves out `audioBytes`, which an end may do; the chunk count is enough.
    const auto unheard = end(2, {{"chunkCount", 1}});
    ASSERT_EQ(unheard.status, 200) << unheard.body;
    const auto kept = json::parse(unheard.body);
    EXPECT_EQ(kept["stored"], true);
    EXPECT_EQ(kept["capture"]["unheard"], true);
    EXPECT_TRUE(std::filesystem::exists(audio(2)));
}

TEST_F(HttpIntake, AQueuedResendOfAHeldDraftCarriesOnFromTheAudioHere) {
    start();
    create(1);
    // Two chunks of 16000 bytes put 32000 on the server, the figure expected in the log line
    // further down.
    chunk(1, 0, spoken("first half", 16000));
    chunk(1, 1, spoken("first half", 16000));
    const auto held = end(1, {{"chunkCount", 2}, {"hold", true}, {"steer", true}});
    ASSERT_EQ(held.status, 200) << held.body;
    EXPECT_EQ(json::parse(held.body)["capture"]["replyStatus"], "draft");

    // The same id is created again, now with the full length of the queued recording: 48000 bytes,
    // of which 32000 are already here. The held draft goes back to "recording".
    const auto resent = create(1, {{"queued", true}, {"audioBytes", 48000}});
    EXPECT_EQ(resent["status"], "recording");
    // The upload goes on at chunk 2, since 32000 / 16000 = 2 chunks are present. An ack of 2 shows
    // that chunks 0 and 1 still count as received.
    EXPECT_EQ(chunk(1, 2, spoken("second half", 16000))["ack"], 2);
    EXPECT_TRUE(server_->wait_for_output("resent; carrying on from the 32000 bytes here (chunk 2)"));
    const auto ended = end(1, {{"chunkCount", 3}, {"audioBytes", 48000}});
    ASSERT_EQ(ended.status, 200) << ended.body;
    EXPECT_NE(json::parse(ended.body)["transcript"].get<std::string>().find("second half"),
              std::string::npos);
    // 3 x 16000 = 48000: the earlier audio was neither dropped nor written twice.
    EXPECT_EQ(varnel_test::read_file(audio(1)).size(), 48000u);
}

TEST_F(HttpIntake, AFailedCaptureIsTranscribedAgainByAMatchingEnd) {
    // Makes the scripted helper answer the end of a recording with an error.
    start({{"VARNEL_FAKE_STT_ON", "end:error"}});
    create(1);
    chunk(1, 0, spoken("feed the cat", 3200));
    const auto failed = end(1, {{"chunkCount", 1}, {"audioBytes", 3200}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(json::parse(failed.body)["error"], "finish failed: fake");
    EXPECT_EQ(capture(1)["status"], "failed");

    // With a helper that works, the same end transcribes the audio kept here.
    server_.reset();
    start();
    const auto retried = end(1, {{"chunkCount", 1}, {"audioBytes", 3200}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(json::parse(retried.body)["transcript"], trimmed(spoken("feed the cat", 3200)));
    EXPECT_EQ(capture(1)["status"], "done");
    EXPECT_TRUE(server_->wait_for_output("/end retried after failing; transcribing again"));
}

TEST_F(HttpIntake, RefusalsOfTheChunkRoute) {
    start();
    create(1);
    struct Case {
        std::string target;
        std::string body;
        int status;
        std::string error;
    };
    // Each case breaks one rule: an odd body length for a capture that exists, an even body for
    // one that does not, and a request without `seq`. `error` is looked for inside the answer, not
    // compared with the whole of it.
    const std::vector<Case> cases = {
        {fmt::format("/captures/{}/chunks?seq=0", capture_id(1)), "abc", 400,
         "PCM16 body must have even length"},
        {fmt::format("/captures/{}/chunks?seq=0", capture_id(2)), "ab", 404, "unknown or finished capture"},
        {fmt::format("/captures/{}/chunks", capture_id(1)), "ab", 400, "missing field `seq`"},
    };
    for (const auto& c : cases) {
        const auto answer = request("POST", c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_NE(json::parse(answer.body)["error"].get<std::string>().find(c.error), std::string::npos)
            << answer.body;
    }
    // A count of 0 leaves no chunk to wait for. The wording differs from the chunk route's
    // "unknown or finished capture".
    const auto unknown_end = end(2, {{"chunkCount", 0}});
    EXPECT_EQ(unknown_end.status, 404);
    EXPECT_EQ(json::parse(unknown_end.body)["error"], "unknown capture");
}

TEST_F(HttpIntake, ChunksHeldAheadOfAGapAreBoundedPerRecordingAndOverall) {
    start();
    // The largest chunk a request may carry; four of them are all one recording may hold ahead of a gap,
    // and 32 recordings holding that much are all the server holds.
    const std::string largest(524288, 'a');
    constexpr int per_recording = 4;
    constexpr int recordings_at_most = 32;
    const auto send = [&](int n, int seq) {
        return request("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id(n), seq), largest);
    };
    struct Refusal {
        const char* what;
        int status;
        std::string error;
    };
    const Refusal per_recording_full{
        "one recording", 413,
        "this recording already holds 2097152 bytes of chunks that came ahead of a missing one; send the "
        "missing chunk first"};
    const Refusal overall_full{
        "every recording", 429,
        "the server already holds 67108864 bytes of chunks that came ahead of missing ones; send the missing "
        "chunks first, or try again later"};

    // Uploads from the devices' queues, whose idle time (100 s) outlasts this test where a live recording's
    // would not.
    const auto open = [&](int n) { create(n, {{"queued", true}}); };
    for (int n = 1; n <= recordings_at_most; ++n) {
        open(n);
        // Starts at 1 and leaves out chunk 0, so nothing can be written and every chunk stays
        // held, with an ack of -1.
        for (int seq = 1; seq <= per_recording; ++seq) {
            const auto held = send(n, seq);
            ASSERT_EQ(held.status, 200) << n << " " << seq << " " << held.body;
            ASSERT_EQ(json::parse(held.body)["ack"], -1);
        }
    }
    // This recording holds nothing itself, so its refusal can come from the overall budget alone.
    open(recordings_at_most + 1);
    // Recording 1 is over both budgets at this point and is told about its own, with 413;
    // recording 33 gets 429.
    for (const auto& [n, refusal] :
         {std::pair{1, per_recording_full}, std::pair{recordings_at_most + 1, overall_full}}) {
        const auto refused = send(n, per_recording + 1);
        EXPECT_EQ(refused.status, refusal.status) << refusal.what;
        EXPECT_EQ(json::parse(refused.body)["error"], refusal.error) << refusal.what;
    }
    // A chunk that fills the gap is never refused: it and everything held behind it are written, which
    // makes room again for this recording and for the others.
    EXPECT_EQ(chunk(1, 0, largest)["ack"], per_recording);
    EXPECT_EQ(std::filesystem::file_size(audio(1)), largest.size() * (per_recording + 1));
    // Chunk 5 was refused above and is still missing, so chunk 6 is held and the ack stays at 4.
    EXPECT_EQ(chunk(1, per_recording + 2, largest)["ack"], per_recording);
    // Accepted now: 31 recordings still hold 4 chunks each, 124 in all, and chunk 6 of recording 1
    // makes 125 of the 128 that fit.
    EXPECT_EQ(chunk(recordings_at_most + 1, 1, largest)["ack"], -1);
    // A chunk already held is answered as before, whatever the budgets.
    EXPECT_EQ(chunk(2, 1, largest)["ack"], -1);
}

TEST_F(HttpIntake, ATypedMessageIsStoredTrimmedInItsThread) {
    {
        auto s = store::Store::open(data_.path()).value();
        ASSERT_TRUE(s.create(capture_id(5), "watch", "2026-03-01T09:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(s.finish(capture_id(5), "an older thread"));
        // Archived, so that the test can see a new message bring the thread back.
        ASSERT_TRUE(s.set_archived(capture_id(5), true));
    }
    start();
    // Names neither a device nor a conversation nor a route: the answer falls back to "desktop",
    // to a thread under the message's own id, and to "direct".
    const auto fresh = request("POST", "/messages", json{{"text", "  remind me at six \n"}}.dump(),
                               {{"x-varnel-client", "Varnel for Mac"}});
    ASSERT_EQ(fresh.status, 201) << fresh.body;
    const auto message = json::parse(fresh.body);
    EXPECT_EQ(message["transcript"], "remind me at six");
    EXPECT_EQ(message["device"], "desktop");
    EXPECT_EQ(message["typed"], true);
    EXPECT_EQ(message["status"], "done");
    EXPECT_EQ(message["conversationId"], message["id"]);
    EXPECT_EQ(message["route"], "direct");

    const auto into = request(
        "POST", "/messages",
        json{{"text", "and the keys"}, {"conversationId", capture_id(5)}, {"device", "phone"}}.dump());
    ASSERT_EQ(into.status, 201) << into.body;
    EXPECT_EQ(json::parse(into.body)["conversationId"], capture_id(5));
    const auto thread = json::parse(request("GET", "/conversations/" + capture_id(5)).body);
    EXPECT_EQ(thread["archived"], false);
    // The older capture and the message just typed.
    EXPECT_EQ(thread["captures"].size(), 2u);
    EXPECT_TRUE(server_->wait_for_output("typed (phone)"));

    // Trimming leaves nothing of this text, and an empty message is refused.
    const auto empty = request("POST", "/messages", json{{"text", "   "}}.dump());
    EXPECT_EQ(empty.status, 400);
}

} // namespace
