/*
 * Collects the file in blocks through a raw descriptor until its end, the limit or an error. A
 * failed read gives the error alone: bytes already collected are dropped.
 */
#include "platform/files/file_text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varnel_desktop::platform::files {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

} // namespace

std::expected<std::string, std::error_code> file_text(const std::filesystem::path& file, std::size_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    std::string text;
    std::array<char, 8192> buffer{};
    std::error_code failure;
    while (text.size() < limit) {
        // With a limit of 10000, a full first read takes 8192 bytes and the next asks for at most
        // 1808, so the limit is never passed.
        const std::size_t wanted = std::min(buffer.size(), limit - text.size());
        const ssize_t got = ::read(fd, buffer.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Kept before the close below, which may change errno.
            failure = last_error();
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (failure) {
        return std::unexpected(failure);
    }
    return text;
}

} // namespace varnel_desktop::platform::files
