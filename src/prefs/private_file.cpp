/*
 * Replaces a file by way of a temporary one beside it. write_private prepares the folder, has
 * write_temporary fill, flush and close the new file, renames it into place and ends with
 * sync_folder; the first step to fail ends the run and gives its error. remove_leftover builds the
 * same ".tmp" name, so the two must change together.
 */
#include "prefs/private_file.hpp"

#include "common/private_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_desktop::prefs {

namespace {

// Has to be called straight after the failed call, before another one overwrites errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// An open descriptor, closed when it goes unless closed first.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor number twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closing can report a failed write of its own.
    [[nodiscard]] bool close() {
        // Forgets the number before closing, even if closing fails, so that the destructor can't
        // close it again after the system has reused it.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // May take only part of the bytes: if 4 of 10 are written, the loop goes on with the other
        // 6.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The flush has to come before the caller's rename, or a crash could leave the file's name on
// missing or partial content.
[[nodiscard]] std::expected<void, std::error_code> write_temporary(const std::filesystem::path& temporary,
                                                                   std::string_view bytes) {
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.is_open()) {
        return std::unexpected(last_error());
    }
    if (auto written = write_all(file.get(), bytes); !written) {
        return written;
    }
    // The creation mode was masked by the umask, and an older file kept its own.
    if (::fchmod(file.get(), 0600) != 0 || ::fsync(file.get()) != 0 || !file.close()) {
        return std::unexpected(last_error());
    }
    return {};
}

// A rename is on the disk only once its folder is.
[[nodiscard]] std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.is_open() || ::fsync(dir.get()) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

} // namespace

std::expected<void, std::error_code> private_dir(const std::filesystem::path& dir) {
    return varnel::files::private_folder(dir);
}

void remove_leftover(const std::filesystem::path& file) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    ::unlink(temporary.c_str()); // none there is the usual case
}

std::expected<void, std::error_code> write_private(const std::filesystem::path& file,
                                                   std::string_view bytes) {
    if (file.has_parent_path()) {
        if (auto made = private_dir(file.parent_path()); !made) {
            return made;
        }
    }
    std::filesystem::path temporary = file;
    // Staying in the same folder keeps both names on one file system, which rename requires.
    temporary += ".tmp";
    if (auto written = write_temporary(temporary, bytes); !written) {
        return written;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return std::unexpected(last_error());
    }
    return sync_folder(file.parent_path());
}

} // namespace varnel_desktop::prefs
