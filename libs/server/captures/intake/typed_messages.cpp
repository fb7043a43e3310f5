// Typed messages.

#include "server/captures/intake/typed_messages.hpp"

#include "common/time.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ids.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::intake {

// Fails only when the message itself cannot be stored; from then on a capture is returned, and a
// failure travels in its reply fields.
Result<wire::Capture> TypedMessages::add_text_from(std::string_view text, std::string_view device,
                                                   const std::optional<std::string>& thread_id,
                                                   const std::optional<Arrival>& arrival,
                                                   const std::optional<traits::Location>& location) const {
    // Held until the return, so that storing, `complete`, queueing and reading back are one step
    // to other users of the state; `complete` and `enqueue` are handed this state and not left to
    // lock it themselves.
    auto state = core_.lock();
    const std::string id = new_uuid();
    const std::string started_at = varnel::time::now_iso();
    // The row and its text go in together: a message is never acknowledged without its text.
    if (auto created = stored(state->store->create_message(id, device, started_at, thread_id, text));
        !created) {
        return std::unexpected(std::move(created.error()));
    }
    // The message is stored from here on: a later failure shows on its reply instead of failing the request,
    // which a client would send again.
    auto rest = complete(*state, id, text, device, thread_id, arrival, location);
    // Storing the mark and announcing it are tried separately: a failed mark is only logged, and
    // the announcement still goes out.
    const auto show_failure = [&](const Error& error) {
        log_failure(id, "message not sent", error.text());
        if (auto marked =
                state->store->set_undispatched(id, wire::ReplyStatus::failed, error.text(), error.text());
            !marked) {
            log_failure(id, "failure not stored", marked.error().text());
        }
        if (auto shown = state->notify(id); !shown) {
            log_failure(id, "not announced", shown.error().text());
        }
    };
    std::optional<Error> failure;
    if (!rest) {
        failure = std::move(rest.error());
        show_failure(*failure);
    }
    // Read after `complete` and after any failure mark, so the answer carries what they stored.
    auto capture = stored(state->store->get(id));
    // A message whose `complete` failed is already marked failed and must not reach the agent as
    // well.
    if (capture && *capture && !failure) {
        if (auto queued = hand_off_.enqueue(*state, id, Input::typed, Steering::own_turn); !queued) {
            failure = std::move(queued.error());
            show_failure(*failure);
            // The copy read before predates the failure mark.
            capture = stored(state->store->get(id));
        }
    }
    if (capture && *capture) {
        return std::move(**capture);
    }
    // With no failure so far, the read itself went wrong: it either gave an error or found no row.
    // An earlier failure is kept, as the first cause.
    if (!failure) {
        failure = capture ? Error::of(Error::Kind::unknown_capture) : std::move(capture.error());
        show_failure(*failure);
    }
    // What is known of the stored message, when the store cannot give it back.
    wire::Capture known;
    known.id = id;
    // A message without a thread is its own conversation: id "a1" and no `thread_id` give
    // conversation "a1".
    known.conversation_id = thread_id.value_or(id);
    known.device = std::string(device);
    known.started_at = started_at;
    known.transcript = std::string(text);
    known.typed = true;
    known.reply_status = wire::ReplyStatus::failed;
    known.reply = failure->text();
    return known;
}

// The steps run in order and the first failure ends them; what earlier steps stored stays. The
// caller holds the state lock.
Result<void> TypedMessages::complete(State& state, std::string_view id, std::string_view text,
                                     std::string_view device, const std::optional<std::string>& thread_id,
                                     const std::optional<Arrival>& arrival,
                                     const std::optional<traits::Location>& location) const {
    if (location) {
        if (auto placed = stored(state.store->set_location(id, *location)); !placed) {
            return placed;
        }
    }
    if (arrival) {
        if (auto routed = state.set_arrival(id, *arrival); !routed) {
            return routed;
        }
    }
    if (auto counted = stored(state.store->count_capture(id)); !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    if (thread_id) {
        auto archived = stored(state.store->is_archived(*thread_id));
        if (!archived) {
            return std::unexpected(std::move(archived.error()));
        }
        // A new message brings an archived thread back; a thread that is not archived is left
        // alone.
        if (*archived) {
            if (auto restored = state.archive(*thread_id, false); !restored) {
                return restored;
            }
        }
    }
    log_capture_words(id, fmt::format("typed ({})", device), text::prefix(text, 80));
    // Marked before the announcement, so that whoever is notified finds the message already
    // pending.
    if (auto pending = hand_off_.mark_pending(state, id); !pending) {
        return pending;
    }
    if (auto shown = state.notify(id); !shown) {
        return shown;
    }
    // Without an agent the title is made here, from the typed text alone.
    if (!core_.has_agent()) {
        if (auto titled = titling_.summarize(state, id, std::string(text), std::nullopt); !titled) {
            return titled;
        }
    }
    return {};
}

} // namespace varnel_server::captures::intake
