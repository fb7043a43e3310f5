// Mains power as the kernel's power-supply folder tells it, on folders laid out as /sys/class/power_supply is
// on laptops, desktops and a laptop with a charged wireless mouse.

#include "platform/session/mains_power.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

using Supply = std::map<std::string, std::string>; // attribute file → its text

TEST(MainsPower, TheLineSupplyOrElseTheComputersOwnBatteryDecides) {
    struct Case {
        std::string name;
        std::map<std::string, Supply> supplies;
        bool on_mains;
    };
    // The texts end with a newline, as the kernel writes them, so the reader has to cope with it
    // when comparing values.
    const Supply charger_in = {{"type", "Mains\n"}, {"online", "1\n"}};
    const Supply charger_out = {{"type", "Mains\n"}, {"online", "0\n"}};
    const Supply charging = {{"type", "Battery\n"}, {"status", "Charging\n"}, {"scope", "System\n"}};
    // No scope is given, as many laptop batteries have none; it must then count as the computer's
    // own. Only the scope Device, as on the mouse below, takes a battery out of the decision.
    const Supply discharging = {{"type", "Battery\n"}, {"status", "Discharging\n"}};
    const Supply full = {{"type", "Battery\n"}, {"status", "Full\n"}};
    const Supply mouse = {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "Device\n"}};
    // A line supply outranks the battery: with the charger out, a battery that says Full still
    // means no mains. Without a line supply, a discharging battery of the computer means no mains.
    // When nothing usable is found the answer is mains, which suits a desktop.
    const std::vector<Case> cases = {
        {"a laptop plugged in", {{"AC", charger_in}, {"BAT0", charging}}, true},
        {"a laptop plugged in, its battery full", {{"AC", charger_in}, {"BAT0", full}}, true},
        {"a laptop unplugged", {{"AC", charger_out}, {"BAT0", discharging}}, false},
        {"unplugged, the battery still saying it is full", {{"AC", charger_out}, {"BAT0", full}}, false},
        {"a battery discharging, no line supply listed", {{"BAT1", discharging}}, false},
        {"charged over USB-C",
         {{"ucsi-source-psy-1", {{"type", "USB\n"}, {"online", "1\n"}}}, {"BAT0", charging}},
         true},
        {"a desktop: a mouse's battery running down", {{"hidpp_battery_0", mouse}}, true},
        {"a desktop with nothing listed", {}, true},
        {"supplies without readable attributes", {{"odd", {}}}, true},
    };
    // Each case gets a fresh folder, so supplies of an earlier case can't influence it.
    for (const auto& c : cases) {
        const varnel_test::TempDir folder;
        for (const auto& [name, attributes] : c.supplies) {
            // Created even for a supply without attributes, so "odd" is a real but empty folder
            // and differs from having no supplies.
            std::filesystem::create_directories(folder.path() / name);
            for (const auto& [file, text] : attributes) {
                std::ofstream(folder.path() / name / file) << text;
            }
        }
        EXPECT_EQ(varnel_desktop::platform::session::on_mains_power(folder.path()), c.on_mains) << c.name;
    }
}

// A system without this folder gets the same answer as a desktop with an empty one, not an error.
TEST(MainsPower, AFolderThatIsntThereCountsAsMains) {
    EXPECT_TRUE(varnel_desktop::platform::session::on_mains_power("/nonexistent/power_supply"));
}

} // namespace
