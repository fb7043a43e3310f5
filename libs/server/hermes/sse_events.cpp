/*
 * Splits a byte stream into lines and lines into events. `feed` collects bytes until a CR, LF or
 * CR LF ends the line, `end_line` adds that line to the pending name and data or, when it is
 * empty, queues the event, and `next` hands out the queue in order.
 */
#include "server/hermes/sse_events.hpp"

#include "common/text.hpp"

namespace varnel_server::hermes::sse {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

void SseEvents::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n' && after_carriage_return_) {
            // The second half of a CR LF pair, perhaps in the next piece: the line has ended already.
            after_carriage_return_ = false;
            continue;
        }
        after_carriage_return_ = c == '\r';
        if (c == '\r' || c == '\n') {
            end_line();
        } else {
            line_.push_back(c);
        }
    }
}

std::optional<SseEvent> SseEvents::next() {
    if (finished_.empty()) {
        return std::nullopt;
    }
    SseEvent event = std::move(finished_.front());
    finished_.pop_front();
    return event;
}

void SseEvents::end_line() {
    // Decoded only once the line is whole, since a piece may end in the middle of a UTF-8
    // character.
    std::string line = varnel::text::from_bytes_lossy(line_);
    line_.clear();
    if (first_line_) {
        first_line_ = false;
        if (line.starts_with(byte_order_mark)) {
            line.erase(0, byte_order_mark.size());
        }
    }
    if (line.empty()) {
        // Without a data line nothing is queued, but the pending name is still dropped.
        if (data_) {
            finished_.push_back({name_.empty() ? "message" : std::move(name_), std::move(*data_)});
        }
        name_.clear();
        data_.reset();
        return;
    }
    // Without a colon the whole line is the field and its value is empty. A line starting with a
    // colon has an empty field and is ignored.
    const auto colon = line.find(':');
    const std::string_view field = std::string_view(line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) {
        value = std::string_view(line).substr(colon + 1);
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
    }
    if (field == "data") {
        if (data_) {
            data_->push_back('\n');
            data_->append(value);
        } else {
            data_ = std::string(value);
        }
    } else if (field == "event") {
        name_ = std::string(value);
    }
}

} // namespace varnel_server::hermes::sse
