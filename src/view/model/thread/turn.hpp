#pragma once
// What one turn of a thread shows, derived from its capture: the words (cleaned up or as said), the state
// tag, the time and arrival marks' labels, the agent's name, the reply's lead line and the texts of the
// working indicator and of the kept steps.
//
// Usage:
//     const std::string words = thread::shown_text(capture, state.as_said.contains(capture.id));
//     const std::string who = thread::agent_label(capture);           // "Claude Code · opus"

#include "api/server_records.hpp"
#include "view/model/thread/format.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::thread {

// The caret after text that is still being written: a space and U+258D.
inline constexpr std::string_view caret = " \u258D";

bool recording(const api::Capture& capture);
// The words as said, when the capture has them and is no longer recording.
std::optional<std::string> raw_text(const api::Capture& capture);
// The words the turn shows: as said when asked and there are such words, else the transcript, else the
// partial text; "Listening…" for a recording that has no words yet.
std::string shown_text(const api::Capture& capture, bool as_said);
// "recording", "finishing" or "failed"; none for the other states.
std::optional<std::string> status_tag(const api::Capture& capture);
// "Claude Code", "Hermes · gpt-5", "Codex · Agent default"; "Agent" without a destination.
std::string agent_label(const api::Capture& capture);
// "Typed 3:07 PM" or "Recorded 3:07 PM".
std::string time_label(const api::Capture& capture, const thread::Now& now);
// "Delivered from the watch's queue" or "Delivered late"; none when it came in time.
std::optional<std::string> late_label(const api::Capture& capture);
// The waiting turn's note: the compact reply, else "Saved, waiting for the agent".
std::string waiting_note(const api::Capture& capture);
// The reply's first line shown above it, when it says something the reply's start does not repeat.
std::optional<std::string> reply_lead(const api::Capture& capture);
// A failed turn's error: its reply, else "Failed".
std::string failure_text(const api::Capture& capture);

// The agent's text so far, trimmed and followed by the caret; none while it has written nothing.
std::optional<std::string> working_reply(const api::AgentActivity& activity);

// Whether the turn went to an agent and is over, so that the server kept its steps.
bool has_kept_steps(const api::Capture& capture);
// Open by default for a failed turn; `toggled` inverts the default.
bool steps_open(const api::Capture& capture, bool toggled);
// "What it did", "What it did before stopping", "What it did before it was cancelled".
std::string kept_title(const api::Capture& capture);
// What the agent had written when the turn ended, trimmed and followed by " …"; none when blank.
std::optional<std::string> kept_reply(const api::TurnActivity& activity);
// "{agent label} did nothing it could show".
std::string nothing_kept(const api::Capture& capture);

} // namespace varnel_desktop::view::model::thread
