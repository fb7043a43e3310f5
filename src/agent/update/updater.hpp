#pragma once
// The self-updater of the agent, body of its `updater` thread: it checks the release list on a timer (the
// first check a minute after the start, then a day after the last one, while `auto_update` is on) and on
// the desktop app's request, has a newer version fetched and checked, waits until the computer is idle,
// swaps it in and restarts the agent into it; after such a restart it watches the new version until it is
// confirmed or rolled back. Every change of progress is published as the `update` member of the agent's
// state on `agent.sock`.
//
//     auto start = update::at_start(restart_into);      // before the threads: finish or undo an update
//     auto updater = update::Updater(channel, start.state, checks, operations);
//     updater.check(/*install=*/true);                   // Checking, Downloading, Waiting…, Installing

#include "agent/update/idle.hpp"
#include "relay/relay_state.hpp"
#include "upkeep/channel.hpp"
#include "upkeep/install/installation.hpp"
#include "upkeep/install/state.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnel_desktop::agent::update {

// What the desktop app asks of the updater.
enum class Request { check, install };

// What the start step leaves for the thread.
struct Start {
    upkeep::Channel channel;
    upkeep::install::State state;
    std::optional<upkeep::install::Checks> checks; // none on an unsupported channel
    bool watch_new_version = false;
};

// The steps of the updater that reach outside it; a test gives its own.
struct Operations {
    std::function<Verdict()> idle;                             // the idle test
    std::function<Verdict()> hold_and_idle;                    // the update hold set, then the idle test
    std::function<void()> release_hold;                        // the update hold cleared
    std::function<bool()> new_version_answers;                 // agent.sock and the local server answer
    std::function<void(const std::filesystem::path&)> restart; // does not return in the agent
    std::function<void(relay::UpdateState)> publish;           // into the agent's published state
    std::function<bool()> automatic;                           // `auto_update`, read afresh
    std::function<void(std::chrono::milliseconds)> sleep;      // while a new version is watched
};

// The start step: builds the channel, loads `update.json` and counts this start of an unconfirmed version;
// restarts through `restart` into the version put back when that one kept stopping.
Start at_start(const std::function<void(const std::filesystem::path&)>& restart);

class Updater {
public:
    Updater(upkeep::ReleaseChannel channel, upkeep::install::State state, upkeep::install::Checks checks,
            Operations operations);

    // A check of the release list; `install`: the user asked to install.
    void check(bool install);
    // Installs the staged update when the computer is idle; nothing when none is staged.
    void try_install();
    // Watches a version swapped in before this start until it is confirmed or rolled back.
    void watch_new_version();
    // The verdict of an idle test as a `Waiting` status for the staged version `shown`; none: go ahead.
    [[nodiscard]] std::optional<relay::UpdateStatus> clear(const Verdict& verdict, const std::string& shown);
    void publish(relay::UpdateStatus status);
    void drop_staged();
    // Clears leftovers of a preparation when some may be there.
    void clear_work();

    bool has_staged() const { return staged_.has_value(); }
    const upkeep::Timing& timing() const { return channel_.timing; }
    std::chrono::steady_clock::time_point loop_start() const { return loop_start_; }

private:
    [[nodiscard]] bool own_copy_ours();
    void fetch(const upkeep::release::Release& release);
    void swap(const std::string& shown);

    upkeep::ReleaseChannel channel_;
    upkeep::install::State state_;
    upkeep::install::Checks checks_;
    Operations operations_;
    std::optional<upkeep::install::Staged> staged_;
    relay::UpdateStatus last_status_;
    std::optional<std::chrono::steady_clock::time_point> server_silent_since_;
    bool install_asked_ = false;
    bool own_copy_verified_ = false;
    bool work_to_clear_ = true;
    std::chrono::steady_clock::time_point loop_start_ = std::chrono::steady_clock::now();
};

} // namespace varnel_desktop::agent::update
