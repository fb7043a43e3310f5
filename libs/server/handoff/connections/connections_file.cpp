/*
 * Turns the saved connection list into bytes and back, and moves it to and from disk under strict
 * ownership checks. Reading goes from a look at the name, through an open descriptor and
 * read_whole, to decode; saving goes from encode through credential_directory and write_temporary
 * to a rename. Neither path calls check_entries, so a caller that needs the list's own rules has
 * to run it separately. The functions share no state and hand their errors back as text.
 */
#include "server/handoff/connections/connections_file.hpp"

#include "common/descriptor.hpp"
#include "common/json_fields.hpp"
#include "common/json_reader.hpp"
#include "common/private_folder.hpp"
#include "server/handoff/connections/naming.hpp"
#include "server/handoff/connections/uuid.hpp"
#include "server/handoff/project_id.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_server::handoff::connections {
namespace {

namespace fs = std::filesystem;
namespace json = varnel::json;

constexpr std::string_view cannot_read = "Could not read T3 connections.";
constexpr std::string_view not_private = "T3 connections must be stored in a private regular file.";
constexpr std::string_view not_valid =
    "Could not read T3 connections. Restore the saved configuration before continuing.";
constexpr std::string_view invalid_entries =
    "The saved T3 connections are invalid. Restore the configuration before continuing.";
constexpr std::string_view invalid_endpoint = "A saved T3 endpoint is invalid.";
constexpr std::string_view too_large = "T3 connections exceed the saved configuration size limit.";
constexpr std::string_view cannot_save = "Could not save T3 connections.";

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// A directory of this user's, not a link, with none of the `forbidden` permission bits.
bool owned_directory(const fs::path& dir, mode_t forbidden, bool& inspected) {
    struct stat info {};
    // lstat reports a symbolic link as itself, so S_ISDIR is false for a linked directory and it
    // is refused. `inspected` separates a failed lstat from a directory that breaks the rule,
    // which lets the caller word the two differently.
    inspected = ::lstat(dir.c_str(), &info) == 0;
    return inspected && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & forbidden) == 0;
}

// The mode must have no group or other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
// fails. The size limit is inclusive, so a file of exactly 131072 bytes is accepted.
bool private_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0 && static_cast<std::size_t>(info.st_size) <= max_connections_bytes;
}

// Fills the entry through readers bound to its members. An absent "legacy" is accepted, and Entry
// starts it as false.
[[nodiscard]] json::Read<Entry> read_entry(const json::Value& value) {
    Entry entry;
    const std::array<json::Field, 4> fields{{
        {"id", json::Presence::required, json::into(entry.id, json::read_string)},
        {"name", json::Presence::required, json::into(entry.name, json::read_string)},
        {"endpoint", json::Presence::required, json::into(entry.endpoint, json::read_string)},
        {"legacy", json::Presence::optional, json::into(entry.legacy, json::read_bool)},
    }};
    if (auto read = json::read_object(value, fields, {.unknown = json::UnknownKeys::refuse}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return entry;
}

[[nodiscard]] json::Read<Entries> read_file_object(const json::Value& value) {
    Entries entries;
    const std::array<json::Field, 1> fields{{
        {"connections", json::Presence::required,
         [&entries](const json::Value& list) {
             // Writes into the local list by reference, so the fields must not outlive this
             // function; one element that read_entry refuses fails the whole array.
             return json::assign(entries, json::read_array(list, read_entry));
         }},
    }};
    if (auto read = json::read_object(value, fields, {.unknown = json::UnknownKeys::refuse}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return entries;
}

[[nodiscard]] std::expected<std::string, std::string> read_whole(int fd) {
    std::string bytes;
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal arrived before any byte was read, so the call is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(cannot_read);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after each append, so the string never holds more than the limit plus one
        // buffer: 131072 + 8192 = 139264 bytes.
        if (bytes.size() > max_connections_bytes) {
            return fail(not_private); // it grew past the limit after it was checked
        }
    }
}

// A write may take fewer bytes than it was given, so the loop drops what was taken and offers the
// rest: of 10000 bytes with 4096 taken, 5904 remain. A result of zero counts as failure, which
// keeps the loop from spinning without progress.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The rename changes the directory, not the file, so the directory needs its own fsync for the new
// name to survive a crash.
bool flush_directory(const fs::path& dir) {
    varnel::Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.is_open() && ::fsync(fd.get()) == 0 && fd.close() == 0;
}

// Writes the temporary file whole and flushes its data; false on any failure.
bool write_temporary(const fs::path& path, std::string_view bytes) {
    // O_EXCL insists on a new file, and fchmod sets the exact mode because the umask may have
    // cleared bits from the one given to open. Data is flushed before the caller renames;
    // otherwise a crash could leave the final name on incomplete content.
    varnel::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.is_open() && ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), bytes) &&
           ::fdatasync(fd.get()) == 0 && fd.close() == 0;
}

} // namespace

std::expected<void, std::string> credential_directory(const fs::path& data_dir) {
    if (auto made = varnel::files::make_folders(data_dir); !made) {
        return fail("Could not create the T3 configuration directory.");
    }
    bool inspected = false;
    // The mask 022 lets others read but not write: 0755 passes, 0775 leaves 020 and is refused.
    if (!owned_directory(data_dir, 022, inspected)) {
        return fail(inspected
                        ? "The T3 configuration directory must be owned by this user and not writable by "
                          "other users or a symlink."
                        : "Could not inspect the T3 configuration directory.");
    }
    const fs::path credentials = data_dir / credential_folder_name;
    // EEXIST is the normal case after the first run. It says nothing about what exists there, nor
    // does mkdir change its mode, so the check below must follow in both cases.
    if (::mkdir(credentials.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Could not create the private T3 credential directory.");
    }
    if (!owned_directory(credentials, 077, inspected)) {
        return fail(inspected ? "The T3 credential directory must be private and must not be a symlink."
                              : "Could not inspect the T3 credential directory.");
    }
    return {};
}

std::expected<std::optional<Entries>, std::string> read_connections(const fs::path& data_dir) {
    const fs::path path = data_dir / connections_file_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Only a missing name means "nothing saved yet"; other lstat errors stay errors, so an
        // unreadable list is not mistaken for an empty one.
        if (errno == ENOENT) {
            return std::optional<Entries>();
        }
        return fail(cannot_read);
    }
    if (!private_file(info)) {
        return fail(not_private);
    }
    // O_NONBLOCK keeps open from hanging if a FIFO has taken the name since lstat, and O_NOFOLLOW
    // makes a link there fail with ELOOP.
    varnel::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) {
        return fail(errno == ELOOP ? not_private : cannot_read);
    }
    // The rule again on what was opened: the name may have been replaced since it was looked at.
    if (::fstat(fd.get(), &info) != 0) {
        return fail(cannot_read);
    }
    if (!private_file(info)) {
        return fail(not_private);
    }
    auto bytes = read_whole(fd.get());
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    auto entries = decode(*bytes);
    if (!entries) {
        return fail(not_valid);
    }
    return std::optional<Entries>(std::move(*entries));
}

std::expected<void, std::string> check_entries(const Entries& entries) {
    std::set<std::string> ids;
    std::set<std::string> endpoints;
    bool legacy_seen = false;
    for (const auto& entry : entries) {
        // insert gives false for a value already in the set, which is how duplicates are found.
        // Endpoints are compared as plain text; that is enough because the check further down
        // refuses other spellings of the same endpoint.
        if (!normal_connection_id(entry.id) || !ids.insert(entry.id).second ||
            !endpoints.insert(entry.endpoint).second || (entry.legacy && legacy_seen)) {
            return fail(invalid_entries);
        }
        legacy_seen = legacy_seen || entry.legacy;
        if (auto name = validate_name(entry.name); !name) {
            return std::unexpected(std::move(name.error()));
        }
        auto endpoint = normalize_endpoint(entry.endpoint);
        if (!endpoint) {
            return std::unexpected(std::move(endpoint.error()));
        }
        // An endpoint must already equal its normal form: a bare origin would normalize to one
        // ending in "/mcp" and so be refused here.
        if (*endpoint != entry.endpoint) {
            return fail(invalid_endpoint);
        }
    }
    return {};
}

std::expected<void, SaveFailure> save(const fs::path& data_dir, const Entries& entries) {
    const std::string bytes = encode(entries);
    // Measured on the encoded bytes and before the disk is touched, with the same inclusive limit
    // that reading applies.
    if (bytes.size() > max_connections_bytes) {
        return std::unexpected(SaveFailure{std::string(too_large)});
    }
    if (auto ready = credential_directory(data_dir); !ready) {
        return std::unexpected(SaveFailure{std::move(ready.error())});
    }
    const auto suffix = new_uuid();
    if (!suffix) {
        return std::unexpected(SaveFailure{std::string(cannot_save)});
    }
    // The temporary file sits beside the target because rename cannot cross file systems, and the
    // fresh suffix gives each save its own name.
    const fs::path temporary = data_dir / (".t3-connections-" + *suffix + ".tmp");
    if (!write_temporary(temporary, bytes) ||
        ::rename(temporary.c_str(), (data_dir / connections_file_name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(SaveFailure{std::string(cannot_save)});
    }
    // The rename has already happened, so `replaced` is set: the caller must treat the new list as
    // the one on disk, although the save is reported as failed.
    if (!flush_directory(data_dir)) {
        return std::unexpected(SaveFailure{std::string(cannot_save), true});
    }
    return {};
}

// ordered_json keeps the keys in the order written here, and the replace handler swaps invalid
// UTF-8 for U+FFFD where dump would otherwise throw. An empty list becomes {"connections":[]}.
std::string encode(const Entries& entries) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const auto& entry : entries) {
        list.push_back(Json{
            {"id", entry.id}, {"name", entry.name}, {"endpoint", entry.endpoint}, {"legacy", entry.legacy}});
    }
    return Json{{"connections", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Bad syntax and a wrong shape both give none, without the cause. Success speaks only for the
// shape, not for the rules of check_entries.
std::optional<Entries> decode(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::nullopt;
    }
    auto entries = read_file_object(*tree);
    if (!entries) {
        return std::nullopt;
    }
    return std::move(*entries);
}

} // namespace varnel_server::handoff::connections
