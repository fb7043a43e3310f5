#pragma once
// The real `varnel-desktop --server` for a test, with the scripted speech helper and a fresh data directory,
// and the requests the tests make of it: any call with the token, typed messages, captures read until their
// reply is in, kept activity, and approvals.

#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace server_test {

using nlohmann::json;
using varnel_test::ServerProcess;

inline const std::filesystem::path program = varnel_test::built::desktop_bin;
inline const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

inline constexpr std::size_t audio_bytes = varnel_test::spoken_bytes;
using varnel_test::spoken;

// The text without the spaces at either end.
inline std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The n-th test id, in the form of a capture id; its short form is its first 8 characters.
inline std::string capture_id(int n) {
    return fmt::format("{:08}-0000-4000-8000-{:012}", n, n);
}

// How long a test waits for the server before it counts as a failure: far beyond what a loaded machine needs.
inline constexpr std::chrono::milliseconds patience = varnel_test::answer_patience;

inline std::string heard(std::string_view words) {
    std::string text = spoken(words);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

class ServerTest : public ::testing::Test {
protected:
    // The environment of the test's server: its own port, data directory, token and log level, and the
    // scripted speech helper; `env` adds to it and overrides it.
    ServerProcess::Env server_env(const ServerProcess::Env& env) const {
        ServerProcess::Env all{{"VARNEL_PORT", "0"},
                               {"VARNEL_DATA_DIR", data_.path().string()},
                               {"VARNEL_TOKEN", token},
                               {"VARNEL_LOG", "info"}};
        for (const auto& [name, value] : env) {
            all[name] = value;
        }
        return varnel_test::with_fake_stt(std::move(all));
    }

    // What the fake command-line agents need of the test's own environment, to pass on to the server.
    static ServerProcess::Env fake_agents_env() {
        ServerProcess::Env env;
        for (const char* name : {"PATH", "HOME", "FAKE_AGENT_DIR"}) {
            if (const char* value = std::getenv(name)) {
                env[name] = value;
            }
        }
        return env;
    }

    // Starts the server (a running one is stopped first) without waiting for it, for a start meant to fail.
    ServerProcess& launch_server(const ServerProcess::Env& env) {
        server_.reset();
        server_.emplace(program, server_env(env));
        return *server_;
    }

    // Starts the server with `env` and waits until it listens.
    void start_server(const ServerProcess::Env& env) {
        launch_server(env);
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
    }

    varnel_test::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

    // A request with the token. A body goes as JSON, except the audio of a chunk and a body whose type
    // `headers` give.
    varnel_test::HttpResponse request(const std::string& method, const std::string& target,
                                      const std::string& body = {},
                                      const varnel_test::Headers& headers = {}) {
        auto all = auth();
        const bool typed = std::ranges::any_of(headers, [](const auto& header) {
            return varnel_test::same_header_name(header.first, "content-type");
        });
        if (!body.empty() && !typed && target.find("/chunks") == std::string::npos) {
            all.emplace_back("Content-Type", "application/json");
        }
        all.insert(all.end(), headers.begin(), headers.end());
        auto answer = varnel_test::http_request(port_, method, target, all, body, patience);
        if (!answer) {
            ADD_FAILURE() << method << " " << target << " got no answer";
            return {};
        }
        return *answer;
    }

    // "STATUS error" of an answer, the error empty for an answer without one.
    static std::string error_of(const varnel_test::HttpResponse& response) {
        const auto body = json::parse(response.body, nullptr, false);
        const std::string error = body.is_object() ? body.value("error", "") : "";
        return std::to_string(response.status) + " " + error;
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

    // Within reach of the fixture's tests by its short name, as its other helpers are.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::milliseconds limit = patience) {
        return varnel_test::eventually(std::move(condition), limit);
    }

    // The capture once its reply status is `status`; the last one read when it never is.
    json reply_of(const std::string& id, const std::string& status,
                  std::chrono::milliseconds limit = patience) {
        json seen = capture(id);
        eventually(
            [&] {
                if (seen["replyStatus"] == status) {
                    return true;
                }
                seen = capture(id);
                return seen["replyStatus"] == status;
            },
            limit);
        return seen;
    }

    // The capture's kept activity once it holds a step, which its running turn reported; the last one read
    // when it never does.
    json activity_with_steps(const std::string& id) {
        const auto read = [&] {
            const auto answer = request("GET", "/captures/" + id + "/activity");
            return answer.status == 200 ? json::parse(answer.body) : json::object();
        };
        json seen = read();
        eventually([&] {
            if (seen.contains("steps") && !seen["steps"].empty()) {
                return true;
            }
            seen = read();
            return false;
        });
        return seen;
    }

    json pending_approvals() { return json::parse(request("GET", "/approvals").body)["approvals"]; }

    // The pending approvals once there are some; none after the limit.
    json wait_for_approval() {
        json listed = pending_approvals();
        eventually([&] {
            if (!listed.empty()) {
                return true;
            }
            listed = pending_approvals();
            return false;
        });
        return listed;
    }

    varnel_test::TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
};

} // namespace server_test
