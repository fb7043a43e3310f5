/*
 * Starts a program on two pipes and lets a test talk to it with time limits. `fill` does the
 * reading of standard output and appends to `buffered_`, from which `read_line` cuts lines and
 * `read_rest` takes what is left. `status_` is set once the process has been reaped, which the
 * destructor checks before it kills. A program that runs until its input ends needs `close_input`
 * before `read_rest` or `wait_exit`, or those run into their limits.
 */
#include "pipe_child.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace helpers_test {

PipeChild::PipeChild(const std::filesystem::path& program, const Changes& changes) {
    ::signal(SIGPIPE, SIG_IGN); // a program that stopped reading makes write() fail, not the test die
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Split at the first equals sign: "A=b=c" gives the name A and the value "b=c". An entry
        // without one becomes a name with an empty value.
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // The pointers lead into the strings of `entries`, so that vector must be complete by now and
    // must outlive the spawn.
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the test's pipe ends out of the child. If the child inherited the write
    // end of its own input, it would not see the end of input after `close_input`. The copies made
    // on 0 and 1 do not carry the flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const std::string err_path = (dir_.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // With the test's copy of the child's write end closed above, reading `out_` can reach end of
    // output once the child's side is gone.
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // `posix_spawn` returns its error number, so any value but zero is a failure.
    if (spawned != 0) {
        throw std::runtime_error("could not start " + path);
    }
}

PipeChild::~PipeChild() {
    close_input();
    if (out_ >= 0) {
        ::close(out_);
    }
    // A process that `wait_exit` has reaped is left alone, as its pid may already belong to
    // another.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PipeChild::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // One call may take only part of the bytes; the loop goes on with the remainder.
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void PipeChild::close_input() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

// Does at most one read of up to 8192 bytes. After a time-out a later call may try again, but once
// the output has ended `out_ended_` makes each further call fail at once.
bool PipeChild::fill(std::chrono::steady_clock::time_point deadline) {
    if (out_ended_) {
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond rounds down to 0 and counts as expired. A negative value must
    // not reach `poll`, which would wait without limit.
    if (left.count() <= 0) {
        return false;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char chunk[8192];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
        out_ended_ = true;
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> PipeChild::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered text is searched before more is read. If "a\nb\nc" arrives in one read, two
        // calls give "a" and "b" without reading again, and "c" stays for `read_rest`.
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

std::string PipeChild::read_rest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops at the end of output or the deadline; after a time-out the caller gets what has
    // arrived so far.
    while (fill(deadline)) {
    }
    return std::exchange(buffered_, {});
}

int PipeChild::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int raw = 0;
        // With WNOHANG the call gives 0 while the program runs. The result is kept, so a later
        // call returns it without waiting on a reaped pid; a time-out stores nothing and can be
        // retried.
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        ::usleep(10000);
    }
    return *status_;
}

std::string PipeChild::err() const {
    return varnel_test::read_file(dir_.path() / "stderr");
}

} // namespace helpers_test
