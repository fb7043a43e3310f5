#pragma once
// A stand-in for a one-shot text helper program (title, clean-up): a shell script that keeps what it read on
// standard input, then does what the test asks (print an answer, exit with a status, hang).

#include "tests/support/server_process.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace varnel_test {

class FakeTextHelper {
public:
    // `then` is shell run after the input was read, e.g. "printf 'Deploy plan\n'" or "exit 2"; the file
    // `$input` holds what was read.
    explicit FakeTextHelper(const std::string& then);

    const std::filesystem::path& path() const { return path_; }
    // What the last run read; none when it never ran.
    std::optional<std::string> input() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::filesystem::path input_;
};

} // namespace varnel_test
