/*
 * Splits a pipe's bytes into lines, one for each call of `next`. Bytes behind a line feed stay
 * buffered for later calls, so one read can serve several lines; calls must not overlap, since
 * they share the buffer and the pipe. A line that is too long stays in the buffer, so asking again
 * gives the same answer.
 */
#include "server/agents/line_reader.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::agents {
namespace asio = boost::asio;

namespace {
constexpr std::size_t read_size = 8192;
}

LineReader::LineReader(asio::readable_pipe& pipe, std::size_t max_line_bytes)
    : pipe_(&pipe), max_line_bytes_(max_line_bytes) {}

asio::awaitable<LineRead> LineReader::next() {
    std::size_t searched = 0;
    for (;;) {
        const auto feed = buffered_.find('\n', searched);
        if (feed != std::string::npos) {
            if (feed + 1 > max_line_bytes_) {
                co_return LineRead{LineRead::Kind::too_long};
            }
            LineRead line{LineRead::Kind::line, buffered_.substr(0, feed + 1)};
            buffered_.erase(0, feed + 1);
            co_return line;
        }
        // Exactly the limit is still allowed here, as the output may end without a feed: with a
        // limit of 10, ten bytes and the end make a line, but ten bytes and a feed are too long.
        if (buffered_.size() > max_line_bytes_) {
            co_return LineRead{LineRead::Kind::too_long};
        }
        // The bytes so far hold no feed, so the next search starts behind them.
        searched = buffered_.size();
        char chunk[read_size];
        boost::system::error_code ec;
        const std::size_t n = co_await pipe_->async_read_some(asio::buffer(chunk),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        buffered_.append(chunk, n);
        if (ec == asio::error::eof) { // read_some reports the end only with nothing read
            if (buffered_.empty()) {
                co_return LineRead{LineRead::Kind::end};
            }
            LineRead last{LineRead::Kind::line, std::move(buffered_)};
            buffered_.clear();
            co_return last;
        }
        if (ec) {
            co_return LineRead{LineRead::Kind::failed, {}, ec};
        }
    }
}

} // namespace varnel_server::agents
