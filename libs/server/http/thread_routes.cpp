/*
 * Turns HTTP requests about existing threads and captures into operations on `app.captures` and
 * the results into JSON, or a WAV stream for audio. Each handler parses the id from the request
 * first and answers that error before it touches the captures. Most then wrap the operation in a
 * closure and await it through `step`; retranscription and audio are awaited directly. A failed
 * operation becomes an `ApiError::captures` response, and a success goes out through `answer`,
 * `done` or `sent`.
 */
#include "server/http/thread_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/threads/thread_ops.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/http/answers.hpp"
#include "server/http/api.hpp"
#include "server/http/api_error.hpp"
#include "server/http/extract.hpp"
#include "server/http/file_stream.hpp"
#include "server/http/wav.hpp"

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;

template <typename Record> Response answer(const Record& record) {
    return Response::json(200, write(record));
}

// The answer of an operation that gives nothing back.
Response done(const captures::Result<void>& result) {
    // Only the error carries data here; success is answered with an empty-handed `Done` record, so
    // the client still gets a JSON body with status 200.
    if (!result) {
        return to_response(ApiError::captures(result.error()));
    }
    return answer(Done{});
}

// Both directions share this one body, so the id check and the error mapping cannot drift apart
// between archive and unarchive.
asio::awaitable<Response> set_archived(const App& app, Request& request, bool archived) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    // The id is copied into the closure, while `app` is held by reference and so must outlive the
    // awaited step.
    auto work = [&app, id = id->id, archived] { return app.captures->thread_ops().archive(id, archived); };
    co_return done(co_await app.captures->step(std::move(work)));
}

// Templated on the value so that sending and cancelling can both end here, whatever type each
// result holds, as long as `Sent` can be built from it.
template <typename Value> Response sent(const captures::Result<Value>& result) {
    if (!result) {
        return to_response(ApiError::captures(result.error()));
    }
    return answer(Sent{*result});
}

} // namespace

asio::awaitable<Response> archive(const App& app, Request& request) {
    // Not a coroutine itself: it hands on the awaitable, whose frame keeps references to `app` and
    // `request`, so both must live until it has been awaited to its end.
    return set_archived(app, request, true);
}

asio::awaitable<Response> unarchive(const App& app, Request& request) {
    return set_archived(app, request, false);
}

asio::awaitable<Response> mark_read(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    // The body is read only after the id has parsed, so a bad id is answered without waiting for
    // the body.
    const auto body = co_await JsonBody<api::MarkReadRequest>::from(request);
    if (!body) {
        co_return to_response(body.error());
    }
    // Stays `nullopt` when the request has no `capture_ids`, which keeps a missing list distinct
    // from one that is present but empty.
    std::optional<std::vector<std::string>> listed;
    if (body->value.capture_ids) {
        listed = body->value.capture_ids->ids();
    }
    auto work = [&app, id = id->id, read = body->value.read, listed = std::move(listed)] {
        return app.captures->thread_ops().mark_read(id, read, listed);
    };
    auto changed = co_await app.captures->step(std::move(work));
    if (!changed) {
        co_return to_response(ApiError::captures(changed.error()));
    }
    co_return answer(MarkedRead{std::move(*changed)});
}

asio::awaitable<Response> rename_conversation(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    const auto body = co_await JsonBody<api::RenameConversationRequest>::from(request);
    if (!body) {
        co_return to_response(body.error());
    }
    // A reference into `body`, which lives in the coroutine frame; the closure below still takes
    // its own copy of the text.
    const std::string& given = body->value.title.str();
    // An empty title is passed on as `nullopt`, any other as given. The answer carries the title
    // that `rename` returns, not the one requested.
    auto work = [&app, id = id->id,
                 title = given.empty() ? std::nullopt : std::optional<std::string>(given)] {
        return app.captures->thread_ops().rename(id, title);
    };
    auto title = co_await app.captures->step(std::move(work));
    if (!title) {
        co_return to_response(ApiError::captures(title.error()));
    }
    co_return answer(Renamed{std::move(*title)});
}

asio::awaitable<Response> delete_conversation(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().delete_thread(id); };
    co_return done(co_await app.captures->step(std::move(work)));
}

asio::awaitable<Response> send_capture(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().send(id); };
    co_return sent(co_await app.captures->step(std::move(work)));
}

asio::awaitable<Response> cancel_capture(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    // Cancelling goes through `replies()`, unlike the other capture actions here, but shares the
    // `Sent` answer with sending.
    auto work = [&app, id = id->id] { return app.captures->replies().cancel(id); };
    co_return sent(co_await app.captures->step(std::move(work)));
}

asio::awaitable<Response> retranscribe_capture(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    auto again = co_await app.captures->recovery().retranscribe(id->id);
    if (!again) {
        co_return to_response(ApiError::captures(again.error()));
    }
    // Built by hand because `answer` always uses 200, and this one needs 202.
    co_return Response::json(202, write(Sent{std::move(*again)}));
}

asio::awaitable<Response> remove_capture(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    auto work = [&app, id = id->id] { return app.captures->thread_ops().remove(id); };
    co_return done(co_await app.captures->step(std::move(work)));
}

asio::awaitable<Response> capture_audio(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    auto audio = co_await app.captures->thread_ops().audio(id->id);
    if (!audio) {
        co_return to_response(ApiError::captures(audio.error()));
    }
    // Two layers are checked in turn: the outer result tells whether the lookup failed, the inner
    // optional whether there is any audio. Only after both is `**audio` valid to use.
    if (!*audio) {
        co_return to_response(ApiError::not_found("no audio for this capture"));
    }
    Response response;
    response.headers.push_back(Header{"content-type", "audio/wav"});
    // The size is copied out before the audio is moved, since the order in which the call's
    // arguments are evaluated is not fixed. The header needs it up front because it precedes the
    // streamed data.
    const std::uint64_t pcm_bytes = (*audio)->size;
    response.stream = file_stream(wav_header(pcm_bytes), std::move(**audio), app.captures->blocking());
    co_return response;
}

} // namespace varnel_server::http::routes
