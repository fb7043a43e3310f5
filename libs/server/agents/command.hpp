#pragma once
// Starting a command-line agent's program: the agents' workspace as its working directory, pipes on its
// standard input and output, its error output discarded, and an environment without the server's own
// settings and secrets. Dropping the process kills the program, so a turn or a discovery that is abandoned
// never leaves it running.

#include "common/boost_process.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::agents {

struct AgentProcess {
    boost::process::v2::process process; // declared first, so the pipes close before it is killed
    boost::asio::writable_pipe input;
    boost::asio::readable_pipe output;
};

// The program started with these arguments, or the system's description of why it could not start.
[[nodiscard]] std::expected<AgentProcess, std::string> command(const boost::asio::any_io_executor& executor,
                                                               const std::filesystem::path& program,
                                                               const std::filesystem::path& workspace,
                                                               const std::vector<std::string>& args);

// Whether a variable of the server's environment stays out of an agent's: "CLAUDECODE" (which would make
// Claude Code believe it runs inside itself) and every "VARNEL_" setting, the server's token and keys among
// them.
bool withheld_from_agents(std::string_view name);

} // namespace varnel_server::agents
