#pragma once
// The paired devices list as plain data: one row per device in the agent's order, its detail line, and its
// Remove button, which asks first and removes on the second click. At most one device waits for that second
// click; the list itself changes only when the agent publishes a new one.
//
// Usage:
//     const auto rows = settings::device_rows(state.devices, confirm_remove, [](auto when) { … "Mar 6, 2026"
//     });
//     // a click on rows[i]'s button: settings::press_remove(confirm_remove, rows[i].device_id)

#include "relay/relay_state.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::settings {

struct DeviceRow {
    std::string device_id;
    std::string name;
    std::string detail;
    // The Remove button asks "Remove for good?".
    bool armed = false;

    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// Writes the day a device was paired, in the reader's own time zone and words.
using DayWriter = std::function<std::string(std::chrono::system_clock::time_point)>;

// "Paired {day}", with " · Home network only" for a device that only reaches this computer at home; a
// `paired_at` that is not RFC 3339 leaves the day out.
std::string device_detail(const relay::PairedWatch& device, const DayWriter& day);
std::vector<DeviceRow> device_rows(const std::vector<relay::PairedWatch>& devices,
                                   const std::optional<std::string>& confirm_remove, const DayWriter& day);

// What a click on a device's Remove does: arm it (moving the question away from any other device), or, for
// the armed one, disarm and answer the id to remove.
[[nodiscard]] std::optional<std::string> press_remove(std::optional<std::string>& confirm_remove,
                                                      const std::string& device_id);

} // namespace varnel_desktop::view::model::settings
