/*
 * Words the diagnostics page and keeps the state of its send. `start_send` needs a ready target
 * and a free lock, then takes the lock and shows Sending; `send_finished` records the outcome and
 * frees the lock only after a failure. A report that went out therefore can't be sent again from
 * the same state. Saving changes the status line but leaves the lock alone.
 */
#include "view/model/settings/diagnostics_page.hpp"

#include "common/overloaded.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

std::string diagnostics_intro(std::size_t crashes) {
    const std::string counted = crashes == 0 ? std::string("No crashes are recorded on this computer.")
                                : crashes == 1
                                    ? std::string("One crash is recorded on this computer.")
                                    : fmt::format("{} crashes are recorded on this computer.", crashes);
    return counted +
           " Below is exactly what would be sent: this computer's Varnel version, its operating "
           "system and model, each crash's place in the code, and a few settings. Never your "
           "recordings, transcripts, thread titles, logs, or this computer's or your devices' names. "
           "Reports are kept for 90 days.";
}

// Markdown ends a code block at a run of backticks at least as long as the opening one, so the
// fence is one longer than the longest run inside, and three at the least: a run of 4 gives a
// fence of 5, a run of 2 one of 3.
std::string fenced_json(std::string_view json) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : json) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + "json\n" + std::string(json) + "\n" + fence;
}

// There is no catch-all case, so an alternative added to `Target` needs its own text here before
// this builds.
std::string target_line(const Target& target) {
    return std::visit(
        varnel::Overloaded{
            [](const target::Pending&) { return std::string("Checking where it can go\u2026"); },
            [](const target::Unavailable& no) { return no.reason; },
            [](const target::Ready& ready) { return fmt::format("Send goes to {}.", ready.host); },
        },
        target);
}

std::optional<std::string> status_line(const Status& status, std::string_view contact) {
    return std::visit(
        varnel::Overloaded{
            [](const status::None&) -> std::optional<std::string> { return std::nullopt; },
            [](const status::Sending&) -> std::optional<std::string> { return "Sending\u2026"; },
            [&](const status::Sent& sent) -> std::optional<std::string> {
                return fmt::format("Sent. If you write to {} about it, mention {}.", contact, sent.id);
            },
            [](const status::Failed& failed) -> std::optional<std::string> { return failed.text; },
            [](const status::Saved& saved) -> std::optional<std::string> {
                // Shows the file's name alone, without its folder.
                return fmt::format("Saved to {}.",
                                   varnel::text::from_bytes_lossy(saved.file.filename().native()));
            },
        },
        status);
}

bool DiagnosticsState::can_send() const {
    return std::holds_alternative<target::Ready>(target) && !send_lock;
}

bool DiagnosticsState::start_send() {
    if (!can_send()) {
        return false;
    }
    // Kept apart from `status` because a save that ends during a send replaces Sending; going by
    // the status would then let a second send start.
    send_lock = true;
    status = status::Sending{};
    return true;
}

void DiagnosticsState::send_finished(const std::expected<std::string, std::string>& answer) {
    if (answer) {
        status = status::Sent{*answer};
        return;
    }
    status = status::Failed{answer.error()};
    send_lock = false;
}

void DiagnosticsState::save_finished(const std::expected<std::filesystem::path, std::string>& answer) {
    if (answer) {
        status = status::Saved{*answer};
    } else {
        status = status::Failed{fmt::format("Couldn't save it: {}.", answer.error())};
    }
}

} // namespace varnel_desktop::view::model::settings
