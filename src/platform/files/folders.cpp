/*
 * Finds each folder by falling back from its own variable to the home folder, and from `HOME` to
 * the account entry. The paths are only put together: nothing here creates them or checks that
 * they exist.
 */
#include "platform/files/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace varnel_desktop::platform::files {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes are used then. The strings
    // `entry` points to live in this buffer, so the path must be built before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null, so
    // both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> under_home_or(const char* variable, const char* relative) {
    // A usable variable settles it before the home folder is looked up, so it works for an account
    // without one.
    if (auto set = absolute_variable(variable)) {
        return set;
    }
    if (auto home = home_folder()) {
        return *home / relative;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = absolute_variable("HOME")) {
        return home;
    }
    return account_home();
}

std::optional<std::filesystem::path> config_home() {
    return under_home_or("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_folder() {
    if (auto config = config_home()) {
        return *config / "Varnel";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> log_folder() {
    if (auto state = under_home_or("XDG_STATE_HOME", ".local/state")) {
        return *state / "Varnel" / "logs";
    }
    return std::nullopt;
}

} // namespace varnel_desktop::platform::files
