// The route calls about one capture, and the lists of captures.

#include "api/answer.hpp"
#include "api/route_call.hpp"
#include "api/routes.hpp"

#include <fmt/format.h>

namespace varnel_desktop::api {
namespace {

constexpr int not_found = 404;

// A server that predates the retranscribe route answers it as any path it doesn't know: 404 with the error
// "not found", where a newer one names what it can't find.
bool from_older_server(const Failure& failure) {
    // The failure keeps the body as well as its text, so the error is read from the body again
    // here. Both {"error": "not found"} and a bare `not found` match, since `server_error` returns
    // a body that isn't a JSON object unchanged.
    return failure.kind == Failure::Kind::http_status && failure.status == not_found &&
           server_error(failure.body) == "not found";
}

} // namespace

// Keeping a draft posts to its `/send` path, while dropping it sends DELETE to the path of the
// capture itself, which is why the suffix is empty then.
Result<void> draft_action(std::string_view base, const Token& token, std::string_view capture_id, bool keep) {
    const auto path = route::capture_path(capture_id, keep ? "/send" : "");
    // A capture id that gives no path ends the call here, before anything is sent. The other calls
    // that take an id do the same.
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto call = keep ? route::post(*path) : route::Call{.method = "DELETE", .path = *path};
    return route::done(route::send(base, token, call), server_error);
}

// Calls `failed` itself rather than `route::done`, because telling an older server apart needs the
// failure's status and body, not just its text.
Result<void> retranscribe(std::string_view base, const Token& token, std::string_view capture_id) {
    const auto path = route::capture_path(capture_id, "/retranscribe");
    if (!path) {
        return std::unexpected(path.error());
    }
    auto sent = failed(route::send(base, token, route::post(*path)), server_error);
    // This test has to come before the general one below, which would show the bare "not found"
    // instead of the explanation.
    if (!sent && from_older_server(sent.error())) {
        return std::unexpected("this Varnel server is older than this app and can't do that yet");
    }
    if (!sent) {
        return std::unexpected(std::move(sent.error().text));
    }
    return {};
}

Result<std::string> capture_audio(std::string_view base, const Token& token, std::string_view capture_id) {
    const auto path = route::capture_path(capture_id, "/audio");
    if (!path) {
        return std::unexpected(path.error());
    }
    // The audio comes back as the answer's body, so this call sets its own size limit. The answer
    // isn't const, so that the body can be moved out at the end without copying it.
    auto answer =
        failed(route::send(base, token, route::Call{.path = *path, .max_body = audio_limit}), server_error);
    if (!answer) {
        return std::unexpected(std::move(answer.error().text));
    }
    return std::move(answer->body);
}

Result<TurnActivity> turn_activity(std::string_view base, const Token& token, std::string_view capture_id) {
    const auto path = route::capture_path(capture_id, "/activity");
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto answer = failed(route::send(base, token, route::Call{.path = *path}), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    return route::record(*answer, &read_turn_activity);
}

Result<void> cancel_capture(std::string_view base, const Token& token, std::string_view capture_id) {
    const auto path = route::capture_path(capture_id, "/cancel");
    if (!path) {
        return std::unexpected(path.error());
    }
    return route::done(route::send(base, token, route::post(*path)), server_error);
}

Result<std::optional<Capture>> capture(std::string_view base, const Token& token,
                                       std::string_view capture_id) {
    const auto path = route::capture_path(capture_id);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto sent = route::send(base, token, route::Call{.path = *path});
    // The 404 has to be caught before `failed`, which would make a failure of it.
    if (sent && sent->status == not_found) {
        // This is a success that holds no capture, so a caller can tell a capture the server
        // doesn't have from a call that went wrong.
        return std::nullopt;
    }
    const auto answer = failed(std::move(sent), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    return route::record(*answer, &read_capture);
}

// The path is used as the caller gives it, with no check here. A 404 counts as an empty list,
// whereas `captures` reports it as an error.
Result<std::vector<Capture>> listed(std::string_view base, const Token& token, std::string_view path) {
    auto sent = route::send(base, token, route::Call{.path = std::string(path)});
    if (sent && sent->status == not_found) {
        return std::vector<Capture>{};
    }
    const auto answer = failed(std::move(sent), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    return route::record(*answer, &read_captures);
}

Result<std::vector<Capture>> captures(std::string_view base, const Token& token) {
    const auto answer =
        failed(route::send(base, token, route::Call{.path = "/captures", .trim_base = true}), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    // Statuses from 400 up have already returned above, so this stops the remaining ones that
    // aren't 200: a 204 gives "HTTP 204" instead of being read as a list.
    if (answer->status != 200) {
        return std::unexpected(fmt::format("HTTP {}", answer->status));
    }
    return route::record(*answer, &read_captures);
}

} // namespace varnel_desktop::api
