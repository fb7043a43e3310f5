#pragma once
// The server host's named T3 connections: the list kept in `t3-connections.json` (connections_file.hpp),
// the changes made to it (add, rename, pair, remove), the views the desktop shows, one client per connection
// and, as the handoff `Transport`, project discovery across all connections and launches routed to exactly
// the connection a project id names.
//
// One registry lives for the whole server process, shared by every task. A list that failed to load keeps
// its failure text, and every operation reports it until the server restarts. A change is made in memory only
// once the file holding it is saved.
//
// Locks: the configuration mutex is held across a whole change and its file write; the connection lock, an
// arrival-ordered async reader-writer lock, is held alone by pairing and removal for their whole run, and
// shared by discovery and launches, so a connection is never paired or removed while one of them uses it.
//
//     auto registry = Connections::from_env(config.data_dir, {executor, &blocking_pool});
//     auto added = co_await registry->add("Studio", "https://t3.example.com");   // its view, not connected
//     auto projects = co_await registry->projects();   // every connection's, ids "t3:{id}:{…}"

#include "common/async/rw_lock.hpp"
#include "server/handoff/connections/client.hpp"
#include "server/handoff/connections/connections_file.hpp"
#include "server/handoff/connections/entry.hpp"
#include "server/handoff/transport.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::handoff::connections {

inline constexpr std::chrono::milliseconds discovery_limit = std::chrono::seconds(12);
inline constexpr std::size_t max_connections = 100;
inline constexpr std::string_view legacy_name = "Default T3";

// Where the registry runs its own tasks (pairing, removal, views, discoveries) and its blocking work.
struct Workers {
    boost::asio::any_io_executor executor;
    boost::asio::thread_pool* blocking = nullptr;
};

struct Options {
    // How long one connection's project discovery may take before it counts as timed out.
    std::chrono::milliseconds discovery_limit = connections::discovery_limit;
    // The real T3 client when empty.
    ClientMaker clients;
};

// A project id taken apart: the connection it names and T3's own id of the project.
struct Resolved {
    Entry entry;
    std::string project_id;
};

class Connections final : public Transport, public std::enable_shared_from_this<Connections> {
    struct Token {};

public:
    // The list from the data directory, with the legacy connection of VARNEL_T3_URL when the file is new.
    // Never fails: a load failure is kept inside.
    static std::shared_ptr<Connections> from_env(const std::filesystem::path& data_dir, Workers workers,
                                                 Options options = {});
    static std::shared_ptr<Connections> load_mode(const std::filesystem::path& data_dir,
                                                  const std::optional<std::string>& legacy_endpoint,
                                                  Workers workers, Options options = {});
    Connections(Token, std::filesystem::path data_dir, std::variant<Entries, std::string> config,
                Workers workers, Options options);

    [[nodiscard]] Outcome<Entries> entries() const;
    [[nodiscard]] Outcome<Entry> entry(const std::string& id) const;
    [[nodiscard]] Outcome<bool> contains(const std::string& id) const;
    [[nodiscard]] Outcome<std::vector<Identity>> identities() const;
    [[nodiscard]] Outcome<Resolved> resolve(const std::string& project_id) const;
    // The connection's client, made on first use and kept.
    std::shared_ptr<Client> transport(const Entry& entry);

    [[nodiscard]] boost::asio::awaitable<Outcome<Connection>> add(std::string name, std::string endpoint);
    [[nodiscard]] boost::asio::awaitable<Outcome<Connection>> rename(std::string id, std::string name);
    // Pairing and removal run as tasks of their own: a caller that stops waiting does not cut them off.
    [[nodiscard]] boost::asio::awaitable<Outcome<Connection>> pair(std::string id, std::string code);
    [[nodiscard]] boost::asio::awaitable<Outcome<void>> remove(std::string id);

    // Every connection's view in list order, all read at once.
    [[nodiscard]] boost::asio::awaitable<Outcome<std::vector<Connection>>> list();
    [[nodiscard]] boost::asio::awaitable<Connection> view(Entry entry);

    // One connection's project listing, or the time-out failure once the discovery limit has passed.
    [[nodiscard]] boost::asio::awaitable<Outcome<std::vector<Project>>>
    bounded_discovery(std::shared_ptr<Client> client);

    // The handoff transport.
    [[nodiscard]] boost::asio::awaitable<Outcome<std::vector<Project>>> projects() override;
    [[nodiscard]] Outcome<std::string> grant_namespace() override;
    [[nodiscard]] Outcome<std::string> namespace_for(const std::string& project_id) override;
    [[nodiscard]] boost::asio::awaitable<Outcome<Receipt>> launch(Request request, Project project,
                                                                  std::string grant_namespace) override;
    [[nodiscard]] boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_guarded(Request request, Project project, std::string grant_namespace, LaunchGuard guard) override;
    [[nodiscard]] boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_checked(Request request, Project project, std::string grant_namespace) override;

private:
    // The only way the list changes: the change applied to a copy, the copy saved, and only then kept.
    // The change returns an Outcome, which becomes the update's result when the save succeeds.
    template <typename Change> [[nodiscard]] std::invoke_result_t<Change&, Entries&> update(Change change);

    [[nodiscard]] boost::asio::awaitable<Outcome<Connection>> pair_owned(std::string id, std::string code);
    [[nodiscard]] boost::asio::awaitable<Outcome<void>> remove_owned(std::string id);
    [[nodiscard]] boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_routed(Request request, Project project, std::string grant_namespace, LaunchGuard guard);

    std::filesystem::path credential_path(const Entry& entry) const;
    void set_problem(const std::string& id, std::optional<std::string> problem);
    std::optional<std::string> problem(const std::string& id) const;

    const std::filesystem::path data_dir_;
    const Workers workers_;
    const Options options_;
    std::mutex clients_mutex_;
    std::map<std::string, std::shared_ptr<Client>> clients_;
    mutable std::mutex problems_mutex_;
    std::map<std::string, std::string> problems_; // connection id to its last discovery failure
    mutable std::mutex config_mutex_;
    std::variant<Entries, std::string> config_; // the list, or why it failed to load
    varnel::async::RwLock connection_lock_;
};

} // namespace varnel_server::handoff::connections
