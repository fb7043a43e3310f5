/*
 * Lets an agent started under an earlier login item label hand its work to one under the current
 * label. `agent_handover` makes sure the current item is enabled, removes the earlier entry,
 * starts the new agent and then probes the socket until something answers or time runs out. Clock,
 * pause, start and output come in through `Handover`, so the sequence doesn't depend on real time
 * or processes.
 */
#include "prefs/handover.hpp"

#include "common/descriptor.hpp"
#include "platform/session/autostart.hpp"
#include "prefs/former.hpp"

#include <cstring>
#include <fmt/format.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

extern char** environ;

namespace varnel_desktop::prefs::former {

namespace {

constexpr auto handover_time = std::chrono::seconds(10);
constexpr auto between_tries = std::chrono::milliseconds(200);

bool registered_for_handover(bool start_at_login, const Handover& handover) {
    const login_item::Status status = handover.login_item->status();
    // An item that is already enabled is enough, whatever `start_at_login` says; that setting only
    // decides whether a missing one may be registered.
    if (status == login_item::Status::enabled) {
        return true;
    }
    if (status != login_item::Status::not_registered || !start_at_login) {
        return false;
    }
    if (auto set = handover.login_item->set(true); !set) {
        handover.line(
            fmt::format("agent: couldn't register the login item under its new label: {}", set.error()));
        return false;
    }
    // The status is read again because a successful registration may still wait for the user's
    // approval.
    if (handover.login_item->status() != login_item::Status::enabled) {
        handover.line("agent: the new login item needs allowing in the session's startup settings");
        return false;
    }
    return true;
}

void remove_earlier_entry(std::string_view label, const Handover& handover) {
    if (!handover.autostart) {
        return;
    }
    const auto entry = *handover.autostart / earlier_entry_name(label);
    // A failed removal is reported but doesn't stop the handover.
    if (auto removed = platform::session::autostart::remove(entry); !removed) {
        handover.line(fmt::format("agent: couldn't remove the earlier login item: {}", removed.error()));
    }
}

bool new_agent_answers(const Handover& handover) {
    if (!handover.socket) {
        return false;
    }
    const auto deadline = handover.now() + handover_time;
    while (true) {
        if (answers(*handover.socket)) {
            return true;
        }
        // Gives up when the next try would fall after the deadline. With 10 s and 200 ms, and
        // tries that take no time, the tries come at 0, 0.2 and so on up to 10.0 s: 51 at most.
        if (handover.now() + between_tries > deadline) {
            return false;
        }
        handover.pause(between_tries);
    }
}

} // namespace

bool answers(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path needs room for its terminating null, so one that exactly fills the array is refused
    // instead of being cut short.
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const varnel::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connecting is the whole test and nothing is sent. A socket file left behind with no listener
    // refuses the connection and counts as no answer.
    return socket.is_open() &&
           ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool start_login_item_agent(const std::filesystem::path& program) {
    // `posix_spawn` takes pointers to mutable characters, so the arguments live in local strings
    // that last until the call returns.
    std::string path = program.string();
    std::string agent = "--agent";
    std::string as_login_item(login_item::argument);
    char* argv[] = {path.data(), agent.data(), as_login_item.data(), nullptr};
    // The new agent is the current login item's: it must not read as an earlier one.
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The equals sign belongs to the prefix, so variables whose names merely begin the same
        // way are passed on.
        if (!std::string_view(*entry).starts_with("XPC_SERVICE_NAME=")) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // Puts the child in a session of its own, apart from the agent that is about to leave.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // The error comes back as the return value, not in `errno`. Zero means the process was
    // created, not that the agent is ready; `new_agent_answers` finds that out.
    const int started = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environment.data());
    posix_spawnattr_destroy(&attributes);
    return started == 0;
}

bool agent_handover(bool start_at_login, const Handover& handover) {
    // The label is dereferenced only once it is known to be there. An agent with no service name,
    // or under the current label, has nothing to hand over.
    if (!handover.service_name || !is_earlier_login_item(*handover.service_name) || !handover.bundled) {
        return false;
    }
    const std::string_view label = *handover.service_name;
    if (!registered_for_handover(start_at_login, handover)) {
        return false;
    }
    remove_earlier_entry(label, handover);
    // The result is dropped because the socket decides: a failed start shows as no answer within
    // the time limit.
    [[maybe_unused]] const bool started = handover.start();
    const auto earlier_entry = earlier_entry_name(label);
    if (new_agent_answers(handover)) {
        handover.line(
            fmt::format("agent: {} runs Varnel now; leaving {}", login_item::entry_name, earlier_entry));
        return true;
    }
    handover.line(
        fmt::format("agent: {} didn't start; staying as {}", login_item::entry_name, earlier_entry));
    return false;
}

} // namespace varnel_desktop::prefs::former
