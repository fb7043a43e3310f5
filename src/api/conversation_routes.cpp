// The route calls that send a message or change a thread.

#include "api/answer.hpp"
#include "api/route_call.hpp"
#include "api/routes.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::api {
namespace {

using Json = nlohmann::ordered_json;

// The indent of -1 keeps the JSON on one line. The library's default error handler would throw on
// broken UTF-8.
std::string dump(const Json& json) {
    // A text that is not valid UTF-8 goes with U+FFFD in place of the broken bytes rather than not at all.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Optional parts are left out when absent rather than sent as null: a text "hi" with no thread and
// no location gives {"text":"hi"}.
Json message_body(const std::optional<std::string>& conversation_id, std::string_view text,
                  const std::optional<SentFrom>& location) {
    // Starts as JSON null and becomes an object at the first assignment by key. Keys keep the
    // order in which they are set.
    Json body;
    body["text"] = text;
    if (conversation_id) {
        body["conversationId"] = *conversation_id;
    }
    if (location) {
        Json place;
        place["place"] = location->place;
        place["at"] = location->at;
        body["location"] = std::move(place);
    }
    return body;
}

// Archiving and unarchiving post to a path below the thread's, while deleting sends DELETE to the
// thread's path itself.
route::Call action_call(const std::string& path, ConversationAction action) {
    switch (action) {
    case ConversationAction::Archive:
        return route::post(path + "/archive");
    case ConversationAction::Unarchive:
        return route::post(path + "/unarchive");
    case ConversationAction::Delete:
        return route::Call{.method = "DELETE", .path = path};
    }
    return route::Call{.method = "DELETE", .path = path};
}

} // namespace

Result<Sent> send_message(std::string_view base, const Token& token,
                          const std::optional<std::string>& conversation_id, std::string_view text,
                          const std::optional<SentFrom>& location) {
    // The status is checked by hand here instead of through `failed`, so the text of a refused
    // message is only "http status: 413" or the like, and what the server wrote in the body isn't
    // shown.
    const auto answer = route::send(
        base, token, route::post_json("/messages", dump(message_body(conversation_id, text, location))));
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    if (answer->status >= 400) {
        return std::unexpected(status_failure(answer->status).text);
    }
    return route::record(*answer, &read_sent);
}

// The thread goes into the path, and the approval and the choice into the body. The choice is
// passed on as given, with no check here that the approval offers it.
Result<void> answer_approval(std::string_view base, const Token& token, std::string_view conversation_id,
                             std::string_view approval_id, std::string_view choice) {
    // Only the thread id can fail here; without a path, nothing is sent.
    const auto path = route::conversation_path(conversation_id, "/approval");
    if (!path) {
        return std::unexpected(path.error());
    }
    Json body;
    body["id"] = approval_id;
    body["choice"] = choice;
    body["device"] = "desktop";
    return route::done(route::send(base, token, route::post_json(*path, dump(body))), server_error);
}

Result<void> conversation_action(std::string_view base, const Token& token, std::string_view conversation_id,
                                 ConversationAction action) {
    const auto path = route::conversation_path(conversation_id);
    if (!path) {
        return std::unexpected(path.error());
    }
    // The error text is the server's body as it stands, so a JSON error would be shown as JSON,
    // unlike in `answer_approval`.
    return route::done(route::send(base, token, action_call(*path, action)), body_as_is);
}

// Uses the path of the thread itself, so the method alone sets a rename apart from a delete.
Result<void> rename_conversation(std::string_view base, const Token& token, std::string_view conversation_id,
                                 std::string_view title) {
    const auto path = route::conversation_path(conversation_id);
    if (!path) {
        return std::unexpected(path.error());
    }
    Json body;
    body["title"] = title;
    auto call = route::post_json(*path, dump(body));
    // `post_json` supplies the JSON body and its call is then changed to PATCH, which has to
    // happen before the call is sent.
    call.method = "PATCH";
    return route::done(route::send(base, token, call), body_as_is);
}

// One call serves both directions: `read` false marks the captures as unread. An empty list of ids
// is still sent, as an empty JSON array, and is not taken here as a reason to skip the call.
Result<void> mark_read(std::string_view base, const Token& token, std::string_view conversation_id,
                       const std::vector<std::string>& capture_ids, bool read) {
    const auto path = route::conversation_path(conversation_id, "/read");
    if (!path) {
        return std::unexpected(path.error());
    }
    Json body;
    body["captureIds"] = capture_ids;
    body["read"] = read;
    return route::done(route::send(base, token, route::post_json(*path, dump(body))), body_as_is);
}

} // namespace varnel_desktop::api
