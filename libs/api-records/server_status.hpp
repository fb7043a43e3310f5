#pragma once
// The server's small status records: a stored chunk, the speech helper's state, an agent destination.

#include "api-records/layout.hpp"
#include "api-records/words.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnel_api_records {

struct ChunkResponse {
    std::int64_t ack = 0;
    std::string partial{};
};

struct SpeechStatus {
    SpeechState state = SpeechState::loading;
    std::optional<std::string> model{};
    std::optional<SpeechPhase> phase{};
    std::optional<double> fraction{};
    std::optional<std::uint64_t> total_bytes{};
    std::optional<std::string> error{};
};

struct DestinationInfo {
    std::string id{};
    std::string name{};
    bool configured = false;
    bool reachable = false;
    std::optional<std::string> url{};
    std::string detail{};
};

constexpr auto layout_of(const ChunkResponse*) {
    return layout<ChunkResponse>("struct ChunkResponse", field("ack", &ChunkResponse::ack),
                                 field("partial", &ChunkResponse::partial));
}

constexpr auto layout_of(const SpeechStatus*) {
    using S = SpeechStatus;
    return layout<S>("struct SpeechStatus", field("state", &S::state),
                     field("model", &S::model, Write::unless_absent),
                     field("phase", &S::phase, Write::unless_absent),
                     field("fraction", &S::fraction, Write::unless_absent),
                     field("totalBytes", &S::total_bytes, Write::unless_absent),
                     field("error", &S::error, Write::unless_absent));
}

constexpr auto layout_of(const DestinationInfo*) {
    using D = DestinationInfo;
    return layout<D>("struct DestinationInfo", field("id", &D::id), field("name", &D::name),
                     field("configured", &D::configured), field("reachable", &D::reachable),
                     field("url", &D::url), field("detail", &D::detail));
}

} // namespace varnel_api_records
