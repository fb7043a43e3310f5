/*
 * Loads the list of T3 connections and answers lookups on it. The list, or the text saying why it
 * failed to load, sits in one variant; `entries` copies it out under the configuration mutex, and
 * the other lookups work on such copies. `resolve` turns a project id into a connection and T3's
 * own id, and `transport` gives the one client kept for a connection. Clients and discovery
 * problems have mutexes of their own, so neither waits for a change of the list that is being
 * written to disk.
 */
#include "server/handoff/connections/connections.hpp"

#include "common/text.hpp"
#include "server/handoff/connections/naming.hpp"
#include "server/handoff/connections/t3_client.hpp"
#include "server/handoff/connections/uuid.hpp"
#include "server/handoff/project_id.hpp"

#include <cstdlib>

namespace varnel_server::handoff::connections {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view removed = "This T3 connection was removed. Choose a connection again.";
constexpr std::string_view no_legacy =
    "The original T3 connection is unavailable. An earlier launch cannot be rerouted.";

// The list of a registry: the stored one, a new one (with the legacy connection when one is given), or why
// there is none.
std::variant<Entries, std::string> load_list(const fs::path& data_dir,
                                             const std::optional<std::string>& legacy) {
    // Checked before the list is read, so without a usable credential directory even a good stored
    // list is reported as a failure.
    if (auto ready = credential_directory(data_dir); !ready) {
        return std::move(ready.error());
    }
    auto stored = read_connections(data_dir);
    if (!stored) {
        return std::move(stored.error());
    }
    // A stored list is final: the legacy endpoint is looked at only when there is none, so a later
    // change of it has no effect here.
    if (*stored) {
        if (auto checked = check_entries(**stored); !checked) {
            return std::move(checked.error());
        }
        return std::move(**stored);
    }
    Entries entries;
    // A blank endpoint counts as not given, but a malformed one fails the whole load instead of
    // being dropped.
    if (legacy && !varnel::text::trim(*legacy).empty()) {
        auto endpoint = normalize_endpoint(*legacy);
        if (!endpoint) {
            return std::move(endpoint.error());
        }
        auto id = new_uuid();
        if (!id) {
            return std::string("Could not save T3 connections.");
        }
        entries.push_back(Entry{std::move(*id), std::string(legacy_name), std::move(*endpoint), true});
    }
    // Saved even when empty, so that the next start finds a stored list and the legacy connection
    // keeps the id made here.
    if (auto saved = save(data_dir, entries); !saved) {
        return std::move(saved.error().text);
    }
    return entries;
}

} // namespace

std::shared_ptr<Connections> Connections::from_env(const fs::path& data_dir, Workers workers,
                                                   Options options) {
    std::optional<std::string> legacy;
    // A value that is not valid UTF-8 is treated as if the variable were not set.
    if (const char* value = std::getenv("VARNEL_T3_URL"); value && varnel::text::is_valid_utf8(value)) {
        legacy = value;
    }
    return load_mode(data_dir, legacy, std::move(workers), std::move(options));
}

std::shared_ptr<Connections> Connections::load_mode(const fs::path& data_dir,
                                                    const std::optional<std::string>& legacy_endpoint,
                                                    Workers workers, Options options) {
    // Shared ownership is required: pairing and removal call `shared_from_this`. The private
    // `Token` keeps code outside the class from constructing a registry any other way.
    return std::make_shared<Connections>(Token{}, data_dir, load_list(data_dir, legacy_endpoint),
                                         std::move(workers), std::move(options));
}

Connections::Connections(Token, fs::path data_dir, std::variant<Entries, std::string> config, Workers workers,
                         Options options)
    : data_dir_(std::move(data_dir)), workers_(std::move(workers)), options_(std::move(options)),
      config_(std::move(config)) {}

// Returns a copy, so callers can walk it without the mutex; it may be out of date as soon as the
// lock is released.
Outcome<Entries> Connections::entries() const {
    const std::lock_guard lock(config_mutex_);
    if (const auto* failure = std::get_if<std::string>(&config_)) {
        return std::unexpected(*failure);
    }
    return std::get<Entries>(config_);
}

Outcome<Entry> Connections::entry(const std::string& id) const {
    auto all = entries();
    if (!all) {
        return std::unexpected(std::move(all.error()));
    }
    for (auto& e : *all) {
        if (e.id == id) {
            // Moving is fine here because `all` is this call's own copy of the list.
            return std::move(e);
        }
    }
    return std::unexpected(std::string(removed));
}

Outcome<bool> Connections::contains(const std::string& id) const {
    auto all = entries();
    if (!all) {
        return std::unexpected(std::move(all.error()));
    }
    return std::ranges::any_of(*all, [&](const Entry& e) { return e.id == id; });
}

Outcome<std::vector<Identity>> Connections::identities() const {
    auto all = entries();
    if (!all) {
        return std::unexpected(std::move(all.error()));
    }
    std::vector<Identity> out;
    for (const auto& e : *all) {
        out.push_back(Identity{e.id, e.name, e.endpoint, is_local_endpoint(e.endpoint)});
    }
    return out;
}

// An id with the qualified prefix names its connection. One without it belongs to the legacy
// connection, and when that is gone the call fails rather than fall back on another connection.
Outcome<Resolved> Connections::resolve(const std::string& project_id) const {
    if (project_id.starts_with(qualified_prefix)) {
        auto split = split_project_id(project_id);
        if (!split) {
            return std::unexpected(std::string("Invalid T3 project selection."));
        }
        auto found = entry(split->connection_id);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        return Resolved{std::move(*found), std::move(split->project_id)};
    }
    auto all = entries();
    if (!all) {
        return std::unexpected(std::move(all.error()));
    }
    const auto legacy = std::ranges::find_if(*all, [](const Entry& e) { return e.legacy; });
    if (legacy == all->end()) {
        return std::unexpected(std::string(no_legacy));
    }
    return Resolved{*legacy, project_id};
}

// The mutex is held while the client is made, so two first callers cannot end up with two clients
// for one id. A maker must therefore not call back into `transport`. Without a maker in the
// options, `workers_.blocking` must not be null.
std::shared_ptr<Client> Connections::transport(const Entry& entry) {
    const std::lock_guard lock(clients_mutex_);
    auto& client = clients_[entry.id];
    if (!client) {
        client = options_.clients
                     ? options_.clients(entry.endpoint, credential_path(entry))
                     : make_t3_client(*workers_.blocking, entry.endpoint, credential_path(entry));
    }
    return client;
}

// The file name depends on the id, not on the display name, so a rename leaves the credential
// where it is.
fs::path Connections::credential_path(const Entry& entry) const {
    if (entry.legacy) {
        return data_dir_ / "t3-oauth.json";
    }
    return data_dir_ / credential_folder_name / (entry.id + ".json");
}

// Passing no problem clears the recorded one; clearing an id that has none does nothing.
void Connections::set_problem(const std::string& id, std::optional<std::string> problem) {
    const std::lock_guard lock(problems_mutex_);
    if (problem) {
        problems_[id] = std::move(*problem);
    } else {
        problems_.erase(id);
    }
}

std::optional<std::string> Connections::problem(const std::string& id) const {
    const std::lock_guard lock(problems_mutex_);
    const auto found = problems_.find(id);
    return found == problems_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace varnel_server::handoff::connections
