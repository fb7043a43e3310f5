/*
 * Cuts incoming bytes into lines and bounds how much of an unfinished line is held. `feed` moves
 * between collecting a line in `pending_` and dropping the rest of a refused one, and queues
 * results in `ready_`; `next` hands them out in arrival order.
 */
#include "records/control_lines.hpp"

#include <fmt/format.h>

namespace varnel_desktop::records {
namespace {

ReadError too_long() {
    return {fmt::format("a control line longer than 1 MiB ({} bytes) is refused", max_control_line)};
}

} // namespace

std::optional<ReadError> refuse_long_line(std::string_view line) {
    // One line feed is not counted, so 1048576 bytes plus a line feed still pass.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.size() > max_control_line) {
        return too_long();
    }
    return std::nullopt;
}

void ControlLines::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::size_t taken = end == std::string_view::npos ? bytes.size() : end;
        if (dropping_) {
            dropping_ = end == std::string_view::npos;
        } else if (pending_.size() + taken > max_control_line) {
            // Refused as soon as it is too long, whether or not its end has come.
            ready_.emplace_back(std::unexpected(too_long()));
            pending_.clear();
            // If the line feed is in this chunk, the next line starts at once; otherwise later
            // chunks are dropped without a second refusal.
            dropping_ = end == std::string_view::npos;
        } else if (end == std::string_view::npos) {
            pending_.append(bytes);
        } else {
            pending_.append(bytes.substr(0, end));
            ready_.emplace_back(std::move(pending_));
            // A moved-from string has no promised content, so it is emptied explicitly.
            pending_.clear();
        }
        // Steps over the line feed too: "a\nb" queues "a" and leaves "b" pending.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    }
}

std::optional<Decoded<std::string>> ControlLines::next() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    auto line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

} // namespace varnel_desktop::records
