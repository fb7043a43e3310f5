#pragma once
// A connection's place among the open ones of a listener, held for as long as the connection lives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace varnel_serving {

// Whether a connection came within the cap, or in the reserve beyond it.
enum class Standing : std::uint8_t { within_cap, over_cap };

class Place {
public:
    Place(std::shared_ptr<std::atomic<std::size_t>> open, Standing standing);
    ~Place();
    Place(Place&&) noexcept = default;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    Standing standing() const { return standing_; }

private:
    std::shared_ptr<std::atomic<std::size_t>> open_; // none once moved from
    Standing standing_;
};

} // namespace varnel_serving
