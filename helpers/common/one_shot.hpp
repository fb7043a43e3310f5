#pragma once
// The run of a one-shot text helper (title, clean-up): read the whole request from standard input, check it,
// put it to the on-device language model and print the answer. This system has no on-device language model,
// so a request that passes the checks is answered with "no model" and the server falls back on its own.

#include <string_view>

namespace varnel_helpers {

inline constexpr int exit_failure = 1;
inline constexpr int exit_no_model = 2;

struct Refusal {
    int status;
    std::string_view message;
};

// Why the request (the bytes read from standard input) is not answered.
Refusal refuse(std::string_view input);

// Reads standard input to its end, writes the refusal on standard error and returns the exit status.
int run_one_shot(std::string_view program);

} // namespace varnel_helpers
