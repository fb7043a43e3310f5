#include "agent/login_item.hpp"

#include "common/descriptor.hpp"
#include "platform/agent_log.hpp"
#include "platform/folders.hpp"
#include "prefs/login_item.hpp"
#include "prefs/private_file.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace varnel_desktop::agent {

bool started_as_login_item() {
    const char* label = std::getenv("XPC_SERVICE_NAME");
    if (label == nullptr) {
        return false;
    }
    const std::string_view name(label);
    return name == "mac.varnel.background" || name == "legacy.varnel.background";
}

void redirect_output_to_log() {
    const auto folder = platform::log_folder();
    if (!folder) {
        return;
    }
    [[maybe_unused]] const auto made = prefs::private_dir(*folder);
    const varnel::Descriptor log(
        ::open((*folder / "agent.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!log.is_open()) {
        return;
    }
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
}

bool agent_job_runs(platform::services::Jobs& jobs) {
    if (login_item::separate_job_runs(jobs)) {
        agent_log::line("agent: the source checkout's agent LaunchAgent runs Varnel here; exiting");
        return true;
    }
    return false;
}

} // namespace varnel_desktop::agent
