#include "server/agents/local.hpp"

#include "common/text.hpp"
#include "server/agents/claude.hpp"
#include "server/agents/codex.hpp"
#include "server/hermes/reply.hpp"
#include "server/hermes/source.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <fmt/format.h>

namespace varnel_server::agents {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using traits::Awaitable;
using traits::Dispatched;
using traits::Outcome;

// A channel of one slot keeps a wake-up that comes before anyone waits for it.
class StopNotifier {
public:
    explicit StopNotifier(const asio::any_io_executor& executor) : channel_(executor, 1) {}

    void notify() { channel_.try_send(boost::system::error_code{}); } // a second one finds the slot full
    Awaitable<void> notified() { co_await channel_.async_receive(asio::use_awaitable); }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

LocalRun::LocalRun(std::weak_ptr<StopNotifier> notifier) : notifier_(std::move(notifier)) {}

Awaitable<Outcome<bool>> LocalRun::steer(std::string, traits::Source) {
    co_return false;
}

Awaitable<Outcome<void>> LocalRun::stop() {
    if (const auto notifier = notifier_.lock()) {
        notifier->notify();
    }
    co_return Outcome<void>{};
}

namespace {

// A turn's result, or the exception that escaped it: the race below waits for a side that completes without
// one, so an escaping exception is carried out of the race and thrown again after it.
struct Finished {
    Outcome<Dispatched> result;
    std::exception_ptr escaped;
};

Awaitable<Finished> finished(Awaitable<Outcome<Dispatched>> turn) {
    try {
        // Awaited on its own line: g++ 12 destroys a result awaited inside a braced initializer twice.
        Outcome<Dispatched> result = co_await std::move(turn);
        co_return Finished{std::move(result), nullptr};
    } catch (...) {
        co_return Finished{std::unexpected(std::string()), std::current_exception()};
    }
}

} // namespace

Local::Local(std::filesystem::path bin, std::filesystem::path workspace, std::string agent, std::string model,
             std::chrono::milliseconds limit)
    : bin_(std::move(bin)), workspace_(std::move(workspace)), agent_(std::move(agent)),
      model_(std::move(model)), limit_(limit) {}

std::string Local::id() const {
    return agent_ == "claude" ? "claude" : "codex";
}

Awaitable<Outcome<Dispatched>> Local::dispatch(std::string, std::string message,
                                               std::optional<std::string> session, traits::Source source,
                                               traits::Hooks hooks) {
    const auto executor = co_await asio::this_coro::executor;
    const auto stop = std::make_shared<StopNotifier>(executor);
    hooks.started(std::make_shared<LocalRun>(stop));
    hooks.progress(turn_progress::Note{fmt::format("Connecting to {}…", id())});

    Awaitable<Outcome<Dispatched>> turn =
        converse(std::move(message), std::move(session), std::move(source), std::move(hooks));
    asio::steady_timer deadline(executor, limit_);
    // The losing sides are cancelled; a cancelled turn drops its program, which kills it.
    auto raced =
        co_await (finished(std::move(turn)) || stop->notified() || deadline.async_wait(asio::use_awaitable));
    switch (raced.index()) {
    case 0: {
        Finished& done = std::get<0>(raced);
        if (done.escaped) {
            std::rethrow_exception(done.escaped);
        }
        co_return std::move(done.result);
    }
    case 1:
        co_return std::unexpected(std::string("turn cancelled"));
    default:
        co_return std::unexpected(std::string("Agent timed out after 10 minutes"));
    }
}

Awaitable<Outcome<Dispatched>> Local::drive(std::optional<std::string> session, std::string prompt,
                                            traits::Hooks hooks) const {
    if (id() == "claude") {
        co_return co_await claude_turn(bin_, workspace_, model_, std::move(session), std::move(prompt),
                                       std::move(hooks));
    }
    co_return co_await codex_turn(bin_, workspace_, model_, std::move(session), std::move(prompt),
                                  std::move(hooks));
}

Awaitable<Outcome<Dispatched>> Local::converse(std::string message, std::optional<std::string> session,
                                               traits::Source source, traits::Hooks hooks) const {
    const bool resumed = session.has_value();
    Outcome<Dispatched> done = co_await drive(std::move(session), prompt(source, message), hooks);
    const bool lost =
        resumed && !done &&
        (id() == "claude" ? claude_session_lost(done.error()) : codex_thread_lost(done.error()));
    if (!lost) {
        co_return done;
    }
    // The agent forgot the conversation (its history was cleared, or it is another install): a new session
    // that starts from the thread's digest, as after a change of agent, rather than a failed message.
    const char* name = id() == "claude" ? "Claude Code" : "Codex";
    hooks.progress(
        turn_progress::Note{fmt::format("{} no longer had this conversation: started a new one", name)});
    const std::string fresh = hooks.fresh_start ? hooks.fresh_start() : message;
    co_return co_await drive(std::nullopt, prompt(source, fresh), std::move(hooks));
}

std::string prompt(const traits::Source& source, std::string_view message) {
    return fmt::format("{}\n\n{}", hermes::reply_format_instruction, hermes::with_source(source, message));
}

Outcome<Dispatched> answer(std::string reference, std::string_view reply) {
    if (varnel::text::trim(reply).empty()) {
        return std::unexpected(std::string("Agent returned an empty reply"));
    }
    hermes::ReplyForms forms = hermes::split_reply(reply);
    return Dispatched{std::move(reference), std::move(forms.full), std::move(forms.compact), std::nullopt};
}

} // namespace varnel_server::agents
