#include "server/text/helper.hpp"

#include "common/launcher.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <sys/wait.h>

namespace varnel_server::text::helper {
namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string display(const std::filesystem::path& path) {
    return varnel::text::from_bytes_lossy(path.native());
}

std::string exit_status_text(int native) {
    if (WIFSIGNALED(native)) {
        return "signal: " + std::to_string(WTERMSIG(native));
    }
    return "exit status: " + std::to_string(WEXITSTATUS(native));
}

struct Outcome {
    std::string output;
    bool too_large = false;
    std::optional<std::error_code> read_error;
};

asio::awaitable<void> feed(asio::writable_pipe& in, std::string input) {
    boost::system::error_code ec;
    co_await asio::async_write(in, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
    // A helper may exit without reading: the failed write is no failure of the run.
    in.close(ec);
}

asio::awaitable<Outcome> drain(asio::readable_pipe& out) {
    Outcome outcome;
    char buffer[16384];
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await out.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        outcome.output.append(buffer, n);
        if (outcome.output.size() > max_answer_bytes) {
            outcome.too_large = true;
            co_return outcome;
        }
        if (ec == asio::error::eof) {
            co_return outcome;
        }
        if (ec) {
            outcome.read_error = ec;
            co_return outcome;
        }
    }
}

} // namespace

std::string HelperError::text() const {
    const std::string p = display(path);
    switch (kind) {
    case Kind::io:
        return p + ": " + detail;
    case Kind::no_model:
        return p + ": no on-device model";
    case Kind::failed:
        return p + " failed (" + detail + ")";
    case Kind::too_large:
        return p + " answered more than " + std::to_string(max_answer_bytes) + " bytes";
    case Kind::timed_out:
        return p + " timed out after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
    }
    return p;
}

namespace {

// The run itself, on an executor that runs one handler at a time.
[[nodiscard]] asio::awaitable<std::expected<std::string, HelperError>>
run_on_strand(std::filesystem::path path, std::string input, std::chrono::milliseconds limit) {
    const auto executor = co_await asio::this_coro::executor;
    const auto fail = [&](HelperError::Kind kind, std::string detail = {}) {
        return std::unexpected(HelperError{kind, path, std::move(detail), limit});
    };

    asio::readable_pipe out(executor);
    asio::writable_pipe in(executor);
    boost::system::error_code ec;
    // The process object kills the child when it goes out of scope before it was reaped: every early return
    // below, a time-out, and a caller that drops this coroutine.
    bp::process child =
        varnel::process::Launcher()(executor, ec, path, std::vector<std::string>{},
                                    bp::process_stdio{in, out, {}}, varnel::process::ChildSetup{});
    if (ec) {
        co_return fail(HelperError::Kind::io, ec.message());
    }

    asio::steady_timer deadline(executor, limit);
    auto work = [&]() -> asio::awaitable<Outcome> {
        Outcome outcome = co_await (feed(in, std::move(input)) && drain(out));
        if (outcome.too_large || outcome.read_error) {
            co_return outcome;
        }
        boost::system::error_code wait_ec;
        co_await child.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
        if (wait_ec) {
            outcome.read_error = wait_ec;
            co_return outcome;
        }
        co_return outcome;
    };
    auto raced = co_await (work() || deadline.async_wait(asio::use_awaitable));
    if (raced.index() == 1) {
        child.terminate(ec);
        co_return fail(HelperError::Kind::timed_out);
    }
    Outcome& outcome = std::get<0>(raced);
    if (outcome.too_large) {
        child.terminate(ec);
        co_return fail(HelperError::Kind::too_large);
    }
    if (outcome.read_error) {
        co_return fail(HelperError::Kind::io, outcome.read_error->message());
    }
    const int native = child.native_exit_code();
    if (WIFEXITED(native) && WEXITSTATUS(native) == 0) {
        co_return varnel::text::from_bytes_lossy(outcome.output);
    }
    if (WIFEXITED(native) && WEXITSTATUS(native) == 2) {
        co_return fail(HelperError::Kind::no_model);
    }
    co_return fail(HelperError::Kind::failed, exit_status_text(native));
}

} // namespace

asio::awaitable<std::expected<std::string, HelperError>>
run_within(std::filesystem::path path, std::string input, std::chrono::milliseconds limit) {
    // A run waits for several operations side by side (`||`, `&&`), each started on the coroutine's executor
    // and sharing the cancellation state of the wait. On the runtime's many threads without a strand they
    // would complete on different threads at once, one clearing that state while another fills or cancels
    // it. Its own strand keeps every step of the run, of its pipes, its timer and its process, one at a time.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, run_on_strand(std::move(path), std::move(input), limit),
                                      asio::use_awaitable);
}

asio::awaitable<std::expected<std::string, HelperError>> run(std::filesystem::path path, std::string input) {
    co_return co_await run_within(std::move(path), std::move(input), default_limit);
}

asio::awaitable<std::optional<std::string>> answer(std::filesystem::path path, std::string input,
                                                   std::chrono::milliseconds limit) {
    auto result = co_await run_within(std::move(path), std::move(input), limit);
    if (result) {
        co_return std::move(*result);
    }
    if (result.error().kind != HelperError::Kind::no_model) {
        varnel::log::error("helper", "{}", result.error().text());
    }
    co_return std::nullopt;
}

bool is_present(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;
}

} // namespace varnel_server::text::helper
