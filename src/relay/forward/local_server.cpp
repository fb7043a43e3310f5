/*
 * Carries one device request to the local server and gathers the whole answer in memory.
 * send_local has the server prove itself, lets request_for build the outgoing request from the few
 * device headers that may pass, and then streams the answer into one LocalReply. The reader's
 * callbacks share that reply and two flags, and the flags decide which failure is reported once
 * the exchange is over.
 */
#include "relay/forward/local_server.hpp"

#include "api/proof.hpp"
#include "common/http_client.hpp"
#include "relay/forward/request_checks.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace varnel_desktop::relay::forward {
namespace {

namespace http = varnel::http_client;

// A device header not named here is dropped without an error, so a device can't bring its own
// "authorization" or "x-varnel-route".
constexpr std::array<std::string_view, 3> passed_on = {"content-type", "x-varnel-client",
                                                       "x-varnel-client-route"};

bool is_passed_on(std::string_view name) {
    return std::ranges::any_of(passed_on, [name](std::string_view kept) { return same_name(name, kept); });
}

// Bytes above 0x7E fail whether char is signed or not: 0xE9 is either negative or 233, outside the
// range both ways.
bool visible(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

[[nodiscard]] Forwarded<http::Request> request_for(std::string_view server_url, Route route,
                                                   const varnel_relay_proto::RequestHeader& header,
                                                   std::span<const std::uint8_t> body,
                                                   const std::optional<std::string>& token) {
    http::Request request;
    request.method = header.method;
    request.url = fmt::format("{}{}", api::without_trailing_slashes(server_url), header.path);
    bool typed = false;
    for (const auto& [name, value] : header.headers) {
        if (!is_passed_on(name)) {
            continue;
        }
        // The HTTP library itself only refuses line breaks; no other control byte goes out either.
        if (!sendable_value(value)) {
            return std::unexpected(failure(Failure::Kind::server_unreachable,
                                           fmt::format("the header {} can't be sent as it stands", name)));
        }
        // Remembers that the device sent a type, so the empty one below is not added next to it.
        typed = typed || same_name(name, "content-type");
        request.headers.push_back({name, value});
    }
    if (!body.empty()) {
        request.body.emplace(reinterpret_cast<const char*>(body.data()), body.size());
    }
    if (!typed) {
        // An empty value keeps the library from adding a form type the device never sent.
        request.headers.push_back({"content-type", ""});
    }
    // The proof can succeed without a token; the request then goes out with no authorization
    // header.
    if (token) {
        request.headers.push_back({"authorization", "Bearer " + *token});
    }
    request.headers.push_back({"x-varnel-route", std::string(to_string(route))});
    return request;
}

} // namespace

std::string_view to_string(Route route) {
    switch (route) {
    case Route::relay:
        return "relay";
    case Route::direct:
        return "direct";
    }
    return "direct";
}

Forwarded<LocalReply> send_local(std::string_view server_url, Route route,
                                 const varnel_relay_proto::RequestHeader& header,
                                 std::span<const std::uint8_t> body, const LocalLimits& limits) {
    // The proof and the request share one new connection, which closes when this forward ends: the token
    // goes over the connection that proved the server holds it, and nothing is kept between forwards.
    http::Session connection;
    const auto token = api::proven_token(server_url, &connection);
    if (!token) {
        return std::unexpected(of_proof(token.error()));
    }
    auto request = request_for(server_url, route, header, body, *token);
    if (!request) {
        return std::unexpected(request.error());
    }
    request->limits.overall = limits.exchange;

    LocalReply reply;
    // Tells a server that never answered (server_unreachable) from one whose answer broke off
    // after its head (server_read_failed).
    bool head_arrived = false;
    bool too_long = false;
    const http::BodyReader reader{
        .head = [&](int) { return head_arrived = true; },
        .body =
            [&](std::string_view bytes) {
                // The kept body never grows past the limit, so the subtraction can't wrap. With a
                // limit of 10 and 8 bytes kept, a piece of 2 still fits and a piece of 3 stops the
                // read with none of it kept.
                if (bytes.size() > limits.body - reply.body.size()) {
                    too_long = true;
                    return false;
                }
                reply.body.append(bytes);
                return true;
            },
        .fields =
            [&](const std::vector<http::Header>& fields) {
                const auto type = std::ranges::find_if(
                    fields, [](const http::Header& field) { return same_name(field.name, "content-type"); });
                if (type != fields.end() && visible(type->value)) {
                    reply.content_type = type->value;
                }
            },
    };
    const http::Agent agent(http::AgentSettings{.connect_limit = limits.connect});
    const auto status = agent.stream(*request, reader, &connection);
    // Asked before the status, so that a read the body callback stopped is reported as too long,
    // whatever error the stream call gives for it.
    if (too_long) {
        return std::unexpected(failure(Failure::Kind::server_read_failed,
                                       fmt::format("the answer was longer than {} bytes", limits.body)));
    }
    if (!status) {
        const auto kind =
            head_arrived ? Failure::Kind::server_read_failed : Failure::Kind::server_unreachable;
        return std::unexpected(failure(kind, status.error().text()));
    }
    reply.status = static_cast<std::uint16_t>(*status);
    return reply;
}

} // namespace varnel_desktop::relay::forward
