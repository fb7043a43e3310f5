/*
 * Describes an app folder as text, signs that text, and later checks the folder against it.
 * manifest_of walks the folder and asks line_of for a line per entry; hash_file supplies the
 * digests of plain files. sign_folder and verify_folder both go through manifest_of and
 * signed_text, so a change to the line format, the order or the prefix makes folders signed
 * earlier fail their check.
 */
#include "upkeep/install/manifest.hpp"

#include "common/encoding.hpp"
#include "platform/files/file_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;
namespace crypto = varnel::crypto;

// Told apart from an archive's signature, so that neither can stand in for the other.
constexpr std::string_view signed_prefix = "varnel app folder manifest 1\n";
// Far more than the manifest of our few hundred files; a larger one is not ours.
constexpr std::size_t manifest_limit = 16 * 1024 * 1024;
constexpr std::size_t piece = 64 * 1024;

// Reads in pieces of 64 KiB, so a large file needn't fit in memory. O_NOFOLLOW makes the open fail
// on a link, so a file exchanged for one after line_of examined it isn't followed.
[[nodiscard]] std::expected<crypto::Digest, std::string> hash_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::unexpected(fmt::format("couldn't read {}: {}", file.string(), std::strerror(errno)));
    }
    crypto::Sha256 hasher;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Kept before the close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            return std::unexpected(fmt::format("couldn't read {}: {}", file.string(), std::strerror(error)));
        }
        if (got == 0) {
            break;
        }
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return hasher.finish();
}

// One manifest line of the entry `relative` below the folder.
[[nodiscard]] std::expected<std::string, std::string> line_of(const fs::path& entry,
                                                              const std::string& relative) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("couldn't examine {}: {}", entry.string(), std::strerror(errno)));
    }
    // Keeps set-user-ID, set-group-ID and sticky beside the permission bits, so a change to one of
    // them changes the line: `0755` would become `4755`.
    const unsigned mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        // The 0 and the dash fill the size and digest fields, so that the path is the fifth field
        // here too, as first_difference expects.
        return fmt::format("d {:04o} 0 - {}\n", mode, relative);
    }
    if (S_ISREG(st.st_mode)) {
        const auto digest = hash_file(entry);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        return fmt::format("f {:04o} {} {} {}\n", mode, st.st_size, varnel::encoding::hex(*digest), relative);
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry, ec);
        if (ec) {
            return std::unexpected(
                fmt::format("couldn't read the link {}: {}", entry.string(), ec.message()));
        }
        // The target is measured and hashed as text, without opening what it names, so a link that
        // leads nowhere can be listed too.
        const auto& text = target.native();
        return fmt::format("l 0777 {} {} {}\n", text.size(),
                           varnel::encoding::hex(crypto::sha256(crypto::bytes_of(text))), relative);
    }
    return std::unexpected(fmt::format("{} is neither a file, a folder nor a link", entry.string()));
}

[[nodiscard]] std::vector<std::uint8_t> signed_text(std::string_view manifest) {
    // Sized once and filled, rather than grown: GCC 12 at -O2 sees the growth's copy out of bounds.
    std::vector<std::uint8_t> out(signed_prefix.size() + manifest.size());
    const auto after_prefix = std::ranges::copy(signed_prefix, out.begin()).out;
    std::ranges::copy(manifest, after_prefix);
    return out;
}

[[nodiscard]] std::expected<void, std::string> write_file(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, since buffered bytes may be written out as late as here and a full
    // disk would show only then.
    out.close();
    if (!out) {
        return std::unexpected(fmt::format("couldn't write {}", file.string()));
    }
    return {};
}

// The path of the first line where the two manifests part.
[[nodiscard]] std::string first_difference(std::string_view made, std::string_view signed_manifest) {
    // Take `f 0644 3 aa a` and then `f 0644 3 bb b` on disk, with `cc` signed in place of `bb`.
    // The texts part at byte 23, the line break before it is at 13, so the line starts at 14; past
    // its four blanks stands `b`, the path returned. If `made` ends first, the line comes from the
    // signed manifest.
    std::size_t at = 0;
    while (at < made.size() && at < signed_manifest.size() && made[at] == signed_manifest[at]) {
        ++at;
    }
    const auto& longer = at < made.size() ? made : signed_manifest;
    // Searches from the byte before the difference: where the texts part at a line's end, the
    // break found must be the one before that line, not its own.
    const auto start = longer.rfind('\n', at == 0 ? 0 : at - 1);
    const auto line = longer.substr(start == std::string_view::npos || at == 0 ? 0 : start + 1);
    const auto line_end = line.find('\n');
    const auto whole = line.substr(0, line_end);
    // The path is the fifth field; it may hold blanks itself.
    std::size_t field = 0;
    for (int blanks = 0; blanks < 4 && field != std::string_view::npos; ++blanks) {
        field = whole.find(' ', field);
        field = field == std::string_view::npos ? field : field + 1;
    }
    return std::string(field == std::string_view::npos ? whole : whole.substr(field));
}

} // namespace

std::expected<std::string, std::string> manifest_of(const fs::path& folder) {
    std::vector<std::string> relatives;
    std::error_code ec;
    // Links to folders are listed but not entered, the iterator's default. An error ends the loop
    // as the end does, so `ec` is tested afterwards, lest a partial list pass for the whole.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto relative = it->path().lexically_relative(folder).generic_string();
        if (relative == manifest_file || relative == manifest_signature_file ||
            relative == installed_files_list) {
            continue;
        }
        // A line break in a path could make one entry read as two lines.
        if (relative.find('\n') != std::string::npos) {
            return std::unexpected(fmt::format("{} has a line break in its name", it->path().string()));
        }
        relatives.push_back(std::move(relative));
    }
    if (ec) {
        return std::unexpected(fmt::format("couldn't list {}: {}", folder.string(), ec.message()));
    }
    // The iterator promises no order; sorting makes equal content give equal bytes.
    std::ranges::sort(relatives);
    std::string manifest;
    for (const auto& relative : relatives) {
        auto line = line_of(folder / relative, relative);
        if (!line) {
            return std::unexpected(line.error());
        }
        manifest += *line;
    }
    return manifest;
}

std::expected<void, std::string> sign_folder(const crypto::Key32& key, const fs::path& folder) {
    std::error_code ec;
    // Comes before manifest_of because `share` and `share/varnel` have lines of their own; made
    // afterwards, they would be on disk but not in the signed text.
    fs::create_directories(folder / fs::path(manifest_file).parent_path(), ec);
    if (ec) {
        return std::unexpected(fmt::format("couldn't make {}: {}", folder.string(), ec.message()));
    }
    const auto manifest = manifest_of(folder);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    const auto signature = crypto::ed25519_sign(key, signed_text(*manifest));
    if (auto written = write_file(folder / manifest_file, *manifest); !written) {
        return written;
    }
    return write_file(folder / manifest_signature_file, varnel::encoding::base64(signature) + "\n");
}

std::expected<void, std::string> verify_folder(const fs::path& folder, const crypto::Ed25519Public& key) {
    const auto signed_manifest = platform::files::file_text(folder / manifest_file, manifest_limit + 1);
    const auto signature_text = platform::files::file_text(folder / manifest_signature_file, 1024);
    if (!signed_manifest || !signature_text) {
        return std::unexpected("it isn't signed");
    }
    if (signed_manifest->size() > manifest_limit) {
        return std::unexpected("its manifest is too large");
    }
    std::string_view trimmed = *signature_text;
    if (trimmed.ends_with('\n')) {
        trimmed.remove_suffix(1);
    }
    const auto signature = varnel::encoding::from_base64(trimmed);
    // The size is tested first because a span of fixed extent must not be built over any other
    // length; the `||` stops before that.
    if (!signature || signature->size() != crypto::ed25519_signature_size ||
        !crypto::ed25519_verify(key, signed_text(*signed_manifest),
                                std::span<const std::uint8_t, crypto::ed25519_signature_size>(
                                    signature->data(), signature->size()))) {
        return std::unexpected("its signature doesn't match");
    }
    // Reached only with a signed manifest. Comparing whole texts catches added, removed and
    // altered entries and changed modes; owners and times aren't recorded, so they may differ.
    const auto made = manifest_of(folder);
    if (!made) {
        return std::unexpected(made.error());
    }
    if (*made != *signed_manifest) {
        return std::unexpected(
            fmt::format("{} has changed since it was signed", first_difference(*made, *signed_manifest)));
    }
    return {};
}

} // namespace varnel_desktop::upkeep::install
