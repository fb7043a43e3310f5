#pragma once
// Readers of records that are read inside others, for the records' sources.

#include "records/reply_note.hpp"
#include "records/strict_fields.hpp"

namespace varnel_desktop::records {

// Object only: keys in any order, others skipped, a known key once.
[[nodiscard]] json::Read<records::ReplyNote> read_reply_note(const json::Value& value);

} // namespace varnel_desktop::records
