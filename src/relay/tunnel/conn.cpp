/*
 * Sets up and tears down a connection's state and gives the frame and command handlers their
 * shared helpers. A request is numbered and recorded by request(), and take() removes the record
 * when the answer comes, so one answer uses it up. Frames from send() leave on the lane with the
 * empty name, while devices have lanes of their own.
 */
#include "relay/tunnel/conn.hpp"

#include "relay/shown_text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::tunnel {

Conn::Conn(Config config, std::shared_ptr<Shared> shared, Outlet out, Workers workers,
           std::shared_ptr<LogFold> fold)
    : config_(std::move(config)), shared_(std::move(shared)), out_(std::move(out)), frames_(out_.lane("")),
      workers_(std::move(workers)), fold_(std::move(fold)) {
    // Uses the member, since the parameter `shared` has been moved from.
    if (!fold_) {
        fold_ = std::make_shared<LogFold>(shared_->surroundings().log, shared_->clock());
    }
}

Conn::~Conn() {
    // Stream workers hold the table too, so destroying the connection alone wouldn't stop them.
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
    if (const auto& to = shared_->surroundings().log) {
        to(line);
    }
}

void Conn::log_folded(std::string_view kind, std::string_view line) const {
    fold_->line(kind, line);
}

bool Conn::backed_up(std::string_view relay_device_id) const {
    if (!out_.backed_up(relay_device_id)) {
        return false;
    }
    // The id comes from the relay, so only its first 200 bytes are logged.
    log_folded("backed up", fmt::format("relay: {}'s answers aren't being taken; its requests are dropped",
                                        shown(relay_device_id.substr(0, 200))));
    return true;
}

std::uint64_t Conn::now_ms() const {
    return unix_ms(shared_->clock()->wall());
}

} // namespace varnel_desktop::relay::tunnel
