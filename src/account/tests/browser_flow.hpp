#pragma once
// The test as the browser: it opens the sign-in's address, follows the account server's redirect back to
// the computer's listener, and reads the page the listener answers.

#include "tests/support/http_client.hpp"

#include <boost/url/parse.hpp>
#include <optional>
#include <string>

namespace account_test {

struct Place {
    int port = 0;
    std::string target;
};

inline Place place_of(const std::string& address) {
    const auto url = boost::urls::parse_uri(address).value();
    return {.port = static_cast<int>(url.port_number()), .target = std::string(url.encoded_target())};
}

// The listener's answer at the end of the redirect, none when there was no redirect or no answer.
inline std::optional<varnel_test::HttpResponse> browse(const std::string& address) {
    const auto page = place_of(address);
    const auto redirect = varnel_test::http_request(page.port, "GET", page.target);
    if (!redirect || redirect->status != 302 || !redirect->header("location")) {
        return std::nullopt;
    }
    const auto back = place_of(*redirect->header("location"));
    return varnel_test::http_request(back.port, "GET", back.target);
}

} // namespace account_test
