/*
 * Makes, signs, checks and unpacks release archives with libarchive and Ed25519. write_archive
 * lays a folder down as a tar through write_tar and add_entry, then seal_archive hashes the
 * finished file and appends the trailer. On the way back verify_fd splits the trailer off by size
 * and checks the signature over the rest, and only then does unpack let extract pass the entries
 * through check_entry to the disk writer. Both directions build the signed bytes with
 * signed_message, so signer and checker agree on their form. Errors come back as text from the
 * step that met them.
 */
#include "upkeep/install/archive.hpp"

#include "upkeep/install/fd.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;
namespace crypto = varnel::crypto;

// The prefix goes into the signed message but not into the file, so a signature made with the same
// key for another kind of message doesn't pass for an archive's. Changing it makes archives that
// are already signed fail to verify.
constexpr std::string_view signed_prefix = "varnel release archive 1\n";
constexpr std::string_view trailer_mark = "varnel-signed-1\n";
// 64 bytes of signature and 16 of mark make a trailer of 80 bytes.
constexpr std::size_t trailer_size = crypto::ed25519_signature_size + trailer_mark.size();
constexpr std::size_t piece = 64 * 1024;

// Freeing a libarchive handle also closes it, so an early return leaks nothing. The explicit
// closes in write_tar and extract are there because a deleter can't report a failed close.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

[[nodiscard]] std::string errno_text() {
    return std::strerror(errno);
}

[[nodiscard]] std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// The message a signature covers: the prefix and the SHA-256 of the archive's first `size` bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> signed_message(int fd, off_t size) {
    // Reads by offset, so the descriptor's position stays where the caller left it; seal_archive
    // counts on that. A size of 150000 is read as 65536, 65536 and 18928 bytes, and a short read
    // just moves the offset by what came.
    crypto::Sha256 hasher;
    std::vector<std::uint8_t> buffer(piece);
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(piece)));
        const ssize_t got = ::pread(fd, buffer.data(), want, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::unexpected(got < 0 ? errno_text() : "it ends early");
        }
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
        at += got;
    }
    const auto digest = hasher.finish();
    // The message is 57 bytes however large the archive is: 25 of prefix and 32 of digest.
    std::vector<std::uint8_t> message(signed_prefix.begin(), signed_prefix.end());
    message.insert(message.end(), digest.begin(), digest.end());
    return message;
}

[[nodiscard]] std::expected<void, std::string> verify_fd(int fd, const crypto::Ed25519Public& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::unexpected(errno_text());
    }
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(trailer_size)) {
        return std::unexpected("it isn't signed");
    }
    // In a sealed file of 10320 bytes the content is the first 10240, and the trailer begins at
    // offset 10240.
    const off_t content = st.st_size - static_cast<off_t>(trailer_size);
    std::array<std::uint8_t, trailer_size> trailer{};
    if (::pread(fd, trailer.data(), trailer.size(), content) != static_cast<ssize_t>(trailer.size())) {
        return std::unexpected("it isn't signed");
    }
    if (!std::equal(trailer_mark.begin(), trailer_mark.end(),
                    trailer.begin() + crypto::ed25519_signature_size)) {
        return std::unexpected("it isn't signed");
    }
    const auto message = signed_message(fd, content);
    if (!message) {
        return std::unexpected(message.error());
    }
    const std::span<const std::uint8_t, crypto::ed25519_signature_size> signature(
        trailer.data(), crypto::ed25519_signature_size);
    if (!crypto::ed25519_verify(key, *message, signature)) {
        return std::unexpected("its signature doesn't match");
    }
    return {};
}

// Every entry below `folder`, in path order, as paths relative to it.
[[nodiscard]] std::expected<std::vector<fs::path>, std::string> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().lexically_relative(folder));
    }
    if (ec) {
        return std::unexpected(fmt::format("couldn't list {}: {}", folder.string(), ec.message()));
    }
    // Directory order varies between file systems. Sorting makes the order of entries depend on
    // their names alone and puts a folder before what lies in it.
    std::ranges::sort(out);
    return out;
}

[[nodiscard]] std::expected<void, std::string> add_entry(archive* out, const fs::path& file,
                                                         const fs::path& name) {
    // lstat describes a link itself and not what it points to, so links are stored as links.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("couldn't examine {}: {}", file.string(), errno_text()));
    }
    const Entry entry(archive_entry_new());
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_set_pathname(entry.get(), name.generic_string().c_str());
    // The owner copied from lstat is replaced by 0, so the ids of the user who builds the archive
    // don't end up in it.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    std::string target;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        target = fs::read_symlink(file, ec).string();
        if (ec) {
            return std::unexpected(fmt::format("couldn't read the link {}: {}", file.string(), ec.message()));
        }
        archive_entry_set_symlink(entry.get(), target.c_str());
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("{} is neither a file, a folder nor a link", file.string()));
    }
    if (archive_write_header(out, entry.get()) != ARCHIVE_OK) {
        return std::unexpected(archive_text(out));
    }
    if (!S_ISREG(st.st_mode)) {
        return {};
    }
    const Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) {
        return std::unexpected(fmt::format("couldn't read {}: {}", file.string(), errno_text()));
    }
    std::vector<char> buffer(piece);
    for (ssize_t got; (got = ::read(in.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0) {
            return std::unexpected(fmt::format("couldn't read {}: {}", file.string(), errno_text()));
        }
        // The header has already fixed the entry's size, so a file that grew meanwhile is cut
        // short by libarchive, and the lower count is treated as a failure.
        if (archive_write_data(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
            return std::unexpected(archive_text(out));
        }
    }
    return {};
}

[[nodiscard]] std::expected<void, std::string> write_tar(int fd, const fs::path& folder) {
    const auto entries = entries_of(folder);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    const Writer out(archive_write_new());
    if (archive_write_set_format_pax_restricted(out.get()) != ARCHIVE_OK ||
        archive_write_open_fd(out.get(), fd) != ARCHIVE_OK) {
        return std::unexpected(archive_text(out.get()));
    }
    // entries_of leaves out the folder itself, so it is written first under the top name. A file
    // bin/tool then becomes varnel/bin/tool.
    if (auto added = add_entry(out.get(), folder, archive_top); !added) {
        return added;
    }
    for (const auto& relative : *entries) {
        if (auto added = add_entry(out.get(), folder / relative, fs::path(archive_top) / relative); !added) {
            return added;
        }
    }
    // Closing writes the end of the tar, and its failure would otherwise be lost in the deleter.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return std::unexpected(archive_text(out.get()));
    }
    return {};
}

// Whether `name`'s components, read from inside the top folder, never climb above it; `start` is how deep
// the first component already is.
[[nodiscard]] bool stays_inside(const fs::path& name, int start) {
    // Each step is tested, not just the sum. From depth 1, ../lib goes to 0 and back to 1 and
    // passes, while ../../varnel reaches -1 and fails, although it would end at 0.
    int depth = start;
    for (const auto& part : name) {
        if (part == "..") {
            --depth;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
        if (depth < 0) {
            return false;
        }
    }
    return true;
}

// Why the entry can't be unpacked, or nothing when it lands inside the top folder.
[[nodiscard]] std::expected<void, std::string> check_entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr || *raw == '\0') {
        return std::unexpected("the archive holds an entry without a name");
    }
    const fs::path name(raw);
    if (name.is_absolute()) {
        return std::unexpected(fmt::format("the archive names an absolute path ({})", raw));
    }
    // A .. is refused even where it would stay inside, as in varnel/a/../b, so the first component
    // alone settles which folder an entry belongs to.
    if (std::ranges::any_of(name, [](const fs::path& part) { return part == ".."; })) {
        return std::unexpected(fmt::format("the archive names a path that leaves it ({})", raw));
    }
    if (*name.begin() != archive_top) {
        return std::unexpected(fmt::format("the archive holds {} outside its {} folder", raw, archive_top));
    }
    if (archive_entry_hardlink(entry) != nullptr) {
        return std::unexpected(fmt::format("the archive holds a hard link ({})", raw));
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        const fs::path link(target != nullptr ? target : "");
        // The link's own folder lies this deep inside the top folder.
        const int depth = static_cast<int>(std::distance(name.begin(), name.end())) - 2;
        if (link.empty() || link.is_absolute() || depth < 0 || !stays_inside(link, depth)) {
            return std::unexpected(fmt::format("the archive has a link that leaves it ({})", raw));
        }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return std::unexpected(
            fmt::format("the archive holds {}, which is neither a file, a folder nor a link", raw));
    }
    return {};
}

[[nodiscard]] std::expected<void, std::string> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        // block points into the reader's own buffer and lasts only until the next read, so it is
        // written at once. The offset goes along because a sparse file comes with gaps between its
        // blocks.
        const int got = archive_read_data_block(in, &block, &size, &offset);
        if (got == ARCHIVE_EOF) {
            return {};
        }
        if (got != ARCHIVE_OK) {
            return std::unexpected(archive_text(in));
        }
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return std::unexpected(archive_text(out));
        }
    }
}

// Reads from the descriptor's current position, so the caller rewinds first. Entries are checked
// and written one by one, so a refusal in the middle leaves the earlier ones on disk.
[[nodiscard]] std::expected<void, std::string> extract(int fd, const fs::path& into) {
    const Reader in(archive_read_new());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_fd(in.get(), fd, piece) != ARCHIVE_OK) {
        return std::unexpected(archive_text(in.get()));
    }
    // The disk writer is handed absolute targets, which is why libarchive's own ban on absolute
    // paths isn't among the flags below; check_entry refuses such names before into is put in
    // front.
    const Writer out(archive_write_disk_new());
    // Our own checks come first; these keep libarchive from writing through a link already unpacked.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // The reader owns this entry and reuses it for the next header, so it isn't wrapped in Entry.
    archive_entry* entry = nullptr;
    for (int next; (next = archive_read_next_header(in.get(), &entry)) != ARCHIVE_EOF;) {
        if (next != ARCHIVE_OK) {
            return std::unexpected(archive_text(in.get()));
        }
        if (auto checked = check_entry(entry); !checked) {
            return checked;
        }
        // The check must see the name as the archive gives it; from here on the entry carries its
        // full path on disk.
        const auto target = (into / archive_entry_pathname(entry)).string();
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return std::unexpected(archive_text(out.get()));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in.get(), out.get()); !copied) {
                return copied;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return std::unexpected(archive_text(out.get()));
        }
    }
    // libarchive puts off the permissions and times of folders until the close, so a failure here
    // means an unfinished tree.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return std::unexpected(archive_text(out.get()));
    }
    return {};
}

} // namespace

std::expected<void, std::string> write_archive(const crypto::Key32& key, const fs::path& folder,
                                               const fs::path& out) {
    {
        // The enclosing block closes the file before seal_archive opens it again by name.
        const Fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            return std::unexpected(fmt::format("couldn't write {}: {}", out.string(), errno_text()));
        }
        if (auto written = write_tar(fd.get(), folder); !written) {
            return written;
        }
    }
    return seal_archive(key, out);
}

std::expected<void, std::string> seal_archive(const crypto::Key32& key, const fs::path& archive) {
    const Fd fd(::open(archive.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // lseek gives the size and also leaves the position at the end, where the trailer is written
    // below.
    const off_t size = fd.get() < 0 ? -1 : ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) {
        return std::unexpected(fmt::format("couldn't read {}: {}", archive.string(), errno_text()));
    }
    const auto message = signed_message(fd.get(), size);
    if (!message) {
        return std::unexpected(fmt::format("couldn't read {}: {}", archive.string(), message.error()));
    }
    const auto signature = crypto::ed25519_sign(key, *message);
    std::vector<std::uint8_t> trailer(signature.begin(), signature.end());
    trailer.insert(trailer.end(), trailer_mark.begin(), trailer_mark.end());
    if (::write(fd.get(), trailer.data(), trailer.size()) != static_cast<ssize_t>(trailer.size()) ||
        ::fsync(fd.get()) != 0) {
        return std::unexpected(fmt::format("couldn't write {}: {}", archive.string(), errno_text()));
    }
    return {};
}

std::expected<void, std::string> verify_archive(const fs::path& archive, const crypto::Ed25519Public& key) {
    const Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return std::unexpected(errno_text());
    }
    return verify_fd(fd.get(), key);
}

std::expected<fs::path, std::string> unpack(const fs::path& archive, const crypto::Ed25519Public& key,
                                            const fs::path& into) {
    // One descriptor for the check and the unpacking, so the file checked is the file unpacked.
    const Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return std::unexpected(errno_text());
    }
    if (auto verified = verify_fd(fd.get(), key); !verified) {
        return std::unexpected(verified.error());
    }
    // The base is made absolute and normal so that no .. from into reaches the disk writer, which
    // is set to refuse such paths.
    const auto base = fs::absolute(into).lexically_normal();
    const auto top = base / archive_top;
    std::error_code ec;
    // The link itself is looked at, so even a dangling link called varnel is in the way.
    if (fs::symlink_status(top, ec).type() != fs::file_type::not_found) {
        return std::unexpected(fmt::format("{} is in the way", top.string()));
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(errno_text());
    }
    if (auto extracted = extract(fd.get(), base); !extracted) {
        return std::unexpected(extracted.error());
    }
    // An archive without entries gets this far, and so does one whose varnel is a plain file.
    if (fs::symlink_status(top, ec).type() != fs::file_type::directory) {
        return std::unexpected(fmt::format("the archive has no {} folder in it", archive_top));
    }
    return top;
}

} // namespace varnel_desktop::upkeep::install
