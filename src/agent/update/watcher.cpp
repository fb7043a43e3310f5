/*
 * Polls the running program's file with stat and hands over to a restart once a changed file has
 * kept the same identity for two reads and its folder passes the completeness test. The loop in
 * watch takes its pause, that test and the restart as callbacks, and watching_running_program
 * fills them with the real ones. Between reads it keeps the identity from the start, the one last
 * seen and whether the wait was logged.
 */
#include "agent/update/watcher.hpp"

#include "platform/logs/agent_log.hpp"
#include "platform/bundle.hpp"
#include "upkeep/install/tools.hpp"
#include "upkeep/install/trusted_key.hpp"

#include <sys/stat.h>
#include <thread>

namespace varnel_desktop::agent::update {

std::optional<Identity> identity_of(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return std::nullopt;
    }
    return Identity{.device = facts.st_dev,
                    .inode = facts.st_ino,
                    .modified_s = facts.st_mtim.tv_sec,
                    .modified_ns = facts.st_mtim.tv_nsec,
                    .size = facts.st_size};
}

void watch(const WatchSettings& settings) {
    const auto start = identity_of(settings.program);
    if (!start) {
        return;
    }
    std::optional<Identity> previous;
    bool told = false;
    for (;;) {
        settings.sleep(settings.interval);
        const auto now = identity_of(settings.program);
        // A file that is missing or has its first identity again clears the candidate, so a
        // replacement must then be seen twice afresh.
        if (!now || *now == *start) {
            previous.reset();
            continue;
        }
        // For new identities B, B the first is only remembered and the second goes on to the test;
        // a file still growing differs in size or time and starts over. An empty previous never
        // equals a present identity.
        if (now != previous) {
            previous = now;
            continue;
        }
        if (settings.complete(settings.program)) {
            settings.restart(settings.program);
            return;
        }
        if (!told) {
            platform::logs::agent_log::line("agent: Varnel is being replaced; waiting until it's all there");
            told = true;
        }
    }
}

std::optional<WatchSettings> watching_running_program(std::shared_ptr<Restarter> restarter) {
    const auto program = platform::bundle::executable();
    if (!program || !platform::bundle::in_app_folder(*program)) {
        return std::nullopt;
    }
    // Looked up once and copied into the callback, so each later check uses the same key.
    const auto key = upkeep::install::trusted_key();
    return WatchSettings{
        .program = *program,
        .complete =
            [key](const std::filesystem::path& exe) {
                if (!key) {
                    return platform::bundle::in_app_folder(exe);
                }
                // The app folder is two levels above the program: for x/bin/app the check is given
                // x.
                return upkeep::install::complete(exe.parent_path().parent_path(), *key);
            },
        .restart = [restarter](const std::filesystem::path& exe) { restarter->restart(exe); },
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

} // namespace varnel_desktop::agent::update
