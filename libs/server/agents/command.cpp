#include "server/agents/command.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"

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

} // namespace

bool withheld_from_agents(std::string_view name) {
    return name == "CLAUDECODE" || name.starts_with("VARNEL_");
}

std::expected<AgentProcess, std::string> command(const boost::asio::any_io_executor& executor,
                                                 const std::filesystem::path& program,
                                                 const std::filesystem::path& workspace,
                                                 const std::vector<std::string>& args) {
    AgentProcess child{bp::process(executor), boost::asio::writable_pipe(executor),
                       boost::asio::readable_pipe(executor)};
    const std::vector<std::string> environment = agent_environment();
    boost::system::error_code ec;
    child.process = varnel::process::Launcher{}(
        executor, ec, program, args, bp::process_stdio{child.input, child.output, nullptr},
        bp::process_start_dir{workspace}, bp::process_environment{environment},
        varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(ec.message());
    }
    return child;
}

} // namespace varnel_server::agents
