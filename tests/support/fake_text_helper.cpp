/*
 * Turns the test's shell text into a runnable script that first copies standard input to a file.
 */
#include "tests/support/fake_text_helper.hpp"

#include <fstream>
#include <sys/stat.h>

namespace varnel_test {

FakeTextHelper::FakeTextHelper(const std::string& then)
    : path_(dir_.path() / "helper"), input_(dir_.path() / "input") {
    // The temporary stream closes at this statement's end, so the script is complete before it can
    // run.
    std::ofstream(path_) << "#!/bin/sh\ninput='" << input_.string() << "'\ncat > \"$input\"\n"
                         << then << "\n";
    ::chmod(path_.c_str(), 0755);
}

std::optional<std::string> FakeTextHelper::input() const {
    if (!std::filesystem::exists(input_)) {
        return std::nullopt;
    }
    return read_file(input_);
}

} // namespace varnel_test
