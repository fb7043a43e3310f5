/*
 * Reads and saves the handoff target used last, checking it against the configured connections
 * both ways. Reading is lenient and answers with no target when the saved one cannot be confirmed,
 * while saving refuses such a target with an error. The copy-markdown target skips the check, as
 * it needs no connection.
 */
#include "server/captures/handoff/recent_target.hpp"

#include "server/captures/stored.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/tables/handoff_tables.hpp"
#include "server/handoff/targets/targets.hpp"

namespace varnel_server::captures::handoff {
namespace {

namespace tables = varnel_server::handoff::tables;
namespace targets = varnel_server::handoff::targets;

} // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> recent_handoff_target(Captures captures) {
    auto reading = [](store::Store& store) { return stored(tables::recent_handoff_target(store)); };
    auto read = co_await captures.on_store(std::move(reading));
    if (!read || !*read || **read == targets::copy_markdown_id) {
        co_return read;
    }
    const auto registry = captures.t3_connections();
    if (!registry) {
        co_return std::nullopt;
    }
    const auto configured = registry->contains(**read);
    // A failed lookup is treated like an unknown connection: the caller gets no target, and the
    // stored value stays as it is.
    if (!configured || !*configured) {
        co_return std::nullopt;
    }
    co_return read;
}

boost::asio::awaitable<Result<void>> remember_handoff_target(Captures captures, std::string target_id) {
    if (target_id != targets::copy_markdown_id) {
        const auto registry = captures.t3_connections();
        // A missing registry counts as a successful lookup that found nothing, so it ends as an
        // invalid target; only a failed lookup becomes an upstream error.
        const auto configured =
            registry ? registry->contains(target_id) : varnel_server::handoff::Outcome<bool>(false);
        if (!configured) {
            co_return std::unexpected(Error::with_message(Error::Kind::upstream, configured.error()));
        }
        if (!*configured) {
            co_return std::unexpected(
                Error::with_message(Error::Kind::invalid, std::string(target_unavailable)));
        }
    }
    auto write = [id = std::move(target_id)](store::Store& store) {
        return stored(tables::remember_handoff_target(store, id));
    };
    auto written = co_await captures.on_store(std::move(write));
    co_return written;
}

} // namespace varnel_server::captures::handoff
