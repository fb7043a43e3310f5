/*
 * Opens a stream connection to a Unix socket path, with every failure reduced to an empty result.
 */
#include "agent/control/connect.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace varnel_desktop::agent::control {

std::optional<varnel::Descriptor> connect_to_agent(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too: the zeroed address must keep one byte as
    // the terminator.
    if (path.native().size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    varnel::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open() ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return std::nullopt;
    }
    return fd;
}

} // namespace varnel_desktop::agent::control
