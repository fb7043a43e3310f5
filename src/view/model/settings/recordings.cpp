/*
 * Turns the server's captures into the text the recordings page draws. A list goes through
 * list_note first, and only when that gives none are there captures for recording_rows to turn
 * into rows. A recording sent for another transcription goes through settled, then outcome_note,
 * where an empty outcome stands for work still running. Nothing here keeps state between calls.
 */
#include "view/model/settings/recordings.hpp"

#include "common/text.hpp"
#include "common/time.hpp"

#include <cmath>
#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {
namespace {

constexpr std::size_t preview_characters = 60;
constexpr std::string_view error_mark = "[error]";

std::string trimmed(std::string_view text) {
    return std::string(varnel::text::trim(text));
}

} // namespace

std::string unheard_description(std::uint64_t retention_days) {
    return fmt::format(
        "Recordings this computer heard nothing in, though there was sound in them: something "
        "said quietly, whispered or misheard. They're kept out of your threads. Play one to hear "
        "what's in it, or have it transcribed again. Each is deleted with its audio {} {} after "
        "it was recorded.",
        retention_days, retention_days == 1 ? "day" : "days");
}

std::string failed_description() {
    return "Recordings speech-to-text failed on. Your watch or iPhone sends its copy again by itself; this "
           "is "
           "the audio this computer has. Transcribed again, one becomes a draft in your threads, for you to "
           "send or discard. Each keeps its audio until it has a transcript or you delete it.";
}

// Peels the layers from the outside in, since each may be read only once the one before is known
// to hold: the optional, the expected, the shared pointer, then the vector. A null pointer counts
// as an empty list.
std::optional<std::string> list_note(const RecordingList& list) {
    if (!list) {
        return "Checking\u2026";
    }
    if (!*list) {
        return "Couldn't reach the Varnel server: " + list->error();
    }
    if (!**list || (**list)->empty()) {
        return "None.";
    }
    return std::nullopt;
}

std::string length_text(double seconds) {
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0.0;
    // Converting a double too large for the integer is undefined, so the cap comes before the
    // cast. Minutes are not folded into hours: 89.5 rounds to 90 and gives 1:30, and 3725 gives
    // 62:05.
    const auto total = static_cast<std::uint64_t>(std::min(whole, 1e15));
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string failure_reason(const std::optional<std::string>& transcript) {
    std::string_view text = transcript ? std::string_view(*transcript) : std::string_view();
    // The mark counts only at the very start. Trimming follows, so "[error] timed out" gives
    // "timed out", and "[error]" alone falls back to the stock reason.
    if (text.starts_with(error_mark)) {
        text.remove_prefix(error_mark.size());
    }
    std::string reason = trimmed(text);
    return reason.empty() ? "speech-to-text failed" : reason;
}

RecordingRow recording_row(const api::Capture& capture, const RecordingsShown& shown,
                           const MomentWriter& moment) {
    std::string title = capture.device.empty() ? "A recording" : capture.device;
    if (const auto started = varnel::time::parse_rfc3339(capture.started_at)) {
        title = fmt::format("{} \u00b7 {}", title, moment(*started));
    }
    std::string detail = length_text(capture.audio_seconds);
    if (capture.status == api::CaptureStatus::failed) {
        detail = fmt::format("{} \u00b7 {}", detail, failure_reason(capture.transcript));
    }
    // playing and confirm_delete each hold at most one id, while retranscribing is a set, so
    // several rows can carry that flag at once.
    const RowFlags flags{.playing = shown.playing == capture.id,
                         .confirming = shown.confirm_delete == capture.id,
                         .retranscribing = shown.retranscribing.contains(capture.id)};
    return {capture.id, std::move(title), std::move(detail), flags};
}

std::vector<RecordingRow> recording_rows(const std::vector<api::Capture>& captures,
                                         const RecordingsShown& shown, const MomentWriter& moment) {
    std::vector<RecordingRow> rows;
    rows.reserve(captures.size());
    for (const auto& capture : captures) {
        rows.push_back(recording_row(capture, shown, moment));
    }
    return rows;
}

std::optional<Outcome> settled(const std::optional<api::Capture>& capture) {
    if (!capture) {
        return Deleted{};
    }
    if (capture->status == api::CaptureStatus::done) {
        const std::string text = trimmed(capture->transcript.value_or(""));
        // A done capture can still be without words: unheard wins over whatever transcript came
        // with it, and a blank transcript counts the same.
        if (capture->unheard || text.empty()) {
            return NothingHeard{};
        }
        return Transcribed{preview(text)};
    }
    if (capture->status == api::CaptureStatus::failed) {
        return Failed{failure_reason(capture->transcript)};
    }
    return std::nullopt;
}

std::string preview(std::string_view text) {
    std::size_t end = 0;
    // next_scalar moves end past one whole character, so the cut doesn't split a UTF-8 sequence. A
    // text of 60 characters is shown whole; with 61, end stops short of the size and the ellipsis
    // is added.
    for (std::size_t count = 0; count < preview_characters && end < text.size(); ++count) {
        (void)varnel::text::next_scalar(text, end);
    }
    std::string shown(text.substr(0, end));
    if (end < text.size()) {
        shown += "\u2026";
    }
    return shown;
}

std::string outcome_note(const std::optional<Outcome>& outcome) {
    if (!outcome) {
        return "Still transcribing. It will be in your threads once it's done.";
    }
    struct Note {
        std::string operator()(const Transcribed& done) const {
            return fmt::format("Transcribed: \u201c{}\u201d. It's a draft in your threads now.",
                               done.preview);
        }
        std::string operator()(const NothingHeard&) const { return "Nothing heard in it this time either."; }
        std::string operator()(const Failed& failed) const {
            return "Couldn't transcribe it: " + failed.reason;
        }
        std::string operator()(const Deleted&) const {
            return "It was deleted before it could be transcribed.";
        }
    };
    // visit needs an overload for each alternative, so a new outcome won't compile until it has
    // its note.
    return std::visit(Note{}, *outcome);
}

} // namespace varnel_desktop::view::model::settings
