/*
 * Brings the server up from its configuration and runs it until serving ends. The calling thread
 * starts the runtime, hands the start-up coroutine to it and blocks for the result, while the
 * runtime's workers carry the coroutine. The order of the steps matters: the store is repaired
 * before it moves into the capture pipeline, the pipeline is fitted out before earlier work
 * resumes, and the socket is bound before that work resumes. A step that reports a failure ends
 * the start with a StartError, except the loading of the T3 connections, which is only logged.
 */
#include "server/server.hpp"

#include "common/log.hpp"
#include "server/agents/setup.hpp"
#include "server/auth.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/handoff_intent/conversation.hpp"
#include "server/captures/recovery/pruning.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/turns/waiting_line.hpp"
#include "server/config.hpp"
#include "server/destinations/choice.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/http/server.hpp"
#include "server/limits.hpp"
#include "server/listener.hpp"
#include "server/memory.hpp"
#include "server/runtime.hpp"
#include "server/store/store.hpp"
#include "server/stt/stt.hpp"
#include "server/text/cleanup.hpp"
#include "server/text/titles.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <future>

namespace varnel_server {
namespace asio = boost::asio;

namespace {

// The destination captures go to, logged once.
[[nodiscard]] std::expected<destinations::Chosen, StartError> choose(const config::Config& config,
                                                                     Runtime& runtime) {
    const auto home = config::home_dir();
    // Captures the home folder by value: the chosen destination is given this reader on return, so
    // it must not refer to this function's locals.
    const auto read_key = [home] { return hermes::discover_hermes_key(home); };
    auto chosen = destinations::choose_destination(destinations::DestinationConfig::from(config), read_key,
                                                   runtime.blocking());
    if (!chosen) {
        return std::unexpected(StartError::hermes_key(chosen.error().text()));
    }
    varnel::log::info("server", "{}", chosen->description());
    return chosen->hermes_key_read_again(read_key);
}

// What an earlier run left unfinished: captures with nothing in them are discarded, and replies still to come
// are failed (or left for one more try).
[[nodiscard]] std::expected<void, StartError> repair(store::Store& store) {
    // Both store calls hand back a count, logged only when something changed. A failure in the
    // first returns before the second runs, so no replies are marked then.
    auto purged = store.purge_empty();
    if (!purged) {
        return std::unexpected(StartError::store(purged.error().text()));
    }
    if (*purged > 0) {
        varnel::log::info("server", "discarded {} empty capture(s)", *purged);
    }
    auto failed = store.fail_pending_replies();
    if (!failed) {
        return std::unexpected(StartError::store(failed.error().text()));
    }
    if (*failed > 0) {
        varnel::log::info("server", "marked {} interrupted replies as failed", *failed);
    }
    return {};
}

// The pipeline's work that goes on from an earlier run: the pruning of old audio (once now, then
// regularly), the waiting line, and the messages whose reply the restart interrupted.
[[nodiscard]] std::expected<void, StartError> resume(const captures::Captures& captures,
                                                     const config::Config& config) {
    // The first pruning finishes here, and its failure ends the start. The regular pruning is
    // spawned only after it has succeeded.
    auto pruned = captures.with_store(
        [&](store::Store& store) { return store.prune_audio(config.audio_retention_days); });
    if (!pruned) {
        return std::unexpected(StartError::store(pruned.error().text()));
    }
    if (*pruned > 0) {
        varnel::log::info("server", "pruned audio for {} captures", *pruned);
    }
    captures::recovery::spawn_pruning(captures, config.audio_retention_days);

    // The waiting line is resumed before interrupted messages are sent again. Neither call can end
    // the start: the only failure returned from this function is that of the pruning.
    captures.waiting_line().resume_waiting();
    if (const auto resent = captures.recovery().resend_interrupted(); resent > 0) {
        varnel::log::info("server", "sent {} message(s) again whose reply the restart interrupted", resent);
    }
    return {};
}

// The named T3 connections, which never stop the start: a list that failed to load keeps its text, and every
// T3 operation reports it.
std::shared_ptr<handoff::connections::Connections> load_connections(const config::Config& config,
                                                                    Runtime& runtime) {
    auto connections = handoff::connections::Connections::from_env(
        config.data_dir, {runtime.io().get_executor(), &runtime.blocking()});
    // Asks for the entries only to log a load error early. The connections are returned either
    // way, so the hand-off is enabled even with a broken list.
    if (auto loaded = connections->entries(); !loaded) {
        varnel::log::warn("server", "T3 connections: {}", loaded.error());
    }
    return connections;
}

// The parameters are references kept across every co_await, so the caller must keep the
// configuration, limits and runtime alive until the coroutine ends. run_with does so by blocking
// on its future.
[[nodiscard]] asio::awaitable<std::expected<void, StartError>>
start_with(const config::Config& config, const ServerLimits& limits, Runtime& runtime) {
    auto store = store::Store::open(config.data_dir);
    if (!store) {
        co_return std::unexpected(StartError::store(store.error().text()));
    }

    // The server never runs without its speech helper.
    auto speech = stt::Stt::create(runtime.io().get_executor(), config.stt_bin, limits.speech_duration);
    if (!speech) {
        co_return std::unexpected(StartError::speech(speech.error().text()));
    }

    // Chosen before the store is repaired, so a Hermes key that cannot be read ends the start with
    // the stored captures not yet purged and no replies marked as failed.
    auto chosen = choose(config, runtime);
    if (!chosen) {
        co_return std::unexpected(std::move(chosen.error()));
    }

    // The start-up's store calls run on the store's thread too, and finish before the first request is read.
    auto repairing = [&store] { return repair(*store); };
    // The lambda refers to the store in this coroutine's frame. That holds because the coroutine
    // stays suspended until the repair is done, and the store is moved into the pipeline only
    // afterwards.
    if (auto repaired = co_await blocking::run_on(runtime.store().get_executor(), std::move(repairing));
        !repaired) {
        co_return std::unexpected(std::move(repaired.error()));
    }

    auto titles = std::make_shared<text::titles::Titles>(config.title_bin);
    auto cleanup = std::make_shared<text::cleanup::Cleanup>(config.clean_bin);

    // Only the approval timeout comes from the configuration; the other timings keep their
    // defaults.
    Timings timings;
    timings.approval_timeout = config::saturating_seconds(config.approval_timeout_s);
    // From here on the store lives behind the pipeline's lock.
    auto captures = captures::Captures::create(
        captures::Runner{runtime.io().get_executor(), &runtime.blocking(), &runtime.store(),
                         &runtime.syncs()},
        std::move(*store), *speech, chosen->destination(), std::move(titles), std::move(cleanup), timings);
    // There are three outcomes: an error ends the start, an empty result leaves the agents
    // disabled, and a registry is moved into the agent picker.
    auto registry = agents::registry_for(config, runtime.blocking());
    if (!registry) {
        co_return std::unexpected(StartError::agent_workspace(registry.error()));
    }
    if (*registry) {
        captures.agent_picker().enable_agents(std::move(*registry));
    }
    // The T3 hand-off and its answer handler are set before resume runs below, so work carried
    // over from an earlier run finds them in place.
    captures.enable_t3_handoff(load_connections(config, runtime));
    captures.hand_off().set_handoff_answer(captures::handoff_intent::handle_handoff_intent);

    auto token = auth::load_token(config.data_dir, config.token);
    if (!token) {
        co_return std::unexpected(StartError::token_file(token.error().text()));
    }

    // Binding comes before resume, so a port already in use ends the start before old audio is
    // pruned or any message is sent again.
    auto listener = bind(runtime.io(), config.host, config.port);
    if (!listener) {
        co_return std::unexpected(StartError::listen(config.host, config.port, listener.error().text));
    }
    boost::system::error_code ec;
    // Asks the socket for its address rather than using the configured one: with port 0 the system
    // picks the port, and the log must show the one picked.
    const auto local = listener->local_endpoint(ec);
    if (ec) {
        co_return std::unexpected(StartError::listen(config.host, config.port, ec.message()));
    }

    auto resuming = [&captures, &config] { return resume(captures, config); };
    // Waits for the resumed work's start-up step to finish, so the captures and configuration it
    // refers to outlive it and no request is served before it is done.
    if (auto resumed = co_await captures.step(std::move(resuming)); !resumed) {
        co_return std::unexpected(std::move(resumed.error()));
    }

    varnel::log::info("server", "varnel-server on http://{}", address_text(local));
    // Names where the token came from, not the token itself: the file's path when the
    // configuration holds no token, otherwise the variable's name.
    const std::string source = config.token.empty() ? token->path.string() : "VARNEL_TOKEN";
    varnel::log::info("server", "token required ({}){}", source,
                      config.trust_loopback ? "; requests from this computer are trusted" : "");
    // Must come before the App is built, because that moves the captures away and leaves this
    // variable unusable.
    captures::recovery::spawn_recovery(*speech, captures);

    // The captures and the chosen destination are moved in here, their last use in this function.
    // The speech service is passed without a move, as it was to the pipeline and to the recovery.
    auto app = std::make_shared<http::api::App>(http::api::App{
        token->token, config.trust_loopback, std::make_shared<const captures::Captures>(std::move(captures)),
        *speech, std::move(*chosen)});
    app->audio_retention_days = config.audio_retention_days;
    // Holds the coroutine for as long as the server runs, so the success below is returned only
    // once serving has ended.
    co_await http::serve(std::move(*listener), limits, std::move(app));
    co_return std::expected<void, StartError>{};
}

} // namespace

std::expected<void, StartError> run_with(const config::Config& config, const ServerLimits& limits) {
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::system_error& e) {
        return std::unexpected(StartError::runtime(e.code()));
    }
    // The coroutine runs on the runtime's workers while this thread waits. An exception that
    // escapes it is stored in the future and thrown again by get(), where it becomes a StartError.
    auto done = asio::co_spawn(runtime->io(), start_with(config, limits, *runtime), asio::use_future);
    try {
        return done.get();
    } catch (const std::exception& e) {
        return std::unexpected(StartError::stopped(e.what()));
    }
}

std::expected<void, StartError> run(const config::Config& config) {
    return run_with(config, ServerLimits{});
}

int main_from_env() {
    // Comes first, so the allocation setting is in place before the configuration is read or the
    // runtime starts its threads.
    give_large_buffers_back();
    varnel::log::init();
    auto config = config::Config::from_env();
    if (!config) {
        // A configuration error is printed as it stands; only failures from run get the "Error: "
        // prefix.
        std::fprintf(stderr, "%s\n", config.error().text().c_str());
        return 1;
    }
    if (auto result = run(*config); !result) {
        std::fprintf(stderr, "Error: %s\n", result.error().text().c_str());
        return 1;
    }
    return 0;
}

} // namespace varnel_server
