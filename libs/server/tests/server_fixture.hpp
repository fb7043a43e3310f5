#pragma once
// The real `varnel-desktop --server` for a test, with the scripted speech helper and a fresh data directory,
// and the requests the agent-turn tests make of it: typed messages, recordings, captures read until their
// reply is in, and approvals.

#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace server_test {

using nlohmann::json;
using varnel_test::ServerProcess;

inline const std::filesystem::path program = VARNEL_DESKTOP_BIN;
inline const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

// Audio the scripted speech helper hears as its own bytes: the words, repeated until the sound detector hears
// them, and the transcript it gives.
inline constexpr std::size_t audio_bytes = 1600;

inline std::string spoken(std::string_view words) {
    std::string out;
    while (out.size() < audio_bytes) {
        out.append(words).append(" ");
    }
    out.resize(audio_bytes);
    return out;
}

inline std::string heard(std::string_view words) {
    std::string text = spoken(words);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

class ServerTest : public ::testing::Test {
protected:
    // Starts the server with `env` over the test's own port, data directory, token and log level.
    void start_server(const ServerProcess::Env& env) {
        ServerProcess::Env all{{"VARNEL_PORT", "0"},
                               {"VARNEL_DATA_DIR", data_.path().string()},
                               {"VARNEL_TOKEN", token},
                               {"VARNEL_LOG", "info"}};
        for (const auto& [name, value] : env) {
            all[name] = value;
        }
        server_.emplace(program, varnel_test::with_fake_stt(std::move(all)));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
    }

    varnel_test::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

    varnel_test::HttpResponse request(const std::string& method, const std::string& target,
                                      const std::string& body = {}) {
        auto headers = auth();
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        auto answer = varnel_test::http_request(port_, method, target, headers, body);
        if (!answer) {
            ADD_FAILURE() << method << " " << target << " got no answer";
            return {};
        }
        return *answer;
    }

    json message(const std::string& text, const std::optional<std::string>& thread = std::nullopt) {
        json body{{"text", text}};
        if (thread) {
            body["conversationId"] = *thread;
        }
        const auto answer = request("POST", "/messages", body.dump());
        EXPECT_EQ(answer.status, 201) << answer.body;
        return json::parse(answer.body);
    }

    json capture(const std::string& id) { return json::parse(request("GET", "/captures/" + id).body); }

    // The capture once its reply status is `status`; the last one read when it never is.
    json reply_of(const std::string& id, const std::string& status,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        json seen = capture(id);
        while (seen["replyStatus"] != status && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = capture(id);
        }
        return seen;
    }

    json pending_approvals() { return json::parse(request("GET", "/approvals").body)["approvals"]; }

    // The pending approvals once there are some; none after the limit.
    json wait_for_approval() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        json listed = pending_approvals();
        while (listed.empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listed = pending_approvals();
        }
        return listed;
    }

    varnel_test::TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
};

} // namespace server_test
