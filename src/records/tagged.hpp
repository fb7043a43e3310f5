#pragma once
// Externally tagged enumerations held as a std::variant of one struct per variant, in declared order: an
// empty struct is a variant without data, written as the JSON string of its name; any other is written as an
// object whose one member is its name and its payload. Used by the records' sources, not by their callers.
//
//     template <> struct VariantNames<decltype(Status::value)> { static constexpr std::array list{…}; };
//     out = write_tagged(status.value, [](const auto& alternative) { return payload(alternative); });
//     read_tagged<Status::Kind>(value, "enum Status", [](auto type, const json::Value& v) { … });

#include "records/strict_fields.hpp"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace varnel_desktop::records {

// The names of a variant's alternatives, in their order.
template <class V> struct VariantNames;

// The JSON text of a record: compact, and never failing, as a text with bad UTF-8 gets U+FFFD in their place.
std::string dump_line(const nlohmann::ordered_json& value);

template <class V, class WritePayload>
nlohmann::ordered_json write_tagged(const V& value, WritePayload payload) {
    static_assert(VariantNames<V>::list.size() == std::variant_size_v<V>);
    const std::string name(VariantNames<V>::list[value.index()]);
    return std::visit(
        [&](const auto& alternative) {
            using Alternative = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_empty_v<Alternative>) {
                return nlohmann::ordered_json(name);
            } else {
                nlohmann::ordered_json out = nlohmann::ordered_json::object();
                out[name] = payload(alternative);
                return out;
            }
        },
        value);
}

namespace detail {

template <class V, std::size_t I, class ReadPayload>
[[nodiscard]] json::Read<V> make_alternative(const json::Tagged& tagged, ReadPayload& read_payload) {
    if constexpr (I + 1 < std::variant_size_v<V>) {
        if (tagged.index != I) {
            return make_alternative<V, I + 1>(tagged, read_payload);
        }
    }
    using Alternative = std::variant_alternative_t<I, V>;
    // Made in place: a temporary variant moved in makes g++ 12 at -O2 warn of uninitialized reads.
    if constexpr (std::is_empty_v<Alternative>) {
        return json::Read<V>(std::in_place, std::in_place_index<I>);
    } else {
        json::Read<Alternative> read = read_payload(std::type_identity<Alternative>{}, *tagged.payload);
        if (!read) {
            return std::unexpected(std::move(read.error()).under(std::string(VariantNames<V>::list[I])));
        }
        return json::Read<V>(std::in_place, std::in_place_index<I>, std::move(*read));
    }
}

} // namespace detail

// `read_payload(std::type_identity<Alternative>{}, value)` reads the payload of each variant with data.
template <class V, class ReadPayload>
[[nodiscard]] json::Read<V> read_tagged(const json::Value& value, std::string_view expected,
                                        ReadPayload read_payload) {
    constexpr auto variants = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<json::Variant, sizeof...(I)>{
            json::Variant{VariantNames<V>::list[I], !std::is_empty_v<std::variant_alternative_t<I, V>>}...};
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    const auto tagged =
        json::read_tagged(value, variants, {.expected = expected, .found = json::FoundAs::kind});
    if (!tagged) {
        return std::unexpected(tagged.error());
    }
    return detail::make_alternative<V, 0>(*tagged, read_payload);
}

} // namespace varnel_desktop::records
