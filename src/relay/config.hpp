#pragma once
// The relay link's configuration as the agent hands it to the relay and home-network threads: where the
// relay is, the account's token, whether the relay is on, and where the local server listens.

#include <string>

namespace varnel_desktop::relay {

struct Config {
    std::string relay_url{};
    std::string token{};
    bool enabled = false;
    std::string server_url{};

    friend bool operator==(const Config&, const Config&) = default;
};

} // namespace varnel_desktop::relay
