#pragma once
// A piece of the pipeline's work that runs once its delay is over, unless it is called off first. Dropping
// the handle calls it off, from any thread, also under the state lock: nothing waits for the timer to stop.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace varnel_server::captures {

class Delayed {
public:
    // The body runs on `runs_on` (the store's executor), once it gets to it, and only if it was not called
    // off by then. The timer stays on `executor`, whose tasks outlive those of `runs_on`.
    static Delayed start_on(const boost::asio::any_io_executor& executor,
                            const boost::asio::any_io_executor& runs_on, std::chrono::milliseconds delay,
                            std::function<void()> body);

    Delayed(Delayed&&) noexcept = default;
    Delayed& operator=(Delayed&& other) noexcept;
    Delayed(const Delayed&) = delete;
    Delayed& operator=(const Delayed&) = delete;
    ~Delayed();

    struct Timer;

private:
    explicit Delayed(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    void call_off();

    std::shared_ptr<Timer> timer_;
};

} // namespace varnel_server::captures
