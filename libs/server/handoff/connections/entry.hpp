#pragma once
// One named T3 connection as `t3-connections.json` keeps it, and the view of one that the desktop's
// connection manager and the target list show.

#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::connections {

struct Entry {
    std::string id;       // a UUID; new ones are version 4, hyphenated, lower case
    std::string name;     // 1 to 80 characters
    std::string endpoint; // the MCP endpoint in its normal form
    bool legacy = false;  // only the connection made from VARNEL_T3_URL

    bool operator==(const Entry&) const = default;
};

using Entries = std::vector<Entry>;

// Written as {"id", "name", "endpoint", "connected", "detail"} in this order.
struct Connection {
    std::string id;
    std::string name;
    std::string endpoint;
    bool connected = false; // its authorization is usable and its last project discovery did not fail
    std::string detail;     // "Connected to T3 Code." when connected, else why not

    bool operator==(const Connection&) const = default;
};

inline constexpr std::string_view connected_detail = "Connected to T3 Code.";

std::string to_json(const Connection& connection);
std::string to_json(const std::vector<Connection>& connections);

} // namespace varnel_server::handoff::connections
