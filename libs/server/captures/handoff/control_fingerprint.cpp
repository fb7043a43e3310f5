/*
 * Writes the chosen fields of a capture as one JSON array and hashes that text, so equal fields
 * give equal digests. Digests are saved with a launch attempt and compared later, so a change to
 * the fields, their order or their form makes the saved ones stop matching.
 */
#include "server/captures/handoff/control_fingerprint.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace varnel_server::captures::handoff {
namespace {

// Keeps a missing text apart from an empty one: null and "" give different digests.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

std::string control_fingerprint(const wire::Capture& capture) {
    // The array keeps neighbouring texts apart: "ab" then "c" does not hash like "a" then "bc", as
    // joined text would.
    const nlohmann::json fields = nlohmann::json::array({
        capture.id,
        capture.conversation_id,
        capture.started_at,
        text_or_null(capture.ended_at),
        std::string(wire::to_string(capture.status)),
        capture.partial,
        text_or_null(capture.transcript),
        text_or_null(capture.raw_transcript),
        std::isfinite(capture.audio_seconds) ? nlohmann::json(capture.audio_seconds)
                                             : nlohmann::json(nullptr),
        capture.audio_bytes,
        text_or_null(capture.destination),
    });
    // Invalid UTF-8 is replaced instead of making dump throw, so a capture with broken text still
    // gets a digest.
    const std::string text = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto digest =
        varnel::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return varnel::encoding::hex(digest);
}

} // namespace varnel_server::captures::handoff
