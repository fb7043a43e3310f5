#pragma once
// The handlers' shared state, built once by the start-up and never changed.

#include <string>

namespace varnel_server::http {

struct App {
    std::string token;
    bool trust_loopback = false;
};

} // namespace varnel_server::http
