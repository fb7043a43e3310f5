#include "agent/agent.hpp"

#include "agent/awake/awake.hpp"
#include "agent/client/quit_restore.hpp"
#include "agent/config/apply.hpp"
#include "agent/config/relay_config.hpp"
#include "agent/control/control_server.hpp"
#include "agent/control/paths.hpp"
#include "agent/control/queue.hpp"
#include "agent/crash_report_sources.hpp"
#include "agent/crash_reports/automatic.hpp"
#include "agent/instance_lock.hpp"
#include "agent/login_item.hpp"
#include "agent/quit.hpp"
#include "agent/replies/replies.hpp"
#include "agent/server/server_supervision.hpp"
#include "agent/threads.hpp"
#include "agent/update/thread.hpp"
#include "agent/update/watcher.hpp"
#include "agent/usage/usage.hpp"
#include "agent/usage_sources.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"
#include "prefs/private_file.hpp"
#include "relay/lan/listener.hpp"
#include "relay/lan/peer.hpp"
#include "relay/runtime.hpp"
#include "relay/shared.hpp"
#include "relay/store/store.hpp"
#include "relay/tunnel/tunnel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace varnel_desktop::agent {
namespace {

namespace asio = boost::asio;
using varnel::async::Watch;

// What the start-up makes and the threads and the main task share.
struct Parts {
    std::filesystem::path socket;
    std::shared_ptr<relay::Shared> shared; // the relay link's state, made with the paired devices
    Watch<relay::Config> config;
    Watch<prefs::KeepAwake> keep_awake;
    std::shared_ptr<relay::tunnel::CommandQueue> commands = std::make_shared<relay::tunnel::CommandQueue>();
    std::optional<control::Receiver<relay::RelayState>> states; // made with the relay link's shared state
    relay::RelayState initial;
    std::shared_ptr<std::atomic<bool>> relay_done = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> stop_server = [] {};
    std::optional<api::ChannelSender<update::Request>> update_requests{}; // to the updater thread
};

// What a killed agent left of the private files it writes: only this agent writes them.
void remove_leftovers(const std::filesystem::path& folder) {
    prefs::remove_leftover(folder / relay::store::file_name);
    if (const auto marker = client::quit::marker()) {
        prefs::remove_leftover(*marker);
    }
}

// Start-up steps 1 to 6; none when the agent must end here.
std::optional<std::pair<std::filesystem::path, InstanceLock>>
claim_socket(std::span<const std::string_view> arguments) {
    if (started_as_login_item(arguments)) {
        redirect_output_to_log();
        platform::session::services::SystemdJobs jobs;
        if (agent_job_runs(jobs) ||
            handed_over_to_login_item(prefs::Prefs::load().start_at_login, arguments)) {
            return std::nullopt;
        }
    }
    // TLS goes through OpenSSL 3, whose default provider needs no installing.
    const auto socket = control::socket_path();
    if (!socket) {
        platform::logs::agent_log::line("agent: no config directory");
        return std::nullopt;
    }
    if (control::agent_answers(*socket)) {
        platform::logs::agent_log::line("agent: already running");
        return std::nullopt;
    }
    if (auto made = prefs::private_dir(socket->parent_path()); !made) {
        platform::logs::agent_log::line(fmt::format("agent: can't listen on {}: {}: {}", socket->string(),
                                                    socket->parent_path().string(), made.error().message()));
        return std::nullopt;
    }
    auto lock = InstanceLock::take(control::lock_path(*socket));
    if (!lock) {
        platform::logs::agent_log::line(lock.error().why == InstanceLock::Refusal::held
                                            ? std::string("agent: already running")
                                            : fmt::format("agent: can't lock {}: {}",
                                                          control::lock_path(*socket).string(),
                                                          lock.error().text));
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::remove(*socket, ignored); // a socket file left by an agent that was killed
    remove_leftovers(socket->parent_path());
    return std::pair(*socket, std::move(*lock));
}

relay::RelayState initial_state(const relay::store::Store& store) {
    relay::RelayState state;
    for (const auto& device : store.devices()) {
        state.devices.push_back(relay::PairedWatch::from(device));
    }
    return state;
}

asio::awaitable<void> feed_states(control::Receiver<relay::RelayState> states,
                                  Watch<relay::RelayState> watch) {
    while (auto state = co_await states.next()) {
        watch.set(std::move(*state)); // every replacement wakes every client, changed or not
    }
}

asio::awaitable<void> poll_prefs(config::Apply apply, std::chrono::milliseconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        apply.now();
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> main_task(asio::io_context& io, Parts& parts, config::Apply apply,
                                std::chrono::milliseconds poll) {
    auto acceptor = control::listen_private(io, parts.socket);
    if (!acceptor) {
        platform::logs::agent_log::line(
            fmt::format("agent: can't listen on {}: {}", parts.socket.string(), acceptor.error()));
        io.stop();
        co_return;
    }
    platform::logs::agent_log::line(fmt::format("agent: listening on {}", parts.socket.string()));
    Watch<relay::RelayState> state(parts.initial);
    asio::co_spawn(io, feed_states(std::move(*parts.states), state), asio::detached);
    asio::co_spawn(io, poll_prefs(apply, poll), asio::detached);
    asio::co_spawn(io, awake::run(parts.keep_awake, awake::Layers::system()), asio::detached);
    control::Routes routes{
        .relay = parts.commands,
        .apply = apply,
        .quit = QuitAction(parts.commands, parts.relay_done,
                           QuitSteps{.socket = parts.socket,
                                     .stop_server = parts.stop_server,
                                     .marker = client::quit::marker()}),
        .updater =
            [requests = parts.update_requests](control::UpdateRequest request) {
                // Dropped when the updater isn't taking requests.
                [[maybe_unused]] const bool sent =
                    requests &&
                    requests->send(request == control::UpdateRequest::install ? update::Request::install
                                                                              : update::Request::check);
            },
        .log = [](std::string_view line) { platform::logs::agent_log::line(line); },
    };
    co_await control::accept_clients(std::move(*acceptor), state, std::move(routes));
}

void start_relay_threads(Parts& parts) {
    auto [send_state, states] = control::make_queue<relay::RelayState>();
    parts.states = std::move(states);
    auto store = relay::store::Store::load();
    parts.initial = initial_state(store);
    parts.shared =
        std::make_shared<relay::Shared>(std::move(store), [send = send_state](relay::RelayState state) {
            return send.send(std::move(state));
        });
    start_thread("relay", [config = parts.config, commands = parts.commands, shared = parts.shared,
                           done = parts.relay_done] {
        relay::tunnel::run(config, commands, shared);
        commands->close(); // nothing takes commands any more: later ones are dropped
        done->store(true, std::memory_order_release);
    });
}

// The `server` thread, when this program runs from its app folder: it keeps the local server of the
// configured address running. Answers how to stop that server.
std::function<void()> start_server_thread(const Watch<relay::Config>& config) {
    auto settings = server::Settings::for_running_program([config] { return config.get().server_url; });
    if (!settings) {
        return [] {};
    }
    auto supervisor = std::make_shared<server::Supervisor>(std::move(*settings));
    start_thread("server", [supervisor] { supervisor->run(); });
    return [supervisor] { supervisor->stop(); };
}

// The `update` thread (the restart watcher) and the `updater` thread, on the start step's result.
void start_update_threads(Parts& parts, update::Start start, std::span<const std::string_view> arguments) {
    const auto restarter = std::make_shared<update::Restarter>(arguments, parts.stop_server);
    if (auto watching = update::watching_running_program(restarter)) {
        start_thread("update", [watching = std::move(*watching)] { update::watch(watching); });
    }
    auto [requests, taken] = api::channel<update::Request>();
    parts.update_requests = std::move(requests);
    auto thread_parts =
        std::make_shared<update::ThreadParts>(update::ThreadParts{.start = std::move(start),
                                                                  .shared = parts.shared,
                                                                  .config = parts.config,
                                                                  .requests = std::move(taken),
                                                                  .restarter = restarter,
                                                                  .socket = parts.socket});
    start_thread("updater", [thread_parts] { update::run(std::move(*thread_parts)); });
}

} // namespace

int run(RunSettings settings) {
    auto claimed = claim_socket(settings.arguments);
    if (!claimed) {
        return 0;
    }
    // Started by the login item or the desktop app, the agent writes to agent.log, and keeps it bounded.
    std::optional<platform::logs::agent_log::Bounded> bounded;
    if (const auto folder = platform::files::log_folder()) {
        bounded.emplace(*folder / "agent.log");
    }
    // Finishes or undoes an update the previous run swapped in; restarting into the version put back needs
    // no server stopped, since none has been started yet.
    auto update_start = update::at_start([&](const std::filesystem::path& program) {
        update::Restarter(settings.arguments, [] {}).restart(program);
    });
    const prefs::Prefs prefs = prefs::Prefs::load();
    Parts parts{.socket = claimed->first,
                .shared = nullptr,
                .config = Watch<relay::Config>(config::config_at_start(prefs)),
                .keep_awake = Watch<prefs::KeepAwake>(prefs.keep_awake),
                .states = std::nullopt,
                .initial = {}};
    start_relay_threads(parts);
    start_thread("replies",
                 [config = parts.config, commands = parts.commands] { replies::run(config, commands); });
    parts.stop_server = start_server_thread(parts.config);
    start_update_threads(parts, std::move(update_start), settings.arguments);
    start_thread("usage", [] { usage::run(usage::Pass(usage_sources())); });
    start_thread("diagnostics", [] { crash_reports::run(crash_reports::Automatic(crash_report_sources())); });

    asio::io_context io(1);
    asio::thread_pool blocking(2); // the keychain read of apply
    const config::Apply apply(parts.config, parts.keep_awake, blocking.get_executor());
    // The home-network listener, on the relay link's runtime for the life of the process; none when
    // VARNEL_LAN_PORT is 0 or its port can't be had (it logs which).
    relay::Runtime relay_runtime;
    const auto home_listener = relay::lan::Listener::start(relay_runtime, parts.shared, parts.config,
                                                           {.port = relay::lan::port_from_env()});
    asio::co_spawn(io, main_task(io, parts, apply, settings.poll_interval), asio::detached);
    io.run();
    return 0;
}

} // namespace varnel_desktop::agent
