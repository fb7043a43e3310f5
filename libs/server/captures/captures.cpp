#include "server/captures/captures.hpp"

#include "server/captures/stored.hpp"

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace varnel_server::captures {
namespace {

// A thread's jobs go to their agents unless something else was installed.
boost::asio::awaitable<void> dispatch(Captures pipeline, Job job) {
    co_await pipeline.dispatch_job(std::move(job));
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

Result<void> State::set_arrival(std::string_view id, const Arrival& arrival) {
    return stored(store.set_routes(id, arrival.route, arrival.client_route, arrival.client));
}

Result<void> State::notify_conversation(std::string_view thread_id) {
    auto archived = stored(store.is_archived(thread_id));
    if (!archived) {
        return std::unexpected(std::move(archived.error()));
    }
    auto title = stored(store.conversation_title(thread_id));
    if (!title) {
        return std::unexpected(std::move(title.error()));
    }
    wire::ConversationChange change;
    change.id = std::string(thread_id);
    change.archived = *archived;
    if (!title->empty()) {
        change.title = std::move(*title);
    }
    listeners.conversations.publish(change);
    return {};
}

Result<void> State::notify(std::string_view id) {
    auto capture = stored(store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (*capture) {
        announce(**capture);
    }
    return {};
}

Result<void> State::archive(std::string_view thread_id, bool archived) {
    auto ids = stored(store.thread_ids(thread_id));
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (ids->empty()) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    if (auto set = stored(store.set_archived(thread_id, archived)); !set) {
        return set;
    }
    return notify_conversation(thread_id);
}

void State::announce(const wire::Capture& capture) {
    if (!capture.unheard) {
        listeners.captures.publish(capture);
        return;
    }
    wire::Capture shown = capture;
    shown.status = wire::CaptureStatus::discarded;
    shown.partial.clear();
    listeners.captures.publish(shown);
}

Captures Captures::create(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
                          std::shared_ptr<traits::Destination> destination,
                          std::shared_ptr<traits::TitleMaker> titles,
                          std::shared_ptr<traits::Cleaner> cleaner, Timings timings) {
    Captures pipeline(std::make_shared<Inner>(std::move(runner), std::move(store), std::move(stt),
                                              std::move(destination), std::move(titles), std::move(cleaner),
                                              timings));
    pipeline.set_hand_over(dispatch);
    spawn_reaper(pipeline, timings.reaper_tick);
    return pipeline;
}

WeakCaptures Captures::downgrade() const {
    return WeakCaptures(inner_);
}

std::optional<Captures> WeakCaptures::upgrade() const {
    if (auto inner = inner_.lock()) {
        return Captures(std::move(inner));
    }
    return std::nullopt;
}

std::string new_uuid() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

std::string short_id(std::string_view id) {
    if (id.size() <= 8 || is_continuation_byte(id[8])) {
        return std::string(id);
    }
    return std::string(id.substr(0, 8));
}

varnel::log::Span capture_span(std::string_view id) {
    return varnel::log::Span::open(varnel::log::Level::debug, "captures",
                                   {varnel::log::field("capture", short_id(id))});
}

} // namespace varnel_server::captures
