#include "relay/runtime.hpp"

#include "platform/logs/agent_log.hpp"

#include <exception>
#include <fmt/format.h>
#include <pthread.h>

namespace varnel_desktop::relay {

Runtime::Runtime() : work_(io_.get_executor()) {
    for (std::size_t i = 0; i < io_threads; ++i) {
        threads_.emplace_back([this] {
            ::pthread_setname_np(::pthread_self(), "relay-rt");
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    // An exception escaping a handler ends that piece of work, never the agent.
                    platform::logs::agent_log::line(
                        fmt::format("relay: a task stopped unexpectedly: {}", e.what()));
                }
            }
        });
    }
}

void Runtime::stop() {
    // The blocking work writes to its connections through the io threads, so those run until it is done.
    blocking_.join();
    work_.reset();
    io_.stop();
    threads_.clear();
}

Runtime::~Runtime() {
    stop();
}

} // namespace varnel_desktop::relay
