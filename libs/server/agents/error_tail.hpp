#pragma once
// The end of what an agent's program writes on its standard error. It is read as it comes, beside
// everything else the turn does, so that the program never blocks on a full pipe, and only its last few KiB
// are kept: when the program fails without a usable answer, its own last line says why.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace varnel_server::agents {

inline constexpr std::size_t error_tail_bytes = 4096;

class ErrorTail : public std::enable_shared_from_this<ErrorTail> {
public:
    // Starts reading the pipe, whose executor must be a strand: the reading and `stop` both run on it.
    static std::shared_ptr<ErrorTail> start(boost::asio::readable_pipe pipe);

    explicit ErrorTail(boost::asio::readable_pipe pipe);

    // Waits until the program closed its standard error (it ended), but never longer than `at_most`: a
    // program it started may hold the pipe open after it ended.
    boost::asio::awaitable<void> closed(std::chrono::milliseconds at_most);
    // The last line that holds any text, without terminal colours or other control characters and
    // trimmed; empty when the program wrote nothing.
    std::string last_line() const;
    // Stops reading and closes the pipe; what was read stays.
    void stop();

private:
    boost::asio::awaitable<void> drain();
    void keep(std::string_view bytes);

    boost::asio::readable_pipe pipe_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ended_;
    mutable std::mutex mutex_;
    std::string kept_;
    bool done_ = false;
};

// Owns a started tail and stops it when dropped, so that an abandoned program leaves no reader behind.
class ErrorTailHandle {
public:
    ErrorTailHandle() = default;
    explicit ErrorTailHandle(std::shared_ptr<ErrorTail> tail) : tail_(std::move(tail)) {}
    ErrorTailHandle(ErrorTailHandle&&) noexcept = default;
    ErrorTailHandle& operator=(ErrorTailHandle&& other) noexcept;
    ~ErrorTailHandle();

    ErrorTail* operator->() const { return tail_.get(); }

private:
    std::shared_ptr<ErrorTail> tail_;
};

// The last line of a program's error output, as `ErrorTail::last_line` gives it, from the bytes kept.
std::string last_line_of(std::string_view bytes);

} // namespace varnel_server::agents
