#include "platform/processes/run.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <sys/wait.h>

namespace varnel_desktop::platform::processes {
namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

std::string program_text(const std::filesystem::path& program) {
    return varnel::text::from_bytes_lossy(program.native());
}

// One tool run: both pipes read to their end and the exit awaited, unless the deadline comes first.
class Run {
public:
    Run(asio::io_context& io, bp::process& child, asio::readable_pipe& out, asio::readable_pipe& err,
        std::chrono::milliseconds time_out)
        : child_(child), out_(out), err_(err), deadline_(io, time_out) {}

    void start(Output& output) {
        asio::async_read(out_, asio::dynamic_buffer(output.out), [this](auto, std::size_t) { finished(); });
        asio::async_read(err_, asio::dynamic_buffer(output.err), [this](auto, std::size_t) { finished(); });
        child_.async_wait([this](boost::system::error_code ec, int) {
            wait_error_ = ec;
            exited_ = true;
            finished();
        });
        deadline_.async_wait([this](boost::system::error_code ec) {
            // The deadline may have passed just as the run finished, before it could be cancelled.
            if (!ec && finished_ < 3) {
                expire();
            }
        });
    }

    bool timed_out() const { return timed_out_; }
    const boost::system::error_code& wait_error() const { return wait_error_; }

private:
    // A read error ends that output where it is, as the end of the output does.
    void finished() {
        if (++finished_ == 3) {
            deadline_.cancel();
        }
    }

    void expire() {
        timed_out_ = true;
        boost::system::error_code ignored;
        if (!exited_) {
            // Once reaped, its id may already name another process.
            child_.terminate(ignored);
        }
        // Whatever the tool left behind may hold the pipes open: stop reading them.
        out_.close(ignored);
        err_.close(ignored);
    }

    bp::process& child_;
    asio::readable_pipe& out_;
    asio::readable_pipe& err_;
    asio::steady_timer deadline_;
    int finished_ = 0;
    bool exited_ = false;
    bool timed_out_ = false;
    boost::system::error_code wait_error_;
};

} // namespace

bool Output::success() const {
    return exit_code() == 0;
}

std::optional<int> Output::exit_code() const {
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::expected<Output, std::string> run(const Command& command, std::chrono::milliseconds time_out) {
    asio::io_context io;
    asio::readable_pipe out(io);
    asio::readable_pipe err(io);
    boost::system::error_code ec;
    // The process object kills the tool if it is still running when it goes.
    bp::process child =
        varnel::process::Launcher()(io.get_executor(), ec, command.program, command.args,
                                    bp::process_stdio{nullptr, out, err}, varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(
            fmt::format("couldn't run {}: {}", program_text(command.program), ec.message()));
    }
    Output output;
    Run tool(io, child, out, err, time_out);
    tool.start(output);
    io.run();
    if (tool.timed_out()) {
        return std::unexpected(
            fmt::format("{} took longer than {} s", program_text(command.program),
                        std::chrono::duration_cast<std::chrono::seconds>(time_out).count()));
    }
    if (tool.wait_error()) {
        return std::unexpected(tool.wait_error().message());
    }
    output.status = child.native_exit_code();
    return output;
}

} // namespace varnel_desktop::platform::processes
