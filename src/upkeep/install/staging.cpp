/*
 * Makes, recognises and deletes the folders an update is staged in. new_staging creates one beside
 * the app folder under a random name, and remove_staging deletes a path only after is_staging
 * accepts it. The two must agree on the name: a prefix changed in between would leave older
 * folders undeleted.
 */
#include "upkeep/install/staging.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "platform/logs/agent_log.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t random_bytes = 8;

[[nodiscard]] bool valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The lead byte gives the length: 0xE2 has the top bits 1110, so two continuation bytes
        // must follow. A stray 0x80 matches no pattern, gets 0 and is refused.
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xe  ? 3
                                   : (c >> 3) == 0x1e ? 4
                                                      : 0;
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

} // namespace

bool is_staging(const fs::path& app, const fs::path& candidate) {
    if (!app.has_parent_path() || !candidate.has_parent_path() || !candidate.has_filename()) {
        return false;
    }
    // Compared by component, so `/opt//a` and `/opt/a` count as the same parent. Nothing is
    // resolved on disk.
    if (!std::ranges::equal(app.parent_path(), candidate.parent_path())) {
        return false;
    }
    const auto name = candidate.filename().native();
    // The prefix has 15 bytes, so 16 demands at least one more after it; names from new_staging
    // have 31.
    if (name.size() < 16 || !name.starts_with(staging_prefix) || !valid_utf8(name)) {
        return false;
    }
    // lstat, so a link to a folder isn't taken for a folder.
    struct stat st {};
    return ::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_staging(const fs::path& app, const fs::path& candidate) {
    if (!is_staging(app, candidate)) {
        return;
    }
    std::error_code ec;
    fs::remove_all(candidate, ec);
    if (ec) {
        platform::logs::agent_log::line(
            fmt::format("update: couldn't remove {}: {}", candidate.string(), ec.message()));
    }
}

std::expected<fs::path, std::string> new_staging(const fs::path& app) {
    if (!app.has_parent_path() || !app.has_filename()) {
        return std::unexpected("Varnel's app folder is nowhere it can be replaced");
    }
    const auto bytes = varnel::crypto::random_bytes(random_bytes);
    if (!bytes) {
        return std::unexpected(fmt::format("no random name: {}", bytes.error()));
    }
    const auto folder = app.parent_path() / (std::string(staging_prefix) + varnel::encoding::hex(*bytes));
    // mkdir fails when the name exists, so a folder already there is never taken over. Mode 0700
    // keeps other users out.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("Varnel can't replace itself in {} ({}). Move Varnel's folder "
                                           "somewhere of your own, or update it by hand",
                                           app.parent_path().string(), std::strerror(errno)));
    }
    return folder;
}

} // namespace varnel_desktop::upkeep::install
