/*
 * Creates the listening end of a local stream socket that only one user can reach, and tests who
 * is on the other end of such a socket. listen_private vets the parent folder and the path length
 * before it touches the disk, then opens, binds, listens and sets the mode, and returns the first
 * error as text. It doesn't remove an existing file, so bind fails while one lies at the path, and
 * a caller has to clear a stale socket first.
 */
#include "agent/control/control_socket.hpp"

#include "agent/control/connect.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace varnel_desktop::agent::control {
namespace {

// Holds the process's umask at `mask` for the length of a scope.
class UmaskScope {
public:
    // umask sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so files that other threads create during the scope get it too; keep the
    // scope short.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

[[nodiscard]] std::expected<void, std::string> folder_is_private(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat doesn't follow a link, so a symbolic link in the folder's place is judged as itself
    // and fails the folder check below.
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    }
    if (info.st_uid != ::getuid()) {
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    }
    // 07777 takes in the setuid, setgid and sticky bits as well, so 02700 is refused just as 0750
    // is.
    if ((info.st_mode & 07777) != 0700) {
        return std::unexpected(
            fmt::format("{} has mode {:o}, not 700", folder.string(), info.st_mode & 07777));
    }
    return {};
}

} // namespace

std::expected<LocalAcceptor, std::string> listen_private(boost::asio::io_context& io,
                                                         const std::filesystem::path& path) {
    if (auto folder = folder_is_private(path.parent_path()); !folder) {
        return std::unexpected(folder.error());
    }
    // `>=` keeps one byte for the closing null: with the 108 bytes Linux gives sun_path, the
    // longest path accepted has 107.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        return std::unexpected(std::string("the path is too long for a socket address"));
    }
    LocalAcceptor acceptor(io);
    boost::system::error_code error;
    acceptor.open(boost::asio::local::stream_protocol(), error);
    // Each step runs only if the one before left `error` clear, so the single check after them
    // reports whichever failed first.
    if (!error) {
        const UmaskScope private_files(077);
        // This call creates the socket file. The mask takes the group and other bits off as it
        // appears, and the chmod below then drops the owner's execute bit.
        acceptor.bind(boost::asio::local::stream_protocol::endpoint(path.native()), error);
    }
    if (!error) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(error.message());
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        return std::unexpected(fmt::format("can't set its mode: {}", std::strerror(errno)));
    }
    return acceptor;
}

bool peer_is_user(LocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // A failed call or an answer of another size counts as a stranger, so `peer` is read only when
    // the kernel has filled it whole.
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer)) {
        return false;
    }
    return peer.uid == ::getuid();
}

} // namespace varnel_desktop::agent::control

namespace varnel_desktop::agent::control {

// The connection is made only for the test and is dropped with the temporary result.
bool agent_answers(const std::filesystem::path& path) {
    return connect_to_agent(path).has_value();
}

} // namespace varnel_desktop::agent::control
