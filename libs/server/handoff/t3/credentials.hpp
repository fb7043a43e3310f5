#pragma once
// The stored authorization of one T3 connection: the endpoint text its token was issued for, the bearer
// token and its expiry. Kept in the connection's credential store as one compact JSON object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::t3 {

struct Credentials {
    std::string endpoint;
    std::string access_token;
    std::uint64_t expires_at = 0; // whole seconds since the Unix epoch

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// {"endpoint":…,"access_token":…,"expires_at":…}, keys in this order; none when a text is not valid UTF-8.
std::optional<std::string> write_credentials(const Credentials& credentials);
// The object's keys in any order, unknown keys skipped, a missing or repeated key refused; or an array of the
// three fields in order. None for anything else.
std::optional<Credentials> read_credentials(std::string_view stored);

} // namespace varnel_server::handoff::t3
