#pragma once
// The text of `relay.json`: one JSON object written with two-space indentation, keys in a fixed order, no
// line break after the closing brace. Reading is strict about what it knows (a required key missing, a value
// of another type or a known key given twice makes the whole text unreadable) and skips keys it doesn't know.
//
//     {
//       "devices": [
//         {
//           "deviceId": "…", "name": "…", "kW2M": "…", "kM2W": "…", "pairedAt": "…",
//           "local": true,                                   (only when true)
//           "relay": {"id": "…", "account": "…", "token": "…"},  (only when present; token likewise)
//           "relayAsked": {"account": "…", "token": "…"}     (only when present)
//         }
//       ],
//       "pendingRevokes": ["…"]
//     }

#include "records/paired_device.hpp"
#include "records/read_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::relay::store {

// The store's devices are the records' paired devices.
using records::Device;
using records::RelayAsk;
using records::RelayDevice;

// What the file holds.
struct Contents {
    std::vector<Device> devices{};
    std::vector<std::string> pending_revokes{};

    friend bool operator==(const Contents&, const Contents&) = default;
};

// A missing `devices` or `pendingRevokes` reads as empty. A failure names the field and the place, never the
// file's content: the file holds the devices' keys.
[[nodiscard]] records::Decoded<Contents> read_contents(std::string_view text);

// Cannot fail: a text that is not valid UTF-8 is written with U+FFFD in place of its bad bytes.
std::string contents_text(const Contents& contents);

} // namespace varnel_desktop::relay::store
