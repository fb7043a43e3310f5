#pragma once
// Running a system tool whose output matters, with a time-out: the tool's standard input is the null device,
// both of its outputs are collected whole, and a tool that outlives its time is killed.
//
// Usage:
//     const auto listed = platform::processes::run({"/usr/bin/systemctl", {"--user", "is-active",
//     "x.service"}}, 10s); if (!listed) return fail(listed.error());      // "couldn't run …: …" or "… took
//     longer than 10 s" if (listed->success()) { … listed->out … }     // a non-zero exit is an answer, not
//     an error

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::platform::processes {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
};

struct Output {
    int status = 0; // the wait status as the system reports it
    std::string out;
    std::string err;

    // The tool exited by itself with code 0.
    bool success() const;
    // The code the tool exited with; none when a signal ended it.
    std::optional<int> exit_code() const;
};

// Fails with "couldn't run {program}: {reason}" when the tool can't be started, and with
// "{program} took longer than {whole seconds} s" when it is killed at its time-out.
[[nodiscard]] std::expected<Output, std::string> run(const Command& command,
                                                     std::chrono::milliseconds time_out);

} // namespace varnel_desktop::platform::processes
