/*
 * Checks an id's length and then each byte against ASCII ranges, which non-ASCII bytes fail
 * whether char is signed or not.
 */
#include "relay/pairing/ids.hpp"

#include <algorithm>

namespace varnel_desktop::relay::pairing {

bool well_formed_id(std::string_view id) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    };
    return !id.empty() && id.size() <= id_length_limit && std::ranges::all_of(id, allowed);
}

} // namespace varnel_desktop::relay::pairing
