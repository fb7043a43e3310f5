/*
 * Counts a connection in when its Place is made and out when that ends; a move hands the count on.
 */
#include "serving/place.hpp"

namespace varnel_serving {

Place::Place(std::shared_ptr<std::atomic<std::size_t>> open, Standing standing)
    : open_(std::move(open)), standing_(standing) {
    open_->fetch_add(1, std::memory_order_relaxed);
}

Place::~Place() {
    if (open_) { // not moved from
        open_->fetch_sub(1, std::memory_order_relaxed);
    }
}

} // namespace varnel_serving
