/*
 * Joins the looked-up address and the recorded port into the advertised URL and keeps the answer
 * for a short time. The pairing form always asks afresh and then shortens that same URL, so it
 * also renews the kept answer.
 */
#include "platform/network/advertiser.hpp"

#include <fmt/format.h>

namespace varnel_desktop::platform::network::relay_addresses {

Advertiser::Advertiser(Lookup lookup, Clock clock, Log log)
    : lookup_(std::move(lookup)), clock_(std::move(clock)), log_(std::move(log)) {}

void Advertiser::set_listening_port(std::uint16_t port) {
    // The exchange succeeds only while the port is still 0, so of several racing calls just one is
    // recorded.
    std::uint16_t none = 0;
    port_.compare_exchange_strong(none, port);
}

std::optional<std::string> Advertiser::advertised(bool fresh) {
    const std::uint16_t port = port_.load();
    if (port == 0) {
        return std::nullopt;
    }
    // Held while the clock, the lookup and the log run, so none of them may call advertised().
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    // A missing address is kept for the 5 s as well.
    if (!fresh && worked_out_at_ && now - *worked_out_at_ < lifetime) {
        return address_;
    }
    std::optional<std::string> address;
    if (const auto ip = lookup_()) {
        address = fmt::format("http://{}:{}", *ip, port);
    }
    // The first answer is logged even when it is none, which equals the initial `address_`.
    if (!worked_out_at_ || address != address_) {
        log_(fmt::format("lan: advertising {}", address.value_or("nothing (no LAN address)")));
    }
    address_ = address;
    worked_out_at_ = now;
    return address;
}

std::optional<std::string> Advertiser::pairing_address() {
    auto address = advertised(true);
    if (!address) {
        return std::nullopt;
    }
    std::string_view rest = *address;
    while (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    }
    // The colon belongs to the suffix: `:8788` is dropped, while `:18788` stays whole.
    if (const std::string suffix = fmt::format(":{}", default_port); rest.ends_with(suffix)) {
        rest.remove_suffix(suffix.size());
    }
    return std::string(rest);
}

} // namespace varnel_desktop::platform::network::relay_addresses
