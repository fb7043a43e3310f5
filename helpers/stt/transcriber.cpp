/*
 * Turns request lines into recognizer calls and recognizer results into JSON events. `handle`
 * decodes a line and picks a step by its `t`, while `active_` holds the id of the open session:
 * audio or an end with another id is dropped without an event. Audio passes from base64 to bytes
 * to samples to the recognizer, and a partial goes out when the transcript differs from
 * `last_partial_`. `end` flushes the recognizer, emits a final or an error and closes the session.
 */
#include "helpers/stt/transcriber.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "helpers/stt/events.hpp"

#include <nlohmann/json.hpp>

namespace varnel_stt {
namespace {

// The string at `key`: none when it is absent or null, a failure when it is anything else.
bool optional_string(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

} // namespace

std::optional<Inbound> decode_inbound(std::string_view line) {
    // The `false` turns exceptions off: a line that does not parse gives a discarded value, which
    // is not an object.
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) {
        return std::nullopt; // also what a line that does not parse becomes
    }
    const auto t = value.find("t");
    if (t == value.end() || !t->is_string()) {
        return std::nullopt;
    }
    Inbound inbound{t->get<std::string>(), {}, {}};
    // A wrong type rejects the whole line even where the field would not be used:
    // {"t":"start","pcm":5} gives nothing.
    if (!optional_string(value, "id", inbound.id) || !optional_string(value, "pcm", inbound.pcm)) {
        return std::nullopt;
    }
    return inbound;
}

Transcriber::Transcriber(Recognizer& recognizer, Emit emit, Clock clock)
    : recognizer_(recognizer), emit_(std::move(emit)), clock_(std::move(clock)) {}

void Transcriber::handle(std::string_view line) {
    auto inbound = decode_inbound(line);
    if (!inbound) {
        return;
    }
    if (inbound->t == "start") {
        start(std::move(inbound->id));
    } else if (inbound->t == "audio") {
        // The id must be tested for presence first: two empty optionals compare equal, so without
        // a session a line without an id would match `active_`.
        if (inbound->id && inbound->pcm && active_ == inbound->id) {
            audio(*inbound->id, *inbound->pcm);
        }
    } else if (inbound->t == "end") {
        if (inbound->id && active_ == inbound->id) {
            end(*inbound->id);
        }
    }
}

void Transcriber::start(std::optional<std::string> id) {
    // A session still open without its end is dropped: the server has given up on it.
    recognizer_.reset();
    // A start without an id leaves no active session, so audio and ends are ignored until a start
    // that has one.
    active_ = std::move(id);
    last_partial_.clear();
}

void Transcriber::audio(const std::string& id, const std::string& pcm) {
    const auto bytes = varnel::encoding::from_base64(pcm);
    if (!bytes) {
        return;
    }
    const auto samples = samples_from_pcm16(*bytes);
    if (!samples) {
        return;
    }
    // A failed feed is reported but leaves the session open, so later audio and the end are still
    // handled.
    if (auto fed = recognizer_.process(*samples); !fed) {
        emit_(error_event(id, "process failed: " + fed.error()));
        return;
    }
    std::string text = recognizer_.partial();
    // `start` clears `last_partial_`, so a transcript that is still empty emits nothing.
    if (text != last_partial_) {
        last_partial_ = std::move(text);
        emit_(partial_event(id, last_partial_));
    }
}

void Transcriber::end(const std::string& id) {
    // Taken before the silence is fed, so `ms` covers both that feed and the flush.
    const auto asked = clock_();
    // Trailing silence lets the recognizer settle on the last words before it is flushed.
    std::expected<std::string, std::string> finished = std::unexpected(std::string());
    if (auto fed = recognizer_.process(silence(1)); fed) {
        finished = recognizer_.finish();
    } else {
        finished = std::unexpected(std::move(fed.error()));
    }
    if (finished) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - asked).count();
        emit_(final_event(id, varnel::text::trim(*finished), ms));
    } else {
        emit_(error_event(id, "finish failed: " + finished.error()));
    }
    // Reached after success and failure alike: a second end for the same id finds no session and
    // is ignored.
    recognizer_.reset();
    active_.reset();
}

} // namespace varnel_stt
