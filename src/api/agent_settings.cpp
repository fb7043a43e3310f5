/*
 * Wraps the shared record library for the agent picker: reading yields either whole settings or an
 * error text, and writing gives the body of a save.
 */
#include "api/agent_settings.hpp"

#include "api-records/reading.hpp"
#include "api-records/writer.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::api {

std::expected<AgentSettings, std::string> read_agent_settings(std::string_view body) {
    auto settings =
        records::read_whole(body, varnel_api_records::read_record<varnel_api_records::Client, AgentSettings>);
    if (!settings) {
        // Just the text of the reader's error is passed on.
        return std::unexpected(std::move(settings.error().text));
    }
    return std::move(*settings);
}

std::string write_selection(const AgentSelection& selection) {
    return varnel_api_records::write_indented(selection);
}

} // namespace varnel_desktop::api
