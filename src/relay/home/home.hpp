#pragma once
// The state of a pairing over the home-network listener, without the relay: the one open pairing, the
// request counts of the pairing routes, the tries at the code, and the forms of the values a home pairing
// hands out (a four-digit code, a pairing secret, the id of the new device). The steps that move a pairing
// on take `pairing_lock` and notify `changed` before they release it.
//
//     home::Home home;
//     if (!home.allow("hello", client_address, home::hello_limit)) return home::rate_limited();
//     std::unique_lock lock(home.pairing_lock);
//     home.current.emplace(home::open_pairing(now_ms));

#include "common/async/notify.hpp"
#include "relay-proto/guess.hpp"
#include "relay/pairing/session.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::home {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// A home pairing lasts five minutes from its opening.
inline constexpr std::uint64_t pairing_lifetime_ms = 300'000;

// Requests a client may make to each pairing route per window, the window counted from its first request.
inline constexpr std::uint32_t hello_limit = 10;
inline constexpr std::uint32_t reveal_limit = 30;
inline constexpr std::uint32_t result_limit = 120;
inline constexpr std::chrono::seconds route_window{60};
// Wrong codes a pairing takes, from all clients together, before its code is withdrawn and the pairing ends:
// whoever spends the tries cannot go on unseen, the user is told and gets a new code.
inline constexpr std::uint32_t wrong_code_budget = 10;
// Beyond this many route-and-client names the table is pruned, and a new client is refused while it stays
// full, so anyone on the home network can make it hold only so much.
inline constexpr std::size_t route_table_limit = 4096;

enum class Stage : std::uint8_t {
    waiting_for_hello,  // the device has yet to send its Hello with the code
    waiting_for_reveal, // Hello accepted
    waiting_for_user,   // Reveal accepted: the user compares the check codes
    paired,             // confirmed: the result body is ready
};

// One home pairing.
struct Open {
    explicit Open(pairing::Session session) : session(std::move(session)) {}

    pairing::Session session;                  // its code is the home code, its expiry the pairing's end
    std::optional<std::string> pairing_secret; // handed to the device that presented the code first
    std::optional<std::string> result_body;    // the sealed pairing result, once the user confirmed
    std::optional<std::string> device_id;      // the id the result gives the device
    std::uint64_t polls = 0;                   // result polls begun; a new one supersedes the older
    std::uint32_t wrong_codes = 0;             // Hellos with another code while it was unclaimed
    Stage stage = Stage::waiting_for_hello;

    // Whether the pairing is still open at `now_ms` (Unix milliseconds).
    bool live(std::uint64_t now_ms) const { return now_ms < session.expires_at(); }
};

// A pairing opened at `now_ms` with a fresh home code.
Open open_pairing(std::uint64_t now_ms);

// The open pairing when the code and the secret sent are its own (compared in constant time); an absent
// secret never matches.
Open* claimed(std::optional<Open>& current, std::string_view code, std::optional<std::string_view> secret);

class Home {
public:
    using Address = std::function<std::optional<std::string>()>;

    // The monotonic clock, and the home listener's pairing address
    // (platform::network::relay_addresses::pairing_address).
    Home();
    Home(std::function<Instant()> clock, Address address);

    // Counts a request of `client` to `route`; false when it is over the route's limit for this window, or
    // the table is full of other clients' recent windows.
    [[nodiscard]] bool allow(std::string_view route, std::string_view client, std::uint32_t limit);

    // The address at which devices on the home network reach the listener, shown with the code.
    std::optional<std::string> address() const { return address_(); }

    std::mutex pairing_lock;     // the home-pairing lock: guards `current` and `withdrawn`
    std::optional<Open> current; // the pairing in progress or just finished
    bool withdrawn = false;      // the last pairing's code was withdrawn after too many wrong codes
    // Notified on a result, a close, a new result poll; a waiting poll takes its epoch under the lock and
    // waits with the lock released.
    varnel::async::Notify changed;
    varnel_relay_proto::guess::Guesses guesses;

private:
    struct Window {
        Instant start;
        std::uint32_t count = 0;
    };

    std::function<Instant()> clock_;
    Address address_;
    std::mutex limits_lock_;
    std::map<std::string, Window, std::less<>> limits_;
};

// Random bytes from the system's source; its failure stops the process ("OS randomness").
void random(std::span<std::uint8_t> out);
// Lower-case hexadecimal, two digits a byte.
std::string hex(std::span<const std::uint8_t> bytes);

// Four decimal digits: the bytes as a big-endian number modulo 10 000, zero-padded.
std::string code_from(std::span<const std::uint8_t, 4> bytes);
std::string new_code();
// Base64 of 24 random bytes: 32 characters.
std::string new_secret();
// "lan_" and 16 hexadecimal digits of 8 random bytes.
std::string new_device_id();

} // namespace varnel_desktop::relay::home
