#pragma once
// Keeping the local server running: the agent starts `varnel-desktop --server` from its own app folder as a
// child, checks it every 5 s and starts it again after it ends (never twice within 10 s), and stops it with
// a termination signal, then a kill after 5 s. The server is left alone while a separately installed service
// job (`mac.varnel.server`, or its earlier `legacy.varnel.server`) is loaded, and when the configured server
// address is not plain http to this computer.
//
// Before it starts a server the agent asks whatever already answers on the port to prove that it holds the
// server token (api/proof.hpp): a server that proves it is adopted and left running; anything else is
// reported once per port and is sent nothing, the token least of all. Listeners on the port that run from a
// copy of the app replaced by an update are stopped either way (stale.hpp).
//
// The child runs in a process group of its own, so a server left by an agent that died keeps running and is
// adopted by the next agent. Its standard input is the null device and its output is appended to
// `server.log` in the agent's log folder, which every check (and so every start) bounds: past the limit the
// file is copied to `server.log.1` and emptied (log_file.hpp).
//
// Usage, on the agent's `server` thread:
//     auto settings = server::Settings::for_running_program([&] { return config.get().server_url; });
//     if (!settings) return;                  // no app folder: nothing to supervise
//     server::Supervisor supervisor(std::move(*settings));
//     supervisor.run();                        // until supervisor.stop(), from the quit or update thread

#include "agent/server/stale.hpp"
#include "platform/logs/log_file.hpp"
#include "platform/session/services.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace varnel_desktop::agent::server {

inline constexpr std::string_view job_label = "mac.varnel.server";
inline constexpr std::string_view legacy_job_label = "legacy.varnel.server";
inline constexpr std::string_view job_labels[] = {job_label, legacy_job_label};

// The separately installed server job the service manager runs now, if any.
[[nodiscard]] std::optional<std::string_view> loaded_job(platform::session::services::Jobs& jobs);

// The running program as found in its app folder: the executable and the folder's helpers,
// `<app>/libexec/varnel`.
struct Bundle {
    std::filesystem::path exe;
    std::filesystem::path helpers;

    // The app folder of the executable at `exe` (`<app>/bin/varnel-desktop`), when `varnel-stt` in its
    // helpers is a regular file that may be run (platform::bundle::in_app_folder); `exe` is kept as given.
    [[nodiscard]] static std::optional<Bundle> locate(const std::filesystem::path& exe);
};

// The port of a plain http address of this computer ("http://127.0.0.1:8787", "http://localhost/"); none
// for any other scheme or host, an IPv6 address, or an address with a path or query after the port.
[[nodiscard]] std::optional<std::uint16_t> local_port(std::string_view address);

// What answers at the server address.
enum class Heard {
    proven,   // a listener that proved it holds the token
    unproven, // something that answers but can't prove it (or there is no token to prove)
    nothing,  // no answer; `error` says why
};
struct Probe {
    Heard heard = Heard::nothing;
    std::string error;
};

// One probe: with a token, the identity proof; without one, whether `/health` answers with a success.
[[nodiscard]] Probe probe(std::string_view address, const std::optional<std::string>& token);

// This process's environment as "NAME=value" entries, the base of what a spawned child gets.
[[nodiscard]] std::vector<std::string> own_environment();

// The server child's environment: `base` ("NAME=value" entries) with, replacing any earlier value,
// `VARNEL_PORT`, `VARNEL_DESTINATION` (base's own value when it has one, even empty; else "hermes"),
// `VARNEL_TRUST_LOOPBACK` ("false") and the three helpers' paths in `helpers`.
[[nodiscard]] std::vector<std::string> child_environment(const std::vector<std::string>& base,
                                                         std::uint16_t port,
                                                         const std::filesystem::path& helpers);

struct Timings {
    std::chrono::milliseconds check_every = std::chrono::seconds(5);
    std::chrono::milliseconds start_gap = std::chrono::seconds(10); // between two start attempts at least
    std::chrono::milliseconds stop_grace = std::chrono::seconds(5); // from the termination signal to the kill
    std::chrono::milliseconds stop_poll = std::chrono::milliseconds(50);
    std::chrono::milliseconds stale_grace = std::chrono::seconds(5);
};

struct Settings {
    Bundle bundle;
    std::optional<stale::Install> install;   // none: listeners of older copies are not looked for
    std::function<std::string()> server_url; // the configured server address, read at each check
    // Each below has the agent's own as default when left empty.
    platform::session::services::Jobs* jobs = nullptr;                // the user's service manager
    std::function<std::optional<std::string>()> token;                // api::token
    std::function<std::optional<std::filesystem::path>()> log_folder; // platform::files::log_folder
    std::optional<std::vector<std::string>> environment;              // the agent's environment
    std::function<std::chrono::steady_clock::time_point()> clock;     // the steady clock
    stale::LogLine log;                                               // the agent's log
    Timings timings;
    std::uintmax_t log_limit = platform::logs::log_file::rotate_at; // server.log's size before it is bounded

    // The running program's app folder and install; none when its executable's path is unknown or it runs
    // from no app folder (a build folder): then nothing is supervised.
    [[nodiscard]] static std::optional<Settings> for_running_program(std::function<std::string()> server_url);
};

class Supervisor {
public:
    explicit Supervisor(Settings settings);
    // Stops the server it started.
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    enum class Next {
        in_a_while, // the next check after the interval
        at_once,    // stale listeners were stopped: the next check follows at once
        done,       // stopped: no more checks
    };

    // One check: the service job, the configured port, the child, and a probe and a start when due.
    Next check();

    // Checks until stopped, sleeping the interval between checks; returns at once when woken by `stop`.
    void run();

    // Stops the server this supervisor started (termination signal, then a kill after the grace period) and
    // keeps any further start from happening. Waits for a check in progress to finish first. Any thread.
    void stop();

    // The process id of the server it started, while one is recorded.
    [[nodiscard]] std::optional<pid_t> child() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace varnel_desktop::agent::server
