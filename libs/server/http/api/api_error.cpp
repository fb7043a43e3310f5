/*
 * Turns failures reported by the body reader, the capture pipeline and the store into ApiError
 * values, and an ApiError into the answer the client gets. The conversions fix kind, status and
 * text together, so to_response only has to read the status and the text. The status also decides
 * whether the answer is marked as a server failure for the request log.
 */
#include "server/http/api/api_error.hpp"

#include "server/captures/error.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http::api {

// Both time-outs answer 408 with Kind::body_timeout, so only the text tells a stopped body from a
// slow one.
ApiError ApiError::from(BodyFailure failure) {
    switch (failure) {
    case BodyFailure::too_large:
        return too_large();
    case BodyFailure::stopped:
        return body_timeout();
    case BodyFailure::too_slow:
        return body_too_slow();
    case BodyFailure::cut_short:
        return cut_short();
    }
    return cut_short();
}

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Until it gets a case, such a kind ends at the last return as 500.
int status_of(captures::Error::Kind kind) {
    using Kind = captures::Error::Kind;
    switch (kind) {
    case Kind::invalid:
    case Kind::selection_refused:
    case Kind::bad_answer:
        return 400;
    case Kind::unknown_capture:
    case Kind::unknown_or_finished:
    case Kind::unknown_conversation:
    case Kind::no_pending_approval:
        return 404;
    case Kind::conflict:
    case Kind::already_answered:
    case Kind::recording_in_thread:
    case Kind::transcribing:
    case Kind::still_recording:
    case Kind::has_transcript:
    case Kind::retry_upload:
    case Kind::keep_local:
    case Kind::part_arrived:
        return 409;
    case Kind::no_audio:
        return 410;
    case Kind::held_chunks_full:
        return 413;
    case Kind::held_chunks_busy:
        return 429;
    case Kind::upstream:
        return 502;
    case Kind::still_transcribing:
    case Kind::shutting_down:
    case Kind::too_many_feeds:
        return 503;
    case Kind::transcription:
    case Kind::interrupted:
    case Kind::shared: // followed to the error it shares before this is asked
    case Kind::store:
    case Kind::audio_file:
        return 500;
    }
    return 500;
}

} // namespace

// The pipeline's own kind survives only as the status: kind() is Kind::captures for all of them.
ApiError ApiError::captures(const captures::Error& error) {
    return {Kind::captures, status_of(error.own_kind()), error.text()};
}

ApiError ApiError::store(const store::StoreError& error) {
    return {Kind::store, 500, "the store: " + error.text()};
}

Response to_response(const ApiError& error) {
    nlohmann::ordered_json body;
    body["error"] = error.text();
    // A text is never refused for a stray byte: it is answered with U+FFFD in its place.
    Response response = Response::json(
        error.status(), body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    // A 502 for Kind::upstream is marked here, a 409 for Kind::conflict is not. The client and the
    // log get the same text.
    if (error.status() >= 500 && error.status() <= 599) {
        response.failure = ServerFailure{error.text()};
    }
    return response;
}

} // namespace varnel_server::http::api
