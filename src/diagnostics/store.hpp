#pragma once
// The crash store: the folder of crash records, each a small redacted JSON file named by its time, process
// and a random tag. No lock: names are unique and every write is renamed into place, so several processes
// may save and prune at once.

#include "diagnostics/crash_record/crash.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace varnel_desktop::diagnostics {

inline constexpr std::size_t kept_records = 20;
inline constexpr std::size_t record_limit = 262'144;

// Milliseconds since the epoch; 0 before it.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_now();

using Pending = std::vector<std::pair<std::filesystem::path, crash_record::Crash>>;

class Store {
public:
    explicit Store(std::filesystem::path folder, Clock clock = system_now);

    // `Crashes` in the log folder; none without a home folder. The folder is made by the first save.
    static std::optional<Store> of_this_mac();

    const std::filesystem::path& folder() const { return folder_; }

    // Writes the record privately, then prunes; the new file's path.
    [[nodiscard]] std::expected<std::filesystem::path, std::error_code>
    save(const crash_record::Crash& crash) const;
    // The readable records, newest first, at most 20 and none older than 90 days; every other record file
    // is deleted.
    Pending pending(std::uint64_t now) const;
    // Deletes those of the paths that lie directly in the store folder.
    void remove(const std::vector<std::filesystem::path>& paths) const;
    // Takes in the crash reports of `reports` not seen before, then pending(now).
    Pending gather(const std::optional<std::filesystem::path>& reports, std::uint64_t now) const;

    // "{at, 13 digits}-{process}-{tag}.json".
    static std::string file_name(const crash_record::Crash& crash, std::uint32_t tag);

private:
    void collect_system_reports(const std::filesystem::path& reports, std::uint64_t now) const;

    std::filesystem::path folder_;
    Clock clock_;
};

} // namespace varnel_desktop::diagnostics
