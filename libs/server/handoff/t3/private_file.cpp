/*
 * Checks, reads and deletes small files that must belong to the effective user alone, and opens
 * the lock file under the same rule. Deleting goes through reading, so a file that fails a check
 * is left where it is. Reading and opening the lock both check the parent directory, since whoever
 * can write there could swap the file.
 */
#include "server/handoff/t3/private_file.hpp"

#include "server/handoff/t3/credential_texts.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_server::handoff::t3 {
namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// One link means no second name keeps the content reachable after a deletion. The mask refuses any
// group or other bit: 0600 passes, while 0640 leaves 0040 and fails.
bool private_regular_file(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_mode & 0077) == 0 &&
           status.st_uid == ::geteuid();
}

// Flushes a directory, so that a deletion in it survives a crash.
bool sync_directory(const std::filesystem::path& directory) {
    const varnel::Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.is_open() && ::fsync(fd.get()) == 0;
}

} // namespace

FileResult<void> check_parent(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    struct stat status {};
    // lstat sees a symbolic link itself, so a linked directory is refused. A bare file name has an
    // empty parent and is refused too. Reading by others is allowed: 0755 passes, 0775 leaves 0020
    // and fails.
    if (parent.empty() || ::lstat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 0022) != 0) {
        return fail(files_not_private);
    }
    return {};
}

FileResult<std::optional<std::string>> read_private(const std::filesystem::path& path) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        // This comes before the parent check, so a missing directory also counts as no file.
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return fail(files_not_private);
    }
    if (auto parent = check_parent(path); !parent) {
        return std::unexpected(std::move(parent.error()));
    }
    if (!private_regular_file(before)) {
        return fail(files_not_private);
    }
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place.
    const varnel::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The file read is the one checked, not one put in its place in between.
    if (!fd.is_open() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        return fail(files_not_private);
    }
    std::string bytes;
    // The extra byte tells a full file from one too long. At 4,096 bytes the loop asks for one
    // more, gets 0 and accepts; at 4,097 it stops and the size check refuses.
    char buffer[max_credential_bytes + 1];
    while (bytes.size() <= max_credential_bytes) {
        const ssize_t got = ::read(fd.get(), buffer, max_credential_bytes + 1 - bytes.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(storage_unavailable);
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > max_credential_bytes) {
        return fail(credential_file_too_large);
    }
    return std::optional<std::string>(std::move(bytes));
}

FileResult<void> remove_private(const std::filesystem::path& path) {
    auto existing = read_private(path);
    if (!existing) {
        return std::unexpected(std::move(existing.error()));
    }
    if (!*existing) {
        return {};
    }
    // The flush can fail after the file is already gone, so a failure here does not mean that it
    // still exists.
    if (::unlink(path.c_str()) != 0 || !sync_directory(path.parent_path())) {
        return fail(storage_unavailable);
    }
    return {};
}

FileResult<varnel::Descriptor> open_lock_file(const std::filesystem::path& path) {
    if (auto parent = check_parent(path); !parent) {
        return std::unexpected(std::move(parent.error()));
    }
    // An existing file is opened as it is. The checks run on the descriptor, so they concern the
    // very file that is returned; no lock is taken here.
    varnel::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status {};
    if (!fd.is_open() || ::fstat(fd.get(), &status) != 0 || !private_regular_file(status)) {
        return fail(files_not_private);
    }
    return fd;
}

} // namespace varnel_server::handoff::t3
