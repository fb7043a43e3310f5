#pragma once
// The user's service jobs for the tests: which labels are loaded, and every question asked, in order.

#include "platform/session/services.hpp"

#include <set>
#include <string>
#include <vector>

namespace varnel_test {

class FakeJobs final : public varnel_desktop::platform::session::services::Jobs {
public:
    std::set<std::string, std::less<>> loaded_labels;
    std::vector<std::string> asked;

    bool loaded(std::string_view label) override {
        asked.push_back("loaded " + std::string(label));
        return loaded_labels.contains(label);
    }
    bool start(std::string_view label) override {
        asked.push_back("start " + std::string(label));
        return true;
    }
    bool stop(std::string_view label) override {
        asked.push_back("stop " + std::string(label));
        return loaded_labels.erase(std::string(label)) > 0;
    }
    std::expected<void, std::string> load(std::string_view label) override {
        asked.push_back("load " + std::string(label));
        return {};
    }
};

} // namespace varnel_test
