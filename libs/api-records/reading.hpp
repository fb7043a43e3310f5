#pragma once
// The strict readers derived from the records' descriptions (layout.hpp), in the two manners the API's
// records are read, one for each flavour (flavour.hpp):
// - `Served`, the server's reader of what it stored itself and of the bodies it is sent: every failure shows
//   what it found, a word must be one of its enumeration's, a record described with
//   `Forms::object_or_sequence` is also taken as an array of its values in order, and a record described
//   with `Unknown::refused_by_server` or `Unknown::refused` refuses a key it does not describe;
// - `Client`, the desktop's reader of the server's answers and events, into the records' `Client` flavour:
//   failures name what they found by its kind alone (a reply or a message may be in it, and these lines end
//   up in logs), any string is taken as a word (`Said`), keys marked `Take::unread` are skipped as unknown
//   ones are, and the fields of a flattened record are read after the record's own.
// Both refuse a known key given twice; unknown keys are skipped or refused as the record's description says.
//
//     json::Read<ClientCapture> capture = read_record<Client, ClientCapture>(value);

#include "api-records/flavour.hpp"
#include "api-records/layout.hpp"
#include "common/json_fields.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varnel_api_records {

namespace json = varnel::json;

template <class Flavour> struct Manner;
template <> struct Manner<Served> {
    static constexpr json::FoundAs found = json::FoundAs::value;
    static constexpr bool own_fields_first = false;
};
template <> struct Manner<Client> {
    static constexpr json::FoundAs found = json::FoundAs::kind;
    static constexpr bool own_fields_first = true;
};

template <class Flavour, class Record> [[nodiscard]] json::Read<Record> read_record(const json::Value& value);

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsList : std::false_type {};
template <class T> struct IsList<std::vector<T>> : std::true_type {};
template <class T> struct IsTextMap : std::false_type {};
template <class T> struct IsTextMap<std::map<std::string, T>> : std::true_type {};

template <class Flavour> json::FieldError wrong_type(const json::Value& value, std::string_view expected) {
    return json::failure_at(value, json::invalid_type(json::found(value, Manner<Flavour>::found), expected));
}

template <WordEnum E> [[nodiscard]] json::Read<E> read_word(const json::Value& value) {
    auto index = json::read_word(value, Words<E>::list);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return static_cast<E>(*index);
}

template <class T> struct IsSaid : std::false_type {};
template <WordEnum E> struct IsSaid<Said<E>> : std::true_type {};

template <class Flavour, class T> [[nodiscard]] json::Read<T> read_value(const json::Value& value) {
    if constexpr (IsOptional<T>::value) {
        if (value.is(json::Kind::null)) {
            return T{};
        }
        auto inner = read_value<Flavour, typename T::value_type>(value);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return T{std::move(*inner)};
    } else if constexpr (IsList<T>::value) {
        return json::read_array(
            value, [](const json::Value& v) { return read_value<Flavour, typename T::value_type>(v); },
            Manner<Flavour>::found);
    } else if constexpr (IsTextMap<T>::value) {
        // An object of any keys, each given once.
        if (!value.is(json::Kind::object)) {
            return std::unexpected(wrong_type<Flavour>(value, "a map"));
        }
        T out;
        for (const auto& member : value.members) {
            auto element = read_value<Flavour, typename T::mapped_type>(member.value);
            if (!element) {
                return std::unexpected(std::move(element.error()).under(member.key));
            }
            if (!out.emplace(member.key, std::move(*element)).second) {
                return std::unexpected(json::failure_at(value, json::duplicate_field(member.key)));
            }
        }
        return out;
    } else if constexpr (IsSaid<T>::value) {
        if (!value.is(json::Kind::string)) {
            return std::unexpected(wrong_type<Flavour>(value, "a string"));
        }
        return T(std::string_view(value.text));
    } else if constexpr (WordEnum<T>) {
        return read_word<T>(value);
    } else if constexpr (Described<T>) {
        return read_record<Flavour, T>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is(json::Kind::string)) {
            return std::unexpected(wrong_type<Flavour>(value, "a string"));
        }
        return value.text;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is(json::Kind::boolean)) {
            return std::unexpected(wrong_type<Flavour>(value, "a boolean"));
        }
        return value.boolean;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Only a whole number written as one, from 0 up.
        const auto* whole =
            value.is(json::Kind::number) ? std::get_if<std::uint64_t>(&value.number) : nullptr;
        if (whole == nullptr) {
            return std::unexpected(wrong_type<Flavour>(value, "a whole number from 0"));
        }
        return *whole;
    } else {
        static_assert(std::is_same_v<T, double>, "no reader for this member");
        // Any JSON number, an integer taken as its floating-point value.
        if (!value.is(json::Kind::number)) {
            return std::unexpected(wrong_type<Flavour>(value, "a number"));
        }
        return std::visit([](auto number) { return static_cast<double>(number); }, value.number);
    }
}

// The fields of one read of an object: those of the record itself, and those of its flattened records.
struct Fields {
    std::vector<json::Field> own;
    std::vector<json::Field> flattened;
};

template <class T> struct IsFlattened : std::false_type {};
template <class Record, class Member> struct IsFlattened<Flattened<Record, Member>> : std::true_type {};

template <class Flavour, class Record> void add_all(Fields& fields, Record& record, bool nested);

// Decided while compiling, so that a member the desktop never reads needs no reader.
template <class Flavour, class Record, std::size_t I> void add(Fields& fields, Record& record, bool nested) {
    static constexpr auto entry = std::get<I>(layout_for<Record>().entries);
    if constexpr (IsFlattened<std::remove_cvref_t<decltype(entry)>>::value) {
        add_all<Flavour>(fields, record.*(entry.member), true);
    } else if constexpr (entry.take != Take::unread) {
        using Member = std::remove_cvref_t<decltype(record.*(entry.member))>;
        const auto presence =
            entry.take == Take::required ? json::Presence::required : json::Presence::optional;
        auto& list = nested && Manner<Flavour>::own_fields_first ? fields.flattened : fields.own;
        if constexpr (entry.take == Take::optional_not_null) {
            static_assert(IsOptional<Member>::value, "only an optional member refuses null");
            list.push_back({entry.key, presence, [&to = record.*(entry.member)](const json::Value& v) {
                                return json::assign(to, read_value<Flavour, typename Member::value_type>(v));
                            }});
        } else {
            list.push_back({entry.key, presence, [&to = record.*(entry.member)](const json::Value& v) {
                                return json::assign(to, read_value<Flavour, Member>(v));
                            }});
        }
    }
}

template <class Flavour, class Record> void add_all(Fields& fields, Record& record, bool nested) {
    constexpr std::size_t count = std::tuple_size_v<decltype(layout_for<Record>().entries)>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (add<Flavour, Record, I>(fields, record, nested), ...);
    }
    (std::make_index_sequence<count>{});
}

// The values in the order of the fields, as many as there are fields; read one by one, so that a wrong
// value ahead of a missing one is what the failure names.
[[nodiscard]] inline json::Done read_sequence(const json::Value& value, std::span<const json::Field> fields,
                                              std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i == value.elements.size()) {
            return std::unexpected(json::failure_at(
                value, json::invalid_length(i, std::string(name) + " with " + std::to_string(fields.size()) +
                                                   " elements")));
        }
        if (auto read = fields[i].read(value.elements[i]); !read) {
            return std::unexpected(std::move(read.error()).under(i));
        }
    }
    if (value.elements.size() > fields.size()) {
        return std::unexpected(
            json::failure_at(value, json::invalid_length(value.elements.size(), "fewer elements in array")));
    }
    return {};
}

} // namespace detail

template <class Flavour, class Record>
[[nodiscard]] json::Read<Record> read_record(const json::Value& value) {
    constexpr auto description = layout_for<Record>();
    Record record{};
    detail::Fields fields;
    detail::add_all<Flavour>(fields, record, false);
    const bool refuse_unknown =
        description.unknown == Unknown::refused ||
        (std::is_same_v<Flavour, Served> && description.unknown == Unknown::refused_by_server);
    const json::ObjectRules rules{.unknown =
                                      refuse_unknown ? json::UnknownKeys::refuse : json::UnknownKeys::skip,
                                  .repeated = json::RepeatedKeys::refuse,
                                  .expected = description.name,
                                  .found = Manner<Flavour>::found};
    json::Done read;
    if (std::is_same_v<Flavour, Served> && description.forms == Forms::object_or_sequence &&
        value.is(json::Kind::array)) {
        read = detail::read_sequence(value, fields.own, description.name);
    } else {
        read = json::read_object(value, fields.own, rules);
        if (read && !fields.flattened.empty()) {
            read = json::read_object(value, fields.flattened, rules);
        }
    }
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return record;
}

// The desktop's forgiving reader of a status it polls and shows whatever it holds, in the `Client` manner
// otherwise: each known key whose value reads sets its member, any other value leaves the member's default
// (the first of a key given twice counts), and what is not an object gives the default record.
template <class Record> [[nodiscard]] Record read_record_leniently(const json::Value& value) {
    Record record{};
    if (!value.is(json::Kind::object)) {
        return record;
    }
    detail::Fields fields;
    detail::add_all<Client>(fields, record, false);
    for (const auto* list : {&fields.own, &fields.flattened}) {
        for (const auto& field : *list) {
            if (const json::Value* given = value.find(field.key)) {
                // A value of the wrong type is set aside as an unknown key is: its member keeps its default.
                std::ignore = field.read(*given);
            }
        }
    }
    return record;
}

} // namespace varnel_api_records
