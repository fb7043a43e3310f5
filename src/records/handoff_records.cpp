/*
 * Reads a handoff draft or receipt from a whole JSON text; the record type given to `read_record`
 * selects the `layout_of` table in the header that decides which keys are read.
 */
#include "records/handoff_records.hpp"

#include "api-records/reading.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::records {

using varnel_api_records::Client;
using varnel_api_records::read_record;

Decoded<HandoffDraft> read_handoff_draft(std::string_view text) {
    return read_whole(text, read_record<Client, HandoffDraft>);
}

Decoded<HandoffReceipt> read_handoff_receipt(std::string_view text) {
    return read_whole(text, read_record<Client, HandoffReceipt>);
}

} // namespace varnel_desktop::records
