#pragma once
// The Diagnostics page's texts and rules as plain data: the intro that counts the crashes in the report,
// where a send would go, the status of the last send or save, the report shown as one Markdown code block,
// and the send lock that lets one send run at a time and none after one went through.
//
// Usage:
//     DiagnosticsState state;
//     if (state.start_send()) { … send in the background …; state.send_finished(answer); }
//     show(target_line(state.target), status_line(state.status, contact));

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::view::model::settings {

// The crash sentence, then what is and isn't sent.
std::string diagnostics_intro(std::size_t crashes);

// One fenced code block of JSON, its fence longer than any run of backquotes in the text, so that nothing
// in the report can end the block early.
std::string fenced_json(std::string_view json);

namespace target {
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Unavailable {
    std::string reason;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
struct Ready {
    std::string host; // the account server's, as account::host_of gives it
    friend bool operator==(const Ready&, const Ready&) = default;
};
} // namespace target
using Target = std::variant<target::Pending, target::Unavailable, target::Ready>;

namespace status {
struct None {
    friend bool operator==(const None&, const None&) = default;
};
struct Sending {
    friend bool operator==(const Sending&, const Sending&) = default;
};
struct Sent {
    std::string id;
    friend bool operator==(const Sent&, const Sent&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Saved {
    std::filesystem::path file;
    friend bool operator==(const Saved&, const Saved&) = default;
};
} // namespace status
using Status = std::variant<status::None, status::Sending, status::Sent, status::Failed, status::Saved>;

// "Checking where it can go…", the reason, or "Send goes to {host}.".
std::string target_line(const Target& target);
// None while nothing was sent or saved; `contact` is the address a user writes to about a sent report.
std::optional<std::string> status_line(const Status& status, std::string_view contact);

struct DiagnosticsState {
    Target target = target::Pending{};
    Status status = status::None{};
    // Set while a send runs and kept after one went through.
    bool send_lock = false;

    bool can_send() const;
    // Locks and says sending; false, and nothing changes, when a send can't start.
    bool start_send();
    // Sent keeps the lock, so the same report is never sent twice; a failure lets Send be pressed again.
    void send_finished(const std::expected<std::string, std::string>& answer);
    // A save's outcome, whatever the status was: the file written, or the system's reason it wasn't.
    void save_finished(const std::expected<std::filesystem::path, std::string>& answer);

    friend bool operator==(const DiagnosticsState&, const DiagnosticsState&) = default;
};

} // namespace varnel_desktop::view::model::settings
