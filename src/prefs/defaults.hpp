#pragma once
// The app's saved user defaults, one domain per app identifier ("app.varnel.Varnel"): a JSON object of
// keys and values kept as `{identifier}.json` in a folder of the user's configuration
// (`$XDG_CONFIG_HOME/Varnel/defaults`), each written whole.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs::defaults {

// `Varnel/defaults` in the user's configuration folder; none without a home folder.
std::optional<std::filesystem::path> folder();

class Domains {
public:
    explicit Domains(std::filesystem::path folder);

    // The domain's entries; none when it has no file, or one that is not a JSON object.
    std::optional<nlohmann::ordered_json> read(std::string_view name) const;
    [[nodiscard]] std::expected<void, std::string> write(std::string_view name,
                                                         const nlohmann::ordered_json& entries) const;
    // A missing domain is no failure.
    [[nodiscard]] std::expected<void, std::string> remove(std::string_view name) const;

private:
    std::filesystem::path file_of(std::string_view name) const;

    std::filesystem::path folder_;
};

} // namespace varnel_desktop::prefs::defaults
