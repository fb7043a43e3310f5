// The changes of the list (add, rename, remove) and pairing.
#include "common/log.hpp"
#include "server/blocking.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/connections/naming.hpp"
#include "server/handoff/connections/owned_task.hpp"
#include "server/handoff/connections/uuid.hpp"

namespace varnel_server::handoff::connections {
namespace {

namespace asio = boost::asio;

constexpr std::string_view pairing_interrupted =
    "T3 pairing was interrupted. Check the connection before trying again.";
constexpr std::string_view removal_interrupted =
    "Removing this connection was interrupted. Refresh the connection list.";

} // namespace

// The mutex is not recursive, so a change must not call `entries`, `entry` or another method that
// takes it. The change edits a copy, which means an early return leaves the list in memory as it
// was. Being defined here, the template can be used only in this source file.
template <typename Change> std::invoke_result_t<Change&, Entries&> Connections::update(Change change) {
    const std::lock_guard lock(config_mutex_);
    if (const auto* failure = std::get_if<std::string>(&config_)) {
        return std::unexpected(*failure);
    }
    Entries changed = std::get<Entries>(config_);
    auto result = change(changed);
    // A change that refuses ends here, before anything is written.
    if (!result) {
        return result;
    }
    if (auto saved = save(data_dir_, changed); !saved) {
        // Without `replaced` the new list did not take the old file's place, so the copy is
        // dropped and memory keeps the old list too.
        if (!saved.error().replaced) {
            return std::unexpected(std::move(saved.error().text));
        }
        // The new file is in place, only its directory entry may not have reached the disk yet: what is in
        // memory follows what a restart would read, and the change stands.
        varnel::log::warn("t3", "the T3 connections were saved, but their folder could not be flushed");
    }
    config_ = std::move(changed);
    return result;
}

asio::awaitable<Outcome<Connection>> Connections::add(std::string name, std::string endpoint) {
    auto valid_name = validate_name(name);
    if (!valid_name) {
        co_return std::unexpected(std::move(valid_name.error()));
    }
    // The normal form is what gets stored and compared, so two spellings with the same normal form
    // count as one endpoint.
    auto normal = normalize_endpoint(endpoint);
    if (!normal) {
        co_return std::unexpected(std::move(normal.error()));
    }
    auto id = new_uuid();
    if (!id) {
        co_return std::unexpected(std::string("Could not save T3 connections."));
    }
    Entry added{std::move(*id), std::move(*valid_name), std::move(*normal), false};
    // The duplicate and limit checks run inside the update, under its mutex, so two adds at once
    // cannot both pass them.
    auto appended = update([&added](Entries& list) -> Outcome<void> {
        if (std::ranges::any_of(list, [&](const Entry& e) { return e.endpoint == added.endpoint; })) {
            return std::unexpected(
                std::string("This T3 endpoint already has a connection. Use its existing connection."));
        }
        // With 99 connections one more is accepted and makes 100; with 100 the add is refused.
        if (list.size() >= max_connections) {
            return std::unexpected(std::string("Remove an unused connection before adding another."));
        }
        list.push_back(added);
        return {};
    });
    if (!appended) {
        co_return std::unexpected(std::move(appended.error()));
    }
    co_return co_await view(std::move(added));
}

// Only the name changes. Id and endpoint stay, so the client and the credential remain valid, and
// the connection lock is not needed.
asio::awaitable<Outcome<Connection>> Connections::rename(std::string id, std::string name) {
    auto valid_name = validate_name(name);
    if (!valid_name) {
        co_return std::unexpected(std::move(valid_name.error()));
    }
    auto renamed = update([&](Entries& list) -> Outcome<Entry> {
        const auto found = std::ranges::find_if(list, [&](const Entry& e) { return e.id == id; });
        if (found == list.end()) {
            return std::unexpected(std::string("This T3 connection was removed. Choose a connection again."));
        }
        found->name = *valid_name;
        // A copy of the changed entry, handed on by `update` only if the save succeeds.
        return *found;
    });
    if (!renamed) {
        co_return std::unexpected(std::move(renamed.error()));
    }
    co_return co_await view(std::move(*renamed));
}

asio::awaitable<Outcome<Connection>> Connections::pair(std::string id, std::string code) {
    auto outcome = co_await run_owned(workers_.executor, pair_owned(std::move(id), std::move(code)));
    // There are two layers of failure: an empty outer outcome means the task itself broke off,
    // while the inner one carries the result of pairing.
    if (!outcome) {
        co_return std::unexpected(std::string(pairing_interrupted));
    }
    co_return std::move(*outcome);
}

asio::awaitable<Outcome<Connection>> Connections::pair_owned(std::string id, std::string code) {
    const auto self = shared_from_this(); // the task may outlive every other holder
    // Taken after `self`, so it is released first, while the registry is sure to exist. The entry
    // is looked up only once the lock is held: a removal that was ahead in the queue then makes
    // the lookup fail instead of letting a removed connection be paired.
    const auto alone = co_await connection_lock_.lock();
    auto found = entry(id);
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    const auto client = transport(*found);
    if (auto paired = co_await client->pair(std::move(code)); !paired) {
        co_return std::unexpected(std::move(paired.error()));
    }
    // The last discovery failure no longer applies after a successful pairing; a failed one leaves
    // it in place.
    set_problem(found->id, std::nullopt);
    // The lock is still held while the view is built, so `view` must not wait for it.
    co_return co_await view(std::move(*found));
}

asio::awaitable<Outcome<void>> Connections::remove(std::string id) {
    auto outcome = co_await run_owned(workers_.executor, remove_owned(std::move(id)));
    if (!outcome) {
        co_return std::unexpected(std::string(removal_interrupted));
    }
    co_return std::move(*outcome);
}

// The credential goes first and the list entry last. If deleting the credential fails, the
// connection stays listed and removal can be tried again; if only the save fails, a second try
// also works, because a missing credential counts as success.
asio::awaitable<Outcome<void>> Connections::remove_owned(std::string id) {
    const auto self = shared_from_this();
    const auto alone = co_await connection_lock_.lock();
    auto found = entry(id);
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    // The job owns a share of the client and runs on the blocking pool, since deleting the
    // credential would otherwise hold up the executor.
    auto forget = [client = transport(*found)] { return client->remove_credentials(); };
    auto forgotten = co_await blocking::run(*workers_.blocking, std::move(forget));
    // The outer failure means the job did not complete; the inner one below is the client's own
    // reason.
    if (!forgotten) {
        co_return std::unexpected(std::string("Could not remove this T3 connection's local credential."));
    }
    if (!*forgotten) {
        co_return std::unexpected(std::move(forgotten->error()));
    }
    co_return update([&id](Entries& list) -> Outcome<void> {
        std::erase_if(list, [&](const Entry& e) { return e.id == id; });
        return {};
    });
}

} // namespace varnel_server::handoff::connections
