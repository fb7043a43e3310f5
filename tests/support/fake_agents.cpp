/*
 * Gives a test a private folder with the files the fake programs use, and points PATH, HOME and
 * FAKE_AGENT_DIR at it until the destructor restores the old values. Control passes through files:
 * play and release write what a fake reads, while calls parses the log it appends, and starts and
 * received filter that result. HookRecorder is separate: its hooks store what a turn reports
 * behind one mutex, and its getters return copies.
 */
#include "tests/support/fake_agents.hpp"

#include "tests/support/built_paths.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace varnel_test {

std::filesystem::path fake_agents_dir() {
    return varnel_test::built::fake_agents_dir;
}

FakeAgents::FakeAgents() : workspace_(dir_.path() / "workspace") {
    std::filesystem::create_directories(workspace_);
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(dir_.path() / "fake");
    // The fakes' folder comes first in PATH, so its `claude` and `codex` win over programs of the
    // same name in /usr/bin or /bin.
    const std::map<std::string, std::string> settings{
        {"PATH", fake_agents_dir().string() + ":/usr/bin:/bin"},
        {"HOME", (dir_.path() / "home").string()},
        {"FAKE_AGENT_DIR", (dir_.path() / "fake").string()},
    };
    for (const auto& [name, value] : settings) {
        const char* old = std::getenv(name.c_str());
        // A variable that was not set is kept as nullopt, not as an empty string, so the
        // destructor can unset it again.
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

FakeAgents::~FakeAgents() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void FakeAgents::play(const nlohmann::ordered_json& scenario) const {
    std::ofstream(dir_.path() / "fake" / "scenario.json") << scenario.dump();
}

void FakeAgents::release(const std::string& name) const {
    // The name is the file's name. The temporary stream closes at the end of the statement, so the
    // file is complete on return.
    std::ofstream(dir_.path() / "fake" / name) << "go";
}

void FakeAgents::forget_claude_sessions() const {
    std::filesystem::remove(dir_.path() / "fake" / "claude-sessions");
}

// Reads the whole log anew on each call. A log that does not exist yet gives an empty list; a line
// that is not valid JSON throws.
std::vector<nlohmann::ordered_json> FakeAgents::calls() const {
    std::ifstream in(dir_.path() / "fake" / "calls.jsonl");
    std::vector<nlohmann::ordered_json> events;
    for (std::string line; std::getline(in, line);) {
        events.push_back(nlohmann::ordered_json::parse(line));
    }
    return events;
}

std::vector<nlohmann::ordered_json> FakeAgents::starts() const {
    std::vector<nlohmann::ordered_json> found;
    for (auto& event : calls()) {
        if (event.contains("program")) {
            found.push_back(std::move(event));
        }
    }
    return found;
}

std::vector<nlohmann::ordered_json> FakeAgents::received(pid_t pid) const {
    std::vector<nlohmann::ordered_json> found;
    for (auto& event : calls()) {
        if (event["pid"] == pid && event.contains("received")) {
            found.push_back(std::move(event["received"]));
        }
    }
    return found;
}

// The hooks capture `this`, so the recorder must outlive every copy of them.
varnel_server::traits::Hooks HookRecorder::hooks() {
    varnel_server::traits::Hooks hooks;
    hooks.handed_off = [this] {
        std::lock_guard lock(mutex_);
        ++handed_off_;
    };
    hooks.progress = [this](varnel_server::turn_progress::Progress progress) {
        std::lock_guard lock(mutex_);
        progress_.push_back(std::move(progress));
    };
    hooks.started = [this](std::shared_ptr<varnel_server::traits::Run> run) {
        {
            std::lock_guard lock(mutex_);
            run_ = run;
        }
        // Called after the lock is released: the mutex is not recursive, so a callback that asks
        // this recorder for run() would otherwise deadlock.
        if (on_started) {
            on_started(run);
        }
    };
    hooks.approval = [this](varnel_server::traits::ApprovalAsk,
                            std::shared_ptr<varnel_server::traits::Approver>) {
        std::lock_guard lock(mutex_);
        ++approvals_;
    };
    return hooks;
}

int HookRecorder::handed_off() const {
    std::lock_guard lock(mutex_);
    return handed_off_;
}

std::vector<varnel_server::turn_progress::Progress> HookRecorder::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::shared_ptr<varnel_server::traits::Run> HookRecorder::run() const {
    std::lock_guard lock(mutex_);
    return run_;
}

int HookRecorder::approvals() const {
    std::lock_guard lock(mutex_);
    return approvals_;
}

// Signal 0 only checks that the pid exists. A process that ended but was not reaped still counts
// as there, as does one we may not signal (EPERM).
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace varnel_test
