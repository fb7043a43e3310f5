/*
 * Opens home pairings, matches a device's code and secret to the open one, limits requests per
 * route and client, and draws the random values. The request counts have a lock of their own, so
 * `allow` can be called without `pairing_lock`. `claimed` takes no lock: its caller must hold
 * `pairing_lock` for as long as it uses the pointer returned.
 */
#include "relay/home/home.hpp"

#include "common/encoding.hpp"
#include "platform/network/relay_addresses.hpp"
#include "relay-proto/pair.hpp"
#include "relay-proto/random.hpp"

#include <array>
#include <fmt/format.h>

namespace varnel_desktop::relay::home {
namespace {

using varnel::crypto::bytes_of;

// Periods in whole seconds passed; a reading before `since` counts as none passed.
bool window_over(Instant now, Instant since) {
    // The cast drops fractions: after 59.9 s the window still runs, at 60 s it is over.
    return now > since && std::chrono::duration_cast<std::chrono::seconds>(now - since) >= route_window;
}

} // namespace

Open open_pairing(std::uint64_t now_ms) {
    return Open(pairing::Session(new_code(), now_ms + pairing_lifetime_ms));
}

Open* claimed(std::optional<Open>& current, std::string_view code, std::optional<std::string_view> secret) {
    // Until a secret has been handed out, nobody can have claimed the pairing.
    if (!current || !current->pairing_secret) {
        return nullptr;
    }
    using varnel_relay_proto::pair::ct_eq;
    // Both comparisons run before either result is used, so the time taken does not show which one
    // failed. Expiry is not checked here.
    const bool code_matches = ct_eq(bytes_of(current->session.code()), bytes_of(code));
    const bool secret_matches = ct_eq(bytes_of(*current->pairing_secret), bytes_of(secret.value_or("")));
    return code_matches && secret_matches ? &*current : nullptr;
}

Home::Home()
    : Home([] { return Clock::now(); },
           [] { return platform::network::relay_addresses::pairing_address(); }) {}

// `guesses` is declared before `clock_`, so it copies the clock before the move takes it; the
// order of the two members matters.
Home::Home(std::function<Instant()> clock, Address address)
    : guesses(clock), clock_(std::move(clock)), address_(std::move(address)) {}

bool Home::allow(std::string_view route, std::string_view client, std::uint32_t limit) {
    const std::lock_guard lock(limits_lock_);
    const Instant now = clock_();
    const std::string name = fmt::format("{}:{}", route, client);
    auto entry = limits_.find(name);
    // Only a new name prunes a full table. `entry` is the end iterator then, which erasing from a
    // map leaves valid.
    if (entry == limits_.end() && limits_.size() >= route_table_limit) {
        std::erase_if(limits_, [now](const auto& item) { return window_over(now, item.second.start); });
        if (limits_.size() >= route_table_limit) {
            return false;
        }
    }
    if (entry == limits_.end()) {
        entry = limits_.emplace(name, Window{now, 0}).first;
    }
    Window& window = entry->second;
    if (window_over(now, window.start)) {
        window = Window{now, 0};
    }
    // A refused request is not counted: with a limit of 10 the eleventh fails, the count stays 10,
    // and retries do not lengthen the window.
    if (window.count >= limit) {
        return false;
    }
    ++window.count;
    return true;
}

void random(std::span<std::uint8_t> out) {
    varnel_relay_proto::fill_random(out);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    return varnel::encoding::hex(bytes);
}

std::string code_from(std::span<const std::uint8_t, 4> bytes) {
    // The bytes 00 01 86 a5 make 100 005, which gives the code "0005".
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return fmt::format("{:04}", value % 10'000);
}

std::string new_code() {
    std::array<std::uint8_t, 4> bytes{};
    random(bytes);
    return code_from(bytes);
}

std::string new_secret() {
    // 24 bytes are eight groups of three, so the Base64 text has no padding.
    std::array<std::uint8_t, 24> bytes{};
    random(bytes);
    return varnel::encoding::base64(bytes);
}

std::string new_device_id() {
    std::array<std::uint8_t, 8> bytes{};
    random(bytes);
    return "lan_" + hex(bytes);
}

} // namespace varnel_desktop::relay::home
