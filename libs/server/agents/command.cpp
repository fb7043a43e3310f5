/*
 * Starts an agent's program with pipes on its three standard streams and helps explain afterwards
 * why it did not run. command filters the server's environment through withheld_from_agents and
 * hands the error pipe to an ErrorTail. A program the system cannot launch is reported by command
 * at once; one whose launcher gives up shows only later, in the exit status that could_not_run and
 * own_failure interpret.
 */
#include "server/agents/command.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"
#include "server/text/cutting.hpp"

#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel_server::agents {
namespace bp = boost::process::v2;

namespace {

// The server's environment as "NAME=value" entries, less what agents must not see.
std::vector<std::string> agent_environment() {
    std::vector<std::string> entries;
    for (char** entry = ::environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || withheld_from_agents(text.substr(0, equals))) {
            continue;
        }
        entries.emplace_back(text);
    }
    return entries;
}

constexpr std::size_t error_message_chars = 500;

} // namespace

bool could_not_run(int native_status) {
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a program
    // killed by a signal does not count as one that could not be run.
    return WIFEXITED(native_status) &&
           (WEXITSTATUS(native_status) == 126 || WEXITSTATUS(native_status) == 127);
}

std::string own_failure(std::string_view agent, int native_status, const std::string& last_error_line) {
    if (could_not_run(native_status)) {
        // For the agent name "Codex", exit status 127 without error output reads "Codex could not
        // start: exit status 127".
        const std::string why = last_error_line.empty()
                                    ? fmt::format("exit status {}", WEXITSTATUS(native_status))
                                    : last_error_line;
        return std::string(
            text::prefix(fmt::format("{} could not start: {}", agent, why), error_message_chars));
    }
    return std::string(text::prefix(last_error_line, error_message_chars));
}

bool withheld_from_agents(std::string_view name) {
    // The first name must match whole, the second is a prefix that includes the underscore: a
    // variable named just VARNEL is passed on.
    return name == "CLAUDECODE" || name.starts_with("VARNEL_");
}

std::expected<AgentProcess, std::string> command(const boost::asio::any_io_executor& executor,
                                                 const std::filesystem::path& program,
                                                 const std::filesystem::path& workspace,
                                                 const std::vector<std::string>& args) {
    AgentProcess child{bp::process(executor), boost::asio::writable_pipe(executor),
                       boost::asio::readable_pipe(executor), ErrorTailHandle()};
    // Its own strand: the error output is read beside the turn, which may run on another thread.
    boost::asio::readable_pipe errors(boost::asio::make_strand(executor));
    const std::vector<std::string> environment = agent_environment();
    boost::system::error_code ec;
    child.process = varnel::process::Launcher()(
        executor, ec, program, args, bp::process_stdio{child.input, child.output, errors},
        bp::process_start_dir{workspace}, bp::process_environment{environment},
        varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(ec.message());
    }
    // The tail takes the pipe over only after a successful launch. Reading it from the start
    // matters, as a program whose error pipe filled up would block.
    child.errors = ErrorTailHandle(ErrorTail::start(std::move(errors)));
    return child;
}

} // namespace varnel_server::agents
