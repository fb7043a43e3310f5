#pragma once
// Once per user: an exclusive `flock` on `agent.lock`, held for the life of the agent. Checking the socket
// alone is check-then-act, and two agents started together would both go on; the lock lets exactly one
// through.

#include "common/descriptor.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace varnel_desktop::agent {

class InstanceLock {
public:
    enum class Refusal { held, failed };
    struct Failure {
        Refusal why;
        std::string text; // for `failed`: what went wrong, for the log
    };

    // Opens (creating, mode 0600) and locks the file without waiting: `held` when another process holds it.
    [[nodiscard]] static std::expected<InstanceLock, Failure> take(const std::filesystem::path& file);

private:
    explicit InstanceLock(varnel::Descriptor fd) : fd_(std::move(fd)) {}

    varnel::Descriptor fd_; // the lock goes with the descriptor
};

} // namespace varnel_desktop::agent
