/*
 * Answers two questions about a reply, the title of its thread and the agent of its capture, by
 * asking the local server anew at each call. Both get a proven token first and give none at the
 * first step that fails, so a caller can't tell a failure from something not found. For the title,
 * a whole thread list is fetched and `title_in` searches it.
 */
#include "agent/replies/reply_lookups.hpp"

#include "api/get.hpp"
#include "api/proof.hpp"
#include "api/routes.hpp"
#include "records/strict_fields.hpp"

#include <chrono>

namespace varnel_desktop::agent::replies {
namespace {

namespace json = varnel::json;
namespace records = varnel_desktop::records;

// Bounds the fetch of the list alone; the identity proof before it runs outside this limit. The
// feed isn't read while a lookup waits.
constexpr auto title_limit = std::chrono::seconds(5);
// Threads of one day; far more than any day's list, so a broken server can't make the agent hold more.
constexpr std::size_t list_limit = 32 * 1024 * 1024;

struct Thread {
    std::string id;
    std::string title;
};

[[nodiscard]] json::Read<Thread> read_thread(const json::Value& value) {
    Thread thread;
    const json::Field fields[] = {records::text("id", thread.id), records::text("title", thread.title)};
    return records::filled(json::read_object(value, fields, records::rules("struct Thread")), thread);
}

[[nodiscard]] json::Read<std::vector<Thread>> read_threads(const json::Value& value) {
    return json::read_array(value, read_thread, json::FoundAs::kind);
}

} // namespace

std::optional<std::string> title_in(std::string_view list, std::string_view thread_id) {
    const auto threads = records::read_whole(list, read_threads);
    if (!threads) {
        return std::nullopt;
    }
    for (const Thread& thread : *threads) {
        if (thread.id == thread_id) {
            return thread.title;
        }
    }
    return std::nullopt;
}

std::optional<std::string> thread_title(std::string_view base, std::string_view thread_id) {
    const auto token = api::proven_token(base);
    if (!token) {
        return std::nullopt;
    }
    auto request = api::get(
        std::string(api::without_trailing_slashes(base)) + "/conversations?hours=24&archived=all", *token);
    if (!request) {
        return std::nullopt;
    }
    request->limits.overall = title_limit;
    const auto answer = api::shared_client().fetch(*request, {.max_body = list_limit});
    if (!answer) {
        return std::nullopt;
    }
    return title_in(answer->body, thread_id);
}

std::optional<std::string> destination(std::string_view base, std::string_view capture_id) {
    const auto token = api::proven_token(base);
    if (!token) {
        return std::nullopt;
    }
    const auto capture = api::capture(api::without_trailing_slashes(base), *token, capture_id);
    // The first test catches a request that failed, the second an answer that holds no capture.
    if (!capture || !*capture) {
        return std::nullopt;
    }
    // May itself be absent or empty; the note's title then says "Agent".
    return (*capture)->destination;
}

} // namespace varnel_desktop::agent::replies
