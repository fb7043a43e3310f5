/*
 * Turns the server's status JSON into the desktop's records in two ways: the speech status
 * leniently, from a value already parsed, and the destination list strictly, from the raw body,
 * where a failed read hands on nothing but the reader's text.
 */
#include "api/server_status.hpp"

#include "api-records/reading.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::api {
namespace {

namespace json = varnel::json;

using varnel_api_records::Client;
using varnel_api_records::read_record;

[[nodiscard]] json::Read<std::vector<DestinationInfo>> read_list(const json::Value& value) {
    return json::read_array(value, read_record<Client, DestinationInfo>, json::FoundAs::kind);
}

} // namespace

SpeechStatus read_speech_status(const json::Value& value) {
    return varnel_api_records::read_record_leniently<SpeechStatus>(value);
}

std::expected<std::vector<DestinationInfo>, std::string> read_destinations(std::string_view body) {
    auto rows = records::read_whole(body, read_list);
    if (!rows) {
        return std::unexpected(std::move(rows.error().text));
    }
    return std::move(*rows);
}

} // namespace varnel_desktop::api
