#pragma once
// Marking a capture failed. Store failures here are logged, not returned: a capture that could not be marked
// failed stays as it was.

#include "server/store/store.hpp"

#include <string_view>

namespace varnel_server::captures::recording {

// The capture failed with `reason` as its transcript, counted as a transcription failure.
void record_failure(store::Store& store, std::string_view id, std::string_view reason);
// `record_failure`, only for a capture still being finalized.
void fail_if_unfinished(store::Store& store, std::string_view id, std::string_view reason);

} // namespace varnel_server::captures::recording
