/*
 * Stores each domain as one JSON file under the folder given to the constructor. Reading folds a
 * missing file and unusable content into "none", while writing and removing return a sentence that
 * names the file and the reason. Nothing is cached, so each read sees what the file holds at that
 * moment.
 */
#include "prefs/defaults.hpp"

#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/files/folders.hpp"
#include "prefs/private_file.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace varnel_desktop::prefs::defaults {

std::optional<std::filesystem::path> folder() {
    if (auto app = platform::files::app_folder()) {
        return *app / "defaults";
    }
    return std::nullopt;
}

Domains::Domains(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path Domains::file_of(std::string_view name) const {
    // The suffix is appended as text because the names contain dots: "app.varnel.Varnel" becomes
    // "app.varnel.Varnel.json", where replacing the extension would lose ".Varnel".
    return folder_ / fmt::format("{}.json", name);
}

std::optional<nlohmann::ordered_json> Domains::read(std::string_view name) const {
    const auto text = platform::files::file_text(file_of(name));
    if (!text) {
        return std::nullopt;
    }
    // With exceptions switched off, a syntax error yields a discarded value. That is no object
    // either, so the one test below turns away broken text as well as valid JSON such as `[1]`.
    auto entries = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!entries.is_object()) {
        return std::nullopt;
    }
    return entries;
}

std::expected<void, std::string> Domains::write(std::string_view name,
                                                const nlohmann::ordered_json& entries) const {
    const auto file = file_of(name);
    // The `replace` handler puts a replacement character where a string isn't valid UTF-8; the
    // default handler would throw out of a function that reports failures by its result.
    if (auto written = prefs::write_private(
            file, entries.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        !written) {
        return std::unexpected(fmt::format("couldn't write {}: {}",
                                           varnel::text::from_bytes_lossy(file.native()),
                                           written.error().message()));
    }
    return {};
}

std::expected<void, std::string> Domains::remove(std::string_view name) const {
    const auto file = file_of(name);
    // ENOENT counts as success, which makes a repeated removal harmless.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("couldn't remove {}: {}",
                                           varnel::text::from_bytes_lossy(file.native()),
                                           std::error_code(errno, std::system_category()).message()));
    }
    return {};
}

} // namespace varnel_desktop::prefs::defaults
