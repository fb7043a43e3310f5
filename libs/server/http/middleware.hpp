#pragma once
// The two layers between the listener and the handlers: the token check of the protected routes, and one log
// line for every request.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <memory>
#include <string_view>

namespace varnel_server::http {

// Lets a request through with the bearer token, or, when the loopback is trusted, a plain request from this
// machine that names this machine as its host and does not come from a web page; else answers 401.
api::Handler require_token(std::shared_ptr<const api::App> app, api::Handler inner);

// Whether a host-and-port text names this machine's loopback interface.
bool trusted_loopback_authority(std::string_view authority);

// One line per request: method, path with query, status and milliseconds, at ERROR for a server failure, at
// DEBUG for a request other than POST and for a chunk upload that was not refused, at INFO otherwise. With
// DEBUG on for `http`, the request runs inside the span `request` with its number `req`.
api::Handler log_requests(api::Handler inner);

} // namespace varnel_server::http
