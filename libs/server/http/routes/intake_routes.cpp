/*
 * Takes in recordings and typed messages and hands them to the captures. Each handler parses the
 * request, copies the checked values into the pipeline's own records and returns an error answer
 * at the first failure. A recording passes through three handlers: one creates it, one stores its
 * numbered chunks and one ends it with the chunk count. A typed message needs only one call.
 * Creating a capture either way answers 201, the other calls 200.
 */
#include "server/http/routes/intake_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/intake/intake.hpp"
#include "server/captures/intake/typed_messages.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/routes/arrival_headers.hpp"
#include "server/http/routes/routes.hpp"

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
namespace recording = captures::recording;

// An absent location stays absent; a present one is copied as plain strings, so the result does
// not depend on the parsed body.
std::optional<traits::Location> location_of(const std::optional<api::Location>& location) {
    if (!location) {
        return std::nullopt;
    }
    return traits::Location{location->place.str(), location->at.str()};
}

} // namespace

asio::awaitable<api::Response> create_capture(const api::App& app, api::Request& request) {
    auto body = co_await api::JsonBody<api::CreateCaptureRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // This refers into body, so body must stay whole and unmoved while the fields are copied.
    const api::CreateCaptureRequest& asked = body->value;
    recording::NewCapture capture;
    // The audio size and the cut-short mark are read only for a queued recording; without `queued`
    // both are ignored even if the body has them. A queued recording may still leave its size out.
    if (asked.queued) {
        capture.queued = recording::Queued{
            asked.audio_bytes ? std::optional<std::int64_t>(asked.audio_bytes->value()) : std::nullopt,
            asked.cut_short};
    }
    capture.id = asked.id.str();
    capture.device = asked.device.str();
    capture.started_at = asked.started_at.str();
    if (asked.conversation_id) {
        capture.conversation_id = asked.conversation_id->str();
    }
    // The arrival comes from the request's headers, not from its body, so the JSON cannot set it.
    capture.arrival = arrival_of(request);
    capture.location = location_of(asked.location);
    auto created = co_await app.captures->intake().create(std::move(capture));
    if (!created) {
        co_return api::to_response(api::ApiError::captures(created.error()));
    }
    co_return api::Response::json(201, wire::write(*created));
}

asio::awaitable<api::Response> chunk(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    const auto query = api::Query<api::ChunkQuery>::from(request);
    if (!query) {
        co_return api::to_response(query.error());
    }
    auto pcm = co_await api::Pcm::from(request);
    if (!pcm) {
        co_return api::to_response(pcm.error());
    }
    // The handler does not order or deduplicate chunks: it passes the number on with the bytes,
    // and intake decides. The bytes are moved, so pcm is spent after this call.
    auto stored = co_await app.captures->intake().chunk(id->id, query->value.seq, std::move(pcm->bytes));
    if (!stored) {
        co_return api::to_response(api::ApiError::captures(stored.error()));
    }
    co_return api::Response::json(200, wire::write(*stored));
}

asio::awaitable<api::Response> end_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto body = co_await api::JsonBody<api::EndCaptureRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const api::EndCaptureRequest& asked = body->value;
    recording::End end;
    // Left unset when the client names no size, which keeps "not told" apart from a size of 0.
    if (asked.audio_bytes) {
        end.audio_bytes = asked.audio_bytes->value();
    }
    end.arrival = arrival_of(request);
    end.chunk_count = asked.chunk_count.value();
    // `hold` is tested first and wins: hold and steer together give hold, steer alone gives steer,
    // and neither gives send.
    end.mode = asked.hold    ? recording::Mode::hold
               : asked.steer ? recording::Mode::steer
                             : recording::Mode::send;
    auto ended = co_await app.captures->ending().end(id->id, std::move(end));
    if (!ended) {
        co_return api::to_response(api::ApiError::captures(ended.error()));
    }
    co_return api::Response::json(200, recording::write(*ended));
}

asio::awaitable<api::Response> send_message(const api::App& app, api::Request& request) {
    auto body = co_await api::JsonBody<api::SendMessageRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const api::SendMessageRequest& asked = body->value;
    const std::optional<std::string> thread_id =
        asked.conversation_id ? std::optional<std::string>(asked.conversation_id->str()) : std::nullopt;
    // The captures are filled here, before the step is queued: headers and location are read now,
    // and the step works on its own copies. Only the app is held by reference.
    auto add = [&app, text = asked.text.str(), device = asked.device.str(), thread_id,
                arrival = arrival_of(request), location = location_of(asked.location)] {
        return app.captures->typed().add_text_from(text, device, thread_id, arrival, location);
    };
    // Unlike the recording handlers, which await intake and ending directly, this wraps a plain
    // call in a step, so the typed message is added in turn with the other steps.
    auto added = co_await app.captures->step(std::move(add));
    if (!added) {
        co_return api::to_response(api::ApiError::captures(added.error()));
    }
    co_return api::Response::json(201, wire::write(*added));
}

} // namespace varnel_server::http::routes
