/*
 * Keeps crash records as files and lists the folder afresh on each call, so the folder itself is
 * the state. Saving ends with the same pass that reading uses, and that pass deletes what it does
 * not return. Gathering turns unseen system reports into records through save, notes their names
 * in `.seen.json`, and then returns the pruned list.
 */
#include "diagnostics/store.hpp"

#include "common/crypto.hpp"
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/ips/unseen.hpp"
#include "diagnostics/seen.hpp"
#include "platform/files/folders.hpp"
#include "prefs/private_file.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace varnel_desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

bool is_record_name(const std::string& name) {
    // `.seen.json` has the same ending; without the dot test, pending would delete it as an
    // unreadable record.
    return name.ends_with(".json") && !name.starts_with(".");
}

std::vector<std::string> record_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (std::string name = it->path().filename().string(); is_record_name(name)) {
            names.push_back(std::move(name));
        }
    }
    // Names start with a zero-padded time, so descending text order is newest first, which the
    // count limit in pending relies on.
    std::ranges::sort(names, std::greater<>{});
    return names;
}

std::uint32_t random_tag() {
    const auto bytes = varnel::crypto::random_bytes(4);
    if (!bytes || bytes->size() != 4) {
        // Without random bytes the name still has its usual form, but only time and process then
        // tell records apart.
        return 0;
    }
    return (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
           (std::uint32_t{(*bytes)[2]} << 8) | std::uint32_t{(*bytes)[3]};
}

bool recent(std::uint64_t at, std::uint64_t now) {
    // Adding to `at` avoids the wrap that `now - kept_ms` would have for a small `now`. The second
    // test matters when `at` is so large that the sum itself wraps.
    return at + crash_record::kept_ms >= now || at > now;
}

} // namespace

std::uint64_t system_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Store::Store(fs::path folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}

std::optional<Store> Store::of_this_mac() {
    const auto logs = platform::files::log_folder();
    if (!logs) {
        return std::nullopt;
    }
    return Store(*logs / "Crashes");
}

std::string Store::file_name(const crash_record::Crash& crash, std::uint32_t tag) {
    // A crash at 12 in `app` with tag 255 gives `0000000000012-app-000000ff.json`.
    return fmt::format("{:013}-{}-{:08x}.json", crash.at, crash.process, tag);
}

std::expected<fs::path, std::error_code> Store::save(const crash_record::Crash& crash) const {
    if (auto made = prefs::private_dir(folder_); !made) {
        return std::unexpected(made.error());
    }
    fs::path file = folder_ / file_name(crash, random_tag());
    if (auto written = prefs::write_private(file, to_json(crash)); !written) {
        return std::unexpected(written.error());
    }
    (void)pending(clock_());
    // The pass above may already have deleted this file, if the crash is too old or enough newer
    // records exist.
    return file;
}

Pending Store::pending(std::uint64_t now) const {
    Pending kept;
    for (const std::string& name : record_names(folder_)) {
        const fs::path path = folder_ / name;
        const auto text = ips::read_small(path, record_limit);
        auto crash = text ? crash_record::crash_from_json(*text) : std::nullopt;
        if (crash && kept.size() < kept_records && recent(crash->at, now)) {
            kept.emplace_back(path, std::move(*crash));
            continue;
        }
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    return kept;
}

void Store::remove(const std::vector<fs::path>& paths) const {
    for (const fs::path& path : paths) {
        // The comparison is by spelling, without resolving links or `..`. A path ending in a slash
        // has the folder as its parent but no file name, so it is skipped.
        if (path.has_filename() && path.parent_path() == folder_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
}

Pending Store::gather(const std::optional<fs::path>& reports, std::uint64_t now) const {
    if (reports) {
        collect_system_reports(*reports, now);
    }
    return pending(now);
}

void Store::collect_system_reports(const fs::path& reports, std::uint64_t now) const {
    const fs::path seen_file = folder_ / ".seen.json";
    const auto seen_text = ips::read_small(seen_file, ips::report_limit);
    Seen seen = seen_text ? seen_from_json(*seen_text) : Seen{};
    const auto found = ips::unseen(reports, seen.ips, now, kept_records);
    if (found.empty()) {
        return;
    }
    for (const auto& [name, crash] : found) {
        // A name is noted only after its record is written, so a report whose save failed is tried
        // again by the next gather.
        if (save(crash)) {
            seen.ips.push_back(name);
        }
    }
    // Forgets names whose report is gone, so the list cannot outgrow the reports folder; a name
    // that cannot be examined is dropped too.
    std::erase_if(seen.ips, [&](const std::string& name) {
        std::error_code error;
        return fs::symlink_status(reports / name, error).type() == fs::file_type::not_found || error;
    });
    (void)prefs::write_private(seen_file, to_json(seen));
}

} // namespace varnel_desktop::diagnostics
