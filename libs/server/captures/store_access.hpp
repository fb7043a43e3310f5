#pragma once
// The pipeline's store, kept beside the in-memory maps but not behind their lock. A caller reaches it while
// it holds the state lock; on the store's thread, where the pipeline's steps run one after another, each call
// lets that lock go until it returns, so the runtime's threads, which take the lock only for the maps (a
// chunk held, a feed registered, a turn's progress), never wait for a query or for the disk (a call from one
// of them is a fault, which debug builds stop on). Any other thread (a test, or a pipeline made without a
// store thread, whose steps run on its own executor) keeps the lock across the call. The store's own mutex
// keeps every call apart; only the store's thread uses it in the server, so it is never waited for there.

#include "server/store/store.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::captures {

class StoreAccess {
public:
    // One call of the store, for as long as this lives: one to a full expression, never one inside another.
    // On the store's thread the state lock is let go meanwhile and taken again at the end, before the caller
    // looks at the maps again.
    class Call {
    public:
        explicit Call(StoreAccess& access);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        store::Store* operator->() const { return &access_.store_; }
        operator store::Store&() const { return access_.store_; }

    private:
        StoreAccess& access_;
        const bool lets_go_;
    };

    // `lock` is the state lock, held by every caller; `thread` the store's own, or none; `runtime` where the
    // pipeline's tasks run, whose threads never call the store while it has a thread of its own.
    StoreAccess(store::Store store, std::mutex& lock, boost::asio::thread_pool* thread,
                boost::asio::any_io_executor runtime)
        : store_(std::move(store)), lock_(lock), thread_(thread), runtime_(std::move(runtime)) {}
    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    Call operator->() { return Call(*this); }
    Call operator*() { return Call(*this); }

    // A capture's audio file: a name in the audio folder, given without a call of the database, so any
    // holder of the state lock may ask.
    [[nodiscard]] store::Result<std::filesystem::path> audio_path(std::string_view id) const {
        return store_.audio_path(id);
    }
    // Whether this thread is the store's own; no lock needed.
    bool on_store_thread() const;

private:
    bool on_runtime_thread() const;

    store::Store store_;
    std::mutex& lock_;
    boost::asio::thread_pool* const thread_;
    const boost::asio::any_io_executor runtime_;
    std::mutex calls_;
};

} // namespace varnel_server::captures
