/*
 * Keeps the bundled server running on the local port of the configured address, and stands back
 * while a separately installed server job is loaded. `run` repeats `check`, which looks for the
 * job, settles what became of the recorded child, probes the port and then either starts a server
 * or deals with whatever answered. `stop` sets a flag and ends the child under the mutex that
 * `check` holds while it acts, so no server is started after a stop. The other memory between
 * checks has no lock of its own, so only one thread may run the checks.
 */
#include "agent/server/server_supervision.hpp"

#include "api/client.hpp"
#include "api/proof.hpp"
#include "api/token.hpp"
#include "common/launcher.hpp"
#include "platform/bundle.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/logs/log_file.hpp"
#include "platform/session/services.hpp"
#include "prefs/private_file.hpp"

#include <boost/asio/io_context.hpp>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace varnel_desktop::agent::server {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using Clock = std::chrono::steady_clock;

// A probe runs with `running` held, so this is also about how long a silent port can keep `stop`
// waiting.
constexpr std::chrono::milliseconds probe_limit = std::chrono::seconds(3);

// An exact match of these two spellings; any other name or address, "[::1]" included, counts as
// not local.
bool is_local_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost";
}

// A decimal port with an optional leading "+" and nothing else.
std::optional<std::uint16_t> port_number(std::string_view text) {
    // `from_chars` accepts no plus sign, so one is taken off here: "+8080" gives 8080, while
    // "++80" fails.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    unsigned long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing into a wide type lets 65536 be read and refused instead of wrapping round to 0. The
    // test of `stop` refuses text after the digits, as in "80a".
    if (text.empty() || error != std::errc() || stop != end || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Gives the first entry of that name. "NAME=" gives an empty text, not none; the size test keeps
// the index within the entry.
std::optional<std::string> value_in(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry[name.size()] == '=' && name_of(entry) == name) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// What the server child gets between fork and exec: a process group of its own (so that it outlives an agent
// that dies and no signal meant for the agent's group reaches it), and the signal state a fresh program
// expects. Unlike the agent's other children it has no death signal: a server left running is adopted.
struct ServerChildSetup {
    // Runs in the forked child before the exec, so it may make only async-signal-safe calls. An
    // error returned here makes the launch fail, and `start` logs it.
    template <typename Launcher, typename Path>
    boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*) const {
        if (::setpgid(0, 0) != 0) {
            return {errno, boost::system::system_category()};
        }
        ::signal(SIGPIPE, SIG_DFL);
        // An exec keeps ignored signals and the blocked mask, so without these resets the server
        // would start with the agent's.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        return {};
    }
};

// The port is kept to notice when the configured one has moved away from it.
struct Child {
    bp::process process;
    pid_t pid = 0;
    std::uint16_t port = 0;
};

} // namespace

std::optional<Bundle> Bundle::locate(const fs::path& exe) {
    if (!platform::bundle::in_app_folder(exe)) {
        return std::nullopt;
    }
    return Bundle{exe, platform::bundle::helpers_of(exe)};
}

std::optional<std::uint16_t> local_port(std::string_view address) {
    while (address.ends_with('/')) {
        address.remove_suffix(1);
    }
    constexpr std::string_view scheme = "http://";
    if (!address.starts_with(scheme)) {
        return std::nullopt;
    }
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return is_local_host(rest) ? std::optional<std::uint16_t>(80) : std::nullopt;
    }
    if (!is_local_host(rest.substr(0, colon))) {
        return std::nullopt;
    }
    return port_number(rest.substr(colon + 1));
}

// With a token, the listener has to prove that it holds the same one. Without a token, a 2xx
// answer from `/health` shows only that something is there, so the result is never `proven`.
Probe probe(std::string_view address, const std::optional<std::string>& token) {
    if (token) {
        const auto outcome = api::check_listener(address, *token, probe_limit);
        if (!outcome) {
            return {Heard::nothing, outcome.error().text};
        }
        return {*outcome == api::Proof::proven ? Heard::proven : Heard::unproven, {}};
    }
    api::Request request;
    request.url = fmt::format("{}/health", api::without_trailing_slashes(address));
    request.limits.overall = probe_limit;
    // Redirects aren't followed, so the port is judged by its own answer; a 302 counts as nothing
    // heard.
    const auto answer = api::shared_client().fetch(request, api::FetchOptions{.follow_redirects = false});
    if (!answer) {
        return {Heard::nothing, answer.error().text};
    }
    if (answer->status < 200 || answer->status > 299) {
        return {Heard::nothing, fmt::format("http status: {}", answer->status)};
    }
    return {Heard::unproven, {}};
}

std::optional<std::string_view> loaded_job(platform::session::services::Jobs& jobs) {
    for (const auto label : job_labels) {
        if (jobs.loaded(label)) {
            return label;
        }
    }
    return std::nullopt;
}

// Copies the entries, so later changes to the process environment don't reach the list. The array
// ends with a null pointer, and the array pointer itself may be null.
std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// Drops the inherited entries whose names are set here and then appends the new ones, so each such
// name occurs once. With port 8080, "PATH=/bin" stays and "VARNEL_PORT=1" gives way to
// "VARNEL_PORT=8080". An inherited `VARNEL_DESTINATION` keeps its value, even an empty one;
// "hermes" applies only when it is absent.
std::vector<std::string> child_environment(const std::vector<std::string>& base, std::uint16_t port,
                                           const fs::path& helpers) {
    const std::vector<std::pair<std::string, std::string>> set = {
        {"VARNEL_PORT", std::to_string(port)},
        {"VARNEL_DESTINATION", value_in(base, "VARNEL_DESTINATION").value_or("hermes")},
        {"VARNEL_TRUST_LOOPBACK", "false"},
        {"VARNEL_STT_BIN", (helpers / "varnel-stt").string()},
        {"VARNEL_TITLE_BIN", (helpers / "varnel-title").string()},
        {"VARNEL_CLEAN_BIN", (helpers / "varnel-clean").string()},
    };
    std::vector<std::string> environment;
    for (const auto& entry : base) {
        const auto name = name_of(entry);
        const bool replaced = std::ranges::any_of(set, [&](const auto& pair) { return pair.first == name; });
        if (!replaced) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : set) {
        environment.push_back(fmt::format("{}={}", name, value));
    }
    return environment;
}

// None when the program runs outside an app folder, as there is no bundled server to supervise
// then. Settings not filled in here get their defaults in the constructor of `State`.
std::optional<Settings> Settings::for_running_program(std::function<std::string()> server_url) {
    const auto exe = platform::bundle::executable();
    auto bundle = exe ? Bundle::locate(*exe) : std::nullopt;
    if (!bundle) {
        return std::nullopt;
    }
    Settings settings;
    settings.bundle = std::move(*bundle);
    settings.install = stale::Install::current();
    settings.server_url = std::move(server_url);
    return settings;
}

struct Supervisor::State {
    explicit State(Settings given) : settings(std::move(given)) {
        if (settings.jobs == nullptr) {
            settings.jobs = &platform::session::services::jobs();
        }
        if (!settings.token) {
            settings.token = [] { return api::token(); };
        }
        if (!settings.log_folder) {
            settings.log_folder = [] { return platform::files::log_folder(); };
        }
        if (!settings.environment) {
            settings.environment = own_environment();
        }
        if (!settings.clock) {
            settings.clock = [] { return Clock::now(); };
        }
        if (!settings.log) {
            settings.log = [](std::string_view line) { platform::logs::agent_log::line(line); };
        }
    }

    // Logs only when the job appears or goes, not at every check. When it goes, the port counts as
    // not yet dealt with, so what listens there is examined afresh.
    void note_job(const std::optional<std::string_view>& loaded) {
        if (loaded && !job_seen) {
            settings.log(fmt::format("server: {} is installed; not running the bundled one", *loaded));
            job_seen = true;
        } else if (!loaded && job_seen) {
            settings.log(fmt::format("server: {} isn't installed; the bundled one takes over", job_label));
            job_seen = false;
            dealt_with.reset();
        }
    }

    // With `running` held: whether the recorded child still runs; one that ended is forgotten.
    bool child_runs() {
        // `child` must be set. An error from the query counts as ended, so the handle is dropped
        // and a later check may start another server.
        boost::system::error_code ec;
        if (child->process.running(ec) && !ec) {
            return true;
        }
        child.reset();
        return false;
    }

    // Ends the child at once, without the grace period of `stop_child`; `check` uses it when the
    // port has changed or the server is no longer to be supervised.
    void kill_child() {
        settings.log(fmt::format("server: stopping the bundled server on :{}", child->port));
        kill_child_quietly();
    }

    // The kill signal, and the wait for the end.
    void kill_child_quietly() {
        boost::system::error_code ignored;
        child->process.terminate(ignored);
        // Waiting collects the ended process and makes sure it is gone before the same check
        // probes a port; otherwise a dying server could still answer.
        child->process.wait(ignored);
        child.reset();
    }

    // The server's output past its limit goes to `server.log.1`. A server appends through a descriptor of its
    // own, which a rename would leave writing to the earlier file, so the file is copied and emptied instead.
    void bound_log() {
        const auto folder = settings.log_folder();
        if (!folder) {
            return;
        }
        const auto bounded =
            platform::logs::log_file::copy_and_empty_past(*folder / "server.log", settings.log_limit);
        // The same failure at every check is told once.
        if (!bounded && bounded.error() != bound_failure) {
            settings.log(fmt::format("server: can't bound server.log: {}", bounded.error()));
        }
        // A success empties this, so the same failure is logged again if it returns later.
        bound_failure = bounded ? std::string() : bounded.error();
    }

    bool start_due() const {
        return !last_start || settings.clock() - *last_start >= settings.timings.start_gap;
    }

    // With `running` held.
    void start(std::uint16_t port) {
        // Set before anything can fail, so a failed start is held back by the gap just like one
        // that worked.
        last_start = settings.clock();
        const auto folder = settings.log_folder();
        if (!folder) {
            return;
        }
        if (auto made = prefs::private_dir(*folder); !made) {
            settings.log(
                fmt::format("server: can't log to {}: {}", folder->string(), made.error().message()));
            return;
        }
        const auto log = platform::logs::log_file::open_for_append(*folder / "server.log");
        if (!log) {
            settings.log(fmt::format("server: not started: {}", log.error()));
            return;
        }
        const auto environment = child_environment(*settings.environment, port, settings.bundle.helpers);
        boost::system::error_code ec;
        // Standard output and standard error both go to the log, and standard input is the null
        // device. The child has its own copies of the descriptor, so the agent's can close when
        // this method returns.
        bp::process process = varnel::process::Launcher()(
            io.get_executor(), ec, settings.bundle.exe, std::vector<std::string>{"--server"},
            bp::process_stdio{nullptr, log->get(), log->get()}, bp::process_environment{environment},
            ServerChildSetup{});
        if (ec) {
            settings.log(
                fmt::format("server: couldn't start {}: {}", settings.bundle.exe.string(), ec.message()));
            return;
        }
        const pid_t pid = process.id();
        settings.log(fmt::format("server: started the bundled varnel-server on :{} (pid {})", port, pid));
        child = Child{std::move(process), pid, port};
        // Whatever answers after this child has ended is a new listener and has to be examined
        // again.
        dealt_with.reset();
    }

    // With `running` held, after nothing was started: what answers on the port, and listeners of older
    // copies.
    Next answered(std::uint16_t port, const Probe& heard) {
        // Each port is dealt with once, so a listener that stays doesn't repeat the log line and
        // the search for older copies at every check.
        if (dealt_with == port) {
            return Next::in_a_while;
        }
        // A listener that proved itself passes without a log line. It isn't recorded as `child`,
        // so `stop` sends it no signal.
        if (heard.heard == Heard::unproven) {
            // Without a token nothing can prove itself, so nothing is adopted either.
            settings.log(fmt::format(
                "server: something on :{} answers but can't prove it holds the token; nothing is sent to it",
                port));
        }
        // Set before older copies are stopped: if the port still answers at the immediate check
        // that follows, that check ends in a wait instead of a tight loop.
        dealt_with = port;
        if (settings.install) {
            const stale::StopSettings stopping{settings.timings.stale_grace, settings.log};
            if (settings.install->stop_stale(stale::listeners(port), "server", stopping) > 0) {
                return Next::at_once;
            }
        }
        return Next::in_a_while;
    }

    // With `running` held: the termination signal, then the kill once the grace period has passed.
    void stop_child() {
        if (!child || !child_runs()) {
            return;
        }
        settings.log(fmt::format("server: stopping the bundled server (pid {})", child->pid));
        boost::system::error_code ec;
        child->process.request_exit(ec);
        // Uses the real clock and not `settings.clock`, because the loop really sleeps; a
        // substitute clock that stands still would never reach the deadline.
        const auto deadline = Clock::now() + settings.timings.stop_grace;
        while (child_runs()) {
            if (Clock::now() >= deadline) {
                kill_child_quietly();
                return;
            }
            std::this_thread::sleep_for(settings.timings.stop_poll);
        }
    }

    Settings settings;
    boost::asio::io_context io; // only the executor of the child's handle; never run

    // Guards `child` and `stopped`. It is mutable so that the const `child()` can lock it.
    mutable std::mutex running;
    std::condition_variable woken;
    std::optional<Child> child;
    bool stopped = false;

    // The checking thread's own memory between checks.
    bool job_seen = false;
    std::optional<Clock::time_point> last_start;
    // The port whose listener has been examined; none after a start or once the installed job has
    // gone.
    std::optional<std::uint16_t> dealt_with;
    std::string bound_failure; // the last failure to bound server.log
};

Supervisor::Supervisor(Settings settings) : state_(std::make_unique<State>(std::move(settings))) {}

// Stopping twice does no harm, as the second call finds no child. `stop` doesn't wait for `run` to
// return, so the thread in `run` must have ended before the object is destroyed.
Supervisor::~Supervisor() {
    stop();
}

Supervisor::Next Supervisor::check() {
    State& state = *state_;
    // The job and the address are read before the lock is taken, so a slow answer to either
    // doesn't hold up `stop`.
    const auto job = loaded_job(*state.settings.jobs);
    state.note_job(job);
    const std::string address = state.settings.server_url();
    const auto port = local_port(address);

    const std::lock_guard lock(state.running);
    if (state.stopped) {
        return Next::done;
    }
    state.bound_log();
    const bool supervised = port && !job;
    if (state.child) {
        // `!supervised` comes first because it covers a missing port, which must not be
        // dereferenced. If a child runs on 8080 and the address now says 9090, the child is killed
        // and this same check may go on to start one on 9090.
        if (!supervised || state.child->port != *port) {
            state.kill_child();
        } else if (state.child_runs()) {
            return Next::in_a_while;
        }
    }
    // Within the gap after the last start attempt the port isn't even probed.
    if (!supervised || !state.start_due()) {
        return Next::in_a_while;
    }
    const Probe heard = probe(address, state.settings.token());
    if (heard.heard == Heard::nothing) {
        state.start(*port);
        return Next::in_a_while;
    }
    return state.answered(*port, heard);
}

void Supervisor::run() {
    while (true) {
        const Next next = check();
        if (next == Next::done) {
            return;
        }
        if (next == Next::at_once) {
            continue;
        }
        std::unique_lock lock(state_->running);
        // The predicate is tested before waiting as well, so a stop that came between the check
        // and this lock isn't missed. It also keeps a spurious wake-up from cutting the pause
        // short.
        if (state_->woken.wait_for(lock, state_->settings.timings.check_every,
                                   [this] { return state_->stopped; })) {
            return;
        }
    }
}

void Supervisor::stop() {
    {
        // Waits for a check under way to finish. If that check has just started a server, it is
        // recorded by now and is ended here.
        const std::lock_guard lock(state_->running);
        state_->stopped = true;
        state_->stop_child();
    }
    state_->woken.notify_all();
}

// The child as last recorded: one that has ended still gives its pid until a check or a stop
// notices. A server that was already answering on the port gives none.
std::optional<pid_t> Supervisor::child() const {
    const std::lock_guard lock(state_->running);
    if (!state_->child) {
        return std::nullopt;
    }
    return state_->child->pid;
}

} // namespace varnel_desktop::agent::server
