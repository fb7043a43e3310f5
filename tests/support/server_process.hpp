#pragma once
// Starts the real `varnel-desktop --server` for a test: a fresh data directory, a chosen environment, its
// output captured to files, its address read from its first log line. The process is killed when the object
// goes.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel_test {

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ServerProcess {
public:
    using Env = std::map<std::string, std::string>;

    // Starts the program with exactly `env` (plus PATH and HOME when absent) and the given arguments.
    ServerProcess(const std::filesystem::path& program, Env env,
                  std::vector<std::string> args = {"--server"});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits until the process has ended and returns its exit status (-1 when killed or after the time-out).
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until standard output holds `needle`; false when the process ended or the time ran out first.
    bool wait_for_output(const std::string& needle,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_for_error(const std::string& needle,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the "varnel-server on http://HOST:PORT" line and returns the port.
    std::optional<int> wait_for_port(std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::string out() const;
    std::string err() const;
    pid_t pid() const { return pid_; }
    void kill_hard();
    bool running();

private:
    bool wait_for(const std::filesystem::path& file, const std::string& needle,
                  std::chrono::milliseconds limit);

    TempDir logs_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string read_file(const std::filesystem::path& path);

// Whether the process exists and has not ended: a zombie, ended but not yet reaped by its parent, counts as
// ended.
bool process_running(pid_t pid);
// Waits until the process has ended; false when it still runs at the end of the time.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace varnel_test
