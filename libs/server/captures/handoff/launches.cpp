/*
 * Carries a handoff from its request to the transport, either as a first launch or as a retry of
 * the saved attempt. Both entry points go through `detached`, which runs the launch as its own
 * task and waits for its result. launch_handoff then takes the thread's gate, reads the thread
 * with `open` and chooses the path. Each path asks T3 for its authorization, saves the attempt and
 * only then calls `send`, so a launch that breaks off after the save can be retried as the same
 * request.
 */
#include "server/captures/handoff/launches.hpp"

#include "common/async/shared_result.hpp"
#include "server/captures/core.hpp"
#include "server/captures/handoff/control_fingerprint.hpp"
#include "server/captures/handoff/grant.hpp"
#include "server/captures/handoff/preconditions.hpp"
#include "server/captures/handoff/texts.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/request_check.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures::handoff {
namespace {

namespace asio = boost::asio;
namespace tables = varnel_server::handoff::tables;
using varnel_server::handoff::Attempt;
using varnel_server::handoff::Project;
using varnel_server::handoff::Receipt;
using varnel_server::handoff::Request;
using varnel_server::handoff::Transport;

constexpr std::string_view not_configured = "T3 handoff is not configured on this host.";
constexpr std::string_view route_interrupted =
    "Handoff was interrupted. Retry the same request to recover its result.";
constexpr std::string_view message_interrupted =
    "Handoff was interrupted. Confirm again to recover the same request.";
constexpr std::string_view busy =
    "Wait for this thread's recording or agent work to finish before handing it off. "
    "Nothing was launched; existing work has not been changed.";
constexpr std::string_view project_gone =
    "This project is no longer available in T3. Refresh the project list.";
constexpr std::string_view already_launched =
    "A launch already exists for this thread. Refresh and retry its unchanged request.";
constexpr std::string_view grant_changed =
    "T3 authorization changed. Check T3 for the earlier launch; retrying "
    "under a new grant could duplicate it.";
constexpr std::string_view retry_canceled =
    "The handoff retry was canceled. Check T3 to reconcile the earlier "
    "attempt; its saved request remains unchanged.";

Error error(Error::Kind kind, std::string text) {
    return Error::with_message(kind, std::move(text));
}

// Takes the confirming capture out of a list, since it is a command and not part of what is handed
// off. Without an id the list comes back as it was.
std::vector<wire::Capture> without(std::vector<wire::Capture> captures,
                                   const std::optional<std::string>& id) {
    if (id) {
        std::erase_if(captures, [&id](const wire::Capture& capture) { return capture.id == *id; });
    }
    return captures;
}

// What a launch reads of its thread before it decides between a first launch and a retry.
[[nodiscard]] Result<void> open(store::Store& store, Launch& launch) {
    if (auto retired = ensure_handoff_not_retired(store, launch.thread_id); !retired) {
        return retired;
    }
    auto thread = stored(store.conversation(launch.thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (!*thread) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    auto ids = stored(store.thread_ids(launch.thread_id));
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    // Left out here and from the fingerprint below, so that confirming a launch does not itself
    // change what the thread is said to contain.
    if (launch.confirmation) {
        std::erase(*ids, *launch.confirmation);
    }
    // A fixed order makes the saved list independent of the order in which the store gives the
    // ids.
    std::ranges::sort(*ids);
    launch.capture_ids = std::move(*ids);
    launch.capture_fingerprint = varnel_server::handoff::brief::fingerprint(
        without(std::move((*thread)->captures), launch.confirmation));
    // Whether an attempt is found here decides between first_launch and retry.
    auto saved = stored(tables::handoff(store, launch.thread_id));
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    launch.saved = std::move(*saved);
    return {};
}

// The checks of a first launch and its attempt, saved; under the state lock, in one hold.
[[nodiscard]] Result<Attempt> save_first(State& state, const Launch& launch, const Project& project,
                                         const std::string& grant) {
    const auto& confirmation = launch.confirmation;
    if (confirmation) {
        // Checked here, after the waits on T3 and in the same hold of the lock as the save, so
        // that the confirmation cannot change between the two.
        if (auto valid = validate_handoff_confirmation(*state.store, launch.thread_id, launch.request,
                                                       *confirmation, true);
            !valid) {
            return std::unexpected(std::move(valid.error()));
        }
    }
    // Read again, because the thread may have changed or gone since `open` while T3 was asked.
    auto thread = stored(state.store->conversation(launch.thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (!*thread) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    Attempt attempt;
    if (confirmation) {
        const auto& listed = (*thread)->captures;
        // The confirmation must be a capture of this very thread.
        const auto found = std::ranges::find(listed, *confirmation, &wire::Capture::id);
        if (found == listed.end()) {
            return std::unexpected(Error::of(Error::Kind::unknown_capture));
        }
        // A capture that is unfinished or already answered cannot confirm a launch.
        if (found->status != wire::CaptureStatus::done || found->reply_status != wire::ReplyStatus::pending) {
            return std::unexpected(error(Error::Kind::conflict, std::string(texts::confirmation_changed)));
        }
    }
    auto captures = thread_captures(*state.store, launch.thread_id);
    if (!captures) {
        return std::unexpected(std::move(captures.error()));
    }
    // The confirmation is left out, so that its own pending reply is not taken for unfinished work
    // of the thread.
    if (thread_busy(state, launch.thread_id, without(std::move(*captures), confirmation))) {
        return std::unexpected(error(Error::Kind::invalid, std::string(busy)));
    }
    if (confirmation) {
        auto capture = read_capture(*state.store, *confirmation);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        // The digest fixes what the confirmation says now; the launch guard compares it again
        // right before sending.
        attempt.control_captures.emplace(*confirmation, control_fingerprint(*capture));
        attempt.archive_eligible = true;
    } else {
        // From the drawer, the thread counts as eligible only if the reviewed revision is the one
        // `open` found. If a capture with text came in after the review, the two differ: the
        // launch still goes ahead, but the flag is false.
        attempt.archive_eligible = launch.request.source_revision == launch.capture_fingerprint;
    }
    attempt.request = launch.request;
    attempt.project = project;
    attempt.grant_namespace = grant;
    // Both come from `open` and are not read again, so a capture that arrived since then is not
    // recorded as part of this handoff.
    attempt.capture_ids = launch.capture_ids;
    attempt.capture_fingerprint = launch.capture_fingerprint;
    if (auto retired = ensure_handoff_not_retired(*state.store, launch.thread_id); !retired) {
        return std::unexpected(std::move(retired.error()));
    }
    // Saved before anything is sent: if the launch then breaks off, the next request finds this
    // attempt and goes the way of a retry.
    if (auto saved = stored(tables::save_handoff(*state.store, launch.thread_id, attempt)); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return attempt;
}

// The checks of a retry and the saved attempt with this confirmation recorded, written by compare-and-set.
[[nodiscard]] Result<Attempt> save_retry(store::Store& store, const Launch& launch) {
    const Attempt& expected = *launch.saved;
    auto captures = thread_captures(store, launch.thread_id);
    if (!captures) {
        return std::unexpected(std::move(captures.error()));
    }
    // A waiting cancel command stops the retry before the attempt is touched, so the saved request
    // stays as it is.
    if (std::ranges::any_of(*captures, is_pending_cancel)) {
        return std::unexpected(error(Error::Kind::conflict, std::string(retry_canceled)));
    }
    // Changes go into a copy, because the unchanged original is what the write below compares
    // against.
    Attempt attempt = expected;
    if (const auto& confirmation = launch.confirmation) {
        if (auto valid =
                validate_handoff_confirmation(store, launch.thread_id, launch.request, *confirmation, false);
            !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        auto capture = read_capture(store, *confirmation);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        // Replaces an older digest of the same capture, so confirming again with it counts as it
        // stands now. Digests of other confirmations stay.
        attempt.control_captures.insert_or_assign(*confirmation, control_fingerprint(*capture));
    }
    // Writes only if the store still holds the attempt that `open` read. Without a confirmation
    // both values are equal, and the call still finds out whether the attempt was changed or
    // deleted meanwhile.
    auto updated = stored(tables::update_handoff(store, launch.thread_id, expected, attempt));
    if (!updated) {
        return std::unexpected(std::move(updated.error()));
    }
    if (!*updated) {
        return std::unexpected(error(Error::Kind::conflict, std::string(texts::attempt_changed)));
    }
    return attempt;
}

// Runs a whole launch in the pipeline's name, so that it keeps the pipeline alive until it ends.
[[nodiscard]] asio::awaitable<Result<Receipt>> run_launch(Captures pipeline, std::string thread_id,
                                                          Request request,
                                                          std::optional<std::string> confirmation) {
    co_return co_await pipeline.launches().launch_handoff(std::move(thread_id), std::move(request),
                                                          std::move(confirmation));
}

} // namespace

// Passes no confirmation, so the checks of a confirming capture are skipped all along the way.
asio::awaitable<Result<Receipt>> Launches::handoff(std::string thread_id, Request request) const {
    co_return co_await detached(std::move(thread_id), std::move(request), std::nullopt, route_interrupted);
}

asio::awaitable<Result<Receipt>> Launches::handoff_from_message(std::string thread_id, Request request,
                                                                std::string capture_id) const {
    // A request that is not valid for this thread is refused before a task is started or the gate
    // is taken.
    if (auto valid = varnel_server::handoff::validate(request, thread_id); !valid) {
        co_return std::unexpected(error(Error::Kind::invalid, std::move(valid.error())));
    }
    co_return co_await detached(std::move(thread_id), std::move(request), std::move(capture_id),
                                message_interrupted);
}

// Runs the launch apart from its caller, so the launch does not depend on the caller's coroutine
// to carry on. `interrupted` is a view and is read after the wait, so its text must outlive that;
// both callers pass constants.
asio::awaitable<Result<Receipt>> Launches::detached(std::string thread_id, Request request,
                                                    std::optional<std::string> confirmation,
                                                    std::string_view interrupted) const {
    // None when the launch's task ended without a result.
    varnel::async::SharedResult<std::optional<Result<Receipt>>> ended;
    spawn(core_.executor(),
          run_launch(core_.handle(), std::move(thread_id), std::move(request), std::move(confirmation)),
          [ended](const std::exception_ptr& failure, Result<Receipt> result) mutable {
              // After an exception the result holds nothing of use, so an empty one is stored. It
              // is set in both cases, or the wait below would not end.
              ended.set(failure ? std::nullopt : std::optional(std::move(result)));
          });
    co_await ended.async_wait(asio::use_awaitable);
    auto result = ended.peek();
    // Either layer may be empty; both mean that the launch's outcome is unknown, so the answer
    // asks for the same request again instead of saying that nothing was launched.
    if (!result || !*result) {
        co_return std::unexpected(error(Error::Kind::upstream, std::string(interrupted)));
    }
    co_return std::move(**result);
}

asio::awaitable<Result<Receipt>> Launches::launch_handoff(std::string thread_id, Request request,
                                                          std::optional<std::string> confirmation) const {
    // Held until this coroutine ends, so launches of one thread go one after another. If two
    // requests arrive together, the second opens the thread after the first is done, finds its
    // saved attempt and becomes a retry instead of a second launch.
    const auto gate = co_await gates_.lock(thread_id);
    const Captures pipeline = core_.handle();
    // Loaded once, so that the whole launch uses the same transport even if another one is set
    // meanwhile.
    auto transport = core_.transport.load();
    if (!transport) {
        co_return std::unexpected(error(Error::Kind::upstream, std::string(not_configured)));
    }
    Launch launch{.thread_id = std::move(thread_id),
                  .request = std::move(request),
                  .confirmation = std::move(confirmation),
                  .transport = std::move(transport)};
    // Fills `launch` through the reference, which stays valid because the read is awaited right
    // here.
    auto opening = [&launch](store::Store& store) { return open(store, launch); };
    if (auto opened = co_await pipeline.on_store(std::move(opening)); !opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    if (launch.saved) {
        co_return co_await retry(launch);
    }
    co_return co_await first_launch(launch);
}

// Nothing is saved until the projects and the authorization have been read, so a failure up to
// that point leaves the thread free for a different request.
asio::awaitable<Result<Receipt>> Launches::first_launch(Launch& launch) const {
    auto listed = co_await launch.transport->projects();
    if (!listed) {
        co_return std::unexpected(
            error(Error::Kind::invalid,
                  std::string(texts::nothing_launched) + "Could not load T3 projects: " + listed.error()));
    }
    // Points into `listed`, which must therefore live until the attempt is saved.
    const auto project = std::ranges::find(*listed, launch.request.project_id, &Project::id);
    if (project == listed->end()) {
        co_return std::unexpected(error(Error::Kind::invalid, std::string(project_gone)));
    }
    auto grant = co_await namespace_for(launch.transport, launch.request.project_id, *core_.runner.blocking);
    if (!grant) {
        co_return std::unexpected(
            error(Error::Kind::invalid, std::string(texts::nothing_launched) +
                                            "Could not verify T3 authorization: " + grant.error()));
    }
    // Takes the state lock and not just the store, because save_first also looks at the running
    // work to see whether the thread is busy.
    auto saving = [this, &launch, &project, &grant] {
        auto state = core_.lock();
        return save_first(*state, launch, *project, *grant);
    };
    auto attempt = co_await core_.step(std::move(saving));
    if (!attempt) {
        co_return std::unexpected(std::move(attempt.error()));
    }
    co_return co_await send(launch, std::move(*attempt));
}

// Sends the saved request again, never a new one. The checks run from the saved values to the
// confirmation to T3, and save_retry repeats those that may have changed during the waits.
asio::awaitable<Result<Receipt>> Launches::retry(Launch& launch) const {
    const Attempt& saved = *launch.saved;
    const Captures pipeline = core_.handle();
    // Any difference from the saved request is a conflict: a changed prompt, for example, cannot
    // go out as a retry.
    if (saved.request != launch.request) {
        co_return std::unexpected(error(Error::Kind::conflict, std::string(already_launched)));
    }
    // The launch already succeeded, so its receipt is given again without asking T3 or sending
    // anything.
    if (saved.receipt) {
        co_return *saved.receipt;
    }
    // An early check, so that a bad confirmation is refused before T3 is asked; save_retry makes
    // it again together with the write.
    if (launch.confirmation) {
        auto checking = [&launch](store::Store& store) {
            return validate_handoff_confirmation(store, launch.thread_id, launch.request,
                                                 *launch.confirmation, false);
        };
        if (auto valid = co_await pipeline.on_store(std::move(checking)); !valid) {
            co_return std::unexpected(std::move(valid.error()));
        }
    }
    auto grant = co_await namespace_for(launch.transport, launch.request.project_id, *core_.runner.blocking);
    if (!grant) {
        // Does not say that nothing was launched, as first_launch does, because an earlier try may
        // have reached T3.
        co_return std::unexpected(error(Error::Kind::upstream, std::move(grant.error())));
    }
    // T3 may not recognise the earlier launch under another grant, so a retry could create the
    // task twice.
    if (*grant != saved.grant_namespace) {
        co_return std::unexpected(error(Error::Kind::conflict, std::string(grant_changed)));
    }
    // Compares with the attempt read in `open`, so a change to it during the wait on T3 ends the
    // retry unsent.
    auto saving = [&launch](store::Store& store) { return save_retry(store, launch); };
    auto attempt = co_await pipeline.on_store(std::move(saving));
    if (!attempt) {
        co_return std::unexpected(std::move(attempt.error()));
    }
    co_return co_await send(launch, std::move(*attempt));
}

} // namespace varnel_server::captures::handoff
