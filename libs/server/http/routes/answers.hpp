#pragma once
// The small answer records of the actions: `Done` for an action that gives nothing back, `Sent` with the
// capture as it now stands, `Renamed` with a thread's shown title, `MarkedRead` with the captures whose read
// mark changed.

#include "server/wire.hpp"

#include <string>
#include <vector>

namespace varnel_server::http::routes {

struct Done {};

struct Sent {
    wire::Capture capture;
};

struct Renamed {
    std::string title;
};

struct MarkedRead {
    std::vector<std::string> changed;
};

// Compact JSON, keys in the records' order ({"ok":true,...} for all but `Sent`).
std::string write(const Done& done);
std::string write(const Sent& sent);
std::string write(const Renamed& renamed);
std::string write(const MarkedRead& marked);

} // namespace varnel_server::http::routes
