/*
 * Builds the chat request and carries out the plain exchange. `chat_body` puts the source in front
 * of the text, `chat_request` wraps the body in a POST with address, key and limits, and
 * `chat_once` sends it, checks the status and hands the body to `read_chat_answer`. That last step
 * repairs, parses and checks the JSON before it splits the reply into its full and compact forms.
 * Each step returns its failure as a `HermesError`, and no state is kept between calls.
 */
#include "server/hermes/chat.hpp"

#include "common/json_fields.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "server/hermes/reply.hpp"
#include "server/hermes/source.hpp"
#include "server/text/json.hpp"

#include <nlohmann/json.hpp>
#include <variant>

namespace varnel_server::hermes {
namespace http = varnel::http_client;
namespace json = varnel::json;

namespace {

struct ChatAnswer {
    std::string session_id;
    std::string content;
    std::optional<std::string> model;
};

// Reads null as no value, so a field that is null and a field that is absent come out the same.
[[nodiscard]] json::Done optional_string(std::optional<std::string>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, json::read_string(value));
}

// The nested readers write straight into `answer` by reference, so it has to outlive the
// `read_object` call at the end. Session id and message content must be there; the model may be
// missing at either level.
[[nodiscard]] json::Read<ChatAnswer> read_answer(const json::Value& value) {
    ChatAnswer answer;
    const auto message = [&](const json::Value& v) {
        const json::Field fields[] = {
            {"content", json::Presence::required,
             [&](const json::Value& c) { return json::assign(answer.content, json::read_string(c)); }},
        };
        return json::read_object(v, fields, {.expected = "struct ChatMessage"});
    };
    // A null runtime is accepted like an absent one and leaves the model empty.
    const auto runtime = [&](const json::Value& v) -> json::Done {
        if (v.is(json::Kind::null)) {
            return {};
        }
        const json::Field fields[] = {
            {"model", json::Presence::optional,
             [&](const json::Value& m) { return optional_string(answer.model, m); }},
        };
        return json::read_object(v, fields, {.expected = "struct RuntimeModel"});
    };
    const json::Field fields[] = {
        {"session_id", json::Presence::required,
         [&](const json::Value& v) { return json::assign(answer.session_id, json::read_string(v)); }},
        {"message", json::Presence::required, message},
        {"runtime", json::Presence::optional, runtime},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct ChatResponse"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return answer;
}

} // namespace

// The ordered JSON type keeps the keys in the order they are inserted. `dump` throws on text that
// is not valid UTF-8, so message and model must be valid before they get here.
std::string ChatBody::json() const {
    nlohmann::ordered_json body = {{"message", message}, {"system_message", reply_format_instruction}};
    // Without a chosen model neither key is sent; the lock never goes out without a model to hold
    // to.
    if (model) {
        body["model"] = *model;
        body["require_model_lock"] = true;
    }
    return body.dump(2);
}

ChatBody chat_body(const traits::Source& source, std::string_view text, std::optional<std::string> model) {
    return ChatBody{with_source(source, text), std::move(model)};
}

// Segments are passed singly and not as a joined path, so that a slash inside a session id is
// encoded and cannot start a new segment.
std::expected<http::Request, HermesError> chat_request(const Client& client,
                                                       std::initializer_list<std::string_view> segments,
                                                       const ChatBody& body, http::Limits limits) {
    auto url = client.endpoint(segments);
    if (!url) {
        return std::unexpected(url.error());
    }
    http::Request request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers = client.authorization();
    request.headers.push_back({"content-type", "application/json; charset=utf-8"});
    request.body = body.json();
    request.limits = limits;
    return request;
}

http::Limits stream_limits(const Client& client) {
    return http::Limits{
        .overall = client.overall_limit(),
        .per_read = client.idle_limit(),
        .receive_response = stream_head_limit,
    };
}

// Any reply that cannot be parsed or lacks a required field becomes an "unexpected" error, while a
// well-formed answer without text becomes a chat error.
std::expected<traits::Dispatched, HermesError> read_chat_answer(std::string_view body) {
    // The result holds either a repaired string of its own or a view of `body`. `text` points into
    // one of the two, so `repaired` must stay alive while `text` is used.
    const auto repaired = varnel_server::text::json::without_lone_surrogates(body);
    const std::string_view text = std::holds_alternative<std::string>(repaired)
                                      ? std::string_view(std::get<std::string>(repaired))
                                      : std::get<std::string_view>(repaired);
    const auto value = json::parse(text);
    if (!value) {
        return std::unexpected(HermesError::unexpected(value.error().to_string()));
    }
    auto answer = read_answer(*value);
    if (!answer) {
        return std::unexpected(HermesError::unexpected(answer.error().to_string()));
    }
    // Content of nothing but white space, such as two line breaks, counts as no reply.
    if (varnel::text::trim(answer->content).empty()) {
        return std::unexpected(HermesError::chat("no reply"));
    }
    auto forms = split_reply(answer->content);
    return traits::Dispatched{
        .destination_ref = std::move(answer->session_id),
        .reply = std::move(forms.full),
        .compact_reply = std::move(forms.compact),
        .resolved_model = std::move(answer->model),
    };
}

// Only the overall limit applies here, and a client without one sets none. Transport failure,
// status and body are judged in that order, so an error page is reported by its status and is not
// parsed as an answer.
std::expected<traits::Dispatched, HermesError> chat_once(const Client& client, std::string_view session,
                                                         const ChatBody& body) {
    auto request = chat_request(client, {"api", "sessions", session, "chat"}, body,
                                http::Limits{.overall = client.overall_limit()});
    if (!request) {
        return std::unexpected(request.error());
    }
    auto answered = client.agent().fetch(*request, chat_answer_bytes);
    if (!answered) {
        return std::unexpected(from_http("chat", answered.error(), request->limits));
    }
    auto checked = successful("chat", std::move(*answered));
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return read_chat_answer(checked->body);
}

} // namespace varnel_server::hermes
