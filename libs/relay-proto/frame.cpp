/*
 * Turns frames into bytes and back, with one table per header kind that serves both directions.
 * Encoding visits the header's variant, walks that kind's table to write the JSON, then puts the
 * length in front and the body behind. Decoding checks the length, parses the JSON, matches its
 * "t" against the tag of each kind in the variant and fills the matching kind through the same
 * table. A new kind therefore needs a place in the variant and a layout_of overload, and each
 * field type needs a write_value and a read_value.
 */
#include "relay-proto/frame.hpp"

#include "relay-proto/json_in.hpp"
#include "relay-proto/json_out.hpp"

#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace varnel_relay_proto {
namespace {

// Ties a JSON key to a pointer to member, so the same entry can read the field from a header when
// writing and store into it when reading.
template <typename Kind, typename Member> struct Field {
    std::string_view key;
    Member Kind::*member;
};

// The fields sit in a tuple, not an array, because their member types differ within one kind.
template <typename Kind, typename... Members> struct Layout {
    std::string_view tag;
    std::tuple<Field<Kind, Members>...> fields;
};

// Deduces the kind and the member types from the arguments; fields of two different kinds in one
// call do not compile.
template <typename Kind, typename... Members>
constexpr Layout<Kind, Members...> layout(std::string_view tag, Field<Kind, Members>... fields) {
    return {tag, {fields...}};
}

// Each kind's tag and its fields in wire order, found by overload on the kind.
constexpr auto layout_of(const Header::Hello*) {
    using K = Header::Hello;
    return layout("hello", Field{"accountId", &K::account_id});
}

constexpr auto layout_of(const Header::Req*) {
    using K = Header::Req;
    return layout("req", Field{"rid", &K::rid}, Field{"deviceId", &K::device_id});
}

constexpr auto layout_of(const Header::Res*) {
    using K = Header::Res;
    return layout("res", Field{"rid", &K::rid});
}

constexpr auto layout_of(const Header::Err*) {
    using K = Header::Err;
    return layout("err", Field{"rid", &K::rid}, Field{"error", &K::error});
}

constexpr auto layout_of(const Header::PairOpen*) {
    using K = Header::PairOpen;
    return layout("pair_open", Field{"rid", &K::rid});
}

constexpr auto layout_of(const Header::PairOpened*) {
    using K = Header::PairOpened;
    // The keys are the wire names and differ from the member names where those have underscores,
    // as with expiresAt and expires_at. Renaming a member is harmless to the wire, while changing
    // a key is not.
    return layout("pair_opened", Field{"rid", &K::rid}, Field{"code", &K::code},
                  Field{"expiresAt", &K::expires_at});
}

constexpr auto layout_of(const Header::PairStep*) {
    using K = Header::PairStep;
    return layout("pair_step", Field{"rid", &K::rid}, Field{"code", &K::code}, Field{"step", &K::step});
}

constexpr auto layout_of(const Header::PairComplete*) {
    using K = Header::PairComplete;
    return layout("pair_complete", Field{"rid", &K::rid}, Field{"code", &K::code},
                  Field{"deviceName", &K::device_name});
}

constexpr auto layout_of(const Header::PairCompleted*) {
    using K = Header::PairCompleted;
    return layout("pair_completed", Field{"rid", &K::rid}, Field{"deviceId", &K::device_id},
                  Field{"deviceToken", &K::device_token});
}

constexpr auto layout_of(const Header::PairDeliver*) {
    using K = Header::PairDeliver;
    return layout("pair_deliver", Field{"code", &K::code});
}

constexpr auto layout_of(const Header::PairCancel*) {
    using K = Header::PairCancel;
    return layout("pair_cancel", Field{"code", &K::code});
}

constexpr auto layout_of(const Header::DeviceRevoke*) {
    using K = Header::DeviceRevoke;
    return layout("device_revoke", Field{"rid", &K::rid}, Field{"deviceId", &K::device_id});
}

constexpr auto layout_of(const Header::DeviceAdd*) {
    using K = Header::DeviceAdd;
    return layout("device_add", Field{"rid", &K::rid}, Field{"deviceName", &K::device_name},
                  Field{"deviceToken", &K::device_token});
}

constexpr auto layout_of(const Header::DeviceAdded*) {
    using K = Header::DeviceAdded;
    return layout("device_added", Field{"rid", &K::rid}, Field{"deviceId", &K::device_id});
}

constexpr auto layout_of(const Header::Notify*) {
    using K = Header::Notify;
    // Only deviceId, title, threadId and body are required on reading; category, approval and
    // quiet may be missing, because presence follows from the member's type.
    return layout("notify", Field{"deviceId", &K::device_id}, Field{"title", &K::title},
                  Field{"body", &K::body}, Field{"threadId", &K::thread_id}, Field{"category", &K::category},
                  Field{"approval", &K::approval}, Field{"quiet", &K::quiet});
}

constexpr auto layout_of(const Header::Stream*) {
    using K = Header::Stream;
    return layout("stream", Field{"rid", &K::rid}, Field{"deviceId", &K::device_id});
}

constexpr auto layout_of(const Header::Chunk*) {
    using K = Header::Chunk;
    return layout("chunk", Field{"rid", &K::rid});
}

constexpr auto layout_of(const Header::End*) {
    using K = Header::End;
    // The error is optional here, unlike in "err": {"t":"end","rid":7} decodes with no error set.
    return layout("end", Field{"rid", &K::rid}, Field{"error", &K::error});
}

constexpr auto layout_of(const Header::Cancel*) {
    using K = Header::Cancel;
    return layout("cancel", Field{"rid", &K::rid});
}

constexpr auto layout_of(const Header::Ok*) {
    using K = Header::Ok;
    return layout("ok", Field{"rid", &K::rid});
}

constexpr auto layout_of(const Header::Error*) {
    using K = Header::Error;
    // Here the rid may be missing, as it is an optional member, while the error text is required.
    return layout("error", Field{"rid", &K::rid}, Field{"error", &K::error});
}

// The words must stay the same as those in step_names, or a written step could not be read back.
std::string_view step_name(PairStepKind step) {
    return step == PairStepKind::hello ? "hello" : "reveal";
}

void write_value(JsonObject& out, std::string_view key, std::uint64_t value) {
    out.number(key, value);
}
void write_value(JsonObject& out, std::string_view key, const std::string& value) {
    out.text(key, value);
}
void write_value(JsonObject& out, std::string_view key, PairStepKind value) {
    out.text(key, step_name(value));
}
// The flag is written only when set.
void write_value(JsonObject& out, std::string_view key, bool value) {
    // Leaving out false loses nothing: the member starts as false, and a missing flag is accepted
    // on reading.
    if (value) {
        out.flag(key, true);
    }
}
// Absent optional fields are left out, never written as null.
template <typename T> void write_value(JsonObject& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        // Picks the overload for the inner type, which has to be declared above this template to
        // be found.
        write_value(out, key, *value);
    }
}

// The null pointer only selects the layout_of overload and is not dereferenced. The fold then
// writes the fields in table order after the tag, so a Req with rid 7 and device "a" becomes
// {"t":"req","rid":7,"deviceId":"a"}.
template <typename Kind> std::string header_json(const Kind& kind) {
    JsonObject out;
    constexpr auto description = layout_of(static_cast<const Kind*>(nullptr));
    out.text("t", description.tag);
    std::apply([&](const auto&... field) { (write_value(out, field.key, kind.*(field.member)), ...); },
               description.fields);
    return out.finish();
}

namespace json = varnel::json;

// The order counts: read_value for a step takes index 0 as hello and the other as reveal.
constexpr std::string_view step_names[] = {"hello", "reveal"};

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// Optional fields and the flag may be missing; every other field is required.
template <typename Member> constexpr json::Presence presence_of() {
    // Judged by the member's type alone: rid is required in Req, where it is a plain number, and
    // optional in Error, where it is a std::optional.
    return IsOptional<Member>::value || std::is_same_v<Member, bool> ? json::Presence::optional
                                                                     : json::Presence::required;
}

[[nodiscard]] json::Done read_value(std::uint64_t& to, const json::Value& value) {
    // The upper limit is the full 64-bit range, so whatever number write_value can be given is
    // within bounds here.
    return json::assign(to, json::read_whole_number(value, UINT64_MAX));
}
[[nodiscard]] json::Done read_value(std::string& to, const json::Value& value) {
    return json::assign(to, json::read_string(value));
}
[[nodiscard]] json::Done read_value(bool& to, const json::Value& value) {
    return json::assign(to, json::read_bool(value));
}
[[nodiscard]] json::Done read_value(PairStepKind& to, const json::Value& value) {
    auto index = json::read_word(value, step_names);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    to = *index == 0 ? PairStepKind::hello : PairStepKind::reveal;
    return {};
}
// Null means absent, as a missing key does.
template <typename T> [[nodiscard]] json::Done read_value(std::optional<T>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    // Read into a temporary first, so that a failed read leaves the target as it was.
    T inner{};
    if (auto read = read_value(inner, value); !read) {
        return read;
    }
    to = std::move(inner);
    return {};
}

// Builds from the layout one reader per field, each holding a reference to the local kind and its
// own member pointer. read_object runs them, and only when it succeeds is the kind moved into a
// header; a partly filled one is dropped.
template <typename Kind> std::optional<Header> read_kind(const json::Value& object) {
    Kind kind{};
    constexpr auto description = layout_of(static_cast<const Kind*>(nullptr));
    const auto fields = std::apply(
        [&](const auto&... field) {
            return std::array<json::Field, sizeof...(field)>{
                json::Field{field.key, presence_of<std::remove_cvref_t<decltype(kind.*(field.member))>>(),
                            [&kind, member = field.member](const json::Value& value) {
                                return read_value(kind.*member, value);
                            }}...};
        },
        description.fields);
    // Keys the kind does not have, "t" among them, are skipped whatever their value.
    if (!json::read_object(object, fields)) {
        return std::nullopt;
    }
    return Header{std::move(kind)};
}

// Compares the tag with that of each alternative in the variant and reads the one that matches.
// The comma fold does not stop at a match, so tags must be distinct, or a later kind would
// overwrite the result. An unknown tag, or a kind that fails to read, leaves it empty.
template <std::size_t... I>
std::optional<Header> read_header(const json::Value& object, std::string_view tag,
                                  std::index_sequence<I...>) {
    std::optional<Header> header;
    ((layout_of(static_cast<const std::variant_alternative_t<I, Header::Kind>*>(nullptr)).tag == tag
          ? (void)(header = read_kind<std::variant_alternative_t<I, Header::Kind>>(object))
          : (void)0),
     ...);
    return header;
}

} // namespace

std::optional<Frame> Frame::decode(std::span<const std::uint8_t> bytes) {
    // Without four bytes there is no prefix to read, and the subtraction below would wrap round.
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    const std::size_t length = read_u32_be(bytes.first<4>());
    // Compared with what remains after the prefix: in a 10-byte message a length of 6 is accepted
    // and leaves an empty body, while 7 is refused.
    if (length > bytes.size() - 4) {
        return std::nullopt;
    }
    const auto value = parse_json(bytes.subspan(4, length));
    // Exactly one "t" is demanded, which rules out an ambiguous duplicate and means that the find
    // below has a result to dereference.
    if (!value || !value->is(json::Kind::object) || value->count("t") != 1) {
        return std::nullopt;
    }
    const json::Value* tag = value->find("t");
    if (!tag->is(json::Kind::string)) {
        return std::nullopt;
    }
    auto header =
        read_header(*value, tag->text, std::make_index_sequence<std::variant_size_v<Header::Kind>>());
    if (!header) {
        return std::nullopt;
    }
    // What follows the header is copied, so the frame does not depend on the caller's buffer. With
    // a 20-byte header in a 30-byte message, the body is the last 6 bytes.
    const auto body = bytes.subspan(4 + length);
    return Frame{std::move(*header), Bytes(body.begin(), body.end())};
}

Bytes Frame::encode() const {
    const std::string json = std::visit([](const auto& kind) { return header_json(kind); }, header.kind);
    // Checked before the cast to 32 bits, which would otherwise cut the length down: 4 GiB exactly
    // would be written as 0.
    if (json.size() > UINT32_MAX) {
        throw std::length_error("a relay frame header of 4 GiB or more cannot be framed");
    }
    Bytes out;
    out.reserve(4 + json.size() + body.size());
    append_u32_be(out, static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace varnel_relay_proto
