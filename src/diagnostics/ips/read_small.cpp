/*
 * Reads a small file into memory in one bounded pass. The path is checked before it is opened and
 * the opened descriptor is checked again, then the bytes are gathered until the end of the file or
 * one byte past the limit. Every failure gives the same empty result, so a caller can't tell a
 * missing file from an oversized or badly encoded one.
 */
#include "diagnostics/ips/read_small.hpp"

#include "common/descriptor.hpp"
#include "diagnostics/ips/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_desktop::diagnostics::ips {

std::optional<std::string> read_small(const std::filesystem::path& path, std::size_t limit) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) {
        return std::nullopt;
    }
    // The name may come to stand for something else after lstat, so the open flags and the fstat
    // below repeat the check on what was really opened.
    const varnel::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file.is_open() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return std::nullopt;
    }
    // The extra byte shows an oversized file without trusting st_size: with a limit of 10, a
    // 10-byte file fills 10 of 11 and ends, while a longer one fills 11 and is refused.
    std::string text(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) {
        return std::nullopt;
    }
    text.resize(filled);
    if (!is_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace varnel_desktop::diagnostics::ips
