#pragma once
// Turning what a request gave into the answer to read or the error text to show.

#include "api/client.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

// Maps the text of an error answer's body to the error text: `server_error`, or the body unchanged.
using Describe = std::function<std::string(std::string body)>;

// The answer when its status is below 400; otherwise an `http_status` failure with the status, the body
// when it is text (else empty) and the text `describe` makes of that body. A failure of the client stays as
// it is.
[[nodiscard]] Outcome<Response> failed(Outcome<Response> outcome, const Describe& describe);

// The text under `error` when the body is a JSON object that has one, else the whole body unchanged.
[[nodiscard]] std::string server_error(std::string body);

// The body unchanged, for the calls whose error text is the answer as the server wrote it.
[[nodiscard]] std::string body_as_is(std::string body);

} // namespace varnel_desktop::api
