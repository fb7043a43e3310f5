#pragma once
// The seams between the capture pipeline and its workers: speech to text, titles, clean-up and the agents.
// Every implementation is shared between threads and may be called from any of them at once. An operation
// that waits returns a coroutine that runs only when it is awaited, so calling it never blocks; arguments are
// taken by value because the coroutine may be awaited after the caller's values are gone. A failure is a
// value: a text for the pipeline's log line or for the capture's reply.

#include "server/turn_progress/progress.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnel_server::traits {

template <typename T> using Awaitable = boost::asio::awaitable<T>;
// A result or the failure's text.
template <typename T> using Outcome = std::expected<T, std::string>;

// Where and when a capture was made.
struct Location {
    std::string place{};
    std::string at{}; // an RFC 3339 time text
    bool operator==(const Location&) const = default;
};

// Where the text of a turn comes from.
struct Source {
    std::string device{};
    std::optional<Location> location{};
    bool dictated = false; // a transcript of speech rather than a typed message
    bool operator==(const Source&) const = default;
};

// The result of a finished agent turn.
struct Dispatched {
    std::string destination_ref{}; // the agent session a later turn may continue
    std::string reply{};
    std::string compact_reply{}; // the short form for a watch screen
    std::optional<std::string> resolved_model{};
    bool operator==(const Dispatched&) const = default;
};

// An agent's request for permission.
struct ApprovalAsk {
    std::vector<wire::ApprovalChoice> choices{}; // in the agent's order; may be empty
    std::optional<std::string> command{};
    std::optional<std::string> description{};
    std::optional<std::string> rule_key{}; // snake case, naming the kind of action
    bool flagged = false;                  // the agent's own safety check marked the request
    bool operator==(const ApprovalAsk&) const = default;
};

// A running agent turn, valid from the started callback until its dispatch resolves.
class Run {
public:
    virtual ~Run();
    // true: the running turn took the message; false: the turn had already finished (or cannot be steered).
    [[nodiscard]] virtual Awaitable<Outcome<bool>> steer(std::string message, Source source) = 0;
    [[nodiscard]] virtual Awaitable<Outcome<void>> stop() = 0;
};

// One pending request for permission; it takes one answer, a second resolves to "it was answered already".
class Approver {
public:
    virtual ~Approver();
    [[nodiscard]] virtual Awaitable<Outcome<void>> answer(wire::ApprovalChoice choice,
                                                          std::optional<std::string> message) = 0;
};

// The callbacks a turn reports through. A destination may keep, copy and call them from any thread, also from
// inside `dispatch` itself.
struct Hooks {
    std::function<void()> handed_off; // the agent holds the message; only the first call counts
    std::function<void(turn_progress::Progress)> progress;
    std::function<void(std::shared_ptr<Run>)> started; // the turn can now be steered or stopped
    std::function<void(ApprovalAsk, std::shared_ptr<Approver>)> approval;
    // What to send instead when the agent no longer has the session to resume and a new one starts: the
    // message behind the thread's digest. Unset: the message alone.
    std::function<std::string()> fresh_start = {};
};

class SttSession {
public:
    virtual ~SttSession();
    // 16 kHz mono signed 16-bit little-endian PCM, in order and without gaps. Returns at once; audio pushed
    // after the session stopped is dropped.
    virtual void push(std::span<const std::uint8_t> audio) = 0;
    // Called once, after the last push: the final transcript (possibly empty) or a failure.
    [[nodiscard]] virtual Awaitable<Outcome<std::string>> end() = 0;
    // Asked once `end` has resolved: why part of the audio was not transcribed, if it was not.
    virtual std::optional<std::string> damaged() const = 0;
};

class Stt {
public:
    using PartialCallback = std::function<void(std::string partial)>;

    virtual ~Stt();
    // Cannot fail: a session whose helper cannot run reports that at `end`. The callback receives the whole
    // partial transcript each time it changes, from the worker's own threads only (never from inside
    // `session` or `push`, which the pipeline may call under its lock).
    virtual std::unique_ptr<SttSession> session(std::string label, PartialCallback on_partial) = 0;
};

class TitleMaker {
public:
    virtual ~TitleMaker();
    [[nodiscard]] virtual Awaitable<Outcome<std::string>> make(std::string first_message,
                                                               std::optional<std::string> first_reply) = 0;
};

class Cleaner {
public:
    virtual ~Cleaner();
    // The cleaned transcript, nothing (keep the transcript as it is), or a failure.
    [[nodiscard]] virtual Awaitable<Outcome<std::optional<std::string>>> clean(std::string transcript) = 0;
};

class Destination {
public:
    virtual ~Destination();
    // One of hermes, claude, codex, echo; fixed for the life of the destination.
    virtual std::string id() const = 0;
    // One agent turn; resolves once, when the turn is over.
    [[nodiscard]] virtual Awaitable<Outcome<Dispatched>> dispatch(std::string conversation,
                                                                  std::string message,
                                                                  std::optional<std::string> session,
                                                                  Source source, Hooks hooks) = 0;
};

} // namespace varnel_server::traits
