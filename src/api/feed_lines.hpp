#pragma once
// The lines of the server's event feed (Server-Sent Events), as both of its readers take them: the desktop
// window's event stream and the agent's replies thread.
//
// `LineSplitter` cuts the body, as it arrives in pieces of any size, into lines: a line ends at a line feed,
// and a carriage return before it is removed; the last line of a body that ends without a line feed counts
// too. Bytes are read through a buffer of 8 KiB, and a line longer than that is still read whole, up to
// `longest_feed_line`: the server never sends an event that long (it drops a subscriber that would hold more
// than 4 MiB of events), so a longer line, like one that is not UTF-8, is a read error of the stream.
//
// `EventLines` follows the event name that the lines set and hands out each data line with the name it
// belongs to. Each data line is one record; data lines of one event are never joined.
//
//     LineSplitter lines;
//     EventLines events;
//     auto went_on = lines.feed(piece, [&](std::string_view line) {
//         if (auto data = events.read(line)) use(data->name, data->payload);
//         return true;
//     });

#include "api/client.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

inline constexpr std::size_t feed_read_buffer = 8192;
inline constexpr std::size_t longest_feed_line = 4 * 1024 * 1024;

class LineSplitter {
public:
    // Takes one line, without its line end; false stops the splitting there.
    using Take = std::function<bool(std::string_view line)>;

    LineSplitter();

    // Hands every line that `bytes` completes to `take`: true when all were taken, false when `take` stopped.
    // Fails, taking nothing more, on a line longer than `longest_feed_line` or one that is not UTF-8.
    [[nodiscard]] Result<bool> feed(std::string_view bytes, const Take& take);
    // At the end of the body: the last line, when the body did not end with a line feed.
    [[nodiscard]] Result<bool> finish(const Take& take);

private:
    [[nodiscard]] Result<bool> complete(std::string_view line, const Take& take);

    std::string partial_; // the start of a line whose line feed has not come yet
};

class EventLines {
public:
    struct Data {
        std::string_view name;    // empty for an unnamed event
        std::string_view payload; // trimmed of white space
    };

    // A data line with the current event name; none for any other line. An empty line clears the name, an
    // `event:` line sets it (trimmed); comments and other fields are ignored.
    [[nodiscard]] std::optional<Data> read(std::string_view line);

private:
    std::string name_;
};

} // namespace varnel_desktop::api
