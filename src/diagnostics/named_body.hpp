#pragma once
// The body of a named thread: it runs under its name, and an exception that escapes it ends the process
// through the crash hook, from where it was thrown (the noexcept frame stops the search there), never
// silently.

#include <pthread.h>
#include <string>
#include <utility>

namespace varnel_desktop::diagnostics {

template <typename Body> auto named_body(std::string name, Body body) {
    return [name = std::move(name), body = std::move(body)]() mutable noexcept {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        body();
    };
}

} // namespace varnel_desktop::diagnostics
