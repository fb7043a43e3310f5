#pragma once
// The restart watcher, body of the agent's `update` thread: when the program file the agent was started from
// is replaced on disk (by the updater, a package or a new `scripts/install`), the agent restarts into the new
// one once the replacement has settled and the app folder is whole.
//
// Every `interval` the file's identity is read again; a new identity seen in two reads in a row has settled.
// The app folder is then whole when it passes its signature check with the built-in release key (a copy
// with no key to check with takes a folder that holds its helpers); until it is, the check is repeated at
// every read in which the file stays as it is, and "agent: Varnel is being replaced; waiting until it's all
// there" is logged once.

#include "agent/update/restart.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace varnel_desktop::agent::update {

// What tells one file at a path from another: its device, inode, modification time and size.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::time_t modified_s = 0;
    long modified_ns = 0;
    off_t size = 0;

    friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of the regular file at `path` (links followed); none when it can't be read or is no file.
std::optional<Identity> identity_of(const std::filesystem::path& path);

struct WatchSettings {
    std::filesystem::path program; // the path the agent was started from, as it was given
    std::chrono::milliseconds interval = std::chrono::seconds(5);
    std::function<bool(const std::filesystem::path& program)> complete; // whether the app folder is whole
    std::function<void(const std::filesystem::path& program)> restart;  // does not return in the agent
    std::function<void(std::chrono::milliseconds)> sleep;               // the plain sleep between reads
};

// Watches until a restart; returns at once when the program can't be examined at the start, and after
// `restart` when that returns (only a test's does).
void watch(const WatchSettings& settings);

// The watcher of the running agent, with its own program path; none when it runs from no app folder.
std::optional<WatchSettings> watching_running_program(std::shared_ptr<Restarter> restarter);

} // namespace varnel_desktop::agent::update
