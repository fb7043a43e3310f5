#include "api/feed.hpp"

#include "api/feed_lines.hpp"

namespace varnel_desktop::api {

FeedEnd follow_feed(const Client& client, const Request& request, const FeedReader& reader) {
    FeedEnd end;
    std::optional<std::string> stopped; // why the reading ended before the body did
    LineSplitter lines;
    const LineSplitter::Take take = [&](std::string_view line) {
        stopped = reader.line(line);
        return !stopped.has_value();
    };
    // A failed line ends the connection with its reason; false when it did.
    const auto went_on = [&](Result<bool> taken) {
        if (!taken) {
            stopped = std::move(taken.error());
            return false;
        }
        return *taken;
    };
    const BodyReader body{
        .head =
            [&](int) {
                end.answered = true;
                if (!reader.answered()) {
                    stopped = reader.stop_message;
                    return false;
                }
                return true;
            },
        .body = [&](std::string_view bytes) { return went_on(lines.feed(bytes, take)); },
    };
    const auto status = client.stream(request, body);
    if (stopped) {
        end.message = std::move(*stopped);
    } else if (!status) {
        end.message = status.error();
    } else if (went_on(lines.finish(take))) {
        end.message = std::string(stream_closed);
    } else {
        end.message = std::move(*stopped);
    }
    return end;
}

} // namespace varnel_desktop::api
