#pragma once
// A user service manager in the test's own process: which jobs run, which have a unit file, and every call,
// in order ("loaded mac.varnel.server", "stop …", "start …", "load …"). Starting or loading a job makes it
// run; stopping it ends it.

#include "platform/session/services.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace agent_test {

class JobsDouble final : public varnel_desktop::platform::session::services::Jobs {
public:
    std::set<std::string, std::less<>> running;
    std::set<std::string, std::less<>> unit_files;
    std::set<std::string, std::less<>> refused; // start, stop and load fail for these

    bool loaded(std::string_view label) override { return note("loaded", label) && running.contains(label); }
    bool start(std::string_view label) override {
        note("start", label);
        if (refused.contains(label)) {
            return false;
        }
        running.emplace(label);
        return true;
    }
    bool stop(std::string_view label) override {
        note("stop", label);
        return !refused.contains(label) && running.erase(std::string(label)) == 1;
    }
    std::expected<void, std::string> load(std::string_view label) override {
        note("load", label);
        if (!unit_files.contains(label)) {
            return {};
        }
        if (refused.contains(label)) {
            return std::unexpected("couldn't load " + std::string(label));
        }
        running.emplace(label);
        return {};
    }

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool note(std::string_view verb, std::string_view label) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::string(verb) + " " + std::string(label));
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace agent_test
