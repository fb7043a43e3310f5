#pragma once
// The handlers' shared state, built once by the start-up and never changed.

#include "server/destinations/choice.hpp"
#include "server/stt/stt.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace varnel_server::captures {
class Captures;
}

namespace varnel_server::http::api {

struct App {
    std::string token;
    bool trust_loopback = false;
    // The capture pipeline's handle; each route includes the roles it calls.
    std::shared_ptr<const captures::Captures> captures;
    std::shared_ptr<stt::Stt> stt;
    // Where captures go, as decided at start; GET /destinations reports it.
    destinations::Chosen chosen;
    // The quiet time after which an event stream gets a keep-alive comment.
    std::chrono::milliseconds feed_keepalive = std::chrono::seconds(15);
    // How long recordings that never became a turn keep their audio; GET /speech reports it.
    std::uint32_t audio_retention_days = 30;
};

} // namespace varnel_server::http::api
