#pragma once
// Where one pass's counts go: the account server of the relay the computer is signed in to, with the
// computer's relay-account token, and the local server they are read from. There is none while the relay is
// off, without a relay address or token, or with a relay of the user's own: then nothing is sent anywhere.

#include "relay/config.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::usage {

struct Target {
    std::string account_server; // "https://varnel.app", no trailing "/"
    std::string token;          // the computer's relay-account token
    std::string local_server;   // the configured server address, as given

    friend bool operator==(const Target&, const Target&) = default;
};

// The account server of a relay address (account::server_for), or none.
using AccountServerOf = std::function<std::optional<std::string>(std::string_view relay_url)>;

std::optional<Target> target_of(const relay::Config& config, const AccountServerOf& account_server_of);

} // namespace varnel_desktop::agent::usage
