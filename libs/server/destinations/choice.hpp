#pragma once
// Where captures go, decided once at start: to Hermes, to the echo test agent, nowhere (they stay local), or
// nowhere yet (they are saved until an agent is connected).

#include "server/config.hpp"
#include "server/destinations/echo.hpp"
#include "server/hermes/hermes.hpp"
#include "server/hermes/key_source.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace varnel_server::destinations {

// What the choice reads of the configuration.
struct DestinationConfig {
    config::DestinationKind destination = config::DestinationKind::none;
    std::string hermes_url{};
    std::string hermes_key{}; // empty: none configured
    std::optional<std::chrono::milliseconds> hermes_idle_limit{};
    std::optional<std::chrono::milliseconds> hermes_overall_limit{};
    std::uint64_t echo_delay_ms = 0;

    static DestinationConfig from(const config::Config& config);
};

// Reads the Hermes key file: the key (empty when there is none) or why the file could not be read.
using KeyReader = std::function<std::expected<std::string, hermes::KeyFileError>()>;

inline constexpr std::string_view key_from_env = "API key from VARNEL_HERMES_KEY";
inline constexpr std::string_view key_from_file = "API key found in ~/.hermes/.env";
inline constexpr std::string_view no_key = "No API key: set API_SERVER_KEY in ~/.hermes/.env";

class Chosen {
public:
    struct Echo {
        std::shared_ptr<destinations::Echo> echo;
    };
    struct None {};
    struct NoAgent {};
    struct Hermes {
        std::string url;
        std::string key_source; // one of the three texts above
        std::shared_ptr<const KeyReader> key_read_again{};
        bool has_key = false;
        std::shared_ptr<hermes::Hermes> hermes{}; // present exactly when a key was found
    };
    using Choice = std::variant<Echo, None, NoAgent, Hermes>;

    explicit Chosen(Choice choice) : choice_(std::move(choice)) {}

    const Choice& choice() const { return choice_; }
    // The one line logged at start.
    std::string description() const;
    // The pipeline's fixed destination: the echo agent, Hermes when it has a key, or nothing.
    std::shared_ptr<traits::Destination> destination() const;
    // The same choice, reading the key file again whenever asked, when the key can still appear there: a
    // Hermes choice whose key did not come from the configuration.
    Chosen hermes_key_read_again(KeyReader reader) const;

private:
    Choice choice_;
};

// The choice for the configuration; `read_key` is asked only for Hermes without a configured key, and its
// failure is the choice's. Hermes runs its blocking requests on `pool`, which must outlive it.
[[nodiscard]] std::expected<Chosen, hermes::KeyFileError> choose_destination(const DestinationConfig& config,
                                                                             const KeyReader& read_key,
                                                                             boost::asio::thread_pool& pool);

} // namespace varnel_server::destinations
