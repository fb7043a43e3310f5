#include "server/stt/session.hpp"

#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/stt/shared.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <fmt/format.h>
#include <variant>
#include <vector>

namespace varnel_server::stt {
namespace asio = boost::asio;
namespace vlog = varnel::log;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

namespace command {
struct Audio {
    Chunk chunk;
};
struct End {
    ReplySender reply;
};
// The session was dropped: nothing more will come.
struct Dropped {};
} // namespace command

using SessionCommand = std::variant<command::Audio, command::End, command::Dropped>;

// The session's commands in the order they were given. Waiting on it is a wake-up without a value, so a wait
// that loses a race against another loses nothing: the task looks at everything again after each wake-up.
class Inbox {
public:
    // False, dropping the command, once the session task has stopped.
    bool put(SessionCommand command) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            queue_.push_back(std::move(command));
        }
        bell_.modify([](std::uint64_t& rung) {
            ++rung;
            return true;
        });
        return true;
    }

    std::uint64_t version() const { return bell_.snapshot().version; }

    std::optional<SessionCommand> take() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        SessionCommand next = std::move(queue_.front());
        queue_.pop_front();
        return next;
    }

    asio::awaitable<void> changed(std::uint64_t since) {
        co_await bell_.async_wait_change(since, asio::as_tuple(asio::use_awaitable));
    }

    // The next command, waiting for one.
    asio::awaitable<SessionCommand> next() {
        for (;;) {
            const auto seen = version();
            if (auto command = take()) {
                co_return std::move(*command);
            }
            co_await changed(seen);
        }
    }

    // Refuses every later command; those still queued are discarded (an end among them answers that the
    // session already ended).
    void close() {
        std::deque<SessionCommand> left;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            left.swap(queue_);
        }
    }

private:
    std::mutex mutex_;
    std::deque<SessionCommand> queue_;
    bool closed_ = false;
    varnel::async::Watch<std::uint64_t> bell_{0};
};

std::int64_t ms_since(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void debug(const std::string& id, std::vector<vlog::Field> extra, const std::string& message) {
    if (vlog::enabled(vlog::Level::debug, "stt")) {
        vlog::FieldList fields{vlog::field("capture", id)};
        fields.insert(fields.end(), extra.begin(), extra.end());
        vlog::event(vlog::Level::debug, "stt", {}, fields, message);
    }
}

// An end asked for before the session could start.
struct EarlyEnd {
    // First a deadline; once that passed, the failure count then, beyond which the wait gives up.
    std::variant<Clock::time_point, std::uint64_t> limit;
    ReplySender reply;
};

// Closes the inbox when the session task ends, however it ends, so that nothing waits on a task that is gone.
struct InboxCloser {
    std::shared_ptr<Inbox> inbox;
    explicit InboxCloser(std::shared_ptr<Inbox> i) : inbox(std::move(i)) {}
    InboxCloser(InboxCloser&& other) noexcept : inbox(std::move(other.inbox)) {}
    InboxCloser& operator=(InboxCloser&&) = delete;
    ~InboxCloser() {
        if (inbox) {
            inbox->close();
        }
    }
};

struct SessionTask {
    std::shared_ptr<Shared> shared;
    std::string id;
    std::shared_ptr<const PartialCallback> on_partial;
    std::shared_ptr<DamagedCell> damaged;
    InboxCloser inbox;
    DoneSignal done;
    std::optional<Gate> previous;
};

// What ended a wait before the session started.
enum class Woken { status, command, deadline };

asio::awaitable<Woken> wake_on_status(const Shared& shared, std::uint64_t version) {
    co_await shared.status_changed(version);
    co_return Woken::status;
}
asio::awaitable<Woken> wake_on_command(Inbox& inbox, std::uint64_t version) {
    co_await inbox.changed(version);
    co_return Woken::command;
}
asio::awaitable<Woken> wake_at(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Woken::deadline;
}

template <typename... Alternatives> Woken which(const std::variant<Alternatives...>& raced) {
    return std::visit([](Woken w) { return w; }, raced);
}

// Keeps taking commands after the session failed to start, until its end (answered with the error) or its
// drop.
asio::awaitable<void> refuse_rest(Inbox& inbox, const SttError& error) {
    for (;;) {
        SessionCommand command = co_await inbox.next();
        if (auto* end = std::get_if<command::End>(&command)) {
            end->reply.send(std::unexpected(error));
            co_return;
        }
        if (std::holds_alternative<command::Dropped>(command)) {
            co_return;
        }
    }
}

// What the wait for the model came to: the audio held meanwhile and an end that came early, or why the
// session did not start.
struct Waited {
    std::vector<Chunk> held;
    std::optional<EarlyEnd> early;
    std::optional<SttError> not_started;
    bool dropped = false;
};

// Waits for the model, keeping the audio that comes meanwhile; the session has started unless it says why
// not.
asio::awaitable<Waited> wait_for_start(SessionTask& task) {
    Shared& shared = *task.shared;
    Inbox& inbox = *task.inbox.inbox;
    Waited waited;
    std::vector<Chunk>& held = waited.held;
    std::size_t held_bytes = 0;
    std::optional<EarlyEnd>& early = waited.early;
    std::optional<SttError>& not_started = waited.not_started;
    for (;;) {
        std::optional<std::uint64_t> baseline;
        if (early && std::holds_alternative<std::uint64_t>(early->limit)) {
            baseline = std::get<std::uint64_t>(early->limit);
        }
        const auto readiness = shared.check_ready(baseline);
        if (readiness.answer) {
            if (!*readiness.answer) {
                not_started = readiness.answer->error();
                break;
            }
            if (shared.start(task.id, task.on_partial, task.damaged)) {
                break;
            }
            continue; // the status changed in between: look again
        }

        const auto inbox_version = inbox.version();
        if (!early) {
            if (auto command = inbox.take()) {
                if (auto* audio = std::get_if<command::Audio>(&*command)) {
                    held_bytes += audio->chunk->size();
                    if (held_bytes > shared.limits().held_audio_bytes) {
                        not_started = SttError::held_audio(shared.limits().held_audio_bytes);
                        break;
                    }
                    held.push_back(std::move(audio->chunk));
                } else if (auto* end = std::get_if<command::End>(&*command)) {
                    early.emplace(
                        EarlyEnd{Clock::now() + shared.finalize_timeout(held_bytes), std::move(end->reply)});
                } else {
                    waited.dropped = true;
                    not_started = SttError::session_ended();
                    break;
                }
                continue;
            }
            co_await (wake_on_status(shared, readiness.version) || wake_on_command(inbox, inbox_version));
        } else if (const auto* deadline = std::get_if<Clock::time_point>(&early->limit)) {
            const auto raced = co_await (wake_on_status(shared, readiness.version) || wake_at(*deadline));
            if (which(raced) == Woken::deadline && Clock::now() >= *deadline) {
                early->limit = shared.failures();
            }
        } else {
            co_await wake_on_status(shared, readiness.version);
        }
    }

    co_return std::move(waited);
}

// A started session: the held audio first, then the rest as it comes, until its end or its drop.
asio::awaitable<void> run_started(SessionTask& task, Waited waited, Clock::time_point began) {
    Shared& shared = *task.shared;
    Inbox& inbox = *task.inbox.inbox;
    const auto started = Clock::now();
    debug(task.id, {vlog::field("waited_ms", ms_since(began))}, "session started");
    std::uint64_t total = 0;
    for (const auto& chunk : waited.held) {
        shared.audio(task.id, *chunk);
        total += chunk->size();
    }
    waited.held.clear();

    std::optional<ReplySender> reply;
    if (waited.early) {
        reply.emplace(std::move(waited.early->reply));
    }
    while (!reply) {
        SessionCommand command = co_await inbox.next();
        if (auto* audio = std::get_if<command::Audio>(&command)) {
            shared.audio(task.id, *audio->chunk);
            total += audio->chunk->size();
        } else if (auto* end = std::get_if<command::End>(&command)) {
            reply.emplace(std::move(end->reply));
        } else {
            break; // dropped: the helper is not asked for an end
        }
    }
    inbox.close(); // audio pushed after the end is never sent

    std::optional<SttResult> result;
    if (reply) {
        result = co_await shared.finalize(task.id, total);
    }
    shared.finish(task.id);
    task.done.release();
    const std::vector<vlog::Field> fields{vlog::field("bytes", total), vlog::field("ms", ms_since(started))};
    if (!result) {
        debug(task.id, fields, "session dropped");
        co_return;
    }
    if (*result) {
        debug(task.id, fields,
              fmt::format("session ended: {} characters", varnel::text::scalar_count(**result)));
    } else {
        debug(task.id, fields, fmt::format("session ended: {}", result->error().text()));
    }
    reply->send(std::move(*result));
}

asio::awaitable<void> run_session(SessionTask task) {
    Inbox& inbox = *task.inbox.inbox;
    const auto began = Clock::now();
    if (task.previous) {
        debug(task.id, {}, "session waiting for the one before it");
        co_await task.previous->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    Waited waited = co_await wait_for_start(task);
    if (const auto& not_started = waited.not_started) {
        debug(task.id, {}, fmt::format("session didn't start: {}", not_started->text()));
        task.done.release();
        if (waited.early) {
            waited.early->reply.send(std::unexpected(*not_started));
        } else if (!waited.dropped) {
            co_await refuse_rest(inbox, *not_started);
        }
        co_return;
    }
    co_await run_started(task, std::move(waited), began);
}

[[nodiscard]] asio::awaitable<traits::Outcome<std::string>> await_reply(ReplyReceiver reply) {
    co_await reply.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto sent = reply.peek(); // nothing inside: the sender was dropped without a result
    if (!sent || !*sent) {
        co_return std::unexpected(SttError::session_ended().text());
    }
    const SttResult& result = **sent;
    if (!result) {
        co_return std::unexpected(result.error().text());
    }
    co_return *result;
}

class Session final : public traits::SttSession {
public:
    Session(std::shared_ptr<Inbox> inbox, std::shared_ptr<DamagedCell> damaged)
        : inbox_(std::move(inbox)), damaged_(std::move(damaged)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() override { inbox_->put(command::Dropped{}); }

    void push(std::span<const std::uint8_t> audio) override {
        inbox_->put(
            command::Audio{std::make_shared<const std::vector<std::uint8_t>>(audio.begin(), audio.end())});
    }

    // The end is queued at once, behind the audio pushed so far; the result is awaited when the caller
    // awaits.
    traits::Awaitable<traits::Outcome<std::string>> end() override {
        ReplyReceiver reply;
        inbox_->put(
            command::End{ReplySender(reply)}); // a refused end drops its sender, which answers at once
        return await_reply(std::move(reply));
    }

    std::optional<std::string> damaged() const override { return damaged_->get(); }

private:
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<DamagedCell> damaged_;
};

} // namespace

std::unique_ptr<traits::SttSession> open_session(const asio::any_io_executor& executor,
                                                 std::shared_ptr<Shared> shared, std::string id,
                                                 traits::Stt::PartialCallback on_partial) {
    SessionTask task{std::move(shared),
                     std::move(id),
                     std::make_shared<const PartialCallback>(std::move(on_partial)),
                     std::make_shared<DamagedCell>(),
                     InboxCloser(std::make_shared<Inbox>()),
                     DoneSignal{},
                     std::nullopt};
    task.previous = task.shared->swap_gate(task.done.gate());
    auto session = std::make_unique<Session>(task.inbox.inbox, task.damaged);
    asio::co_spawn(asio::make_strand(executor), run_session(std::move(task)), asio::detached);
    return session;
}

} // namespace varnel_server::stt
