/*
 * Writes requests as JSON lines for the speech helper and reads its lines back into typed events,
 * keeping no state between calls. Reading goes from the parsed tree to the key "t", whose value
 * decides which members are looked up and how strictly each is checked. The lookups for one line
 * share a flag for repeated keys, so it is tested only once they are done.
 */
#include "server/stt/protocol.hpp"

#include "common/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::stt {

namespace json = varnel::json;

namespace {

// Gives the text with its quotation marks and escapes, so a line feed inside it cannot split the
// request line. Bytes that are not valid UTF-8 become the replacement character; with the
// library's default handler dump would throw.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view kind_word(SttRequest::Kind kind) {
    switch (kind) {
    case SttRequest::Kind::start:
        return "start";
    case SttRequest::Kind::audio:
        return "audio";
    case SttRequest::Kind::end:
        return "end";
    }
    return "end";
}

// A member read as the event's kind asks; `std::nullopt` inside means absent or null where that is allowed.
// The outer nothing is a bad line.
template <typename T> using Field = std::optional<std::optional<T>>;

// Sets `repeated` but never clears it, so one flag can serve several lookups.
const json::Value* member(const json::Value& object, std::string_view key, bool& repeated) {
    if (object.count(key) > 1) {
        repeated = true;
    }
    return object.find(key);
}

Field<std::string> string_field(const json::Value* value) {
    if (value == nullptr || value->is(json::Kind::null)) {
        // The typed empty optional becomes the inner nothing, so the field counts as read; a bare
        // `std::nullopt` here would be the outer one and refuse the line.
        return std::optional<std::string>();
    }
    if (!value->is(json::Kind::string)) {
        return std::nullopt;
    }
    return std::optional<std::string>(value->text);
}

Field<double> number_field(const json::Value* value) {
    if (value == nullptr || value->is(json::Kind::null)) {
        return std::optional<double>();
    }
    if (!value->is(json::Kind::number)) {
        return std::nullopt;
    }
    return std::optional<double>(std::visit([](auto n) { return static_cast<double>(n); }, value->number));
}

Field<std::uint64_t> whole_field(const json::Value* value) {
    if (value == nullptr || value->is(json::Kind::null)) {
        return std::optional<std::uint64_t>();
    }
    // Only the unsigned alternative is accepted and nothing is converted, so -1 or 0.5 makes the
    // line bad.
    if (!value->is(json::Kind::number) || !std::holds_alternative<std::uint64_t>(value->number)) {
        return std::nullopt;
    }
    return std::optional<std::uint64_t>(std::get<std::uint64_t>(value->number));
}

// A key that must be there with a string value.
std::optional<std::string> required_string(const json::Value* value) {
    if (value == nullptr || !value->is(json::Kind::string)) {
        return std::nullopt;
    }
    return value->text;
}

} // namespace

std::string request_line(const SttRequest& request) {
    // A default nlohmann object would sort its keys and put t last, so the text is joined by hand.
    // A start for the id a1 gives {"t":"start","id":"a1"} and a line feed.
    std::string line = "{\"t\":\"";
    line += kind_word(request.kind);
    line += "\",\"id\":";
    line += quoted(request.id);
    if (request.kind == SttRequest::Kind::audio) {
        line += ",\"pcm\":";
        line += quoted(request.pcm);
    }
    line += "}\n";
    return line;
}

std::optional<SttEvent> parse_event(std::string_view line) {
    // The line feed has to go first: with it still in place, the test for a carriage return would
    // not match.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const auto tree = json::parse(line);
    if (!tree || !tree->is(json::Kind::object)) {
        return std::nullopt;
    }
    bool repeated = false;
    const auto kind = required_string(member(*tree, "t", repeated));
    if (!kind) {
        return std::nullopt;
    }
    std::optional<SttEvent> event;
    if (*kind == "progress") {
        const auto phase = string_field(member(*tree, "phase", repeated));
        const auto fraction = number_field(member(*tree, "fraction", repeated));
        const auto total = whole_field(member(*tree, "totalBytes", repeated));
        // These test the outer optionals only: with just a fraction of 0.5 the event has the other
        // two values absent, while a fraction given as a string yields no event.
        if (phase && fraction && total) {
            event = event::Progress{*phase, *fraction, *total};
        }
    } else if (*kind == "ready") {
        if (auto model = required_string(member(*tree, "model", repeated))) {
            event = event::Ready{std::move(*model)};
        }
    } else if (*kind == "partial" || *kind == "final") {
        auto id = required_string(member(*tree, "id", repeated));
        auto text = required_string(member(*tree, "text", repeated));
        if (id && text) {
            if (*kind == "partial") {
                event = event::Partial{std::move(*id), std::move(*text)};
            } else {
                event = event::Final{std::move(*id), std::move(*text)};
            }
        }
    } else if (*kind == "error") {
        // Unlike for partial and final, an absent id is accepted here and passed on as absent.
        auto id = string_field(member(*tree, "id", repeated));
        auto message = required_string(member(*tree, "message", repeated));
        if (id && message) {
            event = event::Error{std::move(*id), std::move(*message)};
        }
    }
    if (repeated) {
        return std::nullopt;
    }
    return event;
}

} // namespace varnel_server::stt
