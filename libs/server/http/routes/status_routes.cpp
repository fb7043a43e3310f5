/*
 * Answers two status requests, each with a 200 and a JSON body. The speech answer is the speech
 * model's status with the retention time filled in from the app. The destinations answer turns the
 * choice held by the app into one row: the fixed choices get constant text, while Hermes has its
 * key looked up and is then probed through the pipeline's blocking runner. A missing key or an
 * unanswered probe shows in the row's fields, never as an error status.
 */
#include "server/http/routes/status_routes.hpp"

#include "server/blocking.hpp"
#include "server/captures/captures.hpp"
#include "server/hermes/client.hpp"
#include "server/wire.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
using destinations::Chosen;

api::Response answer_row(wire::DestinationInfo row) {
    const std::vector<wire::DestinationInfo> rows{std::move(row)};
    return api::Response::json(200, wire::write(rows));
}

// Nothing is probed here: the one flag fills both configured and reachable, and the row carries no
// URL.
wire::DestinationInfo fixed_row(std::string_view id, std::string_view name, bool usable,
                                std::string_view detail) {
    return wire::DestinationInfo{.id = std::string(id),
                                 .name = std::string(name),
                                 .configured = usable,
                                 .reachable = usable,
                                 .url = std::nullopt,
                                 .detail = std::string(detail)};
}

struct KeyState {
    bool found = false;
    std::string detail;
};

// The key as it stands now: a key put into Hermes's own file after the start counts, and so does one taken
// out of it.
KeyState key_state(const Chosen::Hermes& hermes) {
    // Without a function to read the key again, the state recorded in the choice itself is
    // reported.
    if (!hermes.key_read_again) {
        return KeyState{hermes.has_key, hermes.key_source};
    }
    const auto key = (*hermes.key_read_again)();
    // An empty key counts as no key, just like an absent one.
    const bool found = key && !key->empty();
    return KeyState{found, std::string(found ? destinations::key_from_file : destinations::no_key)};
}

// Strips every trailing slash first, so "base//" gives "base/health" and not "base///health".
std::string health_url(std::string_view address) {
    while (address.ends_with('/')) {
        address.remove_suffix(1);
    }
    return std::string(address) + "/health";
}

asio::awaitable<wire::DestinationInfo> hermes_row(const api::App& app, const Chosen::Hermes& hermes) {
    KeyState key = key_state(hermes);
    // The probe owns its URL, so it does not depend on this coroutine's locals while it runs.
    auto probe = [url = health_url(hermes.url)] { return hermes::reachable(url); };
    // A run that gives no value is reported below as not reachable.
    const auto reachable = co_await blocking::run(app.captures->blocking(), std::move(probe));
    co_return wire::DestinationInfo{.id = "hermes",
                                    .name = "Hermes",
                                    .configured = key.found,
                                    .reachable = reachable.value_or(false),
                                    .url = hermes.url,
                                    .detail = std::move(key.detail)};
}

} // namespace

asio::awaitable<api::Response> speech(const api::App& app, api::Request&) {
    wire::SpeechStatus status = app.stt->speech();
    status.audio_retention_days = app.audio_retention_days;
    co_return api::Response::json(200, wire::write(status));
}

asio::awaitable<api::Response> destinations(const api::App& app, api::Request&) {
    const Chosen::Choice& choice = app.chosen.choice();
    if (const auto* hermes = std::get_if<Chosen::Hermes>(&choice)) {
        co_return answer_row(co_await hermes_row(app, *hermes));
    }
    if (std::holds_alternative<Chosen::Echo>(choice)) {
        co_return answer_row(
            fixed_row("echo", "Echo (test)", true, "VARNEL_DESTINATION=echo: replies with what it was sent"));
    }
    if (std::holds_alternative<Chosen::NoAgent>(choice)) {
        co_return answer_row(fixed_row("none", "No agent", false,
                                       "VARNEL_DESTINATION=no-agent: captures are saved until an agent is "
                                       "connected"));
    }
    // Any choice not matched above ends here, so a new alternative needs its own branch. The id
    // "none" is shared with the no-agent row; only name and detail tell the two apart.
    co_return answer_row(
        fixed_row("none", "Dispatch off", false, "VARNEL_DESTINATION=none: captures stay local"));
}

} // namespace varnel_server::http::routes
