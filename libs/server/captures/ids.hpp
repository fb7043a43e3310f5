#pragma once
// The ids of the pipeline's captures, threads and approvals.

#include <string>
#include <string_view>

namespace varnel_server::captures {

// A new random id in the hyphenated lower-case form of a version 4 UUID.
std::string new_uuid();

// The first 8 bytes of an id, when they end on a character boundary; else the whole id.
std::string short_id(std::string_view id);

} // namespace varnel_server::captures
