#pragma once
// A program under test with its standard input and output as pipes held by the test, and its standard error
// kept in a file. The process is killed when the object goes.

#include "tests/support/server_process.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace helpers_test {

class PipeChild {
public:
    // The test's own environment with `changes` applied: a value sets a variable, none removes it.
    using Changes = std::map<std::string, std::optional<std::string>>;

    explicit PipeChild(const std::filesystem::path& program, const Changes& changes = {});
    ~PipeChild();
    PipeChild(const PipeChild&) = delete;
    PipeChild& operator=(const PipeChild&) = delete;

    // False when the program no longer reads.
    bool write(std::string_view bytes);
    void close_input();
    // The next line of standard output without its line feed; none at end of output or after the time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything left on standard output up to its end.
    std::string read_rest(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The exit status, or -1 for a death by signal or a time-out.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string err() const;

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    varnel_test::TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool out_ended_ = false;
    std::string buffered_;
    std::optional<int> status_;
};

} // namespace helpers_test
