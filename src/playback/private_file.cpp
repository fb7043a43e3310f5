/*
 * Writes bytes to a new file in a new folder and removes both when the owning object goes. `write`
 * hands the folder to such an object before it creates the file, so a failure from then on is
 * cleaned up by the destructor. An empty folder path marks an object that owns nothing, and
 * `remove` does nothing for it.
 */
#include "playback/private_file.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace varnel_desktop::playback {
namespace {

// Written as hex, 16 bytes give the 32 digits of the file's name.
constexpr std::size_t name_bytes = 16;

std::string system_error(int number) {
    return std::strerror(number);
}

// Writes all of `bytes`, going on after short writes and interruptions.
[[nodiscard]] int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

// The file's whole content, written to a new file that must not exist yet and that only the user may read.
[[nodiscard]] int create_with(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno;
    }
    const int failed = write_all(fd, bytes);
    // Closed even after a failed write, and checked because close can report a write error of its
    // own; the earlier error wins.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return failed != 0 ? failed : closed;
}

} // namespace

std::expected<PrivateFile, std::string> PrivateFile::write(const std::filesystem::path& parent,
                                                           std::string_view bytes) {
    // Drawn before the folder is made, so a failure here has nothing to remove.
    const auto random = varnel::crypto::random_bytes(name_bytes);
    if (!random) {
        return std::unexpected(random.error());
    }
    // mkdtemp makes the folder with mode 0700 under a name no one else has.
    std::string pattern = (parent / "varnel-playback-XXXXXX").string();
    // Replaces the six X's in place: from here on `pattern` is the real folder's name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(system_error(errno));
    }
    PrivateFile made(pattern,
                     std::filesystem::path(pattern) / ("varnel-" + varnel::encoding::hex(*random) + ".wav"));
    if (const int failed = create_with(made.path_, bytes); failed != 0) {
        return std::unexpected(system_error(failed));
    }
    // Moved into the result, which empties `made`, so its destructor doesn't remove the file just
    // written.
    return made;
}

PrivateFile::PrivateFile(std::filesystem::path folder, std::filesystem::path path)
    : folder_(std::move(folder)), path_(std::move(path)) {}

// A path that was merely moved from has no promised value; the exchange makes it surely empty.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    // Without this check, assigning an object to itself would delete its own file.
    if (this != &other) {
        remove();
        folder_ = std::exchange(other.folder_, {});
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateFile::~PrivateFile() {
    remove();
}

void PrivateFile::remove() noexcept {
    if (folder_.empty()) {
        return;
    }
    std::error_code ignored;
    // The file goes first, because a folder is only removed when it is empty.
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(folder_, ignored);
    folder_.clear();
    path_.clear();
}

} // namespace varnel_desktop::playback
