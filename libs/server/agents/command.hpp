#pragma once
// Starting a command-line agent's program: the agents' workspace as its working directory, pipes on its
// standard input and output, the tail of its error output kept, and an environment without the server's own
// settings and secrets. Dropping the process kills the program, so a turn or a discovery that is abandoned
// never leaves it running.

#include "common/boost_process.hpp"
#include "server/agents/error_tail.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <chrono>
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
    ErrorTailHandle errors; // read from the start
};

// How long to wait, once a program ended, for the rest of its error output.
inline constexpr std::chrono::milliseconds error_output_grace{2000};

// The program started with these arguments, or the system's description of why it could not start.
[[nodiscard]] std::expected<AgentProcess, std::string> command(const boost::asio::any_io_executor& executor,
                                                               const std::filesystem::path& program,
                                                               const std::filesystem::path& workspace,
                                                               const std::vector<std::string>& args);

// Whether a variable of the server's environment stays out of an agent's: "CLAUDECODE" (which would make
// Claude Code believe it runs inside itself) and every "VARNEL_" setting, the server's token and keys among
// them.
bool withheld_from_agents(std::string_view name);

// Whether a program's exit status (as the system gives it) is that of a program that could not be run at
// all: 126 or 127, as a launcher such as /usr/bin/env reports a missing or unusable interpreter.
bool could_not_run(int native_status);

// What a program that ended without a usable answer said about it, for the agent's name: "{} could not
// start: {}" when it could not be run, else its last line of error output (both cut to 500 characters);
// empty when it said nothing and could be run.
std::string own_failure(std::string_view agent, int native_status, const std::string& last_error_line);

} // namespace varnel_server::agents
