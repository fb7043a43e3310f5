#pragma once
// Lines on `agent.sock`: one JSON value per line, each at most `max_control_line` bytes before its line feed.
// A peer that sends an endless line would otherwise make its reader hold all of it; an over-long line is
// refused instead, and its bytes are dropped as they come, up to its line feed.
//
//     ControlLines lines;
//     lines.feed(received);
//     while (auto line = lines.next()) {
//         if (!*line) log(line->error().text); else handle(**line);
//     }

#include "records/read_error.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::records {

inline constexpr std::size_t max_control_line = std::size_t{1} << 20; // 1 MiB

// The refusal of a line longer than the limit (its line feed not counted), or none.
[[nodiscard]] std::optional<ReadError> refuse_long_line(std::string_view line);

// Cuts a byte stream into lines, without their line feeds.
class ControlLines {
public:
    void feed(std::string_view bytes);
    // The next whole line, or the refusal of an over-long one, or none until more bytes come.
    [[nodiscard]] std::optional<Decoded<std::string>> next();

private:
    std::string pending_;   // the start of a line whose line feed has not come yet, within the limit
    bool dropping_ = false; // inside an over-long line, refused already: its bytes go until its line feed
    std::deque<Decoded<std::string>> ready_;
};

} // namespace varnel_desktop::records
