#pragma once
// What is parked behind the async primitives of this folder is owned by the object that parks it, and a
// parked coroutine often owns that same object through its frame (a pipeline's coroutine waiting on the
// pipeline's own mutex). When its execution context ends, nothing would ever complete or free such a waiter:
// this service, one per context, drops what is still parked to complete there when the context shuts down.

#include <boost/asio/execution_context.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace varnel::async::detail {

class Droppable {
public:
    virtual ~Droppable() = default;
    // Destroys, without completing them, the parked waiters that would complete on `context`.
    virtual void drop_parked_on(const boost::asio::execution_context& context) = 0;
};

class ParkedOnContext final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit ParkedOnContext(boost::asio::execution_context& context) : service(context) {}

    void add(std::weak_ptr<Droppable> list);

private:
    // The context's threads are done by now; what a dropped waiter lets go of may still post to the context,
    // whose scheduler shuts down after this service and destroys what was posted.
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::weak_ptr<Droppable>> lists_;
};

} // namespace varnel::async::detail
