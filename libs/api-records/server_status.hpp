#pragma once
// The server's small status records: a stored chunk, the speech helper's state (`ClientSpeechStatus` as the
// desktop holds what it was sent, flavour.hpp), an agent destination.

#include "api-records/flavour.hpp"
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

template <class F> struct BasicSpeechStatus {
    typename F::template Word<SpeechState> state = F::start(SpeechState::loading);
    std::optional<std::string> model{};
    std::optional<typename F::template Word<SpeechPhase>> phase{};
    std::optional<double> fraction{};
    std::optional<std::uint64_t> total_bytes{};
    std::optional<std::string> error{};
    // How many days the server keeps the audio of a recording that never became a turn; a reader that
    // predates it skips it.
    std::optional<std::uint64_t> audio_retention_days{};

    bool operator==(const BasicSpeechStatus&) const = default;
};

using SpeechStatus = BasicSpeechStatus<Served>;
using ClientSpeechStatus = BasicSpeechStatus<Client>;

struct DestinationInfo {
    std::string id{};
    std::string name{};
    bool configured = false;
    bool reachable = false;
    std::optional<std::string> url{};
    std::string detail{};

    bool operator==(const DestinationInfo&) const = default;
};

constexpr auto layout_of(const ChunkResponse*) {
    return layout<ChunkResponse>("struct ChunkResponse", field("ack", &ChunkResponse::ack),
                                 field("partial", &ChunkResponse::partial));
}

// An older server's status stands for a model still loading by having no state at all.
template <class F> constexpr auto layout_of(const BasicSpeechStatus<F>*) {
    using S = BasicSpeechStatus<F>;
    return layout<S>(
        "struct SpeechStatus", field("state", &S::state, Write::value, Take::optional),
        field("model", &S::model, Write::unless_absent, Take::optional),
        field("phase", &S::phase, Write::unless_absent, Take::optional),
        field("fraction", &S::fraction, Write::unless_absent, Take::optional),
        field("totalBytes", &S::total_bytes, Write::unless_absent, Take::optional),
        field("error", &S::error, Write::unless_absent, Take::optional),
        field("audioRetentionDays", &S::audio_retention_days, Write::unless_absent, Take::optional));
}

constexpr auto layout_of(const DestinationInfo*) {
    using D = DestinationInfo;
    return layout<D>("struct DestinationInfo", field("id", &D::id), field("name", &D::name),
                     field("configured", &D::configured, Write::value, Take::unread),
                     field("reachable", &D::reachable), field("url", &D::url, Write::value, Take::unread),
                     field("detail", &D::detail, Write::value, Take::unread));
}

} // namespace varnel_api_records
