#pragma once
// What the system says about the user's own processes, read from `/proc`: the executable each one runs (its
// path and the file's identity, so a process whose file was replaced on disk since it started can be told
// from one that runs the file there now), its command line and the TCP ports it listens on. Processes of
// other users are never described: a process counts as the user's own when both its real and its effective
// user id are the caller's real user id.
//
// A process id may name another process by the time it is used. Signal a process through a `ProcessHandle`
// (pidfd.hpp) opened before its facts are read: the handle keeps naming the process it was opened for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace varnel_desktop::platform::processes {

// Which file on which device: two paths name the same file when their identities are equal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct Facts {
    pid_t pid = 0;
    uid_t uid = 0;
    // The path the executable was started from, even after that file was removed or replaced.
    std::filesystem::path exe;
    // The file the process runs, which need not be the one at `exe` any more.
    FileIdentity exe_file;
    std::vector<std::string> command_line;
};

// The process's facts; none when it is gone, is not the user's own, or the system won't describe it.
[[nodiscard]] std::optional<Facts> facts(pid_t pid);

// The identity of the file at `path` (links followed); none when it can't be examined.
[[nodiscard]] std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The user's own processes, in the order of their ids.
[[nodiscard]] std::vector<pid_t> own();

// The user's own processes whose command line, its arguments joined by blanks, contains `text`.
[[nodiscard]] std::vector<pid_t> with_command_line(std::string_view text);

// The user's own processes that hold a TCP socket listening on `port`, IPv4 or IPv6, in the order of their
// ids.
[[nodiscard]] std::vector<pid_t> listening_on(std::uint16_t port);

// Readers of the `/proc` texts, apart for their tests.

// The executable's path as `/proc/{pid}/exe` reads, without the " (deleted)" the system adds once the file
// is gone from that path.
[[nodiscard]] std::string without_deleted_mark(std::string_view link);

// The socket inodes of the sockets in the LISTEN state on `port` in the text of `/proc/net/tcp` or
// `/proc/net/tcp6`.
[[nodiscard]] std::vector<ino_t> listening_sockets(std::string_view table, std::uint16_t port);

// The inode of a descriptor's link text "socket:[12345]"; none for anything else.
[[nodiscard]] std::optional<ino_t> socket_inode(std::string_view link);

// The real and effective user ids of the "Uid:" line of `/proc/{pid}/status`.
struct UserIds {
    uid_t real = 0;
    uid_t effective = 0;
};
[[nodiscard]] std::optional<UserIds> user_ids(std::string_view status);

} // namespace varnel_desktop::platform::processes
