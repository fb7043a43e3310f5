#pragma once
// A device's sealed request turned into one request to the local server, and its answer sealed for the same
// device: the envelope is opened with the device's key, refused when it was seen before or is stamped out of
// its window, checked for its method and path, sent on (local_server.hpp), and the answer goes back with the
// Mac's reply headers. Stream requests are opened and checked the same way and then followed by
// stream_local.hpp.
//
//     auto sealed = forward::handle_with(*shared, {.server_url = server, .relay_url = relay,
//                                                  .route = forward::Route::relay},
//                                        device_id, keys, envelope);
//     if (!sealed) return err(forward::code(sealed.error().kind));   // "cannot_open", "bad_path", …
//
// Every failure is one of failure.hpp's kinds.

#include "relay-proto/seal.hpp"
#include "relay/forward/failure.hpp"
#include "relay/forward/local_server.hpp"
#include "relay/shared.hpp"
#include "relay/store/store.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::forward {

// Where a request goes and which way it came.
struct Target {
    std::string server_url; // the local server's address
    std::string relay_url;  // told to the device in `x-varnel-relay-url`, as given (it may be empty)
    Route route = Route::relay;
};

// The sealed answer to the device's request, or why there is none. From the home listener (`direct`) the
// answer also carries the relay token still to be handed to the device (`x-varnel-relay-token`), until the
// device shows its mark in `x-varnel-relay-have`. A request refused for its method or path was recorded as
// seen.
[[nodiscard]] Forwarded<varnel_relay_proto::Bytes>
handle_with(relay::Shared& shared, const Target& target, std::string_view device_id, const store::Keys& keys,
            std::span<const std::uint8_t> envelope, const LocalLimits& limits = {});

// The opened header of a device's request for an event stream ("GET" of "/events", with a query or none),
// or its refusal. The body inside the envelope is ignored.
[[nodiscard]] Forwarded<varnel_relay_proto::RequestHeader>
open_stream(relay::Shared& shared, std::string_view device_id, const store::Keys& keys,
            std::span<const std::uint8_t> envelope);

} // namespace varnel_desktop::relay::forward
