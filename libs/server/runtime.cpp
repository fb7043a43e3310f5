#include "server/runtime.hpp"

#include "common/log.hpp"

#include <exception>

namespace varnel_server {

Runtime::Runtime(std::size_t workers) : work_(io_.get_executor()) {
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    // An exception escaping a handler ends that piece of work, never the process.
                    varnel::log::error("server", "a task stopped unexpectedly: {}", e.what());
                }
            }
        });
    }
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    workers_.clear();
    blocking_.join();
    // A sync that finishes hands its chunks to the store's thread: that goes last.
    syncs_.join();
    store_.join();
}

Runtime::~Runtime() {
    stop();
}

} // namespace varnel_server
