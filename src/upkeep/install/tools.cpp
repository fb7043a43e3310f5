/*
 * Runs the system's cp for copies, the Linux rename call for swaps, and reads an app folder's own
 * JSON file for its version. bundle_version builds on app_numbers, and complete rests on the
 * manifest check. Failures come back as values, and nothing is cached, so each call looks at the
 * disk afresh. A failed copy is not tidied up here; whatever it left at the destination stays for
 * the caller.
 */
#include "upkeep/install/tools.hpp"

#include "common/json_fields.hpp"
#include "platform/files/file_text.hpp"
#include "platform/processes/run.hpp"
#include "upkeep/install/manifest.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;
namespace json = varnel::json;

// Never looked up on the search path.
constexpr const char* cp_tool = "/usr/bin/cp";
constexpr std::size_t app_json_limit = 64 * 1024;

[[nodiscard]] std::string trimmed_last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // The trailing line breaks had to go first, or this would find the last of them and give an
    // empty line. "a\nb \n" becomes "b"; text that is empty or ends in a blank line gives "".
    const auto start = text.rfind('\n');
    auto line = start == std::string_view::npos ? text : text.substr(start + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

} // namespace

std::expected<void, std::string> copy(const fs::path& source, const fs::path& destination) {
    // "--" ends the options, so a path starting with a dash is still read as a path. Were the
    // destination an existing folder, cp would put the source inside it instead.
    const auto ran =
        platform::processes::run({cp_tool, {"-a", "--", source.string(), destination.string()}},
                                 std::chrono::duration_cast<std::chrono::milliseconds>(copy_time_out));
    if (!ran) {
        return std::unexpected(ran.error());
    }
    if (!ran->success()) {
        return std::unexpected(trimmed_last_line(ran->err));
    }
    return {};
}

std::optional<AppNumbers> app_numbers(const fs::path& app) {
    // Reads up to one byte past the limit, so that 65536 bytes pass the next test and 65537 fail
    // it.
    const auto text = platform::files::file_text(app / app_json_file, app_json_limit + 1);
    if (!text || text->size() > app_json_limit) {
        return std::nullopt;
    }
    const auto tree = json::parse(*text);
    if (!tree) {
        return std::nullopt;
    }
    AppNumbers numbers;
    const json::Field fields[] = {
        {"version", json::Presence::required, json::into(numbers.version, json::read_string)},
        {"build", json::Presence::required, json::into(numbers.build, json::read_string)},
    };
    if (!json::read_object(*tree, fields, {.unknown = json::UnknownKeys::skip})) {
        return std::nullopt;
    }
    return numbers;
}

std::optional<release::Version> bundle_version(const fs::path& app) {
    const auto numbers = app_numbers(app);
    if (!numbers) {
        return std::nullopt;
    }
    return release::Version::from_parts(numbers->version, numbers->build);
}

std::expected<void, std::error_code> exchange(const fs::path& a, const fs::path& b) {
    // c_str() ends at the first NUL for the system call, so "a\0b" would swap the entry "a"
    // instead.
    if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // With RENAME_EXCHANGE neither name is missing at any moment; a plain rename would replace b
    // and leave nothing at a.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return {};
}

// Drops the reason verify_folder gives, leaving only yes or no.
bool complete(const fs::path& app, const varnel::crypto::Ed25519Public& key) {
    return verify_folder(app, key).has_value();
}

} // namespace varnel_desktop::upkeep::install
