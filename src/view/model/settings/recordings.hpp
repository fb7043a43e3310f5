#pragma once
// The Recordings page as plain data: the texts of its two groups, what each list shows (a note or its rows),
// each row's title, length and failure reason with its three buttons' states, and what one "Transcribe
// again" came to, from the capture as the server last answered it, as the note the page ends with.
//
// Usage:
//     const auto rows = settings::recording_rows(*unheard, shown, [](auto when) { … "Mar 1, 10:00 AM" … });
//     if (const auto outcome = settings::settled(api::capture(base, token, id).value_or(…))) …
//     note = settings::outcome_note(outcome);

#include "api/server_records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel_desktop::view::model::settings {

// A list as the server last answered it: absent until then, else the recordings or the failure's text.
using RecordingList =
    std::optional<std::expected<std::shared_ptr<const std::vector<api::Capture>>, std::string>>;

// What the page's state says of the rows, taken once a redraw.
struct RecordingsShown {
    std::optional<std::string> playing{};
    std::optional<std::string> confirm_delete{};
    std::set<std::string> retranscribing{};
};

struct RowFlags {
    bool playing = false;
    bool confirming = false;
    bool retranscribing = false;

    friend bool operator==(const RowFlags&, const RowFlags&) = default;
};

struct RecordingRow {
    std::string id;
    std::string title;
    std::string detail;
    RowFlags flags;

    friend bool operator==(const RecordingRow&, const RecordingRow&) = default;
};

// Writes a moment in this computer's time zone, as "Mar 1, 10:05 AM" reads in the reader's words.
using MomentWriter = std::function<std::string(std::chrono::system_clock::time_point)>;

// The groups' descriptions; the first says how many days the server keeps the audio.
std::string unheard_description(std::uint64_t retention_days);
std::string failed_description();

// The note a list shows instead of rows: "Checking…", the failure, "None."; none when it has rows.
std::optional<std::string> list_note(const RecordingList& list);

// "{minutes}:{seconds:02}" of the seconds rounded half away from zero, a negative length taken as 0.
std::string length_text(double seconds);
// Why speech-to-text failed, from a failed capture's transcript: without a leading "[error]", trimmed, and
// "speech-to-text failed" when nothing is left.
std::string failure_reason(const std::optional<std::string>& transcript);
RecordingRow recording_row(const api::Capture& capture, const RecordingsShown& shown,
                           const MomentWriter& moment);
std::vector<RecordingRow> recording_rows(const std::vector<api::Capture>& captures,
                                         const RecordingsShown& shown, const MomentWriter& moment);

// What became of a recording sent to be transcribed again.
struct Transcribed {
    std::string preview;
    friend bool operator==(const Transcribed&, const Transcribed&) = default;
};
struct NothingHeard {
    friend bool operator==(const NothingHeard&, const NothingHeard&) = default;
};
struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Deleted {
    friend bool operator==(const Deleted&, const Deleted&) = default;
};
using Outcome = std::variant<Transcribed, NothingHeard, Failed, Deleted>;

// The outcome the capture as last read shows (none: the server no longer has it); none while it is still
// being transcribed.
std::optional<Outcome> settled(const std::optional<api::Capture>& capture);
// The first 60 characters of the text, with "…" when there were more.
std::string preview(std::string_view text);
// The page's note for an outcome; none is a wait that ran out before the server was done.
std::string outcome_note(const std::optional<Outcome>& outcome);

} // namespace varnel_desktop::view::model::settings
