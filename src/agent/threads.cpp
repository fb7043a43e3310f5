/*
 * Runs a body under its name on a detached thread; failing to create the thread aborts the
 * process, so callers get neither a handle nor an error.
 */
#include "agent/threads.hpp"

#include "diagnostics/named_body.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace varnel_desktop::agent {

void start_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread thread(diagnostics::named_body(name, std::move(body)));
        thread.detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "spawn %s thread: %s\n", name.c_str(), error.what());
        std::abort();
    }
}

} // namespace varnel_desktop::agent
