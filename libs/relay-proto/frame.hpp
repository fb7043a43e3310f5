#pragma once
// Relay frames: every message between the Mac's background agent and the relay service over the tunnel. A
// frame is a 32-bit big-endian header length, a compact JSON header tagged by its key "t", and an opaque
// body running to the end of the message. The codec keeps no state and never looks inside a body.

#include "relay-proto/join.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace varnel_relay_proto {

// Which pairing message a pair_step frame's body carries.
enum class PairStepKind : std::uint8_t { hello, reveal };

struct Header {
    struct Hello {
        std::string account_id;
        bool operator==(const Hello&) const = default;
    };
    struct Req {
        std::uint64_t rid = 0;
        std::string device_id;
        bool operator==(const Req&) const = default;
    };
    struct Res {
        std::uint64_t rid = 0;
        bool operator==(const Res&) const = default;
    };
    struct Err {
        std::uint64_t rid = 0;
        std::string error;
        bool operator==(const Err&) const = default;
    };
    struct PairOpen {
        std::uint64_t rid = 0;
        bool operator==(const PairOpen&) const = default;
    };
    struct PairOpened {
        std::uint64_t rid = 0;
        std::string code;
        std::uint64_t expires_at = 0;
        bool operator==(const PairOpened&) const = default;
    };
    struct PairStep {
        std::uint64_t rid = 0;
        std::string code;
        PairStepKind step = PairStepKind::hello;
        bool operator==(const PairStep&) const = default;
    };
    struct PairComplete {
        std::uint64_t rid = 0;
        std::string code;
        std::string device_name;
        bool operator==(const PairComplete&) const = default;
    };
    struct PairCompleted {
        std::uint64_t rid = 0;
        std::string device_id;
        std::string device_token;
        bool operator==(const PairCompleted&) const = default;
    };
    struct PairDeliver {
        std::string code;
        bool operator==(const PairDeliver&) const = default;
    };
    struct PairCancel {
        std::string code;
        bool operator==(const PairCancel&) const = default;
    };
    struct DeviceRevoke {
        std::uint64_t rid = 0;
        std::string device_id;
        bool operator==(const DeviceRevoke&) const = default;
    };
    struct DeviceAdd {
        std::uint64_t rid = 0;
        std::string device_name;
        std::string device_token;
        bool operator==(const DeviceAdd&) const = default;
    };
    struct DeviceAdded {
        std::uint64_t rid = 0;
        std::string device_id;
        bool operator==(const DeviceAdded&) const = default;
    };
    struct Notify {
        std::string device_id;
        std::string title;
        std::string body; // the visible text, not the frame's body
        std::string thread_id;
        std::optional<std::string> category;
        std::optional<std::string> approval;
        bool quiet = false;
        bool operator==(const Notify&) const = default;
    };
    struct Stream {
        std::uint64_t rid = 0;
        std::string device_id;
        bool operator==(const Stream&) const = default;
    };
    struct Chunk {
        std::uint64_t rid = 0;
        bool operator==(const Chunk&) const = default;
    };
    struct End {
        std::uint64_t rid = 0;
        std::optional<std::string> error;
        bool operator==(const End&) const = default;
    };
    struct Cancel {
        std::uint64_t rid = 0;
        bool operator==(const Cancel&) const = default;
    };
    struct Ok {
        std::uint64_t rid = 0;
        bool operator==(const Ok&) const = default;
    };
    struct Error {
        std::optional<std::uint64_t> rid;
        std::string error;
        bool operator==(const Error&) const = default;
    };

    using Kind = std::variant<Hello, Req, Res, Err, PairOpen, PairOpened, PairStep, PairComplete,
                              PairCompleted, PairDeliver, PairCancel, DeviceRevoke, DeviceAdd, DeviceAdded,
                              Notify, Stream, Chunk, End, Cancel, Ok, Error>;
    Kind kind;

    bool operator==(const Header&) const = default;
};

struct Frame {
    Header header;
    Bytes body;

    // The wire form. The header's JSON must stay below 4 GiB, which no header comes near.
    Bytes encode() const;

    // Nothing, with no reason given, for anything that is not exactly one valid frame: a short prefix, a
    // header that is not one JSON object (nesting under 128 levels) with one known tag "t" and the kind's
    // fields of the right types, each at most once. Unknown keys are skipped. The rest is the body.
    static std::optional<Frame> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const Frame&) const = default;
};

} // namespace varnel_relay_proto
