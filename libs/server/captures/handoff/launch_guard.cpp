/*
 * Makes a callable that reads the store again when called and refuses if something the launch
 * rests on has changed. launch_guard packs the expected values into a Checked and binds them to
 * the pipeline; each call runs `check` inside one with_store. The first check that fails decides
 * the text, and nothing is written.
 */
#include "server/captures/handoff/launch_guard.hpp"

#include "server/captures/handoff/control_fingerprint.hpp"
#include "server/captures/handoff/preconditions.hpp"
#include "server/captures/handoff/texts.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>
#include <set>

namespace varnel_server::captures::handoff {
namespace {

namespace tables = varnel_server::handoff::tables;
using varnel_server::handoff::Attempt;

constexpr std::string_view source_deleted = "The handoff source was deleted. Nothing new was launched.";
constexpr std::string_view canceled =
    "The handoff was canceled before submission. Nothing new was launched; check T3 to reconcile any earlier "
    "attempt.";
constexpr std::string_view confirmation_changed =
    "The handoff confirmation changed. Nothing new was launched.";

Error refusal(std::string_view text) {
    return Error::with_message(Error::Kind::conflict, std::string(text));
}

// Holds values, not references, because the guard is called after launch_guard has returned.
struct Checked {
    std::string thread_id;
    std::optional<std::string> confirmation;
    Attempt expected;
    bool first_launch = false;
};

[[nodiscard]] Result<void> check(store::Store& store, const Checked& launch) {
    if (auto retired = ensure_handoff_not_retired(store, launch.thread_id); !retired) {
        return retired;
    }
    auto thread = stored(store.conversation(launch.thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    // Asks for the saved handoff as owned by the expected attempt; an empty answer is handled
    // together with a missing thread below.
    auto owned = stored(tables::owned_handoff_json(store, launch.thread_id, launch.expected));
    if (!owned) {
        return std::unexpected(std::move(owned.error()));
    }
    if (!*thread || !*owned) {
        return std::unexpected(refusal(texts::attempt_changed));
    }
    auto captures = thread_captures(store, launch.thread_id);
    if (!captures) {
        return std::unexpected(std::move(captures.error()));
    }
    std::set<std::string, std::less<>> present;
    for (const wire::Capture& capture : *captures) {
        present.insert(capture.id);
    }
    // Each capture the attempt was built from must still be there, while added ones do not matter:
    // with a and b expected, a, b and c pass, but a and c are refused. The confirming capture is
    // not in this list and is checked further down.
    if (!std::ranges::all_of(launch.expected.capture_ids,
                             [&present](const std::string& id) { return present.contains(id); })) {
        return std::unexpected(refusal(source_deleted));
    }
    // A cancel command still waiting for its answer stops the launch, whichever capture of the
    // thread it is.
    if (std::ranges::any_of(*captures, is_pending_cancel)) {
        return std::unexpected(refusal(canceled));
    }
    // A launch from the drawer has no confirming capture, so it has passed here.
    if (!launch.confirmation) {
        return {};
    }
    const std::string& confirmation = *launch.confirmation;
    if (auto valid = validate_handoff_confirmation(store, launch.thread_id, launch.expected.request,
                                                   confirmation, launch.first_launch);
        !valid) {
        return valid;
    }
    auto capture = read_capture(store, confirmation);
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // Compares the digest saved with the attempt with one made now. A confirmation without a saved
    // digest is refused like a changed one, so the attempt must have recorded it before the guard
    // is called.
    const auto kept = launch.expected.control_captures.find(confirmation);
    if (kept == launch.expected.control_captures.end() || kept->second != control_fingerprint(*capture)) {
        return std::unexpected(refusal(confirmation_changed));
    }
    return {};
}

} // namespace

varnel_server::handoff::LaunchGuard launch_guard(Captures pipeline, std::string thread_id,
                                                 std::optional<std::string> confirmation, Attempt expected,
                                                 bool first_launch) {
    auto checked = Checked{std::move(thread_id), std::move(confirmation), std::move(expected), first_launch};
    // The guard holds the pipeline itself, so the store can still be reached for as long as the
    // guard exists.
    return std::make_shared<const std::function<varnel_server::handoff::Outcome<void>()>>(
        [pipeline = std::move(pipeline),
         checked = std::move(checked)]() -> varnel_server::handoff::Outcome<void> {
            auto passed =
                pipeline.with_store([&checked](store::Store& store) { return check(store, checked); });
            if (!passed) {
                // The transport gets the text alone; the kind of the error ends here.
                return std::unexpected(passed.error().text());
            }
            return {};
        });
}

} // namespace varnel_server::captures::handoff
