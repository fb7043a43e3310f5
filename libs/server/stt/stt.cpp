/*
 * Keeps a helper process running under a supervising coroutine and offers its status and sessions
 * through a handle. The first helper is started inside create, so its start error goes to the
 * caller; later failures are recorded in Shared and lead to another attempt. The supervisor reads
 * events until the output ends, awaits the exit, records the loss, pauses and spawns again. It
 * holds Shared but not the handle, so releasing the last handle can signal shutdown, which ends
 * the loop with Failed published.
 */
#include "server/stt/stt.hpp"

#include "common/async/shared_result.hpp"
#include "common/log.hpp"
#include "server/stt/session.hpp"
#include "server/stt/shared.hpp"
#include "server/stt/sidecar.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>

namespace varnel_server::stt {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Signalled once, when the last handle goes.
struct Stt::Shutdown {
    varnel::async::SharedResult<std::monostate> signal;
};

namespace {

using Signal = varnel::async::SharedResult<std::monostate>;

constexpr std::chrono::seconds max_restart_delay{60};

// Also returns when the other side of a race wins and cancels the wait; as_tuple delivers that as
// a value instead of an exception.
asio::awaitable<void> shutdown_requested(Signal shutdown) {
    co_await shutdown.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Hands every event line to the service until the helper's standard output ends, or until the helper
// writes a line too long to be one of ours: then kills it and answers why.
asio::awaitable<std::optional<SttError>> read_events(Sidecar& helper, Shared& shared) {
    const std::size_t max_line = shared.limits().output_line_bytes;
    for (;;) {
        auto line = co_await helper.read_line(max_line);
        // The kill does not wait for the exit; run_helper still does that after this returns.
        if (!line) {
            helper.kill();
            co_return line.error();
        }
        if (!*line) {
            co_return std::nullopt;
        }
        // A line that parse_event yields nothing for is skipped and reading goes on.
        if (auto event = parse_event(**line)) {
            shared.event(std::move(*event));
        }
    }
}

// Runs one helper until it exits and answers how it ended. On shutdown the helper is killed, its remaining
// output still read, and `shutting_down` set.
asio::awaitable<SttError> run_helper(Sidecar& helper, Shared& shared, Signal shutdown, bool& shutting_down) {
    // The race cancels the losing side and waits for it to finish, so no read is pending on the
    // helper when its output is read again below.
    auto reading = co_await (read_events(helper, shared) || shutdown_requested(shutdown));
    std::optional<SttError> failed;
    if (reading.index() == 1) {
        shutting_down = true;
        helper.kill();
        (void)co_await read_events(helper, shared);
    } else {
        failed = std::move(std::get<0>(reading));
    }
    // The end of output is not yet the exit: a helper may close its output and run on, so shutdown
    // must be able to interrupt this wait too.
    if (!shutting_down) {
        auto exited = co_await (helper.wait_exit() || shutdown_requested(shutdown));
        if (exited.index() == 0) {
            // A reason from reading wins over the exit status, which after an overlong line would
            // only say that the helper was killed.
            co_return failed.value_or(SttError::exited(std::get<0>(exited)));
        }
        shutting_down = true;
        helper.kill();
    }
    const auto code = co_await helper.wait_exit();
    co_return failed.value_or(SttError::exited(code));
}

// Answers true when the delay passed, false on shutdown.
asio::awaitable<bool> pause(std::chrono::milliseconds delay, Signal shutdown) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    const auto raced =
        co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown_requested(shutdown));
    co_return raced.index() == 0;
}

// Parameters are taken by value because the coroutine outlives the call that spawned it.
asio::awaitable<void> supervise(std::shared_ptr<Shared> shared, Sidecar first, Signal shutdown,
                                std::filesystem::path path) {
    const auto executor = co_await asio::this_coro::executor;
    const SttLimits limits = shared->limits();
    std::chrono::seconds delay{1};
    std::optional<Sidecar> helper(std::move(first));
    for (;;) {
        bool shutting_down = false;
        SttError error = co_await run_helper(*helper, *shared, shutdown, shutting_down);
        helper.reset();
        if (shutting_down) {
            shared->lost(error, Failed{error});
            co_return;
        }
        // A helper that had its model ready starts the delays afresh; one that died while loading
        // lets them keep growing.
        if (shared->lost(error, Loading{})) {
            delay = std::chrono::seconds(1);
        }
        while (!helper) {
            varnel::log::error("stt", "{}; starting it again in {} s", error.text(), delay.count());
            // `restart_second` is the real length of one counted second: at 10 ms, a delay of 4
            // waits 40 ms.
            if (!co_await pause(limits.restart_second * delay.count(), shutdown)) {
                const auto killed = SttError::exited(std::nullopt);
                shared->lost(killed, Failed{killed});
                co_return;
            }
            // Grows before the attempt, so failed starts lengthen it as well: 1, 2, 4, 8, 16, 32,
            // then 60 from there on.
            delay = std::min(delay * 2, max_restart_delay);
            auto started = Sidecar::spawn(executor, path, limits.queued_input_bytes);
            if (!started) {
                error = started.error();
                shared->start_failed(error);
                continue;
            }
            // The new input goes to Shared before the loop comes round to read the new helper's
            // events.
            shared->restarted(std::move(started->second));
            helper.emplace(std::move(started->first));
        }
    }
}

} // namespace

// Public so that make_shared can reach it; only Stt can make a Key, which leaves create as the way
// in.
Stt::Stt(Key, asio::any_io_executor executor, std::shared_ptr<Shared> shared,
         std::shared_ptr<Shutdown> shutdown)
    : executor_(std::move(executor)), shared_(std::move(shared)), shutdown_(std::move(shutdown)) {}

Stt::~Stt() {
    // Only signals and does not wait: the supervisor kills the helper later, on its own strand.
    shutdown_->signal.set({});
}

std::expected<std::shared_ptr<Stt>, SttError> Stt::create(const asio::any_io_executor& executor,
                                                          const std::filesystem::path& path,
                                                          std::chrono::milliseconds finalize_base,
                                                          SttLimits limits) {
    if (path.empty()) {
        return std::unexpected(SttError::not_set());
    }
    std::error_code ec;
    const auto found = std::filesystem::status(path, ec);
    // Any error while looking counts as not built. Only existence is checked, so a file that
    // cannot be executed passes here and is left to spawn.
    if (ec || !std::filesystem::exists(found)) {
        return std::unexpected(SttError::not_built(path));
    }
    // Helper and supervisor share one strand, since reading and the shutdown wait run side by
    // side; supervise spawns later helpers on the same one.
    const auto supervisor = asio::make_strand(executor);
    auto started = Sidecar::spawn(supervisor, path, limits.queued_input_bytes);
    if (!started) {
        return std::unexpected(started.error());
    }
    auto shared = std::make_shared<Shared>(std::move(started->second), finalize_base, limits);
    auto shutdown = std::make_shared<Shutdown>();
    asio::co_spawn(supervisor, supervise(shared, std::move(started->first), shutdown->signal, path),
                   asio::detached);
    return std::make_shared<Stt>(Key{}, executor, std::move(shared), std::move(shutdown));
}

std::string Stt::model() const {
    return model_of(shared_->status());
}

wire::SpeechStatus Stt::speech() const {
    return speech_of(shared_->status());
}

// Without a failure baseline, restarts do not end the wait; only a ready model or the end of the
// service does. Keep the handle while awaiting, as the call passes on no share of Shared.
asio::awaitable<std::expected<std::string, SttError>> Stt::ready() const {
    return shared_->ready(std::nullopt);
}

std::unique_ptr<traits::SttSession> Stt::session(std::string label, PartialCallback on_partial) {
    return open_session(executor_, shared_, std::move(label), std::move(on_partial));
}

} // namespace varnel_server::stt
