#include "server/captures/store_access.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cassert>

namespace varnel_server::captures {

StoreAccess::Call::Call(StoreAccess& access) : access_(access), lets_go_(access.on_store_thread()) {
    assert(lets_go_ || access_.thread_ == nullptr || !access_.on_runtime_thread());
    if (lets_go_) {
        access_.lock_.unlock();
    }
    access_.calls_.lock();
}

// The store's mutex goes first: the store's thread never holds it while it waits for the state lock, which
// the other callers hold while they wait for it.
StoreAccess::Call::~Call() {
    access_.calls_.unlock();
    if (lets_go_) {
        access_.lock_.lock();
    }
}

bool StoreAccess::on_store_thread() const {
    return thread_ != nullptr && thread_->get_executor().running_in_this_thread();
}

bool StoreAccess::on_runtime_thread() const {
    const auto* io = runtime_.target<boost::asio::io_context::executor_type>();
    return io != nullptr && io->running_in_this_thread();
}

} // namespace varnel_server::captures
