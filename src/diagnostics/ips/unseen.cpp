/*
 * Picks the crash reports in a folder that are still to be taken in. Directory entries are first
 * narrowed by name, by the list of names already seen and by age, then sorted newest first, and
 * only then parsed one by one until enough records are made. Parsing comes last so that files
 * beyond the limit are never opened for it. A folder that can't be read gives an empty result, not
 * an error.
 */
#include "diagnostics/ips/unseen.hpp"

#include "diagnostics/ips/utf8.hpp"

#include <algorithm>
#include <chrono>

namespace varnel_desktop::diagnostics::ips {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> modified_ms(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the entry itself, while last_write_time follows a link, so a link
    // whose target is gone passes here and is dropped by the error check below.
    if (fs::symlink_status(path, error).type() == fs::file_type::not_found || error) {
        return std::nullopt;
    }
    const auto changed = fs::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    const auto since = std::chrono::file_clock::to_sys(changed).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A time before 1970 would turn into a huge unsigned number in the cast and pass for the
    // newest report.
    if (ms < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(ms);
}

std::vector<Candidate> candidates(const fs::path& folder, const std::vector<std::string>& seen,
                                  std::uint64_t now) {
    std::vector<Candidate> found;
    std::error_code error;
    // The error_code overloads keep the walk from throwing; a failed step ends the loop and what
    // was found so far is still used.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A name that is not UTF-8 could not be remembered as it is: such a report would be taken in again
        // and again. This program never writes one.
        if (!is_utf8(name) || !is_report_name(name) || std::ranges::find(seen, name) != seen.end()) {
            continue;
        }
        const auto modified = modified_ms(it->path());
        // Adding to the file's time instead of subtracting from `now` can't wrap below zero when
        // `now` is small, and a file dated in the future is kept.
        if (modified && *modified + crash_record::kept_ms >= now) {
            found.push_back({.modified = *modified, .name = name, .path = it->path()});
        }
    }
    std::ranges::stable_sort(found, std::greater<>{}, &Candidate::modified);
    return found;
}

} // namespace

bool is_report_name(std::string_view name) {
    if (!name.ends_with(".ips")) {
        return false;
    }
    for (const std::string_view program : {std::string_view("varnel-desktop"), std::string_view("Varnel")}) {
        // The separator must follow the program name directly: "Varnel-1.ips" passes, "Varnel.ips"
        // and "Varnelx-1.ips" don't. Case counts, so "varnel-1.ips" fails too.
        if (name.starts_with(program) && name.size() > program.size() &&
            (name[program.size()] == '-' || name[program.size()] == '_')) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, crash_record::Crash>>
unseen(const fs::path& folder, const std::vector<std::string>& seen, std::uint64_t now, std::size_t limit) {
    std::vector<std::pair<std::string, crash_record::Crash>> taken;
    for (const Candidate& candidate : candidates(folder, seen, now)) {
        if (taken.size() >= limit) {
            break;
        }
        // A report that doesn't parse uses up none of the limit, so the loop goes on to the next
        // older one; its name is not returned.
        if (auto crash = parse(candidate)) {
            taken.emplace_back(candidate.name, std::move(*crash));
        }
    }
    return taken;
}

} // namespace varnel_desktop::diagnostics::ips
