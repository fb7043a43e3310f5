/*
 * Builds the device rows afresh from the published list and a single confirm_remove id held by the
 * caller. Pressing Remove changes only that id, and the next device_rows call shows it as the
 * armed row.
 */
#include "view/model/settings/paired_devices.hpp"

#include "common/time.hpp"

namespace varnel_desktop::view::model::settings {

std::string device_detail(const relay::PairedWatch& device, const DayWriter& day) {
    const auto paired = varnel::time::parse_rfc3339(device.paired_at);
    std::string line = paired ? "Paired " + day(*paired) : std::string();
    if (device.home_only) {
        line += line.empty() ? "Home network only" : " \u00b7 Home network only";
    }
    return line;
}

std::vector<DeviceRow> device_rows(const std::vector<relay::PairedWatch>& devices,
                                   const std::optional<std::string>& confirm_remove, const DayWriter& day) {
    std::vector<DeviceRow> rows;
    rows.reserve(devices.size());
    for (const auto& device : devices) {
        // An empty confirm_remove equals no id, so no row is armed then.
        rows.push_back(
            {device.device_id, device.name, device_detail(device, day), confirm_remove == device.device_id});
    }
    return rows;
}

std::optional<std::string> press_remove(std::optional<std::string>& confirm_remove,
                                        const std::string& device_id) {
    if (confirm_remove == device_id) {
        // device_id must not refer to the string inside confirm_remove: reset destroys it before
        // the id is copied out.
        confirm_remove.reset();
        return device_id;
    }
    confirm_remove = device_id;
    return std::nullopt;
}

} // namespace varnel_desktop::view::model::settings
