#include "agent/threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace varnel_desktop::agent {

void start_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread thread([name, body = std::move(body)] {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            body();
        });
        thread.detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "spawn %s thread: %s\n", name.c_str(), error.what());
        std::abort();
    }
}

} // namespace varnel_desktop::agent
