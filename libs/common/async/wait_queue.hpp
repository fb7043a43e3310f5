#pragma once
// The parked completion handlers behind the async primitives: each is woken once, in the order it was parked,
// or completed with operation_aborted when its own cancellation slot fires first.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace varnel::async::detail {

using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

struct Parked {
    Handler handler;
    // The waiter's own executor, which also keeps it from running out of work while the waiter is parked.
    boost::asio::any_io_executor work;
    std::uint64_t id = 0;
};

template <typename CompletionHandler> Parked parked(CompletionHandler&& handler) {
    namespace asio = boost::asio;
    auto work = asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                             asio::execution::outstanding_work.tracked);
    return Parked{Handler(std::forward<CompletionHandler>(handler)), asio::any_io_executor(std::move(work))};
}

// Completes the handler on its own executor, never inside the caller.
void complete(Parked parked, boost::system::error_code ec = {});

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
public:
    // Guards the queue and whatever state its owner keeps beside it.
    std::mutex mutex;

    // With `mutex` held.
    void park(Parked waiter);
    std::optional<Parked> take_front();
    std::vector<Parked> take_all();

private:
    void cancel(std::uint64_t id);

    std::list<Parked> parked_;
    std::uint64_t next_id_ = 0;
};

} // namespace varnel::async::detail
