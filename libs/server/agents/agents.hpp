#pragma once
// The one registry of the agents a server can hand a thread to: Hermes over HTTP, and the command-line
// agents Claude Code and Codex. It tells which of them answer now (the catalog, kept for 30 s unless a new
// check is asked for), which one new threads go to (the first available of Hermes, Claude Code and Codex),
// and makes the destination that runs a chosen agent's turns. Shared by reference between threads.

#include "common/async/async_mutex.hpp"
#include "server/agents/catalog.hpp"
#include "server/agents/selection.hpp"
#include "server/hermes/key_source.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::agents {

// Where Hermes is and how long its turns may take, as the configuration gives them.
struct HermesSettings {
    std::string address;
    std::string
        key; // may be empty: then it is read from Hermes's own key file, when the registry is told where
    std::uint64_t idle_timeout_s = 0;
    std::uint64_t timeout_s = 0;
};

struct Periods {
    // How long a catalog and an availability check stay fresh.
    std::chrono::milliseconds fresh{std::chrono::seconds(30)};
    // How long the model discovery of a command-line agent may take.
    std::chrono::milliseconds discovery{std::chrono::seconds(12)};
};

// An agent that answers, as the automatic choice records it.
struct FirstAgent {
    std::string id;
    std::string name;
};

inline constexpr std::string_view available_detail = "Uses the agent installed and signed in on your host.";
inline constexpr std::string_view claude_missing =
    "Install Claude Code and run claude auth login on the host.";
inline constexpr std::string_view claude_timed_out = "Claude sign-in check timed out";
inline constexpr std::string_view codex_missing = "Install Codex and run codex login on the host.";
inline constexpr std::string_view codex_timed_out = "Codex discovery timed out";
inline constexpr std::string_view t3_detail =
    "A Varnel conversation connector for T3 Code is not implemented yet. App handoff is separate.";
inline constexpr std::string_view not_installed = "Agent is not installed on the host";
inline constexpr std::string_view no_connector = "No supported connector for this agent";
// Where the registry of a server without agents looks for Hermes: nothing answers there.
inline constexpr std::string_view nowhere = "http://127.0.0.1:9";

class Agents {
    struct Given {
        boost::asio::thread_pool* pool;
        HermesSettings hermes;
        std::filesystem::path workspace;
        std::optional<std::filesystem::path> claude;
        std::optional<std::filesystem::path> codex;
        bool search_later;
        Periods periods;
    };

public:
    // The registry of a server whose destination is Hermes: "claude" and "codex" are looked up now, and
    // again whenever one is needed and was not found. The command-line agents run in `workspace`. Every
    // blocking request runs on the pool, which must outlive the registry.
    static std::shared_ptr<Agents> make(boost::asio::thread_pool& pool, HermesSettings hermes,
                                        std::filesystem::path workspace, Periods periods = {});
    // The registry of a server that keeps its captures until an agent is connected: Hermes is looked for
    // where nothing answers, with no key, and no command-line agent is ever found.
    static std::shared_ptr<Agents> unconnected(boost::asio::thread_pool& pool,
                                               std::filesystem::path workspace, Periods periods = {});

    explicit Agents(Given given);
    Agents(const Agents&) = delete;
    Agents& operator=(const Agents&) = delete;

    // When no key was configured, the key is read from Hermes's key file under `home` from now on. Called at
    // start-up, before the registry is shared.
    void hermes_key_from(std::optional<std::filesystem::path> home);
    // The key to use now; empty when there is none (a key file that cannot be read is logged).
    std::string read_hermes_key();

    // Hermes, Claude Code, Codex and T3 Code, in that order. Checks run one at a time; a catalog younger
    // than the fresh period is given again unless a new check was asked for. Never fails: a failure is the
    // row's detail.
    boost::asio::awaitable<Catalog> catalog();
    // The next catalog asks the agents again; until it has, availability is not fresh.
    void check_again();
    // Whether the last check is younger than the fresh period and no new check was asked for.
    bool is_fresh() const;
    // Records what a catalog found: the automatic agent, and the time.
    void note(const Catalog& rows);
    // Records the automatic agent; logs it the first time and whenever it changes.
    void note_first(std::optional<FirstAgent> first);
    // The agent found by the last check, with its default model; none when no agent answered.
    std::optional<Selection> automatic() const;

    // The destination that runs turns for the selection, or the sentence why there is none.
    [[nodiscard]] std::expected<std::shared_ptr<traits::Destination>, std::string>
    destination(const Selection& selection) const;
    // The program of "claude" (for that name) or of "codex" (any other name).
    std::optional<std::filesystem::path> bin(std::string_view name) const;
    // Hermes's models when it answers now with the current key, else why not; an empty key asks nothing.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<Model>, std::string>> hermes_answers();

    const HermesSettings& hermes() const { return hermes_; }
    const std::filesystem::path& workspace() const { return workspace_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Cached {
        Catalog rows;
        Clock::time_point at;
    };
    struct Checked {
        std::optional<std::string> first;
        std::optional<Clock::time_point> at;
        bool noted = false;
        bool again = false;
    };

    boost::asio::thread_pool& pool_;
    const HermesSettings hermes_;
    const std::filesystem::path workspace_;
    const std::optional<std::filesystem::path> claude_;
    const std::optional<std::filesystem::path> codex_;
    const bool search_later_;
    const Periods periods_;
    hermes::KeySource key_;

    varnel::async::AsyncMutex cache_mutex_; // held for a whole check
    std::optional<Cached> cache_;           // only with cache_mutex_ held

    mutable std::mutex checked_mutex_; // never held across a wait
    Checked checked_;
};

} // namespace varnel_server::agents
