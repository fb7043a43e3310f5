#pragma once
// The steps every route call shares: its own client (`route_config`), the address, the token (proved first,
// read again once after a 401), the request, and what an answer that the call can't use means. Used by the
// route calls only.

#include "api/answer.hpp"
#include "api/client.hpp"
#include "records/read_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api::route {

struct Call {
    std::string method = "GET";
    std::string path;                  // appended to the base address
    std::optional<std::string> body{}; // POST and PATCH send one, empty when the route takes none
    bool json_body = false;            // sent as "application/json; charset=utf-8"
    bool trim_base = false;            // remove every trailing "/" from the base address first
    std::size_t max_body = varnel::http_client::unbounded;
    std::optional<Duration> overall{}; // the whole call, when it may take longer than a route's usual limit
};

// A POST with an empty body, or with a JSON body.
[[nodiscard]] Call post(std::string path);
[[nodiscard]] Call post_json(std::string path, std::string json);

// Sends the call and hands back the answer, whatever its status, or the failure: the client's own, or the
// proof's, or a redirect answered to a request that carried the token (never followed). After a 401 the
// token is looked up again, and when that gives another one the call is sent once more with it.
[[nodiscard]] Outcome<Response> send(std::string_view base, const std::optional<std::string>& token,
                                     const Call& call);

// "/captures/{id}" or "/conversations/{id}" followed by `rest`, once the id has passed `id_segment`.
[[nodiscard]] Result<std::string> capture_path(std::string_view id, std::string_view rest = {});
[[nodiscard]] Result<std::string> conversation_path(std::string_view id, std::string_view rest = {});

// An answer judged by `failed` with `describe`, its body then discarded; a failure as its text.
[[nodiscard]] Result<void> done(Outcome<Response> outcome, const Describe& describe);

// The body of an answer read with a record reader of src/records.
template <class T>
[[nodiscard]] Result<T> record(const Response& answer, records::Decoded<T> (*reader)(std::string_view)) {
    auto read = reader(answer.body);
    if (!read) {
        return std::unexpected(std::move(read.error().text));
    }
    return std::move(*read);
}

// The id as a path segment: only the 8-4-4-4-12 form of hexadecimal digits the server gives its captures and
// threads, so that an id can never take a call to another route.
[[nodiscard]] Result<std::string> id_segment(std::string_view id);

} // namespace varnel_desktop::api::route
