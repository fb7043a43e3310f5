/*
 * Checks an address, finds the opener program and runs it with the address as its only argument,
 * blocking the caller until it exits or its time is up. A private io_context drives the child's
 * exit and a timer against each other, and whichever comes first ends the run. The handlers hold
 * references to locals, which outlive `io.run()`.
 */
#include "account/browser.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <optional>
#include <sys/wait.h>

namespace varnel_desktop::account {
namespace asio = boost::asio;
namespace bp = boost::process::v2;
namespace {

// How long the opener is given to hand the address over and exit.
constexpr std::chrono::seconds opener_patience{5};

bool is_web_address(std::string_view address) {
    const auto url = boost::urls::parse_absolute_uri(address);
    if (!url || !url->has_authority()) {
        return false;
    }
    return url->scheme_id() == boost::urls::scheme::https ||
           (url->scheme_id() == boost::urls::scheme::http && url->encoded_host() == "127.0.0.1");
}

// A bare name is searched for in PATH, and the result is empty when nothing is found; a path with
// a directory is taken as given.
std::filesystem::path located(const std::filesystem::path& opener) {
    if (opener.has_parent_path()) {
        return opener;
    }
    return bp::environment::find_executable(opener.native());
}

} // namespace

std::expected<void, std::string> open_in_browser(std::string_view address,
                                                 const std::filesystem::path& opener) {
    if (!is_web_address(address)) {
        return std::unexpected(fmt::format("not a web address: {}", address));
    }
    const auto program = located(opener);
    if (program.empty()) {
        return std::unexpected(fmt::format("couldn't run {}: not found", opener.string()));
    }
    asio::io_context io;
    boost::system::error_code ec;
    bp::process child = varnel::process::Launcher()(
        io.get_executor(), ec, program, std::vector<std::string>{std::string(address)},
        bp::process_stdio{nullptr, nullptr, nullptr}, varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(fmt::format("couldn't run {}: {}", opener.string(), ec.message()));
    }
    std::optional<int> exit_code;
    asio::steady_timer patience(io, opener_patience);
    child.async_wait([&](boost::system::error_code waited, int code) {
        // Cancelling hands the timer's handler an error, so it leaves the child alone and `run`
        // returns with no work left.
        patience.cancel();
        if (!waited) {
            exit_code = code;
        }
    });
    patience.async_wait([&](boost::system::error_code expired) {
        if (!expired) {
            // Still running: it runs the browser in the foreground. The browser is not ours to end.
            child.detach();
            // Ends `run` without waiting for the child's exit. `exit_code` stays empty, which
            // counts as success below.
            io.stop();
        }
    });
    io.run();
    if (exit_code && *exit_code != 0) {
        return std::unexpected(
            fmt::format("{} couldn't open the browser (exit {})", opener.filename().string(), *exit_code));
    }
    return {};
}

} // namespace varnel_desktop::account
