/*
 * Runs one streaming exchange and turns whatever ended it into a single `FeedEnd`. Pieces of the
 * body pass through a `LineSplitter` to the reader's `line`. The callbacks can only answer with a
 * bool, so they leave the reason for a stop in `stopped`, which is read once `stream` has
 * returned.
 */
#include "api/feed.hpp"

#include "api/feed_lines.hpp"

namespace varnel_desktop::api {

FeedEnd follow_feed(const Client& client, const Request& request, const FeedReader& reader) {
    FeedEnd end;
    std::optional<Failure> stopped; // why the reading ended before the body did
    LineSplitter lines;
    const LineSplitter::Take take = [&](std::string_view line) {
        if (auto message = reader.line(line)) {
            stopped = Failure{.kind = Failure::Kind::stopped, .text = std::move(*message)};
        }
        return !stopped.has_value();
    };
    // A failed line ends the connection with its reason; false when it did.
    const auto went_on = [&](Result<bool> taken) {
        if (!taken) {
            stopped = Failure{.kind = Failure::Kind::read_failed, .text = std::move(taken.error())};
            return false;
        }
        // False here comes from `take`, which has already filled `stopped`.
        return *taken;
    };
    const BodyReader body{
        .head =
            [&](int) {
                end.answered = true;
                if (!reader.answered()) {
                    stopped = Failure{.kind = Failure::Kind::stopped, .text = reader.stop_message};
                    return false;
                }
                return true;
            },
        .body = [&](std::string_view bytes) { return went_on(lines.feed(bytes, take)); },
    };
    const auto status = client.stream(request, body);
    // Checked before `status`, so a reason that a callback left wins over what the client reports
    // for the same exchange.
    if (stopped) {
        end.failure = std::move(*stopped);
    } else if (!status) {
        end.failure = status.error();
    } else if (went_on(lines.finish(take))) {
        end.failure = Failure{.kind = Failure::Kind::closed, .text = std::string(stream_closed)};
    } else {
        // `finish` can still hand over an unterminated last line; when that fails or is declined,
        // `stopped` is set, so it can be read here.
        end.failure = std::move(*stopped);
    }
    return end;
}

} // namespace varnel_desktop::api
