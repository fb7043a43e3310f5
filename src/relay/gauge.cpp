/*
 * Counts units of work with one atomic number shared by the gauge and its guards; a guard whose
 * pointer is null, after a move or a give-back, holds nothing and lowers nothing.
 */
#include "relay/gauge.hpp"

namespace varnel_desktop::relay {

Gauge::Hold& Gauge::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The unit held until now goes back first; overwriting the pointer alone would leave it
        // counted for good.
        give_back();
        count_ = std::move(other.count_);
    }
    return *this;
}

Gauge::Hold::~Hold() {
    give_back();
}

void Gauge::Hold::give_back() {
    if (count_) {
        count_->fetch_sub(1, std::memory_order_acq_rel);
        count_.reset();
    }
}

Gauge::Gauge() : count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Gauge::Hold Gauge::hold() {
    count_->fetch_add(1, std::memory_order_acq_rel);
    return Hold(count_);
}

std::optional<Gauge::Hold> Gauge::hold_below(std::uint64_t limit) {
    std::uint64_t held = count_->load(std::memory_order_acquire);
    // A failed exchange loads the fresh count into `held` and the limit is checked again, so of
    // two callers at 9 with a limit of 10 only one gets through.
    do {
        if (held >= limit) {
            return std::nullopt;
        }
    } while (!count_->compare_exchange_weak(held, held + 1, std::memory_order_acq_rel));
    return Hold(count_);
}

} // namespace varnel_desktop::relay
