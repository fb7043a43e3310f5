#pragma once
// Where a relay connection's frames go: a sender for each lane (the relay's id of the device a frame
// answers, or "" for the connection's own frames), and whether a lane already holds its budget of frames
// not yet written (then the device's new requests are turned away).

#include "relay/tunnel/outbox.hpp"
#include "relay/tunneled_stream.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::tunnel {

struct Outlet {
    std::function<FrameSender(std::string_view lane)> lane;
    std::function<bool(std::string_view lane)> backed_up;

    static Outlet into(const std::shared_ptr<Outbox>& outbox) {
        return {.lane = [outbox](std::string_view name) -> FrameSender {
                    return [outbox, name = std::string(name)](varnel_relay_proto::Frame frame) {
                        return outbox->push(name, frame);
                    };
                },
                .backed_up = [outbox](std::string_view name) { return outbox->backed_up(name); }};
    }
    // Every lane the same sender, never backed up.
    static Outlet single(FrameSender frames) {
        return {.lane = [frames = std::move(frames)](std::string_view) { return frames; },
                .backed_up = [](std::string_view) { return false; }};
    }
};

} // namespace varnel_desktop::relay::tunnel
