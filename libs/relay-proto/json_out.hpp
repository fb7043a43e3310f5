#pragma once
// Compact JSON objects written key by key in the order the wire format fixes, with no white space at all.
// Strings are escaped minimally: quotation mark and backslash, \b \f \n \r \t, other bytes below 0x20 as
// \u00xx; everything else, the solidus, DEL and non-ASCII included, is written as its own UTF-8 bytes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnel_relay_proto {

void append_json_string(std::string& out, std::string_view text);

class JsonObject {
public:
    JsonObject();

    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, std::uint64_t value);
    JsonObject& flag(std::string_view key, bool value);
    // An object of strings, keys in byte order.
    JsonObject& text_map(std::string_view key, const std::map<std::string, std::string>& values);

    // The object's text; the writer is spent afterwards.
    std::string finish();

private:
    void start_key(std::string_view key);

    std::string out_;
};

} // namespace varnel_relay_proto
