/*
 * Answers questions about the caller's processes by reading text and links under /proc. Every
 * listing starts from own(), which keeps the numeric entries that is_own accepts, and then narrows
 * that list by command line or by open sockets. Finding the listeners on a port takes two steps:
 * the TCP tables give the inodes of listening sockets, and each process's descriptor links are
 * then matched against them. Processes may end between any two reads, so a failed read means "no
 * answer" or "no match" and not an error.
 */
#include "platform/processes/processes.hpp"

#include "platform/files/file_text.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace varnel_desktop::platform::processes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view deleted_mark = " (deleted)";
constexpr std::size_t status_limit = 64 * 1024;
constexpr std::size_t command_line_limit = 1024 * 1024;
constexpr std::size_t socket_table_limit = 64 * 1024 * 1024;
// The tables write the state as two hexadecimal digits, compared here as text; 0A is LISTEN.
constexpr std::string_view listen_state = "0A";

fs::path proc_of(pid_t pid) {
    return fs::path("/proc") / std::to_string(pid);
}

// The whole text must be the number: "12a", " 12" and an empty text give none, as does a value too
// large for the type. A signed type accepts "-5", so callers that need a positive id check for it.
template <class Number> std::optional<Number> number(std::string_view text, int base = 10) {
    Number value{};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The words are views into the line and are valid only as long as its text is; runs of blanks and
// tabs count as one separator.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return found;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        found.push_back(line.substr(at, end - at));
        at = end;
    }
}

template <class Each> void each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        // A last line without a newline has end equal to the size, so the step past the newline is
        // capped to stay within the text.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

std::optional<std::string> link_text(const fs::path& link) {
    std::error_code ec;
    auto target = fs::read_symlink(link, ec);
    if (ec) {
        return std::nullopt;
    }
    return target.string();
}

// Each argument ends with a NUL, and empty ones are kept: "a", NUL, NUL, "b", NUL gives "a", ""
// and "b". An unreadable file and an empty command line both give an empty list.
std::vector<std::string> command_line_of(pid_t pid) {
    const auto text = files::file_text(proc_of(pid) / "cmdline", command_line_limit);
    std::vector<std::string> arguments;
    if (!text) {
        return arguments;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        arguments.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return arguments;
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        line += at == 0 ? "" : " ";
        line += arguments[at];
    }
    return line;
}

bool is_own(pid_t pid) {
    const auto status = files::file_text(proc_of(pid) / "status", status_limit);
    if (!status) {
        return false;
    }
    const auto ids = user_ids(*status);
    const uid_t caller = ::getuid();
    return ids && ids->real == caller && ids->effective == caller;
}

// Every socket inode in the LISTEN state on the port, of both address families.
std::vector<ino_t> listening_socket_inodes(std::uint16_t port) {
    std::vector<ino_t> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const auto text = files::file_text(table, socket_table_limit)) {
            const auto inodes = listening_sockets(*text, port);
            found.insert(found.end(), inodes.begin(), inodes.end());
        }
    }
    // holds_any_socket searches this list with a binary search, which needs it sorted.
    std::sort(found.begin(), found.end());
    return found;
}

// Expects `sockets` in ascending order. A descriptor closed during the walk has no readable link
// and is skipped; a directory that can't be read ends the loop and counts as holding none.
bool holds_any_socket(pid_t pid, const std::vector<ino_t>& sockets) {
    std::error_code ec;
    for (fs::directory_iterator entry(proc_of(pid) / "fd", ec), end; !ec && entry != end;
         entry.increment(ec)) {
        const auto link = link_text(entry->path());
        const auto inode = link ? socket_inode(*link) : std::nullopt;
        if (inode && std::binary_search(sockets.begin(), sockets.end(), *inode)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string without_deleted_mark(std::string_view link) {
    if (link.ends_with(deleted_mark)) {
        link.remove_suffix(deleted_mark.size());
    }
    return std::string(link);
}

std::vector<ino_t> listening_sockets(std::string_view table, std::uint16_t port) {
    std::vector<ino_t> found;
    each_line(table, [&](std::string_view line) {
        // sl, local address, remote address, state, queues, timer, retransmits, uid, time-out, inode
        const auto fields = words(line);
        // This also drops the heading line, whose fourth word is "st" and not a state.
        if (fields.size() < 10 || fields[3] != listen_state) {
            return;
        }
        const std::string_view local = fields[1];
        const std::size_t colon = local.rfind(':');
        if (colon == std::string_view::npos) {
            return;
        }
        // The port is hexadecimal: in "0100007F:1F90" the part after the colon is 1F90, which is
        // 8080.
        const auto local_port = number<std::uint16_t>(local.substr(colon + 1), 16);
        const auto inode = number<ino_t>(fields[9]);
        // Inode 0 names no socket, so such an entry could not be matched to a descriptor.
        if (local_port == port && inode && *inode != 0) {
            found.push_back(*inode);
        }
    });
    return found;
}

std::optional<ino_t> socket_inode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) {
        return std::nullopt;
    }
    // Takes what stands between the brackets: "socket:[12345]" has 14 characters, less 8 for the
    // prefix and 1 for the bracket leaves 5. "socket:[]" leaves an empty text and so gives none.
    return number<ino_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

std::optional<UserIds> user_ids(std::string_view status) {
    std::optional<UserIds> found;
    each_line(status, [&](std::string_view line) {
        constexpr std::string_view key = "Uid:";
        if (found || !line.starts_with(key)) {
            return;
        }
        // The line lists the real, effective, saved and file-system ids in that order; only the
        // first two are used.
        const auto fields = words(line.substr(key.size()));
        if (fields.size() < 2) {
            return;
        }
        const auto real = number<uid_t>(fields[0]);
        const auto effective = number<uid_t>(fields[1]);
        if (real && effective) {
            found = UserIds{*real, *effective};
        }
    });
    return found;
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<Facts> facts(pid_t pid) {
    if (pid <= 0 || !is_own(pid)) {
        return std::nullopt;
    }
    const fs::path exe_link = proc_of(pid) / "exe";
    const auto exe = link_text(exe_link);
    // The link leads to the file the process runs, even when it is no longer at that path.
    const auto file = identity_of(exe_link);
    if (!exe || !file) {
        return std::nullopt;
    }
    // The caller's id can stand for the process's because is_own has just found both of its ids
    // equal to it. The command line is read last and may be empty if the process has ended by
    // then.
    return Facts{pid, ::getuid(), without_deleted_mark(*exe), *file, command_line_of(pid)};
}

std::vector<pid_t> own() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        // /proc also holds entries such as "self" and "net", which are not numbers and drop out
        // here.
        const auto pid = number<pid_t>(entry->path().filename().native());
        if (pid && *pid > 0 && is_own(*pid)) {
            found.push_back(*pid);
        }
    }
    // Directory order is not guaranteed, and the functions that filter this list rely on it for
    // the order of their own results.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<pid_t> with_command_line(std::string_view text) {
    std::vector<pid_t> found;
    for (const pid_t pid : own()) {
        // A match may span arguments: "varnel" and "--agent" are searched as "varnel --agent". An
        // empty `text` matches every process of the user.
        if (joined(command_line_of(pid)).find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<pid_t> listening_on(std::uint16_t port) {
    const auto sockets = listening_socket_inodes(port);
    std::vector<pid_t> found;
    // With no listening socket there is nothing to match, so the walk through every process's
    // descriptors is spared.
    if (sockets.empty()) {
        return found;
    }
    for (const pid_t pid : own()) {
        // Several processes can hold the same socket, for instance after a fork, and each of them
        // is reported.
        if (holds_any_socket(pid, sockets)) {
            found.push_back(pid);
        }
    }
    return found;
}

} // namespace varnel_desktop::platform::processes
