/*
 * Decides where captures go and wraps the answer in a Chosen. DestinationConfig::from picks the
 * needed settings out of the configuration, and choose_destination turns them into one of four
 * alternatives, looking for a key and building the client when Hermes is wanted. The resulting
 * Chosen then describes itself for the log and hands out the destination. hermes_key_read_again
 * makes a copy that also carries a reader for the key file.
 */
#include "server/destinations/choice.hpp"

#include "common/overloaded.hpp"

#include <fmt/format.h>

namespace varnel_server::destinations {

DestinationConfig DestinationConfig::from(const config::Config& config) {
    return DestinationConfig{
        .destination = config.destination,
        .hermes_url = config.hermes_url,
        .hermes_key = config.hermes_key,
        .hermes_idle_limit = hermes::turn_limit(config.hermes_idle_timeout_s),
        .hermes_overall_limit = hermes::turn_limit(config.hermes_timeout_s),
        .echo_delay_ms = config.echo_delay_ms,
    };
}

std::string Chosen::description() const {
    return std::visit(
        varnel::Overloaded{
            [](const Echo&) {
                return std::string("dispatching captures to the echo agent (VARNEL_DESTINATION=echo)");
            },
            [](const None&) { return std::string("VARNEL_DESTINATION=none; captures stay local"); },
            [](const NoAgent&) {
                return std::string(
                    "VARNEL_DESTINATION=no-agent; captures are saved until an agent is connected");
            },
            [](const Hermes& hermes) {
                // Hermes without a key is a valid choice, so it needs a line of its own here.
                if (!hermes.has_key) {
                    return std::string(
                        "no Hermes API key yet (VARNEL_HERMES_KEY or API_SERVER_KEY in ~/.hermes/.env)");
                }
                return fmt::format("Hermes is at {}", hermes.url);
            },
        },
        choice_);
}

std::shared_ptr<traits::Destination> Chosen::destination() const {
    if (const auto* echo = std::get_if<Echo>(&choice_)) {
        return echo->echo;
    }
    if (const auto* hermes = std::get_if<Hermes>(&choice_)) {
        return hermes->hermes;
    }
    // Reached for None and NoAgent. A Hermes choice without a key also yields null, from the
    // branch above, so callers must handle null even when Hermes was configured.
    return nullptr;
}

Chosen Chosen::hermes_key_read_again(KeyReader reader) const {
    const auto* hermes = std::get_if<Hermes>(&choice_);
    // The source text doubles as the marker for a configured key; choose_destination writes the
    // same constant, so compare against that and not a copy of its wording.
    if (hermes == nullptr || hermes->key_source == key_from_env) {
        return *this;
    }
    Hermes with_reader = *hermes;
    // Held by shared pointer, so copies of the choice share one reader.
    with_reader.key_read_again = std::make_shared<const KeyReader>(std::move(reader));
    return Chosen(std::move(with_reader));
}

std::expected<Chosen, hermes::KeyFileError> choose_destination(const DestinationConfig& config,
                                                               const KeyReader& read_key,
                                                               boost::asio::thread_pool& pool) {
    switch (config.destination) {
    case config::DestinationKind::echo:
        return Chosen(Chosen::Echo{Echo::with_delay_ms(config.echo_delay_ms)});
    case config::DestinationKind::none:
        return Chosen(Chosen::None{});
    case config::DestinationKind::no_agent:
        return Chosen(Chosen::NoAgent{});
    case config::DestinationKind::hermes:
        break;
    }
    std::string key = config.hermes_key;
    std::string source(key_from_env);
    // A configured key wins and the file is not read at all, so an unreadable file matters just
    // when no key was configured.
    if (key.empty()) {
        auto found = read_key();
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        key = std::move(*found);
        // Must follow the move into `key`: an empty result means the file was read but held no
        // key, which is not an error.
        source = key.empty() ? no_key : key_from_file;
    }
    Chosen::Hermes hermes{.url = config.hermes_url, .key_source = std::move(source)};
    // has_key and the client are set together here, which keeps the rule that one is present
    // exactly when the other is.
    if (!key.empty()) {
        hermes.has_key = true;
        hermes.hermes = std::make_shared<hermes::Hermes>(hermes::Hermes::make(
            pool, config.hermes_url, std::move(key), config.hermes_idle_limit, config.hermes_overall_limit));
    }
    return Chosen(std::move(hermes));
}

} // namespace varnel_server::destinations
