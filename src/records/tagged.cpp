/*
 * Writes a JSON value as one line, its only newline the one appended.
 */
#include "records/tagged.hpp"

namespace varnel_desktop::records {

std::string dump_line(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace varnel_desktop::records
