#include "account/callback_listener.hpp"

#include "account/callback.hpp"
#include "account/page.hpp"
#include "common/process.hpp"
#include "serving/request_head.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <exception>
#include <optional>

namespace varnel_desktop::account {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using varnel_serving::Channel;
using varnel_serving::Clock;

namespace {

// Writes the page and ends the sending side. What the browser still sends is then read and dropped until it
// closes (within the same limit): closing on unread bytes would reset the connection, and the browser could
// lose the page. Failures are of no consequence.
asio::awaitable<void> write_page(Channel& channel, std::string_view page, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    static_cast<void>(co_await channel.write(asio::buffer(page.data(), page.size()), limit));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    co_await channel.close_after(std::max(left, std::chrono::milliseconds::zero()));
}

using Head = http::request<http::string_body>;

// The head of one request, or none when it is unreadable: an error, the end, the time over, too long a head,
// too many headers, or a body announced.
asio::awaitable<std::optional<Head>> read_head(Channel& channel, std::chrono::milliseconds limit) {
    varnel_serving::RequestParser parser;
    boost::beast::flat_buffer buffer;
    const auto head = co_await varnel_serving::read_head(channel, buffer, parser,
                                                         {.max_bytes = max_head_bytes,
                                                          .max_fields = max_headers,
                                                          .idle = limit,
                                                          .whole = limit,
                                                          .counted = varnel_serving::HeadClock::from_start,
                                                          .read_size = max_head_bytes});
    if (head.outcome != varnel_serving::HeadOutcome::whole) {
        co_return std::nullopt;
    }
    // The listener takes no body: a length other than zero ("00" is zero) makes the request unusable.
    if (const auto length = parser.content_length(); length && *length != 0) {
        co_return std::nullopt;
    }
    co_return parser.release();
}

} // namespace

struct CallbackListener::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::shared_ptr<Channel> held;

    // Serves one connection: the verdict, none when the request was unusable (it has been answered).
    asio::awaitable<std::optional<Verdict>> serve(std::shared_ptr<Channel> channel, std::string_view state,
                                                  const Waits& waits) {
        Channel& connection = *channel;
        const auto head = co_await read_head(connection, waits.connection);
        if (!head) {
            co_await write_page(connection, page(PageKind::bad_request), waits.connection);
            co_return std::nullopt;
        }
        std::optional<std::string_view> host;
        if (const auto found = head->find(http::field::host); found != head->end()) {
            host = found->value();
        }
        auto verdict =
            judge({.method = head->method_string(), .target = head->target(), .host = host}, port, state);
        switch (verdict.kind) {
        case Verdict::Kind::not_found:
            co_await write_page(connection, page(PageKind::not_found), waits.connection);
            co_return std::nullopt;
        case Verdict::Kind::bad_request:
            co_await write_page(connection, page(PageKind::bad_request), waits.connection);
            co_return std::nullopt;
        case Verdict::Kind::declined:
            co_await write_page(connection, page(PageKind::cancelled), waits.connection);
            co_return verdict;
        case Verdict::Kind::code:
            // The browser hears how the exchange ended: see answer_held.
            held = std::move(channel);
            co_return verdict;
        }
        co_return std::nullopt;
    }

    asio::awaitable<std::variant<Code, Failure>>
    accept_loop(std::string_view state, const std::atomic<bool>& cancel, const Waits& waits) {
        const auto deadline = Clock::now() + waits.callback;
        asio::steady_timer pause(io);
        for (;;) {
            if (Clock::now() >= deadline) {
                co_return Failure{TimedOut{}};
            }
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (ec) {
                pause.expires_after(waits.poll);
                co_await pause.async_wait(varnel_serving::use_tuple);
            } else {
                // A connection that can't be made close-on-exec is closed unanswered.
                if (varnel::process::set_close_on_exec(socket.native_handle())) {
                    if (auto verdict = co_await serve(Channel::open(std::move(socket)), state, waits)) {
                        if (verdict->kind == Verdict::Kind::declined) {
                            co_return Failure{Declined{}};
                        }
                        co_return Code{std::move(verdict->code)};
                    }
                }
            }
            if (cancel.load(std::memory_order_acquire)) {
                co_return Failure{Cancelled{}};
            }
        }
    }

    // Runs a coroutine on this listener's own context to its end, on the calling thread. The held
    // connection's deadline watch stays behind, for the next run.
    template <class T> T run(asio::awaitable<T> work) {
        std::optional<T> result;
        std::exception_ptr panic;
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
            panic = e;
            if (!e) {
                result.emplace(std::move(value));
            }
            io.stop();
        });
        io.restart();
        io.run();
        if (panic) {
            std::rethrow_exception(panic);
        }
        return std::move(*result);
    }
};

std::expected<CallbackListener, std::string> CallbackListener::open() {
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(loopback.protocol(), ec);
    if (!ec && !varnel::process::set_close_on_exec(impl->acceptor.native_handle())) {
        ec.assign(errno, boost::system::system_category());
    }
    if (!ec) {
        impl->acceptor.bind(loopback, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        impl->acceptor.non_blocking(true, ec);
    }
    if (!ec) {
        impl->port = impl->acceptor.local_endpoint(ec).port();
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    return CallbackListener(std::move(impl));
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;
CallbackListener::~CallbackListener() = default;

std::uint16_t CallbackListener::port() const {
    return impl_->port;
}

std::variant<CallbackListener::Code, Failure>
CallbackListener::wait(std::string_view state, const std::atomic<bool>& cancel, const Waits& waits) {
    if (cancel.load(std::memory_order_acquire)) {
        return Failure{Cancelled{}};
    }
    return impl_->run(impl_->accept_loop(state, cancel, waits));
}

void CallbackListener::stop_listening() {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
}

void CallbackListener::answer_held(std::string_view page, std::chrono::milliseconds limit) {
    if (!impl_->held) {
        return;
    }
    auto channel = std::move(impl_->held);
    impl_->run([](std::shared_ptr<Channel> channel, std::string_view page,
                  std::chrono::milliseconds limit) -> asio::awaitable<bool> {
        co_await write_page(*channel, page, limit);
        co_return true;
    }(std::move(channel), page, limit));
}

} // namespace varnel_desktop::account
