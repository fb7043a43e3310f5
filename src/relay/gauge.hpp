#pragma once
// A count of work in progress whose every unit is held by a guard: the guard lowers the count when it goes,
// whichever way its holder leaves (an answer, an error, an exception), so the count never drifts. Guards may
// outlive the gauge's owner; the count is shared with them.
//
//     auto permit = shared.forward_permits.hold_below(forward_limit);
//     if (!permit) return busy();           // nothing was counted
//     forward(std::move(*permit), …);       // given back when the forward ends

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace varnel_desktop::relay {

class Gauge {
public:
    // One counted unit; moving it moves the unit, destroying it gives the unit back.
    class Hold {
    public:
        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        friend class Gauge;
        explicit Hold(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {}
        void give_back();

        std::shared_ptr<std::atomic<std::uint64_t>> count_;
    };

    Gauge();

    // Counts one more.
    [[nodiscard]] Hold hold();
    // Counts one more only while fewer than `limit` are held; none, counting nothing, otherwise.
    [[nodiscard]] std::optional<Hold> hold_below(std::uint64_t limit);

    std::uint64_t count() const { return count_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

} // namespace varnel_desktop::relay
