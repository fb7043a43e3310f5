/*
 * Each function hands `read_whole` a reader to run on the parsed tree: `read_record` for a single
 * object, or `json::read_array` over it for the list, so one bad connection fails the whole list.
 */
#include "records/t3_connection_records.hpp"

#include "api-records/reading.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::records {

using varnel_api_records::Client;
using varnel_api_records::read_record;
Decoded<std::vector<T3Connection>> read_t3_connections(std::string_view text) {
    const auto list = [](const json::Value& value) {
        return json::read_array(value, read_record<Client, T3Connection>, json::FoundAs::kind);
    };
    return read_whole(text, list);
}

Decoded<T3Connection> read_t3_connection(std::string_view text) {
    return read_whole(text, read_record<Client, T3Connection>);
}

Decoded<HandoffTargets> read_handoff_targets(std::string_view text) {
    return read_whole(text, read_record<Client, HandoffTargets>);
}

} // namespace varnel_desktop::records
