#pragma once
// What the system says about this computer: the name its user gave it, the operating system and the hardware
// model. Each answer is read afresh; nothing fails loudly, a missing answer is none.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::platform::network {

// Where the answers come from; tests point these at their own files and tools.
struct SystemSources {
    std::filesystem::path hostnamectl = "/usr/bin/hostnamectl";
    std::chrono::milliseconds hostnamectl_time_out = std::chrono::seconds(3);
    std::filesystem::path machine_info = "/etc/machine-info";
    std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
    std::filesystem::path product_name = "/sys/class/dmi/id/product_name";
};

// The computer's name as the system reports it, uncleaned: the pretty host name of the host-name service
// (`hostnamectl`), else `PRETTY_HOSTNAME` of the machine-info file, else the kernel's host name. None only
// when all three are missing or empty.
std::optional<std::string> computer_name(const SystemSources& sources = {});

// A small system value read from a file: its first 128 bytes as UTF-8 (invalid sequences replaced), without
// trailing NUL characters and surrounding white space; none when unreadable or empty.
std::optional<std::string> system_value(const std::filesystem::path& file);

// "{NAME} {VERSION_ID}" of the os-release file ("Debian GNU/Linux 12"); the name alone without a version;
// none when no os-release file can be read.
std::optional<std::string> os(const SystemSources& sources = {});

// The hardware model (the firmware's product name); none when unreadable.
std::optional<std::string> model(const SystemSources& sources = {});

} // namespace varnel_desktop::platform::network
