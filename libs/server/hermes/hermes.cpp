#include "server/hermes/hermes.hpp"

#include "server/config.hpp"

namespace varnel_server::hermes {

std::optional<std::chrono::milliseconds> turn_limit(std::uint64_t seconds) {
    if (seconds == 0) {
        return std::nullopt;
    }
    return config::saturating_seconds(seconds);
}

Hermes Hermes::make(std::string base_address, std::string key,
                    std::optional<std::chrono::milliseconds> idle_limit,
                    std::optional<std::chrono::milliseconds> overall_limit) {
    return Hermes(
        std::make_shared<const Client>(std::move(base_address), std::move(key), idle_limit, overall_limit));
}

Hermes Hermes::with_model(std::string model) const {
    Hermes chosen = *this;
    chosen.model_ = model.empty() ? std::nullopt : std::optional(std::move(model));
    return chosen;
}

} // namespace varnel_server::hermes
