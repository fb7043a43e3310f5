#pragma once
// One request to the home-network listener as read, and which of its routes it goes to. Methods and paths
// are compared exactly (a query makes "/health" another path); the pairing paths carry a code of 1 to 8
// ASCII digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::relay::lan {

struct Request {
    std::string method;                        // as sent
    std::string path;                          // as sent, query included
    std::string body;                          // exactly `content-length` bytes
    std::optional<std::string> device;         // the first `x-varnel-device`
    std::optional<std::string> pairing_secret; // the first `x-pairing-secret`
    bool keep_alive = false;                   // the connection may carry a further request
};

// The most body a request to this path may carry, whatever its method.
std::size_t body_limit(std::string_view path);

namespace route {
struct Health {};
struct Forward {};
struct Stream {};
struct PairHello {
    std::string code;
};
struct PairReveal {
    std::string code;
};
struct PairResult {
    std::string code;
};
struct NotFound {};
} // namespace route

using Route = std::variant<route::Health, route::Forward, route::Stream, route::PairHello, route::PairReveal,
                           route::PairResult, route::NotFound>;

Route route_of(std::string_view method, std::string_view path);

} // namespace varnel_desktop::relay::lan
