#pragma once
// The review drawer's requests to the local server, one blocking function per kind; the drawer runs each on
// the background pool with values only. They default to the real calls; a test gives its own, which must be
// safe to call from any thread.
//
// Usage:
//     DrawerCalls calls;
//     calls.load = [](std::string_view, std::string) { return api::Outcome<api::Response>(…); };

#include "api/handoff_calls.hpp"
#include "api/t3_connection_calls.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::handoff {

using Answer = api::Outcome<api::Response>;

struct DrawerCalls {
    std::function<Answer(std::string_view base, std::string path)> load = api::load_handoff;
    std::function<Answer(std::string_view base, std::string path, std::string body)> launch =
        api::launch_handoff;
    std::function<Answer(std::string_view base, std::string_view target_id)> remember =
        api::remember_handoff_target;
    std::function<Answer(std::string_view base)> list_connections = api::list_t3_connections;
    std::function<Answer(std::string_view base)> list_targets = api::list_handoff_targets;
    std::function<Answer(std::string_view base, std::string method, std::string path,
                         std::optional<std::string> body)>
        change = api::change_t3_connection;
};

} // namespace varnel_desktop::view::handoff
