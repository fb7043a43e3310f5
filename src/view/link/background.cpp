/*
 * Hands out one process-wide thread pool, created and capped at 16 threads on first use.
 */
#include "view/link/background.hpp"

namespace varnel_desktop::view::link {

QThreadPool& background_pool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(16);
        return true;
    }();
    (void)sized;
    return pool;
}

} // namespace varnel_desktop::view::link
