#pragma once
// How a widget reaches the local server: the base address, read on the GUI thread when a request starts
// (from the preferences in the app), and the token, looked up on the background thread of each request.
//
// Usage:
//     const ServerLink server{[&prefs] { return prefs::server_url(prefs.get()); }};
//     in_background(this, [base = server.base(), token = server.token] { return api::…(base, token(), …); },
//     …);

#include "api/routes.hpp"
#include "api/token.hpp"

#include <functional>
#include <string>

namespace varnel_desktop::view::link {

struct ServerLink {
    std::function<std::string()> base;
    // Called off the GUI thread: it must be safe to call from any thread.
    std::function<api::Token()> token = [] { return api::token(); };
};

} // namespace varnel_desktop::view::link
