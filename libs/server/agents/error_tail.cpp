/*
 * Drains a program's error pipe in a detached coroutine that keeps a bounded tail of the bytes,
 * and turns that tail into one readable line on request. The coroutine shares ownership of its
 * object, so reading goes on until the pipe ends or `stop` closes it, even if the other owners let
 * go. The mutex guards the kept bytes and the done flag, while a one-slot channel wakes whoever
 * waits for the end.
 */
#include "server/agents/error_tail.hpp"

#include "common/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::agents {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The bytes without terminal escape sequences and control characters; a tab becomes a space and line feeds
// stay.
std::string plain(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // A control sequence runs up to its final byte, one of '@' to '~'.
                i += 2;
                // Halts on the final byte, which the outer loop's increment then skips: ESC,
                // "[31mx" leaves only "x". A sequence cut off by the end of the bytes takes all
                // that is left of them.
                while (i < bytes.size() && (bytes[i] < '@' || bytes[i] > '~')) {
                    ++i;
                }
            } else {
                ++i; // a two-byte escape
            }
        } else if (c == '\t') {
            out += ' ';
        } else if (c == '\n' || (c >= 0x20 && c != 0x7f)) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string last_line_of(std::string_view bytes) {
    // The kept bytes may begin in the middle of a character, since `keep` cuts by bytes, so the
    // conversion has to tolerate broken text.
    const std::string text = varnel::text::from_bytes_lossy(plain(bytes));
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto feed = rest.rfind('\n');
        const std::string_view line =
            varnel::text::trim(feed == std::string_view::npos ? rest : rest.substr(feed + 1));
        if (!line.empty()) {
            return std::string(line);
        }
        if (feed == std::string_view::npos) {
            break;
        }
        rest = rest.substr(0, feed);
    }
    return {};
}

std::shared_ptr<ErrorTail> ErrorTail::start(asio::readable_pipe pipe) {
    auto tail = std::make_shared<ErrorTail>(std::move(pipe));
    // The pointer is passed as a parameter, which is copied into the coroutine's frame; a capture
    // would die with the temporary lambda while the coroutine still runs.
    asio::co_spawn(
        tail->pipe_.get_executor(),
        [](std::shared_ptr<ErrorTail> self) -> asio::awaitable<void> { co_await self->drain(); }(tail),
        asio::detached);
    return tail;
}

ErrorTail::ErrorTail(asio::readable_pipe pipe) : pipe_(std::move(pipe)), ended_(pipe_.get_executor(), 1) {}

asio::awaitable<void> ErrorTail::drain() {
    char chunk[4096];
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await pipe_.async_read_some(asio::buffer(chunk),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        keep(std::string_view(chunk, n));
        if (ec) {
            break; // the end, or stopped
        }
    }
    {
        // Set before the wake-up is sent, so that a caller of `closed` either sees the flag or
        // finds the wake-up waiting in the channel's slot.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.try_send(boost::system::error_code{});
}

void ErrorTail::keep(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    kept_.append(bytes);
    // The oldest bytes go first: 4000 kept and 200 new make 4200, so 104 are erased from the
    // front.
    if (kept_.size() > error_tail_bytes) {
        kept_.erase(0, kept_.size() - error_tail_bytes);
    }
}

asio::awaitable<void> ErrorTail::closed(std::chrono::milliseconds at_most) {
    {
        std::lock_guard lock(mutex_);
        if (done_) {
            co_return;
        }
    }
    asio::steady_timer limit(co_await asio::this_coro::executor, at_most);
    co_await (ended_.async_receive(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));
}

std::string ErrorTail::last_line() const {
    std::lock_guard lock(mutex_);
    return last_line_of(kept_);
}

void ErrorTail::stop() {
    // Posted so that closing never runs beside the reading on the pipe's strand. Closing makes the
    // pending read fail, which ends `drain`; the captured pointer keeps the object alive until
    // then.
    asio::post(pipe_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->pipe_.close(ignored);
    });
}

ErrorTailHandle& ErrorTailHandle::operator=(ErrorTailHandle&& other) noexcept {
    if (this != &other) {
        if (tail_) {
            tail_->stop();
        }
        tail_ = std::move(other.tail_);
    }
    return *this;
}

ErrorTailHandle::~ErrorTailHandle() {
    if (tail_) {
        tail_->stop();
    }
}

} // namespace varnel_server::agents
