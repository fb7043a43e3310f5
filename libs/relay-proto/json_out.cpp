/*
 * Builds the text of one JSON object in a single string that grows at its end. The constructor
 * opens the brace, each member goes through start_key for its comma and key, and finish closes the
 * brace and moves the text out. Members appear in the order of the calls, and repeated keys are
 * not detected, so a caller must pass each key once.
 */
#include "relay-proto/json_out.hpp"

#include <fmt/format.h>

namespace varnel_relay_proto {

void append_json_string(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        // Plain char may be signed: without this cast a byte such as 0xC3 would be negative, pass
        // the test for less than 0x20 and be escaped as if it were a control character.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0x0F]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

JsonObject::JsonObject() {
    // Headers are small: one allocation covers nearly all of them.
    out_.reserve(128);
    out_.push_back('{');
}

void JsonObject::start_key(std::string_view key) {
    // Before the first key the text is just the opening brace, so a size above 1 means that
    // another member precedes this one.
    if (out_.size() > 1) {
        out_.push_back(',');
    }
    append_json_string(out_, key);
    out_.push_back(':');
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
    start_key(key);
    append_json_string(out_, value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view key, std::uint64_t value) {
    start_key(key);
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

JsonObject& JsonObject::flag(std::string_view key, bool value) {
    start_key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::text_map(std::string_view key, const std::map<std::string, std::string>& values) {
    start_key(key);
    out_.push_back('{');
    bool first = true;
    for (const auto& [name, value] : values) {
        if (!first) {
            out_.push_back(',');
        }
        first = false;
        append_json_string(out_, name);
        out_.push_back(':');
        append_json_string(out_, value);
    }
    out_.push_back('}');
    return *this;
}

std::string JsonObject::finish() {
    out_.push_back('}');
    return std::move(out_);
}

} // namespace varnel_relay_proto
