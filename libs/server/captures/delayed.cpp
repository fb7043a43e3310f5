/*
 * Runs a body after a delay, with calling off done as a flag plus a timer cancellation. start_on
 * spawns run_after on the timer's strand; after the wait it moves to the second executor and reads
 * the flag there, just before the body. The flag alone decides whether the body runs, while the
 * cancellation merely ends the wait early. The handle and the coroutine share the Timer, so either
 * may go first.
 */
#include "server/captures/delayed.hpp"

#include "server/blocking.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures {
namespace asio = boost::asio;

// The timer lives on a strand of its own, so that its wait and its cancellation never run at once.
struct Delayed::Timer {
    explicit Timer(const asio::any_io_executor& executor) : timer(asio::make_strand(executor)) {}
    asio::steady_timer timer;
    std::atomic<bool> called_off{false};
};

namespace {

asio::awaitable<void> run_after(std::shared_ptr<Delayed::Timer> timer, std::chrono::milliseconds delay,
                                std::function<void()> body, asio::any_io_executor runs_on) {
    if (timer->called_off) {
        co_return;
    }
    timer->timer.expires_after(delay);
    // as_tuple turns a cancelled wait into an error code instead of an exception; the code is
    // ignored, since the flag settles it.
    co_await timer->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto run = [timer, body = std::move(body)] {
        if (!timer->called_off) {
            body();
        }
    };
    co_await blocking::run_on(runs_on, std::move(run));
}

} // namespace

Delayed Delayed::start_on(const asio::any_io_executor& executor, const asio::any_io_executor& runs_on,
                          std::chrono::milliseconds delay, std::function<void()> body) {
    auto timer = std::make_shared<Timer>(executor);
    auto task = run_after(timer, delay, std::move(body), runs_on);
    asio::co_spawn(timer->timer.get_executor(), std::move(task), asio::detached);
    return Delayed(std::move(timer));
}

Delayed& Delayed::operator=(Delayed&& other) noexcept {
    if (this != &other) {
        call_off();
        timer_ = std::move(other.timer_);
    }
    return *this;
}

Delayed::~Delayed() {
    call_off();
}

void Delayed::call_off() {
    if (!timer_) {
        return;
    }
    timer_->called_off = true;
    // The captured pointer keeps the timer alive until the strand gets to it, even if the
    // coroutine has finished.
    asio::post(timer_->timer.get_executor(), [timer = timer_] { timer->timer.cancel(); });
    timer_.reset();
}

} // namespace varnel_server::captures
