/*
 * Remembers, weakly, the lists with waiters on one context and has the surviving ones drop them at
 * shutdown.
 */
#include "common/async/parked_on_context.hpp"

#include <utility>

namespace varnel::async::detail {

void ParkedOnContext::add(std::weak_ptr<Droppable> list) {
    const std::lock_guard lock(mutex_);
    std::erase_if(lists_, [](const std::weak_ptr<Droppable>& gone) { return gone.expired(); });
    lists_.push_back(std::move(list));
}

void ParkedOnContext::shutdown() {
    std::vector<std::weak_ptr<Droppable>> lists;
    {
        const std::lock_guard lock(mutex_);
        // Swapped out because `add` is called under a list's mutex, which `drop_parked_on` takes:
        // holding `mutex_` there could deadlock.
        lists.swap(lists_);
    }
    for (const auto& weak : lists) {
        if (const auto list = weak.lock()) {
            list->drop_parked_on(context());
        }
    }
}

} // namespace varnel::async::detail
