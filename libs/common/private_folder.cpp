/*
 * Makes folders with mode 0700 and tightens an existing one to it. private_folder has make_folders
 * create the missing parents, then runs make_one and set_private on the folder itself, new or not.
 * make_folders calls set_private only on folders that make_one reports as newly made, so parents
 * already there keep their mode.
 */
#include "common/private_folder.hpp"

#include "common/descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace varnel::files {
namespace {

// Call it right after the failing call, before another one can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "private folder"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
        case Refusal::link:
            return "is a symbolic link, not a folder of its own";
        case Refusal::other_owner:
            return "belongs to another user";
        }
        return "is not a private folder";
    }
};

// Opens the folder itself, never a link's target, and sets its mode to exactly 0700 (a made folder's mode
// was masked by the umask, an existing one kept its own).
[[nodiscard]] std::expected<void, std::error_code> set_private(const std::filesystem::path& dir) {
    // The owner check and the mode change go through this descriptor, so both concern the same
    // folder even if the path is replaced meanwhile.
    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open()) {
        const std::error_code failed = last_error();
        struct stat found {};
        // Linux reports a link opened with these flags as not a directory, so a look at the path
        // itself tells it from a plain file.
        if (::lstat(dir.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
            return std::unexpected(make_error_code(Refusal::link));
        }
        if (failed == std::errc::not_a_directory) {
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        }
        return std::unexpected(failed);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        return std::unexpected(last_error());
    }
    // Comes before fchmod, which would succeed on another user's folder when run as root.
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(make_error_code(Refusal::other_owner));
    }
    if (::fchmod(folder.get(), 0700) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

// Makes one folder; one already there (made by another process just now) is no failure.
[[nodiscard]] std::expected<bool, std::error_code> make_one(const std::filesystem::path& dir) {
    // The umask can only take bits away from 0700, so access is never wider than that before
    // set_private runs.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    return std::unexpected(last_error());
}

} // namespace

const std::error_category& refusal_category() {
    // A single object, because error codes compare their categories by address.
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal refusal) {
    return {static_cast<int>(refusal), refusal_category()};
}

// Collects missing folders inward to outward and makes them in reverse, since mkdir needs the
// parent. With only "/a" there, "/a/b/c" collects "/a/b/c" and "/a/b", and makes "/a/b" first.
std::expected<void, std::error_code> make_folders(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
        struct stat found {};
        if (::lstat(at.c_str(), &found) == 0) {
            break;
        }
        if (errno != ENOENT) {
            return std::unexpected(last_error());
        }
        missing.push_back(at);
        // The root is its own parent, so the walk would not end without this.
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        const auto made = make_one(*folder);
        if (!made) {
            return std::unexpected(made.error());
        }
        if (*made) {
            if (auto owned = set_private(*folder); !owned) {
                return owned;
            }
        }
    }
    return {};
}

std::expected<void, std::error_code> private_folder(const std::filesystem::path& dir) {
    if (dir.has_parent_path()) {
        if (auto parents = make_folders(dir.parent_path()); !parents) {
            return parents;
        }
    }
    if (auto made = make_one(dir); !made) {
        return std::unexpected(made.error());
    }
    return set_private(dir);
}

} // namespace varnel::files
