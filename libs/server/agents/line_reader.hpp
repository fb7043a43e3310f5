#pragma once
// Reading a program's output one line at a time, each line bounded in bytes.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace varnel_server::agents {

struct LineRead {
    enum class Kind {
        line,     // `text` holds the line with its line feed, or the last line of the output without one
        end,      // the output ended with no more bytes
        too_long, // the line with its line feed is longer than the limit
        failed,   // `error` tells why
    };
    Kind kind = Kind::line;
    std::string text{};
    std::error_code error{};
};

class LineReader {
public:
    // The pipe must outlive the reader.
    LineReader(boost::asio::readable_pipe& pipe, std::size_t max_line_bytes);

    boost::asio::awaitable<LineRead> next();

private:
    boost::asio::readable_pipe* pipe_;
    std::size_t max_line_bytes_;
    std::string buffered_;
};

} // namespace varnel_server::agents
