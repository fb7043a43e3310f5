#pragma once
// The parked completions behind the async primitives of this folder: each waiter is completed exactly once,
// either when the owner wakes them all or when the waiter's own operation is cancelled. Completions always
// run on the waiter's executor, never inside the call that woke it. A waiter still parked when the context it
// completes on shuts down is dropped then, uncompleted (parked_on_context.hpp).

#include "common/async/parked_on_context.hpp"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel::async::detail {

// `Args` are what a woken waiter receives after its error code; a cancelled waiter receives them
// value-initialised.
template <typename... Args>
class WaitList final : public Droppable, public std::enable_shared_from_this<WaitList<Args...>> {
public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, Args...)>;

    // Guards the parked handlers and whatever state the owner keeps beside them.
    std::mutex mutex;

    // A handler with the executor it completes on.
    struct Waiter {
        boost::asio::any_io_executor executor;
        Handler handler;

        template <typename... Values> void complete(boost::system::error_code ec, Values&&... values) && {
            boost::asio::post(executor,
                              boost::asio::append(std::move(handler), ec, std::forward<Values>(values)...));
        }
    };

    template <typename CompletionHandler> static Waiter waiter(CompletionHandler&& handler) {
        boost::asio::any_io_executor executor =
            boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        return Waiter{std::move(executor), Handler(std::forward<CompletionHandler>(handler))};
    }

    // Under `mutex`: parks the handler until it is taken by `take_all` or cancelled.
    template <typename CompletionHandler> void park(CompletionHandler&& handler) {
        const std::uint64_t id = next_id_++;
        Waiter parked = waiter(std::forward<CompletionHandler>(handler));
        // The type-erased handler keeps its own cancellation state: listen on that one, after erasing.
        auto slot = parked.handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.template emplace<Canceller>(this->weak_from_this(), id);
        }
        watch_context_of(parked.executor);
        parked_.emplace(id, std::move(parked));
    }

    void drop_parked_on(const boost::asio::execution_context& context) override {
        std::vector<Waiter> dropped;
        {
            const std::lock_guard lock(mutex);
            std::erase(watched_, &context);
            for (auto it = parked_.begin(); it != parked_.end();) {
                if (&context_of(it->second.executor) == &context) {
                    dropped.push_back(std::move(it->second));
                    it = parked_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Outside the lock: a dropped coroutine's frame may own this list.
        dropped.clear();
    }

    // Under `mutex`: takes the waiter parked longest ago, if any; complete it once the lock is released.
    std::optional<Waiter> take_first() {
        if (parked_.empty()) {
            return std::nullopt;
        }
        auto first = parked_.begin();
        Waiter taken = std::move(first->second);
        parked_.erase(first);
        return taken;
    }

    // Under `mutex`: takes every parked waiter; complete them once the lock is released.
    std::vector<Waiter> take_all() {
        std::vector<Waiter> taken;
        taken.reserve(parked_.size());
        for (auto& [id, w] : parked_) {
            taken.push_back(std::move(w));
        }
        parked_.clear();
        return taken;
    }

private:
    static boost::asio::execution_context& context_of(const boost::asio::any_io_executor& executor) {
        return boost::asio::query(executor,
                                  boost::asio::execution::context_as<boost::asio::execution_context&>);
    }

    // Under `mutex`: makes sure the context of a parked waiter drops this list's waiters when it shuts down.
    void watch_context_of(const boost::asio::any_io_executor& executor) {
        boost::asio::execution_context& context = context_of(executor);
        if (std::ranges::find(watched_, &context) != watched_.end()) {
            return;
        }
        watched_.push_back(&context);
        boost::asio::use_service<ParkedOnContext>(context).add(this->weak_from_this());
    }

    struct Canceller {
        std::weak_ptr<WaitList> list;
        std::uint64_t id;

        Canceller(std::weak_ptr<WaitList> l, std::uint64_t i) : list(std::move(l)), id(i) {}

        void operator()(boost::asio::cancellation_type type) const {
            if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                         boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none) {
                return;
            }
            const auto owner = list.lock();
            if (!owner) {
                return;
            }
            std::optional<Waiter> taken;
            {
                std::lock_guard lock(owner->mutex);
                const auto found = owner->parked_.find(id);
                if (found == owner->parked_.end()) {
                    return; // already woken
                }
                taken.emplace(std::move(found->second));
                owner->parked_.erase(found);
            }
            std::move(*taken).complete(boost::asio::error::operation_aborted, std::decay_t<Args>{}...);
        }
    };

    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, Waiter> parked_;
    std::vector<const boost::asio::execution_context*> watched_; // contexts told about this list
};

} // namespace varnel::async::detail
