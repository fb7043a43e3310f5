/*
 * Takes a device's sealed request, checks it and either forwards it to the local server or returns
 * it as the opening of a stream. Both entry points start with `accepted`, which opens the envelope
 * and then asks the replay cache, and only then look at method and path. `handle_with` goes on to
 * send the request and seals the reply for the same device; `open_stream` stops at the header and
 * leaves the streaming to its caller.
 */
#include "relay/forward/forward.hpp"

#include "relay/forward/reply_headers.hpp"
#include "relay/forward/request_checks.hpp"

namespace varnel_desktop::relay::forward {
namespace {

namespace proto = varnel_relay_proto;

Failure::Kind kind_of(ReplayRefusal refusal) {
    switch (refusal) {
    case ReplayRefusal::stale_request:
        return Failure::Kind::stale_request;
    case ReplayRefusal::replayed_request:
        return Failure::Kind::replayed_request;
    case ReplayRefusal::rate_limited:
        return Failure::Kind::rate_limited;
    }
    return Failure::Kind::stale_request;
}

// Opened with the device's key and accepted by the replay cache, or its refusal.
[[nodiscard]] Forwarded<proto::OpenedRequest> accepted(relay::Shared& shared, std::string_view device_id,
                                                       const store::Keys& keys,
                                                       std::span<const std::uint8_t> envelope) {
    // The device id is bound in as associated data, so an envelope sealed for another id doesn't
    // open even with the right key.
    auto opened = proto::open_envelope(keys.kW2M, proto::request_aad(device_id), envelope);
    if (!opened) {
        return std::unexpected(failure(Failure::Kind::cannot_open));
    }
    // This has to come second: the cache judges the opened header, and an envelope that doesn't
    // open never reaches it.
    if (auto fresh = shared.check_replay(device_id, opened->header); !fresh) {
        return std::unexpected(failure(kind_of(fresh.error())));
    }
    return std::move(*opened);
}

bool asks_for_health(const proto::RequestHeader& header) {
    // An exact match, so "/health?x=1" is not taken for a health request.
    return header.method == "GET" && header.path == "/health";
}

} // namespace

Forwarded<proto::Bytes> handle_with(relay::Shared& shared, const Target& target, std::string_view device_id,
                                    const store::Keys& keys, std::span<const std::uint8_t> envelope,
                                    const LocalLimits& limits) {
    auto opened = accepted(shared, device_id, keys, envelope);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    const proto::RequestHeader& request = opened->header;
    // A request refused here or below has already passed the replay cache, and nothing has been
    // sent to the local server.
    if (!allowed_method(request.method)) {
        return std::unexpected(failure(Failure::Kind::bad_method));
    }
    if (!forwardable_path(request.path)) {
        return std::unexpected(failure(Failure::Kind::bad_path));
    }
    auto reply = send_local(target.server_url, target.route, request, opened->body, limits);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }

    proto::ResponseHeader answer{.id = request.id, .status = reply->status, .headers = {}};
    answer.headers = reply_headers(shared.surroundings(), target.relay_url,
                                   asks_for_health(request) ? LanAddress::fresh : LanAddress::as_known);
    // Set after `reply_headers`, so the server's own content type replaces one already in the map.
    if (reply->content_type) {
        answer.headers["content-type"] = *reply->content_type;
    }
    if (target.route == Route::direct) {
        const auto have = request.headers.find("x-varnel-relay-have");
        // The mark is a view into the request's headers, which `opened` keeps alive until the
        // function returns. A missing header gives no mark, which differs from an empty one.
        const auto mark =
            have == request.headers.end() ? std::nullopt : std::optional<std::string_view>(have->second);
        if (auto token = shared.relay_handover(device_id, mark)) {
            answer.headers["x-varnel-relay-token"] = std::move(*token);
        }
    }
    // Answers use the other key of the pair, and the request id is part of the associated data, so
    // a reply can't be opened as the answer to a different request.
    return proto::seal_envelope(keys.kM2W, proto::response_aad(device_id, request.id), answer,
                                varnel::crypto::bytes_of(reply->body));
}

Forwarded<proto::RequestHeader> open_stream(relay::Shared& shared, std::string_view device_id,
                                            const store::Keys& keys, std::span<const std::uint8_t> envelope) {
    auto opened = accepted(shared, device_id, keys, envelope);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // Stricter than `handle_with`: a stream is opened with GET alone.
    if (opened->header.method != "GET") {
        return std::unexpected(failure(Failure::Kind::bad_method));
    }
    if (!stream_path(opened->header.path)) {
        return std::unexpected(failure(Failure::Kind::bad_path));
    }
    // Only the header is handed on; a body in the envelope is dropped.
    return std::move(opened->header);
}

} // namespace varnel_desktop::relay::forward
