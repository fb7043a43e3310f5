/*
 * Opens log files under strict checks and bounds them in two ways: by renaming, for writers that
 * reopen the file, and by copying and emptying, for writers that keep their descriptor. Both shift
 * the numbered earlier files first to free the `.1` name. The copying way writes to a `.part`
 * file, gives it its final name and only then empties the source, so a failure before that leaves
 * the log whole. Errors travel up as finished sentences that name the file.
 */
#include "platform/logs/log_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_desktop::platform::logs::log_file {
namespace {

namespace fs = std::filesystem;

std::string failure(const fs::path& file, int error) {
    // With O_NOFOLLOW, open reports a link as the last part of the path with this error.
    if (error == ELOOP) {
        return fmt::format("{} is a symbolic link; it isn't written", file.string());
    }
    return fmt::format("can't open {}: {}", file.string(), std::strerror(error));
}

// A regular file of this user's with no second name, made 0600.
[[nodiscard]] std::expected<void, std::string> check_ours(int fd, const fs::path& file) {
    // The checks ask the open descriptor, not the name, so they hold for the very file that will
    // be written even if the name is given to another file meanwhile.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(failure(file, errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(fmt::format("{} isn't a regular file; it isn't written", file.string()));
    }
    if (status.st_uid != ::getuid()) {
        return std::unexpected(fmt::format("{} belongs to another user; it isn't written", file.string()));
    }
    // With a second hard link, writing here would also change what the other name shows.
    if (status.st_nlink > 1) {
        return std::unexpected(fmt::format("{} has another name; it isn't written", file.string()));
    }
    // The mask takes in the set-id and sticky bits too, so 0644 and 04600 are both brought to
    // 0600.
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        return std::unexpected(failure(file, errno));
    }
    return {};
}

[[nodiscard]] std::expected<varnel::Descriptor, std::string> open_ours(const fs::path& file, int flags) {
    // Non-blocking only for the open itself, so that a FIFO in the file's place can't hold it up.
    varnel::Descriptor fd(::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.is_open()) {
        return std::unexpected(failure(file, errno));
    }
    if (auto checked = check_ours(fd.get(), file); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Takes away only O_NONBLOCK; the other status flags, O_APPEND among them, stay as they were
    // opened.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(failure(file, errno));
    }
    return fd;
}

// A write may take only part of the data, so the rest is offered again from where it stopped. A
// write that takes nothing counts as failure, or the loop could spin forever.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies from `from`'s offset to its end onto `to`.
[[nodiscard]] std::expected<void, std::string> copy_rest(int from, int to, const fs::path& file) {
    // The read offset stays with `from`, so a second call goes on where the first one stopped;
    // copy_and_empty_past relies on that.
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(fmt::format("can't read {}: {}", file.string(), std::strerror(errno)));
        }
        if (got == 0) {
            return {};
        }
        if (!write_all(to, buffer.data(), static_cast<std::size_t>(got))) {
            return std::unexpected(
                fmt::format("can't copy {}: {}", file.string(), std::strerror(errno != 0 ? errno : ENOSPC)));
        }
    }
}

} // namespace

std::expected<varnel::Descriptor, std::string> open_for_append(const fs::path& file) {
    return open_ours(file, O_WRONLY | O_APPEND | O_CREAT);
}

fs::path earlier(const fs::path& file, int back) {
    fs::path aside = file;
    // `+=` adds to the name itself, giving `agent.log.1`; `/=` would make a path inside
    // `agent.log`.
    aside += fmt::format(".{}", back);
    return aside;
}

namespace {

// `.2` becomes `.3` (the oldest replaced), then `.1` becomes `.2`: room for a new `.1`. A rename replaces a
// link in its way rather than following it; an earlier file that isn't there yet is no failure.
[[nodiscard]] std::expected<void, std::string> move_earlier_back(const fs::path& file) {
    // Goes from the oldest down: moving `.1` first would replace `.2` before it had been moved on
    // to `.3`.
    for (int back = kept_earlier; back > 1; --back) {
        const fs::path from = earlier(file, back - 1);
        if (::rename(from.c_str(), earlier(file, back).c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("can't rename {}: {}", from.string(), std::strerror(errno)));
        }
    }
    return {};
}

} // namespace

std::expected<void, std::string> move_aside(const fs::path& file) {
    // When this fails, `file` still has its own name, and its writers can go on with it.
    if (auto moved = move_earlier_back(file); !moved) {
        return moved;
    }
    if (::rename(file.c_str(), earlier(file).c_str()) != 0) {
        return std::unexpected(fmt::format("can't rename {}: {}", file.string(), std::strerror(errno)));
    }
    return {};
}

std::expected<bool, std::string> copy_and_empty_past(const fs::path& file, std::uintmax_t limit) {
    struct stat named {};
    // A log that was never written needs no bounding; any other failure here is left for open_ours
    // to report.
    if (::lstat(file.c_str(), &named) != 0 && errno == ENOENT) {
        return false;
    }
    // Read and write, because the same descriptor is copied from and emptied. Without O_CREAT, a
    // file that has just gone isn't made anew.
    auto source = open_ours(file, O_RDWR);
    if (!source) {
        return std::unexpected(std::move(source.error()));
    }
    struct stat status {};
    if (::fstat(source->get(), &status) != 0) {
        return std::unexpected(failure(file, errno));
    }
    // A file of exactly `limit` bytes stays.
    if (static_cast<std::uintmax_t>(status.st_size) <= limit) {
        return false;
    }
    const fs::path aside = earlier(file);
    fs::path part = aside;
    // For `agent.log` this is `agent.log.1.part`; a half-made copy never bears an earlier file's
    // name.
    part += ".part";
    ::unlink(part.c_str()); // one left by a copy that was cut short
    // O_EXCL makes the open fail if something has taken the name again since the unlink.
    const varnel::Descriptor copy(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.is_open()) {
        return std::unexpected(failure(part, errno));
    }
    // The long copy comes before the shifting, so a full disk or a read error leaves the earlier
    // files where they were.
    auto copied = copy_rest(source->get(), copy.get(), file);
    if (copied) {
        copied = move_earlier_back(file);
    }
    // A rename doesn't disturb open descriptors: `copy` goes on writing to the same file under its
    // new name.
    if (copied && ::rename(part.c_str(), aside.c_str()) != 0) {
        copied = std::unexpected(fmt::format("can't rename {}: {}", part.string(), std::strerror(errno)));
    }
    if (!copied) {
        ::unlink(part.c_str());
        return std::unexpected(std::move(copied.error()));
    }
    // What came while the copy took its new name still goes to the earlier file; then the file starts anew.
    if (auto rest = copy_rest(source->get(), copy.get(), file); !rest) {
        return std::unexpected(std::move(rest.error()));
    }
    // Emptying doesn't move the offsets of other descriptors. Append mode puts a writer's next
    // line at the new end; without it, the line would land at the old offset behind a gap of
    // zeros.
    if (::ftruncate(source->get(), 0) != 0) {
        return std::unexpected(fmt::format("can't empty {}: {}", file.string(), std::strerror(errno)));
    }
    return true;
}

} // namespace varnel_desktop::platform::logs::log_file
