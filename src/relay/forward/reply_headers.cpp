/*
 * Asks the surroundings for the name and the address at every call, so each answer carries what
 * they report at that moment; a missing one simply leaves its header out.
 */
#include "relay/forward/reply_headers.hpp"

namespace varnel_desktop::relay::forward {

ReplyHeaders reply_headers(const relay::Surroundings& around, std::string_view relay_url, LanAddress lan) {
    ReplyHeaders headers{{"x-varnel-relay-url", std::string(relay_url)}};
    if (auto name = around.host_name()) {
        headers.emplace("x-varnel-host-name", std::move(*name));
    }
    if (auto address = around.lan_url(lan == LanAddress::fresh)) {
        headers.emplace("x-varnel-lan-url", std::move(*address));
    }
    return headers;
}

} // namespace varnel_desktop::relay::forward
