/*
 * Runs a program as a child process with its output going to files in a temporary folder, and
 * waits for text, a port or the exit by looking again every 10 milliseconds until a deadline. The
 * files outlast the child, so its output can be read after it has ended. A child can be reaped
 * only once: whichever call notices the end stores it in status_, and later calls answer from
 * there. They no longer use the pid, which the system may have given to another process.
 */
#include "tests/support/server_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnel_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code reports failure there instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty, so the waits below can start before the child has
// created its logs.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool process_running(pid_t pid) {
    // Signal 0 delivers nothing and only tests the pid. A zombie still passes this test, so its
    // state is looked up as well.
    if (::kill(pid, 0) != 0) {
        return false;
    }
    // "PID (NAME) STATE ...": the name may hold spaces and parentheses, the state follows the last ")".
    const std::string stat = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
        return false; // gone between the two looks
    }
    // In "42 (a) b) S 1" the last ")" ends the name, and the state S is two characters further on.
    return stat[name_end + 2] != 'Z';
}

// Only looks and reaps nothing, so it also works for processes that are not children of the
// caller.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ServerProcess::ServerProcess(const std::filesystem::path& program, Env env, std::vector<std::string> args) {
    if (!env.contains("PATH")) {
        env["PATH"] = "/usr/bin:/bin";
    }
    if (!env.contains("HOME")) {
        env["HOME"] = logs_.path().string();
    }
    std::vector<std::string> env_lines;
    for (const auto& [name, value] : env) {
        env_lines.push_back(name + "=" + value);
    }
    // Pointers are taken only once env_lines is complete, because a growing vector may move its
    // strings. The strings must live until execve has used them.
    std::vector<char*> envp;
    for (auto& line : env_lines) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);
    std::string program_text = program.string();
    std::vector<char*> argv{program_text.data()};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = (logs_.path() / "stdout").string();
    const std::string err_path = (logs_.path() / "stderr").string();

    // Strings and pointer arrays are built before the fork. If the parent has other threads, the
    // child may make only async-signal-safe calls until execve, and allocating memory is not one.
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input is at its end from the start. If execve fails, _exit ends the child with
        // status 127 and without running destructors, so the parent's temporary folder stays in
        // place.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

ServerProcess::~ServerProcess() {
    kill_hard();
}

void ServerProcess::kill_hard() {
    // Does nothing once the child has been reaped, so it may be called repeatedly and again by the
    // destructor.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Recorded as killed even if the child had exited by itself just before the signal.
        status_ = -1;
    }
}

bool ServerProcess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. When it returns the pid, the child has
    // been reaped, and its exit code is kept, or -1 if a signal ended it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill_hard();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // running() returned false, so status_ is set.
    return *status_;
}

bool ServerProcess::wait_for(const std::filesystem::path& file, const std::string& needle,
                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (read_file(file).find(needle) != std::string::npos) {
            return true;
        }
        if (!running() || std::chrono::steady_clock::now() > deadline) {
            // The child may have written the text after the read above and then ended, so the file
            // is read once more before giving up.
            return read_file(file).find(needle) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ServerProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
    return wait_for(logs_.path() / "stdout", needle, limit);
}

bool ServerProcess::wait_for_error(const std::string& needle, std::chrono::milliseconds limit) {
    return wait_for(logs_.path() / "stderr", needle, limit);
}

std::optional<int> ServerProcess::wait_for_port(std::chrono::milliseconds limit) {
    if (!wait_for_output("varnel-server on http://", limit)) {
        return std::nullopt;
    }
    // The line may still be arriving: wait for its end.
    const std::regex pattern(R"(varnel-server on http://(\[[^\]]*\]|[^:\s]+):(\d+)\n)");
    // This second wait counts the limit afresh, so the whole call can last up to about twice as
    // long.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = out();
        if (std::regex_search(text, match, pattern)) {
            return std::stoi(match[2]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string ServerProcess::out() const {
    return read_file(logs_.path() / "stdout");
}
std::string ServerProcess::err() const {
    return read_file(logs_.path() / "stderr");
}

} // namespace varnel_test
