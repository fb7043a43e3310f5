/*
 * Keeps one process-wide animation flag, on at start; being atomic, it can be used from several
 * threads.
 */
#include "view/look/motion.hpp"

#include <atomic>

namespace varnel_desktop::view::look {

namespace {

std::atomic<bool> on{true};

} // namespace

bool enabled() {
    return on.load();
}

void set_enabled(bool value) {
    on.store(value);
}

} // namespace varnel_desktop::view::look
