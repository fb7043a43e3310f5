/*
 * Picks the data folder from an injected lookup, so the rule can run without the real environment;
 * from_environment is the lookup that reads it.
 */
#include "common/data_folder.hpp"

#include <cstdlib>

namespace varnel::data_folder {

std::optional<std::filesystem::path> server_data_folder(const Lookup& lookup,
                                                        const std::optional<std::filesystem::path>& home) {
    if (auto set = lookup("VARNEL_DATA_DIR"); set && !set->empty()) {
        return std::filesystem::path(*set);
    }
    // A relative or empty value is ignored and falls through to the home folder.
    if (auto data_home = lookup("XDG_DATA_HOME"); data_home && data_home->starts_with('/')) {
        return std::filesystem::path(*data_home) / "varnel";
    }
    if (!home) {
        return std::nullopt;
    }
    return *home / ".local/share/varnel";
}

std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied, because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
}

} // namespace varnel::data_folder
