/*
 * Holds what one connection needs to send frames, match replies to requests and reach the shared
 * state. `request` files a pending entry under a new number, and `take` hands it back once when
 * that number is answered.
 */
#include "relay/conn.hpp"

namespace varnel_desktop::relay::tunnel {

Conn::Conn(Config config, std::shared_ptr<Shared> shared, FrameSender frames, Workers workers)
    : config_(std::move(config)), shared_(std::move(shared)), frames_(std::move(frames)),
      workers_(std::move(workers)) {}

Conn::~Conn() {
    // This body runs before the members are destroyed, so they all still exist while the streams
    // are cancelled.
    streams_->cancel_all();
}

void Conn::send(Header header, varnel_relay_proto::Bytes body) {
    // A closed queue means the connection is ending: the frame has nowhere to go.
    static_cast<void>(
        frames_(varnel_relay_proto::Frame{.header = std::move(header), .body = std::move(body)}));
}

std::uint64_t Conn::request(Pending pending) {
    const std::uint64_t rid = next_rid_++;
    pending_.insert_or_assign(rid, std::move(pending));
    return rid;
}

std::optional<Pending> Conn::take(std::uint64_t rid) {
    const auto found = pending_.find(rid);
    // An unknown number, or one already taken, gives nothing, so an entry is never handed out
    // twice.
    if (found == pending_.end()) {
        return std::nullopt;
    }
    Pending entry = std::move(found->second);
    pending_.erase(found);
    return entry;
}

void Conn::republish() {
    shared_->update([](relay::RelayState&) {});
}

void Conn::log(std::string_view line) const {
    // The log is optional; without one the line is dropped.
    if (const auto& to = shared_->surroundings().log) {
        to(line);
    }
}

std::uint64_t Conn::now_ms() const {
    return unix_ms(shared_->clock()->wall());
}

} // namespace varnel_desktop::relay::tunnel
