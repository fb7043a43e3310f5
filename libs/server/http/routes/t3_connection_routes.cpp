/*
 * Turns HTTP requests into single operations on the T3 connection registry and their outcomes into
 * JSON answers. A handler checks what it takes from the request first, the path id before the
 * body, then fetches the registry, and only then awaits the operation; the first step that fails
 * gives the answer. The registry reports failures as plain text, so each handler picks the error
 * kind, and with it the status, that its failures are answered with. The body readers share one
 * strict set of field rules and leave the meaning of the values to the registry.
 */
#include "server/http/routes/t3_connection_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/routes/answers.hpp"

#include <array>

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
namespace json = api::json;
using handoff::connections::Connections;
using Kind = captures::Error::Kind;

// Wraps the text as a captures error, so these routes answer in the same form as the pipeline's
// own failures.
api::Response refused(Kind kind, std::string text) {
    return api::to_response(api::ApiError::captures(captures::Error::with_message(kind, std::move(text))));
}

// The registry, or the answer for a pipeline made without one.
[[nodiscard]] std::expected<std::shared_ptr<Connections>, api::Response> registry(const api::App& app) {
    // The returned shared pointer keeps the registry alive while a handler waits on one of its
    // operations.
    auto connections = app.captures->t3_connections();
    if (!connections) {
        return std::unexpected(refused(Kind::upstream, "T3 is not configured on this host."));
    }
    return connections;
}

// The outcome holds only a text when it fails, so the caller names the kind: with Kind::invalid a
// refused name becomes a 400, with Kind::upstream a failed pairing becomes a 502.
template <typename T> api::Response answer(const handoff::Outcome<T>& outcome, Kind failure) {
    if (!outcome) {
        return refused(failure, outcome.error());
    }
    // An operation that gives nothing back has no value to serialise, so it answers Done; the
    // other branch would not compile for void.
    if constexpr (std::is_void_v<T>) {
        return api::Response::json(200, write(Done{}));
    } else {
        return api::Response::json(200, handoff::connections::to_json(*outcome));
    }
}

// The field writes into the caller's string when the object is read, so that string must outlive
// the field. Being required, a body without the key is refused rather than read as an empty text.
json::Field text_field(std::string_view key, std::string& to) {
    return {key, json::Presence::required, json::into(to, json::read_string)};
}

} // namespace

[[nodiscard]] json::Read<AddConnection> read_body(std::type_identity<AddConnection>,
                                                  const json::Value& object) {
    AddConnection body;
    // The fields refer to the members of body, which is therefore declared before them and
    // returned only after the read.
    const std::array fields{text_field("name", body.name), text_field("endpoint", body.endpoint)};
    if (auto read = json::read_object(object, fields, api::refusing_body_rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return body;
}

[[nodiscard]] json::Read<RenameConnection> read_body(std::type_identity<RenameConnection>,
                                                     const json::Value& object) {
    RenameConnection body;
    const std::array fields{text_field("name", body.name)};
    if (auto read = json::read_object(object, fields, api::refusing_body_rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return body;
}

[[nodiscard]] json::Read<PairConnection> read_body(std::type_identity<PairConnection>,
                                                   const json::Value& object) {
    PairConnection body;
    const std::array fields{text_field("code", body.code)};
    if (auto read = json::read_object(object, fields, api::refusing_body_rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return body;
}

// Never pairs anything: the registry is fetched only to choose between two texts, one for a host
// without T3 and one that points to the named connections. Both are upstream errors.
asio::awaitable<api::Response> connect_t3(const api::App& app, api::Request&) {
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    co_return refused(Kind::upstream, "Choose a named T3 connection and enter its pairing code in Varnel.");
}

asio::awaitable<api::Response> t3_connections(const api::App& app, api::Request&) {
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    co_return answer(co_await (*connections)->list(), Kind::upstream);
}

asio::awaitable<api::Response> add_t3_connection(const api::App& app, api::Request& request) {
    auto body = co_await api::JsonBody<AddConnection>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // Looked up after the body is read, so a malformed body gets its own error even on a host
    // without T3.
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    // The strings can be moved out because nothing reads the body after this call.
    auto added = co_await (*connections)->add(std::move(body->value.name), std::move(body->value.endpoint));
    co_return answer(added, Kind::invalid);
}

asio::awaitable<api::Response> rename_t3_connection(const api::App& app, api::Request& request) {
    // Checked before the body is read, so a request wrong in both gets the error about its id.
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto body = co_await api::JsonBody<RenameConnection>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    // A failed rename is put down to the request and answered as invalid, whatever the registry's
    // reason was.
    co_return answer(co_await (*connections)->rename(id->id, std::move(body->value.name)), Kind::invalid);
}

asio::awaitable<api::Response> remove_t3_connection(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    // Unlike add and rename, a failure here is answered as an upstream one. Success carries no
    // value, so the answer is Done.
    co_return answer(co_await (*connections)->remove(id->id), Kind::upstream);
}

asio::awaitable<api::Response> pair_t3_connection(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto body = co_await api::JsonBody<PairConnection>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const auto connections = registry(app);
    if (!connections) {
        co_return connections.error();
    }
    // The code goes to the registry as it came; a code the registry turns down is answered as an
    // upstream failure, not as an invalid request.
    co_return answer(co_await (*connections)->pair(id->id, std::move(body->value.code)), Kind::upstream);
}

} // namespace varnel_server::http::routes
