/*
 * Reads and changes the agent settings, either without a conversation in the path or for the one
 * it names. Each handler checks its input first, then awaits the agent picker and passes the
 * result to one of two helpers, which turn it into a response. Reading a conversation's settings
 * also asks the store whether that conversation exists.
 */
#include "server/http/routes/agent_routes.hpp"

#include "server/agents/catalog.hpp"
#include "server/agents/selection.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/wire.hpp"

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;

// An error from the captures side goes through `ApiError::captures`, which supplies the response
// for it; otherwise the settings are written as the 200 body.
api::Response settings_answer(const captures::Result<agents::Settings>& settings) {
    if (!settings) {
        return api::to_response(api::ApiError::captures(settings.error()));
    }
    return api::Response::json(200, wire::write(*settings));
}

// A successful change has no value to return, so the client gets a fixed confirmation and must
// send a GET to see the resulting settings.
api::Response done_answer(const captures::Result<void>& done) {
    if (!done) {
        return api::to_response(api::ApiError::captures(done.error()));
    }
    return api::Response::json(200, R"({"ok":true})");
}

} // namespace

asio::awaitable<api::Response> agent_settings(const api::App& app, api::Request&) {
    const auto settings = co_await app.captures->agent_picker().agent_settings("");
    co_return settings_answer(settings);
}

asio::awaitable<api::Response> set_agent_settings(const api::App& app, api::Request& request) {
    // A body that cannot be read as a `Selection` is answered here, before the picker is called,
    // so nothing is changed by it.
    auto body = co_await api::JsonBody<agents::Selection>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    const auto done = co_await app.captures->agent_picker().set_agent_selection("", std::move(body->value));
    co_return done_answer(done);
}

asio::awaitable<api::Response> thread_agent_settings(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // The closure refers to `id` in this coroutine's frame. It must not be kept beyond the await
    // below, which holds the frame until the store has answered.
    auto read = [&](store::Store& s) { return s.conversation(id->id); };
    const auto thread = co_await app.captures->on_store(std::move(read));
    // The result has two layers: the outer one fails when the store could not be read, the inner
    // one is empty when the read worked but found no such conversation. Only the second is a 404.
    if (!thread) {
        co_return api::to_response(api::ApiError::store(thread.error()));
    }
    if (!*thread) {
        co_return api::to_response(api::ApiError::not_found("no such conversation"));
    }
    const auto settings = co_await app.captures->agent_picker().agent_settings(id->id);
    co_return settings_answer(settings);
}

asio::awaitable<api::Response> set_thread_agent_settings(const api::App& app, api::Request& request) {
    auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // Read after the id was checked, so a bad id is answered without waiting for the body.
    auto body = co_await api::JsonBody<agents::Selection>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // Both values are moved into the call and must not be used after it. This handler does not
    // look the conversation up itself; a failure that the picker reports reaches the client
    // through `done_answer`.
    const auto done =
        co_await app.captures->agent_picker().set_agent_selection(std::move(id->id), std::move(body->value));
    co_return done_answer(done);
}

} // namespace varnel_server::http::routes
