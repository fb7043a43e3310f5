/*
 * Reads the local server's records from whole JSON texts. Each function pairs `read_whole`, which
 * handles the text, with a reader for the value inside: `read_record` for a single record,
 * `read_list` for an array. The `Client` argument selects the desktop's manner of reading, so it
 * must stay the same in both paths.
 */
#include "records/server_records.hpp"

#include "api-records/reading.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::records {
namespace {

using varnel_api_records::Client;
using varnel_api_records::read_record;

// Applies the single-record reader to each element, so a record in a list is read by the same
// rules as one sent alone.
template <class Record> [[nodiscard]] json::Read<std::vector<Record>> read_list(const json::Value& value) {
    return json::read_array(value, read_record<Client, Record>, json::FoundAs::kind);
}

} // namespace

Decoded<Capture> read_capture(std::string_view text) {
    return read_whole(text, read_record<Client, Capture>);
}

Decoded<std::vector<Capture>> read_captures(std::string_view text) {
    return read_whole(text, read_list<Capture>);
}

Decoded<std::vector<Conversation>> read_conversations(std::string_view text) {
    return read_whole(text, read_list<Conversation>);
}

Decoded<ConversationChange> read_conversation_change(std::string_view text) {
    return read_whole(text, read_record<Client, ConversationChange>);
}

Decoded<AgentActivity> read_agent_activity(std::string_view text) {
    return read_whole(text, read_record<Client, AgentActivity>);
}

Decoded<TurnActivity> read_turn_activity(std::string_view text) {
    return read_whole(text, read_record<Client, TurnActivity>);
}

// The `Sent` layout names one key, so the rest of the capture in the answer is skipped.
Decoded<Sent> read_sent(std::string_view text) {
    return read_whole(text, read_record<Client, Sent>);
}

} // namespace varnel_desktop::records
