/*
 * Scans a failure text for HTTP statuses and tells whether one of them refuses the request itself.
 */
#include "server/captures/turns/refusal.hpp"

#include <algorithm>
#include <array>

namespace varnel_server::captures::turns {
namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool refused_by_agent(std::string_view error) {
    constexpr std::string_view marker = "HTTP ";
    constexpr std::array passing{402, 408, 429};
    // The search goes on past a status that passes: "HTTP 429, then HTTP 400" still counts as
    // refused.
    for (auto at = error.find(marker); at != std::string_view::npos; at = error.find(marker, at + 1)) {
        const auto code = error.substr(at + marker.size(), 4);
        // Four characters are read so that "HTTP 4000" isn't taken for 400.
        if (code.size() < 3 || !digit(code[0]) || !digit(code[1]) || !digit(code[2]) ||
            (code.size() == 4 && digit(code[3]))) {
            continue;
        }
        const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        if (status >= 400 && status < 500 &&
            std::find(passing.begin(), passing.end(), status) == passing.end()) {
            return true;
        }
    }
    return false;
}

} // namespace varnel_server::captures::turns
