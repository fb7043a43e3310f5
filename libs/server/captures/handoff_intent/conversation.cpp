/*
 * Takes a capture that still awaits its reply, decides from its words whether it is a handoff
 * command, and stores the answer on that same capture. handle_handoff_intent passes the command to
 * handoff_command, which loads the thread, its saved intent and its launch attempt in one store
 * call. An existing attempt leads to after_launch, which can only repeat the attempt's own
 * request; without one, before_launch changes the draft or launches. Things may change while a
 * command waits, so later steps read again: drop_intent looks for a new attempt, keep_answer for a
 * changed capture.
 */
#include "server/captures/handoff_intent/conversation.hpp"

#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff_intent/plan_draft.hpp"
#include "server/captures/handoff_intent/replies.hpp"
#include "server/captures/handoff_intent/source.hpp"
#include "server/captures/handoff_intent/start/start.hpp"
#include "server/captures/log.hpp"
#include "server/captures/state.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

namespace varnel_server::captures::handoff_intent {
namespace {

namespace asio = boost::asio;
namespace commands = varnel_server::handoff::commands;
namespace kind = varnel_server::handoff::commands::command_kind;
namespace tables = varnel_server::handoff::tables;
using varnel_server::handoff::Attempt;
using varnel_server::handoff::commands::Command;
using varnel_server::handoff::commands::Intent;

constexpr std::string_view launched_meanwhile =
    "A launch was submitted while the request changed. Retry its saved request instead.";
constexpr std::string_view not_saved = "handoff response not saved";

// What the thread has stored for its handoff when a command is handled.
struct Situation {
    wire::Conversation thread;
    // With start set this is a request to start work; without it, it is a plan draft.
    std::optional<Intent> intent;
    std::optional<Attempt> attempt;
};

// A thread the store does not have is an error, while a missing intent or attempt is a normal
// state and stays none. The first failed read ends the whole reading.
[[nodiscard]] Result<Situation> read_situation(store::Store& store, const std::string& thread_id) {
    auto thread = stored(store.conversation(thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (!*thread) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    auto intent = stored(tables::handoff_intent(store, thread_id));
    if (!intent) {
        return std::unexpected(std::move(intent.error()));
    }
    auto attempt = stored(tables::handoff(store, thread_id));
    if (!attempt) {
        return std::unexpected(std::move(attempt.error()));
    }
    return Situation{std::move(**thread), std::move(*intent), std::move(*attempt)};
}

// The command capture when its words repeat the start-work request whose launch is still uncertain, so that
// the same saved request may be sent again; none otherwise.
[[nodiscard]] Result<std::optional<wire::Capture>> recovering(store::Store& store, const Situation& now,
                                                              const std::string& capture_id) {
    auto capture = read_capture(store, capture_id);
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    const auto& intent = now.intent;
    // The saved intent must be the start-work request the attempt was made from: the same request,
    // with start set. A plan draft never qualifies. now.attempt is dereferenced unchecked, so call
    // this only when there is an attempt, as after_launch does.
    if (!intent || intent->request != now.attempt->request || !intent->start) {
        return std::nullopt;
    }
    const auto& original = intent->start->original;
    // The raw transcript is preferred when the original has one. The comparison is exact: if the
    // raw words were "start it" and the transcript "Start it.", only a command whose text is
    // "start it" counts as a repeat.
    const std::string& words = original.raw_transcript ? *original.raw_transcript : original.transcript;
    if (commands::command_text(*capture) != words ||
        !commands::start::current_for_recovery(original, now.thread)) {
        return std::nullopt;
    }
    return std::move(*capture);
}

[[nodiscard]] asio::awaitable<Result<std::string>> relaunch(Captures pipeline, std::string thread_id,
                                                            std::string capture_id, const Attempt& attempt) {
    // Sends the request stored with the attempt, not one rebuilt from the thread, so messages
    // added since do not alter what is retried.
    auto receipt = co_await pipeline.launches().handoff_from_message(std::move(thread_id), attempt.request,
                                                                     std::move(capture_id));
    if (!receipt) {
        co_return std::unexpected(std::move(receipt.error()));
    }
    co_return replies::handed_off(*receipt);
}

// A command while the thread has a launch attempt: its task exists, or its outcome is not known.
[[nodiscard]] asio::awaitable<Result<std::string>> after_launch(Captures pipeline, std::string thread_id,
                                                                std::string capture_id,
                                                                const Command& command, Situation now) {
    // This refers into now, so only now.intent may be moved from further down; moving the whole of
    // now would break the last relaunch.
    const Attempt& attempt = *now.attempt;
    // A receipt means the task exists, so whatever command reached this function gets the same
    // answer, a cancel included. Without one, a confirmation retries at once, a start retries only
    // if recovering accepts it, and the rest are told that the outcome is uncertain.
    if (attempt.receipt) {
        co_return replies::already_handed_off(*attempt.receipt);
    }
    if (std::holds_alternative<kind::Confirm>(command)) {
        co_return co_await relaunch(pipeline, std::move(thread_id), std::move(capture_id), attempt);
    }
    if (!std::holds_alternative<kind::Start>(command)) {
        co_return std::string(replies::launch_uncertain);
    }
    auto checking = [&](store::Store& store) { return recovering(store, now, capture_id); };
    auto recovery = co_await pipeline.on_store(std::move(checking));
    if (!recovery) {
        co_return std::unexpected(std::move(recovery.error()));
    }
    if (!*recovery) {
        co_return std::string(replies::launch_uncertain);
    }
    Intent intent = std::move(*now.intent);
    // start is known to be set, since recovering returns a capture only then. The repeating
    // capture is recorded as the launching one before anything is sent, and a failed save ends the
    // command without a relaunch.
    intent.start->launch = commands::start::from_capture(**recovery);
    if (auto saved = co_await start::save_start_intent(pipeline, thread_id, capture_id, intent); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return co_await relaunch(pipeline, std::move(thread_id), std::move(capture_id), attempt);
}

// Drops the thread's intent unless a launch attempt came meanwhile.
[[nodiscard]] asio::awaitable<Result<void>> drop_intent(Captures pipeline, const std::string& thread_id) {
    auto dropping = [&](store::Store& store) -> Result<void> {
        // The attempt is read again because the situation came from an earlier store call and a
        // launch may have been recorded since. The check and the removal share one callback, with
        // no suspension between them.
        auto attempt = stored(tables::handoff(store, thread_id));
        if (!attempt) {
            return std::unexpected(std::move(attempt.error()));
        }
        if (*attempt) {
            return std::unexpected(
                Error::with_message(Error::Kind::conflict, std::string(launched_meanwhile)));
        }
        return stored(tables::save_handoff_intent(store, thread_id, std::nullopt));
    };
    co_return co_await pipeline.on_store(std::move(dropping));
}

[[nodiscard]] asio::awaitable<Result<std::string>> cancel(Captures pipeline, const std::string& thread_id) {
    auto dropping = [&](store::Store& store) {
        return stored(tables::save_handoff_intent(store, thread_id, std::nullopt));
    };
    if (auto dropped = co_await pipeline.on_store(std::move(dropping)); !dropped) {
        co_return std::unexpected(std::move(dropped.error()));
    }
    co_return std::string(replies::canceled);
}

// A command while the thread has no launch attempt.
[[nodiscard]] asio::awaitable<Result<std::string>> before_launch(Captures pipeline, std::string thread_id,
                                                                 std::string capture_id, Command command,
                                                                 Situation now) {
    const bool renews = std::holds_alternative<kind::Begin>(command) ||
                        std::holds_alternative<kind::Start>(command) ||
                        std::holds_alternative<kind::Clarify>(command);
    // These commands make the old intent void, so it is removed before their own work begins. It
    // stays removed if that work then fails: a new plan request made while T3 is not connected
    // leaves the thread without a draft.
    if (renews) {
        if (auto dropped = co_await drop_intent(pipeline, thread_id); !dropped) {
            co_return std::unexpected(std::move(dropped.error()));
        }
        // A repeated request for a plan keeps the project selected for the draft it replaces.
        if (!std::holds_alternative<kind::Begin>(command) || (now.intent && now.intent->start)) {
            // now.intent is the copy read earlier, so clearing the stored one did not touch it. It
            // survives only for a plan request that replaces a plan draft; a replaced start-work
            // request does not pass its project on.
            now.intent.reset();
        }
    }
    if (std::holds_alternative<kind::Clarify>(command)) {
        co_return std::string(replies::clarify);
    }
    if (std::holds_alternative<kind::Cancel>(command)) {
        co_return co_await cancel(pipeline, thread_id);
    }
    // Choosing a project means different things by what is saved. With a start-work request it
    // goes on to the start path; with a plan draft, or nothing saved, it falls through to
    // choose_plan_project, which answers when there is no draft.
    const bool starts =
        std::holds_alternative<kind::Start>(command) || std::holds_alternative<kind::ChooseTarget>(command) ||
        (std::holds_alternative<kind::ChooseProject>(command) && now.intent && now.intent->start);
    if (starts) {
        co_return co_await start::start_handoff_command(pipeline, std::move(now.thread),
                                                        std::move(capture_id), std::move(command),
                                                        std::move(now.intent));
    }
    // Lives in this frame because choosing and confirming take it by reference; awaiting them here
    // keeps it valid until they finish.
    auto from = source(now.thread, capture_id);
    if (std::holds_alternative<kind::Begin>(command)) {
        co_return co_await prepare_brief(pipeline, std::move(thread_id), std::move(capture_id),
                                         std::move(from), std::move(now.intent));
    }
    if (const auto* chosen = std::get_if<kind::ChooseProject>(&command)) {
        co_return co_await choose_plan_project(pipeline, std::move(thread_id), std::move(capture_id), from,
                                               std::move(now.intent), chosen->choice);
    }
    // Whatever kind was not picked out above is treated as a confirmation, so a new kind of
    // command needs its own branch before this line.
    co_return co_await confirm_draft(pipeline, std::move(thread_id), std::move(capture_id), from, now.intent);
}

// Whether the answer may still go on the capture: it waits for it, unchanged since the command was read.
bool still_waiting(const wire::Capture& now, const wire::Capture& before) {
    // Both transcripts are compared, so a capture whose words were edited while the command ran
    // does not receive an answer to its old words.
    return now.status == wire::CaptureStatus::done && now.reply_status == wire::ReplyStatus::pending &&
           now.transcript == before.transcript && now.raw_transcript == before.raw_transcript &&
           now.destination == commands::handoff_destination;
}

[[nodiscard]] Result<void> store_answer(State& state, const std::string& id, const std::string& answer) {
    // Each step runs only if the one before it succeeded, and the change is announced last, once
    // the answer is in the store. The short form is stored beside the full text.
    if (auto stamped = stored(state.store->set_dispatched(id)); !stamped) {
        return stamped;
    }
    if (auto kept =
            stored(state.store->set_dispatch(id, commands::handoff_destination, std::nullopt,
                                             wire::ReplyStatus::done, answer, replies::compact(answer)));
        !kept) {
        return kept;
    }
    return state.notify(id);
}

// An answer that could not be stored must not leave its capture pending: the thread would count as busy until
// a restart. The reply is marked failed instead, if the store takes that much.
void fail_reply(State& state, const std::string& id) {
    if (auto failed = stored(state.store->set_reply_status(id, wire::ReplyStatus::failed)); !failed) {
        log_failure(id, "reply not marked failed", failed.error().text());
        return;
    }
    if (auto notified = state.notify(id); !notified) {
        log_failure(id, "reply failure not announced", notified.error().text());
    }
}

// Stores the answer on the capture it answers, when that still waits for it; a failure is logged and fails
// the reply.
void keep_answer(State& state, const wire::Capture& before, const std::string& answer) {
    // Read afresh, because the command may have spent a long time waiting for T3 since the
    // caller's copy was taken.
    auto now = stored(state.store->get(before.id));
    if (!now) {
        log_failure(before.id, not_saved, now.error().text());
        return;
    }
    // A capture that is gone, withdrawn or already answered is no failure: nothing is logged and
    // its reply status is left alone.
    if (!*now || !still_waiting(**now, before)) {
        return;
    }
    if (auto kept = store_answer(state, before.id, answer); !kept) {
        log_failure(before.id, not_saved, kept.error().text());
        fail_reply(state, before.id);
    }
}

} // namespace

asio::awaitable<Result<std::string>> handoff_command(Captures pipeline, std::string thread_id,
                                                     std::string capture_id, Command command) {
    // Questions and unsupported requests need nothing from the thread, so they are answered even
    // when its stored state could not be read.
    if (std::holds_alternative<kind::Question>(command)) {
        co_return std::string(replies::question);
    }
    if (std::holds_alternative<kind::Unsupported>(command)) {
        co_return std::string(replies::unsupported);
    }
    auto reading = [&thread_id](store::Store& store) { return read_situation(store, thread_id); };
    auto now = co_await pipeline.on_store(std::move(reading));
    if (!now) {
        co_return std::unexpected(std::move(now.error()));
    }
    if (now->attempt) {
        co_return co_await after_launch(pipeline, std::move(thread_id), std::move(capture_id), command,
                                        std::move(*now));
    }
    co_return co_await before_launch(pipeline, std::move(thread_id), std::move(capture_id),
                                     std::move(command), std::move(*now));
}

asio::awaitable<bool> handle_handoff_intent(Captures pipeline, std::string capture_id) {
    auto reading = [&capture_id](store::Store& store) { return stored(store.get(capture_id)); };
    auto read = co_await pipeline.on_store(std::move(reading));
    // A capture that is missing or cannot be read counts as no command, so it takes the usual way
    // to the agent.
    if (!read || !*read) {
        co_return false;
    }
    const wire::Capture before = std::move(**read);
    // The words are judged before the status. An ordinary message returns false whatever its
    // status, while a withdrawn command still returns true.
    auto command = commands::command(commands::command_text(before));
    if (!command) {
        co_return false;
    }
    if (before.status != wire::CaptureStatus::done || before.reply_status != wire::ReplyStatus::pending) {
        // Withdrawn or answered already: it must not reach an agent either.
        co_return true;
    }
    auto result = co_await handoff_command(pipeline, before.conversation_id, before.id, std::move(*command));
    // An error becomes the text of the answer too, so the user sees why the command failed and the
    // capture does not stay pending.
    const std::string answer = result ? std::move(*result) : replies::not_completed(result.error().text());
    // The references are sound because this coroutine awaits the step. The state lock is taken
    // inside it and released when it ends, so it is not held across a suspension.
    auto keeping = [pipeline, &before, &answer] {
        auto state = pipeline.lock();
        keep_answer(*state, before, answer);
    };
    co_await pipeline.step(std::move(keeping));
    // Comes after the step, so that whoever wakes finds the outcome already stored.
    pipeline.wake_waiters();
    co_return true;
}

} // namespace varnel_server::captures::handoff_intent
