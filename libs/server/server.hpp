#pragma once
// The local server's entry and start-up sequence.

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace boost::asio::ip {
class address;
}

namespace varnel_server {

namespace config {
struct Config;
}
struct ServerLimits;

// The start-up's failure: the whole message, written after "Error: ".
struct StartError {
    std::string message;

    static StartError runtime(const std::error_code& e) {
        return {"starting the async runtime: " + e.message()};
    }
    static StartError store(const std::string& e) { return {"the store: " + e}; }
    // The speech service's own sentence, unprefixed.
    static StartError speech(const std::string& e) { return {e}; }
    static StartError hermes_key(const std::string& e) { return {"reading the Hermes API key: " + e}; }
    static StartError agent_workspace(const std::string& e) {
        return {"preparing the local agent workspace: " + e};
    }
    static StartError token_file(const std::string& e) { return {"the token file: " + e}; }
    static StartError listen(const std::string& host, std::uint16_t port, const std::string& e) {
        return {"listen " + host + ":" + std::to_string(port) + ": " + e};
    }
    static StartError stopped(const std::string& e) { return {"the server stopped: " + e}; }

    const std::string& text() const { return message; }
};

// The process's exit status: 0 when the server ended normally, 1 on a configuration or start-up failure.
int main_from_env();

[[nodiscard]] std::expected<void, StartError> run(const config::Config& config);
[[nodiscard]] std::expected<void, StartError> run_with(const config::Config& config,
                                                       const ServerLimits& limits);

} // namespace varnel_server
