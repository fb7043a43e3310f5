/*
 * Uses a marker file as a one-time request to load the server jobs again. The marker is consumed
 * before the jobs are looked at, so one full quit leads to at most one reload when the removal
 * succeeds.
 */
#include "agent/client/quit_restore.hpp"

#include "agent/server/server_supervision.hpp"
#include "platform/files/folders.hpp"
#include "platform/session/services.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

namespace varnel_desktop::agent::client::quit {
std::optional<std::filesystem::path> marker() {
    const auto folder = platform::files::app_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "server-stopped-by-quit";
}

std::vector<std::string> reload(platform::session::services::Jobs& jobs) {
    std::vector<std::string> messages;
    for (const auto label : server::job_labels) {
        // A refused job only adds its message; the labels after it are still tried.
        if (auto loaded = jobs.load(label); !loaded) {
            messages.push_back(std::move(loaded.error()));
        }
    }
    return messages;
}

Restored restore(platform::session::services::Jobs& jobs,
                 const std::optional<std::filesystem::path>& marker) {
    Restored restored;
    std::error_code ec;
    // Only the marker's presence counts; what it names is not trusted to choose what is started.
    if (!marker || !std::filesystem::exists(std::filesystem::symlink_status(*marker, ec))) {
        return restored;
    }
    restored.marker_found = true;
    std::filesystem::remove(*marker, ec);
    if (server::loaded_job(jobs)) {
        return restored; // back already, after a new login for instance
    }
    for (auto& message : reload(jobs)) {
        // Completes the text from reload, giving for example "couldn't load mac.varnel.server
        // again after a full quit".
        restored.messages.push_back(fmt::format("{} again after a full quit", message));
    }
    return restored;
}

void restore() {
    for (const auto& message : restore(platform::session::services::jobs(), marker()).messages) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

} // namespace varnel_desktop::agent::client::quit
