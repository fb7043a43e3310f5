/*
 * Makes random ids and shortens them without splitting a UTF-8 character.
 */
#include "server/captures/ids.hpp"

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace varnel_server::captures {
namespace {

bool is_continuation_byte(char c) {
    // Continuation bytes look like 10xxxxxx: 0xA9 masked gives 0x80, while 'a' (0x61) gives 0x40.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string new_uuid() {
    // One generator per thread, so no locking is needed.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

std::string short_id(std::string_view id) {
    if (id.size() <= 8 || is_continuation_byte(id[8])) {
        return std::string(id);
    }
    return std::string(id.substr(0, 8));
}

} // namespace varnel_server::captures
