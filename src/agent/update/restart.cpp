#include "agent/update/restart.hpp"

#include "platform/logs/agent_log.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace varnel_desktop::agent::update {
namespace {

// Marks every descriptor above standard error close-on-exec, so that the program executed next inherits
// none of this one's sockets, pipes or files, whoever opened them and however.
void close_all_on_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // A kernel without close_range's flag: each open descriptor by its number.
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return;
    }
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) {
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
    }
    ::closedir(listing);
}

} // namespace

Restarter::Restarter(std::span<const std::string_view> arguments, std::function<void()> stop_server)
    : arguments_(arguments.begin(), arguments.end()), stop_server_(std::move(stop_server)) {}

void Restarter::restart(const std::filesystem::path& program) {
    if (restarting_.exchange(true)) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(60)); // the other caller replaces the process
        }
    }
    platform::logs::agent_log::line(
        fmt::format("agent: {} was updated; restarting from the new version", program.string()));
    stop_server_();
    std::vector<char*> argv;
    const std::string path = program.string();
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::size_t i = 1; i < arguments_.size(); ++i) {
        argv.push_back(arguments_[i].data());
    }
    argv.push_back(nullptr);
    close_all_on_exec();
    ::execve(path.c_str(), argv.data(), environ);
    platform::logs::agent_log::line(fmt::format("agent: couldn't restart from {}: {}", path, std::strerror(errno)));
    std::_Exit(1);
}

} // namespace varnel_desktop::agent::update
