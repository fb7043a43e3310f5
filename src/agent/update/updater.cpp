/*
 * Takes a release from the list to a running program: check picks the version, fetch downloads and
 * stages it, try_install waits for the right moment, and swap puts it in place and restarts. The
 * staged release is kept between calls, so try_install can be repeated until it goes in or is
 * dropped. After the restart, at_start tells from the saved state whether the new version is to be
 * watched, and watch_new_version confirms it or rolls it back. The methods share their state
 * without a lock, so they belong on one thread.
 */
#include "agent/update/updater.hpp"

#include "platform/logs/agent_log.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/staging.hpp"
#include "upkeep/release/latest.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::agent::update {
namespace {

namespace install = upkeep::install;
using Status = relay::UpdateStatus;

void log(std::string_view text) {
    platform::logs::agent_log::line(fmt::format("update: {}", text));
}

std::filesystem::path program_of(const upkeep::ReleaseChannel& channel) {
    return channel.app / "bin" / "varnel-desktop";
}

bool same_waiting(const Status& a, const Status& b) {
    const auto* first = std::get_if<Status::Waiting>(&a.value);
    const auto* second = std::get_if<Status::Waiting>(&b.value);
    return first != nullptr && second != nullptr && *first == *second;
}

} // namespace

Start at_start(const std::function<void(const std::filesystem::path&)>& restart) {
    auto channel = upkeep::Channel::current();
    // releases points into channel, so everything that reads it has to come before channel is
    // moved into the result.
    auto* releases = std::get_if<upkeep::ReleaseChannel>(&channel.kind);
    if (releases == nullptr) {
        return Start{.channel = std::move(channel), .state = {}, .checks = std::nullopt};
    }
    auto checks = install::Checks::built_in();
    if (!checks) {
        // Without a key nothing downloaded can be trusted, nor a version put back.
        return Start{.channel = {upkeep::Unsupported{
                         fmt::format("This copy of Varnel doesn't update itself: {}.", checks.error())}},
                     .state = {},
                     .checks = std::nullopt};
    }
    auto state = install::State::load(releases->settings);
    const auto outcome = install::at_start(*releases, state, *checks);
    if (outcome == install::AtStart::restart) {
        restart(program_of(*releases));
    }
    return Start{.channel = std::move(channel),
                 .state = std::move(state),
                 .checks = *checks,
                 .watch_new_version = outcome == install::AtStart::watch};
}

Updater::Updater(upkeep::ReleaseChannel channel, install::State state, install::Checks checks,
                 Operations operations)
    : channel_(std::move(channel)), state_(std::move(state)), checks_(checks),
      operations_(std::move(operations)) {}

void Updater::publish(Status status) {
    // try_install comes back at each retry, often with the same reason, so the log line is written
    // only when the waiting status differs from the last one published.
    if (std::holds_alternative<Status::Waiting>(status.value) && !same_waiting(status, last_status_)) {
        const auto& waiting = std::get<Status::Waiting>(status.value);
        log(fmt::format("Varnel {} is ready. {}", waiting.version, waiting.why));
    }
    last_status_ = status;
    operations_.publish(relay::UpdateState{.running = channel_.version.text(), .status = std::move(status)});
}

void Updater::clear_work() {
    // A failed clean-up leaves the flag set, so the next call tries again; after a success, calls
    // do nothing until fetch sets it.
    if (work_to_clear_) {
        work_to_clear_ = !install::clear_work(channel_);
    }
}

void Updater::drop_staged() {
    staged_.reset();
    install_asked_ = false;
    server_silent_since_.reset();
    install::discard_staging(channel_, state_);
}

// Gives nothing when the installation may go on, otherwise the status to publish.
std::optional<Status> Updater::clear(const Verdict& verdict, const std::string& shown) {
    if (std::holds_alternative<Idle>(verdict)) {
        server_silent_since_.reset();
        return std::nullopt;
    }
    if (const auto* busy = std::get_if<Busy>(&verdict)) {
        server_silent_since_.reset();
        return Status{Status::Waiting{.version = shown, .why = busy->why}};
    }
    const auto now = std::chrono::steady_clock::now();
    if (!server_silent_since_) {
        server_silent_since_ = now;
    }
    // Silence is measured from the first unanswered test, and an answer resets it: with a patience
    // of 10 minutes, failures from 12:00 on wait until 12:10 and then count as idle. The start
    // isn't reset on that path, so swap's second test passes too.
    if (now - *server_silent_since_ < channel_.timing.server_patience) {
        return Status{Status::Waiting{.version = shown, .why = "Waiting for Varnel's server to answer."}};
    }
    log(fmt::format("the server hasn't answered for a while ({}), so nothing is in flight on it",
                    std::get<Unreachable>(verdict).error));
    return std::nullopt;
}

bool Updater::own_copy_ours() {
    if (own_copy_verified_) {
        return true;
    }
    if (auto verified = install::verify_folder(channel_.app, checks_.key); !verified) {
        log(fmt::format("{} isn't a Varnel release ({}); not updating it", channel_.app.string(),
                        verified.error()));
        publish(Status{Status::Unsupported{"This copy of Varnel wasn't released by Varnel (it's signed by "
                                           "someone else), so it doesn't update itself."}});
        return false;
    }
    // Only a success is remembered; a folder that failed is verified again at the next check.
    own_copy_verified_ = true;
    return true;
}

void Updater::check(bool install) {
    if (!own_copy_ours()) {
        return;
    }
    if (!staged_) {
        publish(Status{Status::Checking{}});
    }
    const auto release = upkeep::release::latest(channel_.release_list);
    if (!release) {
        log(release.error());
        // A staged release outlives a failed lookup, and the status published for it stays.
        if (!staged_) {
            publish(Status{Status::Failed{release.error()}});
        }
        return;
    }
    if (release->version <= channel_.version) {
        drop_staged();
        publish(Status{Status::UpToDate{}});
        return;
    }
    const auto shown = release->version.shown();
    // A version recorded as failed is refused even when the install was asked for; only a
    // different version gets past.
    if (std::ranges::any_of(state_.failed,
                            [&](const auto& failed) { return failed.version == release->version; })) {
        drop_staged();
        log(fmt::format("Varnel {} didn't start on this computer before; not installing it", shown));
        publish(Status{Status::Skipped{shown}});
        return;
    }
    // An earlier request to install still holds when a later automatic check finds the same
    // version staged. For another version, drop_staged clears it and only the present call's wish
    // counts.
    install_asked_ = install_asked_ || install;
    if (staged_ && staged_->version == release->version) {
        try_install();
        return;
    }
    drop_staged();
    install_asked_ = install;
    if (!install && !operations_.automatic()) {
        publish(Status{Status::Available{shown}});
        return;
    }
    fetch(*release);
}

void Updater::fetch(const upkeep::release::Release& release) {
    const auto shown = release.version.shown();
    log(fmt::format("Varnel {} is out; fetching it", shown));
    publish(Status{Status::Downloading{shown}});
    auto prepared = install::prepare(channel_, release, state_, checks_);
    work_to_clear_ = true;
    clear_work();
    if (!prepared) {
        log(fmt::format("Varnel {} wasn't installed: {}", shown, prepared.error()));
        install_asked_ = false;
        publish(Status{Status::Failed{prepared.error()}});
        return;
    }
    log(fmt::format("Varnel {} is fetched and checked", shown));
    staged_ = std::move(*prepared);
    try_install();
}

void Updater::try_install() {
    if (!staged_) {
        return;
    }
    const auto shown = staged_->version.shown();
    // The preference may have been switched off since the download; without a request to install,
    // the staged files are then given up and the release is only offered.
    if (!install_asked_ && !operations_.automatic()) {
        drop_staged();
        publish(Status{Status::Available{shown}});
        return;
    }
    if (auto waiting = clear(operations_.idle(), shown)) {
        publish(std::move(*waiting));
        return;
    }
    // The staged release may have waited for long, so the list is asked again: a version that was
    // withdrawn or replaced meanwhile must not go in.
    const auto release = upkeep::release::latest(channel_.release_list);
    if (!release) {
        log(fmt::format("{}; Varnel {} waits", release.error(), shown));
        publish(Status{Status::Waiting{
            .version = shown, .why = fmt::format("Waiting to reach {} again.", upkeep::release_site())}});
        return;
    }
    if (release->version != staged_->version) {
        log(fmt::format("the release is now {}, not the {} that was ready; dropping it",
                        release->version.shown(), shown));
        drop_staged();
        publish(Status{Status::Idle{}});
        return;
    }
    // Checked again right before the swap, because the files have lain on disk since prepare.
    if (auto checked =
            install::check(channel_, staged_->folder / install::staged_app, staged_->version, checks_);
        !checked) {
        log(fmt::format("Varnel {} wasn't installed: {}", shown, checked.error()));
        staged_.reset();
        install_asked_ = false;
        server_silent_since_.reset();
        install::discard_staging(channel_, state_);
        publish(Status{Status::Failed{checked.error()}});
        return;
    }
    swap(shown);
}

void Updater::swap(const std::string& shown) {
    // Asked before the swap, as the baseline for judging the new version: a server that was silent
    // already can't count against it.
    const bool answering = operations_.new_version_answers();
    if (!answering) {
        log("Varnel's server isn't answering as it is, so the new version won't be put back for that");
    }
    // The idle test in try_install ran before the hold, and work may have begun since, so it's
    // repeated with the hold raised. Each path that gives up must release it; after a successful
    // swap it stays raised for the restart.
    if (auto waiting = clear(operations_.hold_and_idle(), shown)) {
        operations_.release_hold();
        publish(std::move(*waiting));
        return;
    }
    publish(Status{Status::Installing{shown}});
    if (auto swapped = install::swap_in(channel_, *staged_, state_, answering); !swapped) {
        operations_.release_hold();
        log(fmt::format("Varnel {} wasn't installed: {}", shown, swapped.error()));
        drop_staged();
        publish(Status{Status::Failed{swapped.error()}});
        return;
    }
    log(fmt::format("Varnel {} is in place of {}; restarting into it", shown, channel_.version.shown()));
    staged_.reset();
    install_asked_ = false;
    operations_.restart(program_of(channel_));
}

void Updater::watch_new_version() {
    log(fmt::format("now running Varnel {}; making sure it stays up", channel_.version.shown()));
    const auto step =
        std::min<std::chrono::milliseconds>(channel_.timing.confirm_after, std::chrono::seconds(1));
    for (;;) {
        if (!state_.pending) {
            return;
        }
        const auto t = std::chrono::steady_clock::now() - loop_start_;
        // When the server was silent before the swap, staying up for confirm_after is enough.
        // Otherwise it has to answer too, and since this test comes before the deadline's, a late
        // answer in the last round still confirms instead of rolling back.
        if (t >= channel_.timing.confirm_after &&
            (!state_.pending->healthy_before || operations_.new_version_answers())) {
            install::confirm(channel_, state_);
            return;
        }
        if (t < channel_.timing.server_deadline) {
            operations_.sleep(step);
            continue;
        }
        // Copied first, so that the message can name the version whatever roll_back does to
        // state_.
        const auto pending = *state_.pending;
        if (auto back = install::roll_back(channel_, state_, "its server didn't come up", checks_); back) {
            operations_.restart(program_of(channel_));
            return;
        } else {
            log(fmt::format(
                "Varnel {} isn't running properly, and the version before couldn't be put back: {}",
                pending.version.shown(), back.error()));
            return;
        }
    }
}

} // namespace varnel_desktop::agent::update
