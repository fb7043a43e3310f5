#include "platform/processes/detached.hpp"

#include "common/descriptor.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel_desktop::platform::processes {
namespace {

// What the starter learns through a pipe that the program's exec closes: the program's own id (or -1 from the
// middle process when the second fork failed), then an errno when something failed. Each report comes whole
// from one process, so its parts can't interleave.
struct Report {
    pid_t pid = -1;
    int error = 0;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

void write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void fail_in_child(int report, int error) {
    write_all(report, &error, sizeof(error));
    ::_exit(127);
}

// In the program's process, before exec: async-signal-safe calls only.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* envp, int output,
                                 int report) {
    const pid_t self = ::getpid();
    write_all(report, &self, sizeof(self));
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
        fail_in_child(report, errno);
    }
    // Whatever else the starter holds open is not the program's; the report pipe closes with the exec too.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    fail_in_child(report, errno);
}

std::string error_text(int error) {
    return std::strerror(error);
}

} // namespace

std::expected<pid_t, std::string> start_detached(const DetachedProgram& detached) {
    std::vector<std::string> args{detached.program.string()};
    args.insert(args.end(), detached.args.begin(), detached.args.end());
    std::vector<std::string> environment = detached.environment;
    const auto argv = pointers(args);
    const auto envp = pointers(environment);
    const std::string program = detached.program.string();

    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return std::unexpected(error_text(errno));
    }
    varnel::Descriptor read_end(ends[0]);
    varnel::Descriptor write_end(ends[1]);

    const pid_t middle = ::fork();
    if (middle < 0) {
        return std::unexpected(error_text(errno));
    }
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            become_program(program.c_str(), argv.data(), envp.data(), detached.output, write_end.get());
        }
        if (grandchild < 0) {
            const int error = errno;
            write_all(write_end.get(), &grandchild, sizeof(grandchild));
            write_all(write_end.get(), &error, sizeof(error));
        }
        ::_exit(0);
    }
    write_end = varnel::Descriptor();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    // Read until every writer is gone: the middle process has ended, the program has run exec or failed.
    Report report;
    std::array<char, sizeof(pid_t) + sizeof(int)> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::read(read_end.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(pid_t)) {
        return std::unexpected(error_text(ECHILD));
    }
    std::memcpy(&report.pid, bytes.data(), sizeof(pid_t));
    if (got == bytes.size()) {
        std::memcpy(&report.error, bytes.data() + sizeof(pid_t), sizeof(int));
        return std::unexpected(error_text(report.error));
    }
    return report.pid;
}

} // namespace varnel_desktop::platform::processes
