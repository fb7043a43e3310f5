// The send of a saved attempt and what its answer does to the attempt: kept with the error for a retry,
// removed when a first launch definitely sent nothing, or completed with the receipt and, for an unchanged
// thread, followed by the thread's archiving.

#include "server/captures/core.hpp"
#include "server/captures/handoff/control_fingerprint.hpp"
#include "server/captures/handoff/launch_guard.hpp"
#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff/preconditions.hpp"
#include "server/captures/handoff/texts.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>

namespace varnel_server::captures::handoff {
namespace {

namespace asio = boost::asio;
namespace tables = varnel_server::handoff::tables;
using varnel_server::handoff::Attempt;
using varnel_server::handoff::Receipt;

constexpr std::string_view incomplete_receipt =
    "T3 returned an incomplete launch receipt. Check T3 before retrying.";

Error error(Error::Kind kind, std::string text) {
    return Error::with_message(kind, std::move(text));
}

// A receipt counts only when it names a thread and a run and belongs to the attempt's project:
// with attempt.project.id "p1", a receipt for "p2", or one with an empty run_id, is incomplete and
// is never stored.
bool complete(const Receipt& receipt, const Attempt& attempt) {
    return !receipt.thread_id.empty() && !receipt.run_id.empty() && receipt.project_id == attempt.project.id;
}

// Whether the thread is as it was when the attempt was saved, leaving out the commands that confirmed it and
// have not changed since, and no longer busy: only then is it archived.
[[nodiscard]] Result<bool> unchanged_since_saved(State& state, std::string_view thread_id,
                                                 const Attempt& attempt) {
    auto thread = stored(state.store->conversation(thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    // A missing thread or an attempt saved as not eligible answers false rather than an error, so
    // store_receipt leaves the thread alone and logs nothing.
    if (!*thread || !attempt.archive_eligible) {
        return false;
    }
    auto captures = thread_captures(*state.store, thread_id);
    if (!captures) {
        return std::unexpected(std::move(captures.error()));
    }
    // A capture is left out only while its fingerprint equals the one saved under its id. A
    // command that changed since then stays in both lists and takes part in the comparisons below.
    const auto confirming = [&attempt](const wire::Capture& capture) {
        const auto kept = attempt.control_captures.find(capture.id);
        return kept != attempt.control_captures.end() && kept->second == control_fingerprint(capture);
    };
    // Both lists must lose these commands: the conversation's captures feed the content
    // fingerprint, while the full list feeds the ids and the busy check, where a confirming
    // command still waiting for its reply would make the thread busy.
    std::erase_if((*thread)->captures, confirming);
    std::erase_if(*captures, confirming);
    std::vector<std::string> ids;
    for (const wire::Capture& capture : *captures) {
        if (capture.reply_status == wire::ReplyStatus::draft) {
            return false;
        }
        ids.push_back(capture.id);
    }
    // The vectors are compared element by element, so order matters. Captures b, a and an
    // unchanged confirming c give a, b, which equals saved ids a, b; a new capture d gives a, b, d
    // and the thread stays unarchived.
    std::ranges::sort(ids);
    return ids == attempt.capture_ids &&
           varnel_server::handoff::brief::fingerprint((*thread)->captures) == attempt.capture_fingerprint &&
           !thread_busy(state, thread_id, *captures);
}

} // namespace

asio::awaitable<Result<Receipt>> Launches::send(Launch& launch, Attempt attempt) const {
    // The copy holds the attempt as it was saved. Below, attempt gains an error or a receipt, and
    // the store updates need the earlier version to compare against.
    const Attempt expected = attempt;
    const Captures pipeline = core_.handle();
    auto guard = launch_guard(pipeline, launch.thread_id, launch.confirmation, expected, launch.first());
    auto sent = co_await launch.transport->launch_guarded(attempt.request, attempt.project,
                                                          attempt.grant_namespace, std::move(guard));
    if (!sent) {
        // An uncertain failure may still have started a task, and a failed retry proves nothing
        // about the sends before it. Dropping the attempt in either case would let a different
        // request launch a second task.
        if (sent.error().uncertain || !launch.first()) {
            co_return std::unexpected(
                co_await keep_for_retry(launch, expected, attempt, std::move(sent.error().message)));
        }
        auto removing = [&launch, &expected](store::Store& store) {
            return stored(tables::remove_unsubmitted_handoff(store, launch.thread_id, expected));
        };
        if (auto removed = co_await pipeline.on_store(std::move(removing)); !removed) {
            co_return std::unexpected(std::move(removed.error()));
        }
        co_return std::unexpected(
            error(Error::Kind::invalid, std::string(texts::nothing_launched) + sent.error().message));
    }
    // An answer without a usable receipt does not prove that nothing started, so even a first
    // launch keeps its attempt here.
    if (!complete(*sent, attempt)) {
        co_return std::unexpected(
            co_await keep_for_retry(launch, expected, attempt, std::string(incomplete_receipt)));
    }
    attempt.receipt = std::move(*sent);
    // A retried attempt can still carry the message of its earlier failure, which must not be
    // stored beside the receipt.
    attempt.error.reset();
    // The state is locked inside the step, after the wait for the coding app has ended, and stays
    // locked through the update, the unchanged check and the archiving.
    auto storing = [this, &launch, &expected, &attempt] {
        auto state = core_.lock();
        return store_receipt(*state, launch, expected, attempt);
    };
    co_return co_await core_.step(std::move(storing));
}

asio::awaitable<Error> Launches::keep_for_retry(const Launch& launch, const Attempt& expected,
                                                Attempt& attempt, std::string message) const {
    // The message is copied here and moved only into the returned error, so the saved attempt and
    // the caller get the same text.
    attempt.error = message;
    const Captures pipeline = core_.handle();
    auto keeping = [&launch, &expected, &attempt](store::Store& store) {
        return stored(tables::update_handoff(store, launch.thread_id, expected, attempt));
    };
    if (auto kept = co_await pipeline.on_store(std::move(keeping)); !kept) {
        co_return std::move(kept.error());
    }
    co_return error(Error::Kind::upstream, std::move(message));
}

Result<Receipt> Launches::store_receipt(State& state, const Launch& launch, const Attempt& expected,
                                        const Attempt& attempt) const {
    auto updated = stored(tables::update_handoff(*state.store, launch.thread_id, expected, attempt));
    if (!updated) {
        return std::unexpected(std::move(updated.error()));
    }
    // The saved attempt no longer matched the expected one. The launch itself succeeded, so its
    // receipt is still returned, but archiving is skipped.
    if (!*updated) {
        return *attempt.receipt;
    }
    // The task runs in T3 and its receipt is stored: a thread left unarchived is told in the log, never as a
    // failed launch.
    auto unchanged = unchanged_since_saved(state, launch.thread_id, attempt);
    if (!unchanged) {
        log_failure(launch.thread_id, "thread not archived after its handoff", unchanged.error().text());
    } else if (*unchanged) {
        if (auto archived = state.archive(launch.thread_id, true); !archived) {
            log_failure(launch.thread_id, "thread not archived after its handoff", archived.error().text());
        }
    }
    return *attempt.receipt;
}

} // namespace varnel_server::captures::handoff
