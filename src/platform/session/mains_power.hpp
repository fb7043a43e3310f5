#pragma once
// Whether the computer draws mains power, as the kernel's power-supply folder tells it
// (`/sys/class/power_supply/*/type`, `online`, `status`, `scope`):
//     a line supply (type `Mains`, or `USB…`) that is online                → mains;
//     else a battery of the computer's own (not a device's, `scope` `Device`) that is discharging,
//     or one beside a line supply that reports itself offline                → battery;
//     else (no supplies, nothing readable, a desktop without a battery)      → mains.
// Reads the files afresh at every call; never fails.

#include <filesystem>

namespace varnel_desktop::platform::session {

inline constexpr const char* power_supply_folder = "/sys/class/power_supply";

bool on_mains_power(const std::filesystem::path& folder = power_supply_folder);

} // namespace varnel_desktop::platform::session
