#include "prefs/handover.hpp"

#include "common/descriptor.hpp"
#include "prefs/former.hpp"

#include <cstring>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

extern char** environ;

namespace varnel_desktop::former {

namespace {

constexpr auto handover_time = std::chrono::seconds(10);
constexpr auto between_tries = std::chrono::milliseconds(200);

bool registered_for_handover(bool start_at_login, const Handover& handover) {
    const login_item::Status status = handover.login_item->status();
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
    if (handover.login_item->status() != login_item::Status::enabled) {
        handover.line("agent: the new login item needs allowing in the session's startup settings");
        return false;
    }
    return true;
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
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const varnel::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.is_open() &&
           ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool start_login_item_agent(const std::filesystem::path& program) {
    const std::string label = fmt::format("XPC_SERVICE_NAME={}", login_item::label);
    std::string env_path = "/usr/bin/env";
    std::string agent = "--agent";
    std::string path = program.string();
    char* argv[] = {env_path.data(), const_cast<char*>(label.c_str()), path.data(), agent.data(), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int started = posix_spawn(&child, env_path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return started == 0;
}

bool agent_handover(bool start_at_login, const Handover& handover) {
    if (handover.service_name != earlier_login_item || !handover.bundled) {
        return false;
    }
    if (!registered_for_handover(start_at_login, handover)) {
        return false;
    }
    [[maybe_unused]] const bool started = handover.start();
    if (new_agent_answers(handover)) {
        handover.line(
            fmt::format("agent: {} runs Varnel now; leaving {}", login_item::label, earlier_login_item));
        return true;
    }
    handover.line(
        fmt::format("agent: {} didn't start; staying as {}", login_item::label, earlier_login_item));
    return false;
}

} // namespace varnel_desktop::former
