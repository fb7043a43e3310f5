/*
 * Turns records into JSON by walking their layouts instead of having code for each type.
 * `value_of` chooses the form of a value by its type; for a record it goes through `put_fields`
 * and `put`, which call it again for each member. `write`, `write_indented` and the `to_json`
 * overloads all start from it. The two text templates are defined here, so the instantiations at
 * the end settle which types other sources can write.
 */
#include "api-records/writer.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

namespace varnel_api_records {
namespace {

using Json = nlohmann::ordered_json;

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
// Matches only maps keyed by std::string with the default ordering; that ordering is what fixes
// the order of the written keys.
template <typename T> struct IsTextMap : std::false_type {};
template <typename T> struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// Declared ahead because the calls form a circle: `put` needs `value_of` for members, and
// `value_of` needs `put_fields` for nested records.
template <typename T> Json value_of(const T& value);

template <typename Record> void put_fields(Json& out, const Record& record);

// An empty optional becomes null only when its field is marked `Write::value`; otherwise its key
// is left out. A bool marked `Write::when_true` loses its key when false, while any other bool is
// written either way.
template <typename Record, typename Member>
void put(Json& out, const Record& record, const Field<Record, Member>& field) {
    const Member& value = record.*(field.member);
    if constexpr (IsOptional<Member>::value) {
        if (value) {
            out[field.key] = value_of(*value);
        } else if (field.write == Write::value) {
            out[field.key] = nullptr;
        }
    } else {
        if constexpr (std::is_same_v<Member, bool>) {
            if (field.write == Write::when_true && !value) {
                return;
            }
        }
        out[field.key] = value_of(value);
    }
}

// Puts the inner record's keys into the same object, with no key of its own. A kept step thus
// comes out flat, as kind, text, status and at.
template <typename Record, typename Member>
void put(Json& out, const Record& record, const Flattened<Record, Member>& flat) {
    put_fields(out, record.*(flat.member));
}

template <typename Record> void put_fields(Json& out, const Record& record) {
    constexpr auto description = layout_for<Record>();
    // The comma fold runs the entries from left to right and ordered_json keeps insertion order,
    // so the layout alone decides the order of keys.
    std::apply([&](const auto&... entry) { (put(out, record, entry), ...); }, description.entries);
}

template <typename T> Json value_of(const T& value) {
    // Tested first so that an enumeration is written as its word; the library would by default
    // write its number.
    if constexpr (WordEnum<T>) {
        return std::string(to_string(value));
    } else if constexpr (Described<T>) {
        Json out = Json::object();
        put_fields(out, value);
        return out;
    } else if constexpr (IsTextMap<T>::value) {
        // In the map's order, which is the keys' ascending byte order.
        Json out = Json::object();
        for (const auto& [key, item] : value) {
            out[key] = value_of(item);
        }
        return out;
    } else if constexpr (requires { value.begin(); } && !std::is_same_v<T, std::string>) {
        // Strings and maps also have begin(), so strings are excluded by name and text maps are
        // handled in the branch before. Otherwise a string would become an array of characters. An
        // empty list gives [], not null.
        Json out = Json::array();
        for (const auto& item : value) {
            out.push_back(value_of(item));
        }
        return out;
    } else {
        // Parentheses, not braces: with this library a braced value can be taken as a list of one
        // element and give an array.
        return Json(value);
    }
}

} // namespace

// These overloads let the library convert a record wherever it builds an ordered_json. The caller
// then dumps the tree itself, and a plain dump() throws on invalid UTF-8, unlike `write`.
void to_json(Json& out, const Capture& record) {
    out = value_of(record);
}
void to_json(Json& out, const Conversation& record) {
    out = value_of(record);
}
void to_json(Json& out, const ConversationChange& record) {
    out = value_of(record);
}
void to_json(Json& out, const ActivityStep& record) {
    out = value_of(record);
}
void to_json(Json& out, const KeptStep& record) {
    out = value_of(record);
}
void to_json(Json& out, const TurnActivity& record) {
    out = value_of(record);
}
void to_json(Json& out, const AgentActivity& record) {
    out = value_of(record);
}
void to_json(Json& out, const PendingApproval& record) {
    out = value_of(record);
}
void to_json(Json& out, const ApprovalDecision& record) {
    out = value_of(record);
}
void to_json(Json& out, const Approvals& record) {
    out = value_of(record);
}
void to_json(Json& out, const ApprovalAnswered& record) {
    out = value_of(record);
}
void to_json(Json& out, const UsageCount& record) {
    out = value_of(record);
}
void to_json(Json& out, const UsageDay& record) {
    out = value_of(record);
}
void to_json(Json& out, const UsageResponse& record) {
    out = value_of(record);
}
void to_json(Json& out, const ChunkResponse& record) {
    out = value_of(record);
}
void to_json(Json& out, const SpeechStatus& record) {
    out = value_of(record);
}
void to_json(Json& out, const DestinationInfo& record) {
    out = value_of(record);
}
// Defined in the records' own nested namespace, because argument-dependent lookup searches there
// for `to_json`.
void handoff::to_json(Json& out, const handoff::Request& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Project& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Receipt& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Attempt& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Identity& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Intent& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Targets& record) {
    out = value_of(record);
}
void handoff::to_json(Json& out, const handoff::Draft& record) {
    out = value_of(record);
}

// Texts from outside may hold invalid UTF-8; they are written with U+FFFD rather than refused.
template <typename Record> std::string write(const Record& record) {
    return value_of(record).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <typename Record> std::string write_indented(const Record& record) {
    return value_of(record).dump(2, ' ', false, Json::error_handler_t::replace);
}

// A new record needs its own line here, or its callers fail to link. A vector of a record is a
// separate type and needs a line too.
template std::string write(const Capture&);
template std::string write(const std::vector<Capture>&);
template std::string write(const Conversation&);
template std::string write(const std::vector<Conversation>&);
template std::string write(const ConversationChange&);
template std::string write(const ActivityStep&);
template std::string write(const KeptStep&);
template std::string write(const TurnActivity&);
template std::string write(const AgentActivity&);
template std::string write(const PendingApproval&);
template std::string write(const ApprovalDecision&);
template std::string write(const Approvals&);
template std::string write(const ApprovalAnswered&);
template std::string write(const UsageCount&);
template std::string write(const UsageDay&);
template std::string write(const UsageResponse&);
template std::string write(const ChunkResponse&);
template std::string write(const SpeechStatus&);
template std::string write(const DestinationInfo&);
template std::string write(const std::vector<DestinationInfo>&);
template std::string write(const handoff::Request&);
template std::string write(const handoff::Project&);
template std::string write(const std::vector<handoff::Project>&);
template std::string write(const handoff::Receipt&);
template std::string write(const handoff::Attempt&);
template std::string write(const handoff::Identity&);
template std::string write(const handoff::Intent&);
template std::string write(const handoff::Targets&);
template std::string write(const handoff::Draft&);
template std::string write(const AgentSettings&);

template std::string write_indented(const AgentSelection&);

} // namespace varnel_api_records
