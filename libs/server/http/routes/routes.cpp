/*
 * Serves health, the capture and conversation reads, usage and the not-found answer. The reads
 * share one path: check the request, run a lambda on the store through on_store, and turn the
 * result into an answer. The helpers answer_read and answer_found do that last part, so store
 * failures are reported alike across the handlers. The lambdas borrow values from the handler,
 * which therefore has to await the read before it returns.
 */
#include "server/http/routes/routes.hpp"

#include "common/time.hpp"
#include "server/auth.hpp"
#include "server/captures/captures.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// Replaces invalid UTF-8 instead of throwing, so an odd byte in a model name cannot make the
// health answer fail.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <typename Record> api::Response answer(const Record& record) {
    return api::Response::json(200, wire::write(record));
}

// A handler's read of the store: its record, or the error answer for a store failure.
template <typename T> api::Response answer_read(store::Result<T> read) {
    if (!read) {
        return api::to_response(api::ApiError::store(read.error()));
    }
    return answer(*read);
}

// Tells three outcomes apart: a failed read gives the store's error, a read that worked but found
// nothing gives not found with the text in `absent`, and a found record gives 200. The failure has
// to be tested first, since only a successful result holds the inner optional.
template <typename T>
api::Response answer_found(store::Result<std::optional<T>> read, std::string_view absent) {
    if (!read) {
        return api::to_response(api::ApiError::store(read.error()));
    }
    if (!*read) {
        return api::to_response(api::ApiError::not_found(std::string(absent)));
    }
    return answer(**read);
}

// The limits are fixed here and not taken from the request: with 60 captures stored, the
// latest-captures read still asks for 50.
constexpr std::int64_t capture_list_limit = 50;
constexpr std::int64_t unheard_list_limit = 100;
constexpr std::int64_t failed_list_limit = 100;
constexpr std::size_t conversation_list_limit = 30;

} // namespace

asio::awaitable<api::Response> health(const api::App& app, api::Request& request) {
    // A request without a query is parsed as an empty one, and no parse error is answered, so
    // health does not refuse a request over its query.
    const std::string challenge = api::HealthQuery::parse(api::raw_query(request).value_or("")).challenge;
    Json health_answer;
    health_answer["ok"] = true;
    health_answer["model"] = app.stt->model();
    // The proof is made from the server's token and the caller's challenge. When none can be made
    // the key is left out, rather than sent empty or null.
    if (auto proof = auth::health_proof(app.token, challenge)) {
        health_answer["proof"] = std::move(*proof);
    }
    co_return api::Response::json(200, dump(health_answer));
}

asio::awaitable<api::Response> list_captures(const api::App& app, api::Request&) {
    auto read = [](store::Store& s) { return s.latest_captures(capture_list_limit); };
    co_return answer_read(co_await app.captures->on_store(std::move(read)));
}

asio::awaitable<api::Response> list_unheard(const api::App& app, api::Request&) {
    auto read = [](store::Store& s) { return s.unheard_captures(unheard_list_limit); };
    co_return answer_read(co_await app.captures->on_store(std::move(read)));
}

asio::awaitable<api::Response> list_failed(const api::App& app, api::Request&) {
    auto read = [](store::Store& s) { return s.failed_with_audio(failed_list_limit); };
    co_return answer_read(co_await app.captures->on_store(std::move(read)));
}

asio::awaitable<api::Response> get_capture(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // The id is borrowed from this coroutine's frame, which stays alive while the read is awaited.
    // Running the read without awaiting it would leave the reference dangling.
    auto read = [&](store::Store& s) { return s.get(id->id); };
    co_return answer_found(co_await app.captures->on_store(std::move(read)), "not found");
}

asio::awaitable<api::Response> capture_activity(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    // Here an empty result gives the same "not found" text as a missing capture does in
    // get_capture.
    auto read = [&](store::Store& s) { return s.activity(id->id); };
    co_return answer_found(co_await app.captures->on_store(std::move(read)), "not found");
}

asio::awaitable<api::Response> list_conversations(const api::App& app, api::Request& request) {
    const auto query = api::Query<api::ConversationsQuery>::from(request);
    if (!query) {
        co_return api::to_response(query.error());
    }
    // Worked out once, before the read is queued, so time spent waiting for the store does not
    // shift the window.
    const std::string cutoff = query->value.hours.since(varnel::time::Clock::now());
    const auto filter = query->value.archived;
    auto read = [&](store::Store& s) {
        return s.list_conversations(cutoff, filter, conversation_list_limit);
    };
    co_return answer_read(co_await app.captures->on_store(std::move(read)));
}

asio::awaitable<api::Response> get_conversation(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto read = [&](store::Store& s) { return s.conversation(id->id); };
    // The text differs from the capture reads' "not found", so a client that shows it can name
    // what is absent.
    co_return answer_found(co_await app.captures->on_store(std::move(read)), "no such conversation");
}

asio::awaitable<api::Response> usage(const api::App& app, api::Request& request) {
    const auto query = api::Query<api::UsageQuery>::from(request);
    if (!query) {
        co_return api::to_response(query.error());
    }
    // Every stored day counts when no first day is asked for; the day in progress never does.
    const std::string first_day = query->value.since ? query->value.since->str() : "0000-00-00";
    // Taken before the read is queued, so a wait that crosses midnight does not bring in the day
    // on which the request came.
    const std::string today = varnel::time::today();
    auto read = [&](store::Store& s) { return s.usage(first_day, today); };
    auto days = co_await app.captures->on_store(std::move(read));
    // Handled by hand instead of through answer_read, because the days must first be wrapped in a
    // UsageResponse.
    if (!days) {
        co_return api::to_response(api::ApiError::store(days.error()));
    }
    co_return answer(wire::UsageResponse{std::move(*days)});
}

// Uses neither the app nor the request, so its answer is the same for each call.
asio::awaitable<api::Response> not_found(const api::App&, api::Request&) {
    co_return api::to_response(api::ApiError::not_found("not found"));
}

} // namespace varnel_server::http::routes
