/*
 * Cuts a stream of bytes into checked lines and pairs data lines with the event name set before
 * them. The start of an unfinished line waits in `partial_` from one `feed` to the next, and
 * `finish` hands over what is left there at the end.
 */
#include "api/feed_lines.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <utility>

namespace varnel_desktop::api {
namespace {

constexpr std::string_view event_field = "event:";
constexpr std::string_view data_field = "data:";

std::string_view without_carriage_return(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string too_long() {
    return fmt::format("the event stream sent a line longer than {} bytes", longest_feed_line);
}

} // namespace

LineSplitter::LineSplitter() {
    partial_.reserve(feed_read_buffer);
}

Result<bool> LineSplitter::feed(std::string_view bytes, const Take& take) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Counted before copying, so `partial_` never grows past the limit: 4,194,300 bytes held
        // and a piece of 5 make 4,194,305, one too many. A carriage return counts too.
        if (partial_.size() + piece.size() > longest_feed_line) {
            return std::unexpected(too_long());
        }
        if (end == std::string_view::npos) {
            partial_.append(piece);
            return true;
        }
        bytes.remove_prefix(end + 1);
        Result<bool> taken = true;
        if (partial_.empty()) {
            taken = complete(piece, take); // the common case: a whole line within one piece, not copied
        } else {
            partial_.append(piece);
            taken = complete(partial_, take);
            // Cleared only after `take` has returned, since the line it was given views this
            // buffer.
            partial_.clear();
        }
        if (!taken || !*taken) {
            return taken;
        }
    }
    return true;
}

Result<bool> LineSplitter::finish(const Take& take) {
    if (partial_.empty()) {
        return true;
    }
    const std::string last = std::exchange(partial_, std::string());
    return complete(last, take);
}

Result<bool> LineSplitter::complete(std::string_view line, const Take& take) {
    line = without_carriage_return(line);
    // Checked on the whole line, not on each piece, because a piece may end in the middle of a
    // multi-byte character.
    if (!varnel::text::is_valid_utf8(line)) {
        return std::unexpected(std::string("the event stream sent a line that is not UTF-8"));
    }
    return take(line);
}

std::optional<EventLines::Data> EventLines::read(std::string_view line) {
    if (line.empty()) {
        name_.clear();
        return std::nullopt;
    }
    if (line.starts_with(event_field)) {
        name_ = varnel::text::trim(line.substr(event_field.size()));
        return std::nullopt;
    }
    if (line.starts_with(data_field)) {
        // After "event: reply", the line "data: {}" gives the name "reply" and the payload "{}".
        // The name views `name_`, so it has to be used before a later `read` changes it.
        return Data{.name = name_, .payload = varnel::text::trim(line.substr(data_field.size()))};
    }
    return std::nullopt;
}

} // namespace varnel_desktop::api
