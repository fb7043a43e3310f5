#pragma once
// The fake `claude` and `codex` programs (scripts in tests/support/agents) and one test's setting for them:
// the environment they run in, the scenario they play and the log of what they were given.

#include "server/worker_interfaces.hpp"
#include "tests/support/server_process.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel_test {

// The folder holding the fake programs, named "claude" and "codex".
std::filesystem::path fake_agents_dir();

// For the length of a test: PATH holds only the fakes' folder and /usr/bin:/bin, HOME is a fresh folder (so
// no real install is ever found), and FAKE_AGENT_DIR names the folder of the scenario and the log. The
// environment is put back at the end.
class FakeAgents {
public:
    FakeAgents();
    ~FakeAgents();
    FakeAgents(const FakeAgents&) = delete;
    FakeAgents& operator=(const FakeAgents&) = delete;

    // What the fakes answer from now on: {"claude": {...}, "codex": {...}}, as the scripts describe.
    void play(const nlohmann::ordered_json& scenario) const;
    // Lets a fake that waits for this name go on.
    void release(const std::string& name) const;
    // Makes the fake `claude` forget every session it printed, as when its history was cleared.
    void forget_claude_sessions() const;
    // Every event the fakes logged so far, in order: a start ("program", "argv", "cwd", "env"), input read
    // ("stdin"), messages received ("received"); each with the program's "pid".
    std::vector<nlohmann::ordered_json> calls() const;
    // The starts of programs logged so far.
    std::vector<nlohmann::ordered_json> starts() const;
    // What the program with this pid received, in order.
    std::vector<nlohmann::ordered_json> received(pid_t pid) const;

    std::filesystem::path claude() const { return fake_agents_dir() / "claude"; }
    std::filesystem::path codex() const { return fake_agents_dir() / "codex"; }
    const std::filesystem::path& workspace() const { return workspace_; }

private:
    TempDir dir_;
    std::filesystem::path workspace_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Hooks that record what a turn reported through them; safe to call from any thread.
class HookRecorder {
public:
    varnel_server::traits::Hooks hooks();

    int handed_off() const;
    std::vector<varnel_server::turn_progress::Progress> progress() const;
    std::shared_ptr<varnel_server::traits::Run> run() const;
    int approvals() const;

    // Also called with the handle each time the started hook receives one.
    std::function<void(const std::shared_ptr<varnel_server::traits::Run>&)> on_started;

private:
    mutable std::mutex mutex_;
    int handed_off_ = 0;
    std::vector<varnel_server::turn_progress::Progress> progress_;
    std::shared_ptr<varnel_server::traits::Run> run_;
    int approvals_ = 0;
};

// Whether no process with this pid runs any more (it was killed or ended, and was reaped).
bool process_gone(pid_t pid);

} // namespace varnel_test
