/*
 * Carries out actions on existing threads and captures and serves a capture's audio. A handler
 * takes the id from the path, and a body where the route has one, before it touches the pipeline,
 * so a bad request changes nothing. Most of the work is packed into a closure and handed to the
 * pipeline's step; transcribing again and opening audio are awaited directly instead. Pipeline
 * errors become API errors in one way throughout, and successes become small JSON records, except
 * for audio, which is answered as a stream.
 */
#include "server/http/routes/thread_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/threads/thread_ops.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/routes/answers.hpp"
#include "server/http/routes/file_stream.hpp"
#include "server/http/routes/wav.hpp"

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;

// The record's type selects the write overload; the status is fixed at 200, so an answer with
// another status has to be built by hand.
template <typename Record> api::Response answer(const Record& record) {
    return api::Response::json(200, write(record));
}

// The answer of an operation that gives nothing back.
api::Response done(const captures::Result<void>& result) {
    if (!result) {
        return api::to_response(api::ApiError::captures(result.error()));
    }
    return answer(Done{});
}

// Serves both directions, so archive and unarchive differ only in the flag. The flag is taken by
// value because the coroutine outlives the call that made it.
asio::awaitable<api::Response> set_archived(const api::App& app, api::Request& request, bool archived) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // The id is copied into the closure, while app is held by reference and must live until the
    // step has finished.
    auto work = [&app, id = id->id, archived] { return app.captures->thread_ops().archive(id, archived); };
    co_return done(co_await app.captures->step(std::move(work)));
}

// Used where the operation gives back a value for the answer, as send and cancel do; done is its
// counterpart for operations without one.
template <typename Value> api::Response sent(const captures::Result<Value>& result) {
    if (!result) {
        return api::to_response(api::ApiError::captures(result.error()));
    }
    return answer(Sent{*result});
}

} // namespace

// Not a coroutine itself: it hands on the awaitable of set_archived, which starts when the caller
// awaits it. The request must stay alive until then and beyond.
asio::awaitable<api::Response> archive(const api::App& app, api::Request& request) {
    return set_archived(app, request, true);
}

asio::awaitable<api::Response> unarchive(const api::App& app, api::Request& request) {
    return set_archived(app, request, false);
}

asio::awaitable<api::Response> mark_read(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    const auto body = co_await api::JsonBody<api::MarkReadRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // Keeps a missing list apart from an empty one: without capture_ids this stays nullopt, while
    // an empty list arrives as a vector with no elements.
    std::optional<std::vector<std::string>> listed;
    if (body->value.capture_ids) {
        listed = body->value.capture_ids->ids();
    }
    auto work = [&app, id = id->id, read = body->value.read, listed = std::move(listed)] {
        return app.captures->thread_ops().mark_read(id, read, listed);
    };
    auto changed = co_await app.captures->step(std::move(work));
    if (!changed) {
        co_return api::to_response(api::ApiError::captures(changed.error()));
    }
    // Answers with what the operation returned, not with the ids the request listed.
    co_return answer(MarkedRead{std::move(*changed)});
}

asio::awaitable<api::Response> rename_conversation(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    const auto body = co_await api::JsonBody<api::RenameConversationRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const std::string& given = body->value.title.str();
    // An empty title is passed on as no title: "" becomes nullopt, while "Plans" is passed as it
    // is. The closure gets its own copy, since given only refers into the body.
    auto work = [&app, id = id->id,
                 title = given.empty() ? std::nullopt : std::optional<std::string>(given)] {
        return app.captures->thread_ops().rename(id, title);
    };
    auto title = co_await app.captures->step(std::move(work));
    if (!title) {
        co_return api::to_response(api::ApiError::captures(title.error()));
    }
    // The title in the answer is the one rename gave back, not the one in the request.
    co_return answer(Renamed{std::move(*title)});
}

asio::awaitable<api::Response> delete_conversation(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().delete_thread(id); };
    co_return done(co_await app.captures->step(std::move(work)));
}

asio::awaitable<api::Response> send_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().send(id); };
    co_return sent(co_await app.captures->step(std::move(work)));
}

asio::awaitable<api::Response> cancel_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // Cancelling goes through the pipeline's replies, unlike sending and removing, which go
    // through its thread operations.
    auto work = [&app, id = id->id] { return app.captures->replies().cancel(id); };
    co_return sent(co_await app.captures->step(std::move(work)));
}

asio::awaitable<api::Response> retranscribe_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto again = co_await app.captures->recovery().retranscribe(id->id);
    if (!again) {
        co_return api::to_response(api::ApiError::captures(again.error()));
    }
    // Built by hand because sent would answer 200, and here the new transcript is not ready yet.
    co_return api::Response::json(202, write(Sent{std::move(*again)}));
}

asio::awaitable<api::Response> remove_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().remove(id); };
    co_return done(co_await app.captures->step(std::move(work)));
}

asio::awaitable<api::Response> capture_audio(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto audio = co_await app.captures->thread_ops().audio(id->id);
    if (!audio) {
        co_return api::to_response(api::ApiError::captures(audio.error()));
    }
    // Two layers are checked in turn: the result may hold an error, and a result without one may
    // still hold no audio. The second case is a 404 of its own, and only after both checks may the
    // value be taken.
    if (!*audio) {
        co_return api::to_response(api::ApiError::not_found("no audio for this capture"));
    }
    api::Response response;
    response.headers.push_back(api::Header{"content-type", "audio/wav"});
    // Read in its own statement because the next call moves the audio away, and the order in which
    // its arguments are evaluated is not fixed.
    const std::uint64_t pcm_bytes = (*audio)->size;
    // The stream takes over the audio, since its pieces are read after this handler has returned.
    // For 32000 stored bytes, one second of sound, the header gives a data size of 32000 and the
    // whole file has 32044 bytes.
    response.stream = file_stream(wav_header(pcm_bytes), std::move(**audio), app.captures->blocking());
    co_return response;
}

} // namespace varnel_server::http::routes
