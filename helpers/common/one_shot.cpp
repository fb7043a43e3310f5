/*
 * Reads a whole request, then refuses it: blank input gets one status, anything else the other.
 * The message goes to standard error, and the status is returned for main to exit with.
 */
#include "helpers/common/one_shot.hpp"

#include "common/process.hpp"
#include "common/text.hpp"
#include "helpers/common/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace varnel_helpers {
namespace {

std::string read_all_input() {
    std::string input;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        input.append(buffer, n);
    }
    return input;
}

} // namespace

// The messages are string literals, so the returned view outlives the local text.
Refusal refuse(std::string_view input) {
    const std::string text = varnel::text::from_bytes_lossy(input);
    if (varnel::text::trim(text).empty()) {
        return {exit_failure, "empty input"};
    }
    return {exit_no_model, "model unavailable: this system has no on-device language model"};
}

int run_one_shot(std::string_view program) {
    varnel::process::ignore_sigpipe();
    const Refusal refusal = refuse(read_all_input());
    log(program, refusal.message);
    return refusal.status;
}

} // namespace varnel_helpers
