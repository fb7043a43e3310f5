/*
 * Loads the settings record from disk and saves it back. Loading hands the file's text to
 * read_prefs and falls back to a default record when either step fails. Saving goes through
 * write_to, which makes the new text first, then has keep_unreadable move a broken file away, and
 * only then calls write_private. In that order, a record that can't be turned into text leaves the
 * disk untouched.
 */
#include "prefs/prefs.hpp"

#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"
#include "prefs/prefs_json.hpp"
#include "prefs/private_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace varnel_desktop::prefs {

std::optional<std::filesystem::path> Prefs::path() {
    if (auto folder = platform::files::app_folder()) {
        return *folder / "preferences.json";
    }
    return std::nullopt;
}

Prefs Prefs::load() {
    const auto file = path();
    return file ? load_from(*file) : Prefs();
}

Prefs Prefs::load_from(const std::filesystem::path& file) {
    const auto text = platform::files::file_text(file);
    if (!text) {
        // These are the struct's own defaults, so setup_hidden is false here, while a file that
        // loads but lacks that key gives true.
        return {};
    }
    auto read = read_prefs(*text);
    return read ? std::move(*read) : Prefs();
}

void Prefs::save() const {
    if (const auto file = path()) {
        save_to(*file);
    }
}

void Prefs::save_to(const std::filesystem::path& file) const {
    // A failure leaves the previous file whole; the next save writes the record again.
    [[maybe_unused]] const auto written = write_to(file);
}

std::expected<void, std::string> Prefs::write_to(const std::filesystem::path& file) const {
    const auto text = prefs_text(*this);
    if (!text) {
        return std::unexpected(std::string("a setting holds text that isn't UTF-8"));
    }
    // Must come before write_private, whose rename would replace the broken file and lose its
    // content.
    const auto kept = keep_unreadable(file);
    if (!kept) {
        platform::logs::agent_log::line(kept.error());
        return std::unexpected(fmt::format("{} couldn't be read nor set aside",
                                           varnel::text::from_bytes_lossy(file.filename().native())));
    }
    if (*kept) {
        platform::logs::agent_log::line(**kept);
    }
    if (auto written = write_private(file, *text); !written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

std::string Prefs::relay_url_or_default() const {
    // For example, " abc// " gives "abc", while "/" is stripped to nothing and gives the default.
    std::string_view url = varnel::text::trim(relay_url);
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return std::string(url.empty() ? default_relay_url : url);
}

std::string server_url(const Prefs& prefs) {
    // A value that isn't UTF-8 counts as unset; one set to an empty text is still returned.
    if (const char* set = std::getenv("VARNEL_URL"); set != nullptr && varnel::text::is_valid_utf8(set)) {
        return set;
    }
    return prefs.server_url;
}

std::expected<std::optional<std::string>, std::string> keep_unreadable(const std::filesystem::path& file) {
    const auto text = platform::files::file_text(file);
    // Only a missing file ends here: one that exists but can't be read, for lack of permission
    // say, goes on to be renamed.
    if (!text && text.error() == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    std::string reason;
    if (!text) {
        reason = text.error().message();
    } else if (auto read = read_prefs(*text); !read) {
        reason = std::move(read.error());
    } else {
        return std::nullopt;
    }
    std::filesystem::path kept = file;
    // Appends to the whole name instead of replacing the extension.
    kept += ".bad";
    const std::string name = varnel::text::from_bytes_lossy(file.filename().native());
    // The rename replaces an earlier ".bad" file, so only the latest one is kept.
    if (::rename(file.c_str(), kept.c_str()) != 0) {
        return std::unexpected(fmt::format("prefs: {} couldn't be read ({}) nor set aside ({}), so it is not "
                                           "replaced",
                                           name, reason,
                                           std::error_code(errno, std::system_category()).message()));
    }
    return fmt::format("prefs: {} couldn't be read ({}); kept as {}.bad", name, reason, name);
}

} // namespace varnel_desktop::prefs
