// A spoken request through the whole system: speech synthesized here is sent as a device's recording to the
// real server, which transcribes it with the real speech helper and, with no language model for titles or
// clean-up on this system, names the thread with its own heuristic.
#include "server/text/titles.hpp"
#include "speech_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using varnel_test::HttpResponse;

namespace {

const std::string token = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
const std::string capture_id = "00000001-0000-4000-8000-000000000001";
// Longer than the server ever holds a request (an end waits up to 20 seconds for its transcript).
constexpr std::chrono::milliseconds answer_limit = std::chrono::seconds(40);

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

TEST(SpokenCapture, IsTranscribedByTheSpeechHelperAndTitledByTheHeuristic) {
    varnel_test::TempDir scratch;
    varnel_test::TempDir data;
    // "I want to" is a lead-in the heuristic peels off, so the title is not just the transcript's start.
    const std::string pcm =
        helpers_test::speech(scratch.path(), "I want to send a message to my mother about dinner tomorrow");
    ASSERT_GT(pcm.size(), 32000u);

    varnel_test::ServerProcess server(varnel_test::built::desktop_bin,
                                      {{"VARNEL_PORT", "0"},
                                       {"VARNEL_DATA_DIR", data.path().string()},
                                       {"VARNEL_TOKEN", token},
                                       {"VARNEL_LOG", "info"},
                                       {"VARNEL_DESTINATION", "none"},
                                       {"VARNEL_STT_BIN", varnel_test::built::stt_bin},
                                       {"VARNEL_TITLE_BIN", varnel_test::built::title_bin},
                                       {"VARNEL_CLEAN_BIN", varnel_test::built::clean_bin}});
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.err();
    const auto call = [&](const std::string& method, const std::string& target, const std::string& body,
                          const std::string& type) {
        varnel_test::Headers headers{{"Authorization", "Bearer " + token}};
        if (!type.empty()) {
            headers.emplace_back("Content-Type", type);
        }
        const auto answer = varnel_test::http_request(*port, method, target, headers, body, answer_limit);
        EXPECT_TRUE(answer) << "no answer to " << method << " " << target;
        return answer.value_or(HttpResponse{});
    };

    const json created_body{
        {"id", capture_id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
    const auto created = call("POST", "/captures", created_body.dump(), "application/json");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string thread = json::parse(created.body)["conversationId"];

    int chunks = 0;
    for (std::size_t at = 0; at < pcm.size(); at += 16000, ++chunks) {
        const auto sent = call("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id, chunks),
                               pcm.substr(at, 16000), "application/octet-stream");
        ASSERT_EQ(sent.status, 200) << sent.body;
        EXPECT_EQ(json::parse(sent.body)["ack"], chunks);
    }

    const json end_body{{"chunkCount", chunks}, {"audioBytes", pcm.size()}};
    HttpResponse ended;
    // A server slowed down by a loaded machine asks for the end again rather than holding the request.
    for (int tries = 0; tries < 3; ++tries) {
        ended = call("POST", "/captures/" + capture_id + "/end", end_body.dump(), "application/json");
        if (ended.status != 503 || ended.body.find("still transcribing") == std::string::npos) {
            break;
        }
    }
    ASSERT_EQ(ended.status, 200) << ended.body << "\n" << server.out() << server.err();
    const json answer = json::parse(ended.body);
    EXPECT_EQ(answer["stored"], true);
    EXPECT_EQ(answer["capture"]["status"], "done");
    EXPECT_EQ(answer["capture"]["audioBytes"], pcm.size());
    const std::string transcript = answer["transcript"];
    // The recognizer is not perfect: only words it hears reliably in this voice are checked.
    for (const std::string word : {"send", "message", "mother"}) {
        EXPECT_NE(lower(transcript).find(word), std::string::npos) << word << " not in: " << transcript;
    }

    // The title helper has no model here (exit status 2), so the thread is named from its first message.
    ASSERT_TRUE(server.wait_for_output(" titled", std::chrono::seconds(30))) << server.out();
    const auto read = call("GET", "/conversations/" + thread, "", "");
    ASSERT_EQ(read.status, 200) << read.body;
    const std::string expected = varnel_server::text::titles::heuristic_title(transcript);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(json::parse(read.body)["title"], expected);
    // Neither helper's "no model" is a failure worth a log line.
    EXPECT_EQ(server.out().find("ERROR"), std::string::npos) << server.out();
}
