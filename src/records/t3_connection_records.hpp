#pragma once
// The T3 connections as the desktop's connection manager reads them from the local server: one named
// connection (`T3Connection`), and of the targets answer only the remembered target and the T3 Code
// installations found on the host that are not connections yet. Keys not listed here are skipped.
//
//     records::Decoded<std::vector<records::T3Connection>> list = records::read_t3_connections(answer.body);

#include "api-records/layout.hpp"
#include "records/read_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::records {

struct T3Connection {
    std::string id{};
    std::string name{};
    std::string endpoint{};
    bool connected = false;
    std::string detail{}; // one line of state written by the server

    friend bool operator==(const T3Connection&, const T3Connection&) = default;
};

struct T3Suggestion {
    std::string name{};
    std::string detail{};
    std::optional<std::string> endpoint{};

    friend bool operator==(const T3Suggestion&, const T3Suggestion&) = default;
};

struct HandoffTargets {
    std::optional<std::string> recent_target_id{};
    std::vector<T3Suggestion> suggestions{};

    friend bool operator==(const HandoffTargets&, const HandoffTargets&) = default;
};

constexpr auto layout_of(const T3Connection*) {
    using C = T3Connection;
    using varnel_api_records::field;
    return varnel_api_records::layout<C>("struct T3Connection", field("id", &C::id), field("name", &C::name),
                                         field("endpoint", &C::endpoint), field("connected", &C::connected),
                                         field("detail", &C::detail));
}

constexpr auto layout_of(const T3Suggestion*) {
    using S = T3Suggestion;
    using varnel_api_records::field;
    using varnel_api_records::Take;
    using varnel_api_records::Write;
    return varnel_api_records::layout<S>("struct T3Suggestion", field("name", &S::name),
                                         field("detail", &S::detail),
                                         field("endpoint", &S::endpoint, Write::value, Take::optional));
}

constexpr auto layout_of(const HandoffTargets*) {
    using T = HandoffTargets;
    using varnel_api_records::field;
    using varnel_api_records::Take;
    using varnel_api_records::Write;
    return varnel_api_records::layout<T>(
        "struct HandoffTargets", field("recentTargetId", &T::recent_target_id, Write::value, Take::optional),
        field("suggestions", &T::suggestions));
}

// Each reader takes one whole JSON text and gives the whole record or a failure, never a part.
[[nodiscard]] Decoded<std::vector<T3Connection>> read_t3_connections(std::string_view text);
[[nodiscard]] Decoded<T3Connection> read_t3_connection(std::string_view text);
[[nodiscard]] Decoded<HandoffTargets> read_handoff_targets(std::string_view text);

} // namespace varnel_desktop::records
