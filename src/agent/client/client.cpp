/*
 * Keeps a connection to the agent from one background thread, starting the agent when none
 * answers, and mirrors the states it sends. Each cycle connects, then serves the connection with
 * two threads: the client's own thread writes queued commands while a reader publishes incoming
 * states. The queue outlives a connection, so commands given while there is none wait for the
 * next. One mutex guards the queue, the mirror and the end flags, and one condition variable wakes
 * every wait; a stop request or the quitting flag ends the cycles.
 */
#include "agent/client/client.hpp"

#include "agent/control/connect.hpp"
#include "agent/control/paths.hpp"
#include "agent/server/server_supervision.hpp"
#include "agent/server/stale.hpp"
#include "common/descriptor.hpp"
#include "platform/bundle.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/log_file.hpp"
#include "platform/processes/detached.hpp"
#include "platform/session/services.hpp"
#include "prefs/private_file.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_desktop::agent::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets `flag` for the length of a scope.
class FlagScope {
public:
    // The destructor clears the flag rather than restoring its earlier value, so scopes on the
    // same flag must not be nested.
    explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) {
        flag_.store(true, std::memory_order_release);
    }
    ~FlagScope() { flag_.store(false, std::memory_order_release); }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

// How much of a line went out.
enum class Sent { whole, nothing, part };

// Loops because a stream socket may accept only part of the line. The answer separates a line that
// never left, which can be sent again whole, from a cut one, which can't.
Sent send_line(int fd, std::string_view line) {
    bool any = false;
    while (!line.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process.
        const auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return any ? Sent::part : Sent::nothing;
        }
        any = true;
        line.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Sent::whole;
}

} // namespace

// One set for the whole process, made on first use; clients whose settings name no flags share it.
Flags& flags() {
    static Flags process_flags;
    return process_flags;
}

relay::RelayState initial_state() {
    relay::RelayState state;
    state.status = relay::Status{relay::Status::Connecting{}};
    return state;
}

relay::RelayState error_state(std::string reason) {
    relay::RelayState state;
    state.status = relay::Status{relay::Status::Error{std::move(reason)}};
    return state;
}

// Shortens the home folder to "~" only at a path boundary: with home /home/u, /home/u/logs becomes
// ~/logs, while /home/u2/logs stays as it is.
std::string not_started_text(const fs::path& log_folder, const std::optional<fs::path>& home) {
    std::string shown = log_folder.string();
    if (home && !home->empty()) {
        const std::string prefix = home->string();
        if (shown.starts_with(prefix) && (shown.size() == prefix.size() || shown[prefix.size()] == '/')) {
            shown = fmt::format("~{}", std::string_view(shown).substr(prefix.size()));
        }
    }
    return fmt::format("Varnel's background agent didn't start (see {}/agent.log)", shown);
}

struct Client::Core {
    // Fills in only what the settings leave empty, so a caller can replace any part. The jobs and
    // flags pointers are not owned and must outlive the core.
    Core(OnState given, Settings s) : on_state(std::move(given)), settings(std::move(s)) {
        if (!settings.socket_path) {
            settings.socket_path = [] { return agent::control::socket_path(); };
        }
        if (settings.jobs == nullptr) {
            settings.jobs = &platform::session::services::jobs();
        }
        if (settings.flags == nullptr) {
            settings.flags = &client::flags();
        }
        if (!settings.executable) {
            settings.executable = []() -> std::expected<fs::path, std::string> {
                if (auto exe = platform::bundle::executable()) {
                    return *exe;
                }
                return std::unexpected(std::string("the path of the running program is unknown"));
            };
        }
        if (!settings.log_folder) {
            settings.log_folder = [] { return platform::files::log_folder(); };
        }
        if (!settings.environment) {
            settings.environment = agent::server::own_environment();
        }
        if (!settings.stale_cleanup) {
            settings.stale_cleanup = [] {
                if (const auto install = agent::server::stale::Install::current()) {
                    install->stop_stale(agent::server::stale::agents(), "app");
                }
            };
        }
    }

    // The body of the `agent-client` thread.
    void run(const std::stop_token& stop) {
        ::pthread_setname_np(::pthread_self(), "agent-client");
        // The first cycle runs at once; later ones wait out the pause, whether the last one failed
        // or served a connection, so a connection that keeps dropping can't make the loop spin.
        for (bool first = true;; first = false) {
            if (!first && pause(stop, settings.timings.cycle_pause)) {
                break;
            }
            if (settings.flags->quitting.load(std::memory_order_acquire)) {
                break;
            }
            const auto error = cycle(stop);
            // Tested before publishing, so an error caused by the stop itself, such as "stopped",
            // never reaches the callback.
            if (stop.stop_requested()) {
                break;
            }
            if (error) {
                publish(error_state(*error));
            }
        }
        // Setting the flag and emptying the queue under one lock means a command is either cleared
        // here or refused by Client::command; none is left in a queue that nobody reads.
        const std::lock_guard lock(mutex);
        ended = true;
        commands.clear();
    }

    // Nothing when a connection was served, else the cycle's error text.
    [[nodiscard]] std::optional<std::string> cycle(const std::stop_token& stop) {
        const auto path = settings.socket_path();
        if (!path) {
            return "no config directory";
        }
        // Runs before connecting, so that the connection isn't made to an agent this step is about
        // to stop.
        settings.stale_cleanup();
        auto connection = agent::control::connect_to_agent(*path);
        if (!connection) {
            auto started = start_agent(stop, *path);
            if (!started) {
                return std::move(started.error());
            }
            connection = std::move(*started);
        }
        serve(stop, std::move(*connection));
        return std::nullopt;
    }

    // Asks the first loaded job to start, or spawns the program when no job is loaded, then tries
    // the socket until it answers or start_wait has passed. The starting flag stays up until this
    // returns, by whatever path.
    [[nodiscard]] std::expected<varnel::Descriptor, std::string> start_agent(const std::stop_token& stop,
                                                                             const fs::path& path) {
        const FlagScope starting(settings.flags->starting);
        // Looked at again because the cleanup and the connection attempt lie between the check in
        // run and this point.
        if (settings.flags->quitting.load(std::memory_order_acquire)) {
            return std::unexpected(std::string("quitting"));
        }
        bool kicked = false;
        for (const auto label : agent_jobs) {
            if (settings.jobs->loaded(label)) {
                // The answer is ignored: whether the agent came up is judged by the socket alone,
                // and a loaded job rules out spawning a second agent beside it.
                [[maybe_unused]] const bool accepted = settings.jobs->start(label);
                kicked = true;
                break;
            }
        }
        if (!kicked) {
            if (auto spawned = spawn(); !spawned) {
                return std::unexpected(std::move(spawned.error()));
            }
        }
        const auto began = Clock::now();
        // The limit is tested before each pause, so the whole wait can run past start_wait by a
        // poll and a connection attempt.
        while (Clock::now() - began < settings.timings.start_wait) {
            if (pause(stop, settings.timings.start_poll)) {
                return std::unexpected(std::string("stopped"));
            }
            if (auto connection = agent::control::connect_to_agent(path)) {
                return std::move(*connection);
            }
        }
        const auto folder = settings.log_folder();
        return std::unexpected(not_started_text(folder.value_or(fs::path()), platform::files::home_folder()));
    }

    // This program with `--agent`, detached, its output appended to `agent.log`.
    [[nodiscard]] std::expected<void, std::string> spawn() {
        const auto exe = settings.executable();
        if (!exe) {
            return std::unexpected(exe.error());
        }
        const auto folder = settings.log_folder();
        if (!folder) {
            return std::unexpected(std::string("no home directory"));
        }
        if (auto made = prefs::private_dir(*folder); !made) {
            return std::unexpected(
                fmt::format("can't make {}: {}", folder->string(), made.error().message()));
        }
        const auto log = platform::logs::log_file::open_for_append(*folder / "agent.log");
        if (!log) {
            return std::unexpected(log.error());
        }
        // The descriptor is only lent to the call; log stays open until this function returns.
        const auto started =
            platform::processes::start_detached({*exe, {"--agent"}, *settings.environment, log->get()});
        if (!started) {
            return std::unexpected(
                fmt::format("couldn't start Varnel's background agent: {}", started.error()));
        }
        return {};
    }

    // Writes queued commands until the agent closes the connection or the client stops.
    void serve(const std::stop_token& stop, varnel::Descriptor connection) {
        // The reader gets its own descriptor for the same socket, so each side closes its own. The
        // shutdown below acts on the socket itself and therefore ends the reader's read as well.
        varnel::Descriptor reading(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
        if (!reading.is_open()) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            // Reset before the reader starts: left over from the last connection it would end the
            // loop below at once, and reset later it could wipe out the new reader's own signal.
            reader_done = false;
        }
        std::jthread reader([this, fd = std::move(reading)] { session(fd.get()); });
        while (auto command = next_command(stop)) {
            if (const auto sent = send_line(connection.get(), write_line(*command)); sent != Sent::whole) {
                // A command the agent never got a byte of goes out on the next connection; a cut one is lost.
                if (sent == Sent::nothing) {
                    const std::lock_guard lock(mutex);
                    // Back at the front, so it still goes out before the commands queued behind
                    // it.
                    commands.push_front(std::move(*command));
                }
                break;
            }
        }
        ::shutdown(connection.get(), SHUT_RDWR); // the reader sees the end of its input
        reader.join();
    }

    // The next command; none once the reader has finished or the client stops.
    std::optional<relay::Command> next_command(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        for (;;) {
            // Checked before the queue, so once the connection is gone the remaining commands stay
            // queued for the next one.
            if (reader_done || stop.stop_requested()) {
                return std::nullopt;
            }
            if (!commands.empty()) {
                relay::Command command = std::move(commands.front());
                commands.pop_front();
                return command;
            }
            changed.wait_for(lock, stop, settings.timings.command_wait,
                             [this] { return reader_done || !commands.empty(); });
        }
    }

    // The reader of one connection: every readable state line, in order.
    void session(int fd) {
        // Holds the bytes after the last newline until the rest arrives: "a\nb" hands on "a" and
        // keeps "b". A line that can't be read is skipped, and an unfinished one at the end of
        // input is dropped.
        std::string pending;
        std::array<char, 8192> buffer{};
        for (;;) {
            const auto got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            pending.append(buffer.data(), static_cast<std::size_t>(got));
            std::size_t begin = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', begin)) {
                if (auto state = relay::read_state(std::string_view(pending).substr(begin, end - begin))) {
                    publish(std::move(*state));
                }
                begin = end + 1;
            }
            pending.erase(0, begin);
        }
        const std::lock_guard lock(mutex);
        reader_done = true;
        // Wakes the writer, which may be waiting for a command and would otherwise notice the lost
        // connection only when command_wait runs out.
        changed.notify_all();
    }

    // True when the client stops during the pause.
    bool pause(const std::stop_token& stop, std::chrono::milliseconds length) {
        std::unique_lock lock(mutex);
        // The predicate is never true, so notifications meant for other waits don't shorten the
        // pause. A stop does end the wait, but with the predicate's false, hence the separate
        // test.
        return changed.wait_for(lock, stop, length, [] { return false; }) || stop.stop_requested();
    }

    // The mirror is updated first, so a callback that asks for the state finds this one. The
    // callback runs without the mutex and may call state() or command(); it must not destroy the
    // client, whose destructor would wait for the very thread it runs on.
    void publish(relay::RelayState state) {
        const std::lock_guard order(publishing);
        {
            const std::lock_guard lock(mutex);
            mirror = state;
        }
        on_state(std::move(state));
    }

    OnState on_state;
    Settings settings;
    std::mutex publishing; // one callback at a time, in order
    // Guards commands, reader_done, ended and mirror. Where both locks are needed, publishing is
    // taken first.
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<relay::Command> commands;
    bool reader_done = false;
    bool ended = false;
    relay::RelayState mirror = initial_state();
};

// The thread's function holds its own reference to the core.
Client::Client(OnState on_state, Settings settings)
    : core_(std::make_shared<Core>(std::move(on_state), std::move(settings))),
      thread_([core = core_](const std::stop_token& stop) { core->run(stop); }) {}

// Waits for a running callback to finish; once this returns, no further callback comes.
Client::~Client() {
    thread_.request_stop(); // the condition variable's stop callback wakes every wait
    thread_.join();
}

// Returns without waiting for the command to be sent. After the thread's loop has ended the
// command is dropped silently.
void Client::command(relay::Command command) {
    {
        const std::lock_guard lock(core_->mutex);
        if (core_->ended) {
            return;
        }
        core_->commands.push_back(std::move(command));
    }
    core_->changed.notify_all();
}

// Can turn true while the client still exists, since the quitting flag also ends the loop.
bool Client::ended() const {
    const std::lock_guard lock(core_->mutex);
    return core_->ended;
}

// Answers a copy of the last published state, or the connecting state before there is one.
relay::RelayState Client::state() const {
    const std::lock_guard lock(core_->mutex);
    return core_->mirror;
}

} // namespace varnel_desktop::agent::client
