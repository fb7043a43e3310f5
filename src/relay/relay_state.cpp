/*
 * Turns the relay state into one line of JSON and back. Writing goes through the to_json()
 * overloads, where an alternative that carries data has its payload() overload; reading goes from
 * read_state() down to a read_payload() overload for the same alternative. The VariantNames lists
 * supply the tags, so a new alternative needs a name there and, if it carries data, a payload
 * overload on both sides. The `update` part is read leniently: a value that doesn't fit becomes a
 * default UpdateState instead of failing the line.
 */
#include "relay/relay_state.hpp"

#include "records/control_lines.hpp"
#include "records/tagged.hpp"

#include <unordered_map>

namespace varnel_desktop::records {

// The array names no types, so only position can tie a name to an alternative: the order here must
// follow the variant's. The specializations must also stand before the first use of these variants
// as tagged values.
template <> struct VariantNames<decltype(relay::Status::value)> {
    static constexpr std::array<std::string_view, 4> list{"Off", "Connecting", "Connected", "Error"};
};
// Idle, Opening and TooManyGuesses have no payload overloads below, as they carry no data.
template <> struct VariantNames<decltype(relay::Pairing::value)> {
    static constexpr std::array<std::string_view, 9> list{"Idle",       "Opening",      "ShowCode",
                                                          "Exchanging", "CompareCodes", "Completing",
                                                          "Paired",     "Failed",       "TooManyGuesses"};
};
// Idle, Checking and UpToDate are the ones without a payload here.
template <> struct VariantNames<decltype(relay::UpdateStatus::value)> {
    static constexpr std::array<std::string_view, 10> list{
        "Idle",        "Unsupported", "Checking",   "UpToDate", "Available",
        "Downloading", "Waiting",     "Installing", "Failed",   "Skipped"};
};

} // namespace varnel_desktop::records

namespace varnel_desktop::relay {
namespace {

namespace json = varnel::json;
namespace records = varnel_desktop::records;
using Json = nlohmann::ordered_json;

// Keeps the key in the object with null as its value, instead of leaving it out, when there is no
// text.
Json or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// ---- Payloads written ----

Json payload(const Status::Error& e) {
    // The payload is the bare string, not an object, and read_payload() for this type expects the
    // same.
    return e.message;
}
// The ordered JSON type keeps keys in the order they are first assigned, so the order of these
// lines is the order in the written text.
Json payload(const Pairing::ShowCode& p) {
    Json out = Json::object();
    out["code"] = p.code;
    out["expires_at"] = p.expires_at;
    out["home"] = or_null(p.home);
    return out;
}
Json payload(const Pairing::Exchanging& p) {
    Json out = Json::object();
    out["code"] = p.code;
    out["expires_at"] = p.expires_at;
    out["device_name"] = p.device_name;
    return out;
}
Json payload(const Pairing::CompareCodes& p) {
    Json out = Json::object();
    out["device_name"] = p.device_name;
    out["check_code"] = p.check_code;
    return out;
}
Json payload(const Pairing::Completing& p) {
    return Json::object({{"device_name", p.device_name}});
}
Json payload(const Pairing::Paired& p) {
    Json out = Json::object();
    out["device_name"] = p.device_name;
    out["home_only"] = p.home_only;
    return out;
}
Json payload(const Pairing::Failed& p) {
    return p.message;
}
Json payload(const UpdateStatus::Unsupported& u) {
    return u.why;
}
Json payload(const UpdateStatus::Failed& u) {
    return u.why;
}
// Named apart from payload() because a template of that name would match any type, also an
// alternative that has no version.
template <class WithVersion> Json version_payload(const WithVersion& u) {
    return Json::object({{"version", u.version}});
}
Json payload(const UpdateStatus::Available& u) {
    return version_payload(u);
}
Json payload(const UpdateStatus::Downloading& u) {
    return version_payload(u);
}
Json payload(const UpdateStatus::Installing& u) {
    return version_payload(u);
}
Json payload(const UpdateStatus::Skipped& u) {
    return version_payload(u);
}
Json payload(const UpdateStatus::Waiting& u) {
    Json out = Json::object();
    out["version"] = u.version;
    out["why"] = u.why;
    return out;
}

// An overload set can't be passed as an argument, so this generic lambda stands for it and the
// compiler picks the overload for each alternative. The overloads must be declared above it: they
// are in the unnamed namespace, where argument-dependent lookup doesn't find later ones.
const auto write_payload = [](const auto& alternative) { return payload(alternative); };

// ---- Payloads read: unknown keys skipped, known ones once each ----

template <class T> using Read = json::Read<T>;
// An empty tag that carries only a type. The read_payload() overloads differ in their result,
// which C++ can't overload on, so the tag makes the choice.
template <class T> using As = std::type_identity<T>;

// A Unix time in milliseconds: a JSON integer from 0 up.
json::Field expires_at(std::uint64_t& to) {
    // The field keeps a reference to `to`, so it must not outlive the record it fills.
    return {"expires_at", json::Presence::required, [&to](const json::Value& v) -> json::Done {
                const auto expected = json::whole_number_expected(UINT64_MAX);
                const auto found = json::found(v, json::FoundAs::kind);
                // A number held as a double, such as 1.5, is refused as a wrong type, just as a
                // string is, and isn't rounded.
                if (!v.is(json::Kind::number) || std::holds_alternative<double>(v.number)) {
                    return std::unexpected(json::failure_at(v, json::invalid_type(found, expected)));
                }
                // The signed form is looked at first: -5 is the right type with a wrong value, and
                // gets that message, while a zero passes.
                if (const auto* negative = std::get_if<std::int64_t>(&v.number)) {
                    if (*negative < 0) {
                        return std::unexpected(json::failure_at(v, json::invalid_value(found, expected)));
                    }
                    to = static_cast<std::uint64_t>(*negative); // "-0"
                    return {};
                }
                // Only the unsigned form is left by now, so std::get() can't throw, and values up
                // to UINT64_MAX fit without a cast.
                to = std::get<std::uint64_t>(v.number);
                return {};
            }};
}

[[nodiscard]] Read<Status::Error> read_payload(As<Status::Error>, const json::Value& v) {
    return records::mapped(records::read_text(v), [](std::string m) { return Status::Error{std::move(m)}; });
}
[[nodiscard]] Read<Pairing::ShowCode> read_payload(As<Pairing::ShowCode>, const json::Value& v) {
    Pairing::ShowCode p;
    // The fields write straight into `p`, so it is declared before them. A null `home` is what the
    // writing side produces for a missing text.
    const json::Field fields[] = {records::text("code", p.code), expires_at(p.expires_at),
                                  records::optional_text("home", p.home)};
    return records::filled(json::read_object(v, fields, records::rules("struct variant Pairing::ShowCode")),
                           p);
}
[[nodiscard]] Read<Pairing::Exchanging> read_payload(As<Pairing::Exchanging>, const json::Value& v) {
    Pairing::Exchanging p;
    const json::Field fields[] = {records::text("code", p.code), expires_at(p.expires_at),
                                  records::text("device_name", p.device_name)};
    return records::filled(json::read_object(v, fields, records::rules("struct variant Pairing::Exchanging")),
                           p);
}
[[nodiscard]] Read<Pairing::CompareCodes> read_payload(As<Pairing::CompareCodes>, const json::Value& v) {
    Pairing::CompareCodes p;
    const json::Field fields[] = {records::text("device_name", p.device_name),
                                  records::text("check_code", p.check_code)};
    return records::filled(
        json::read_object(v, fields, records::rules("struct variant Pairing::CompareCodes")), p);
}
[[nodiscard]] Read<Pairing::Completing> read_payload(As<Pairing::Completing>, const json::Value& v) {
    Pairing::Completing p;
    const json::Field fields[] = {records::text("device_name", p.device_name)};
    return records::filled(json::read_object(v, fields, records::rules("struct variant Pairing::Completing")),
                           p);
}
[[nodiscard]] Read<Pairing::Paired> read_payload(As<Pairing::Paired>, const json::Value& v) {
    Pairing::Paired p;
    // A line without `home_only` is accepted and leaves the member at its initial value.
    const json::Field fields[] = {records::text("device_name", p.device_name),
                                  records::flag("home_only", p.home_only, json::Presence::optional)};
    return records::filled(json::read_object(v, fields, records::rules("struct variant Pairing::Paired")), p);
}
[[nodiscard]] Read<Pairing::Failed> read_payload(As<Pairing::Failed>, const json::Value& v) {
    return records::mapped(records::read_text(v),
                           [](std::string m) { return Pairing::Failed{std::move(m)}; });
}
[[nodiscard]] Read<UpdateStatus::Unsupported> read_payload(As<UpdateStatus::Unsupported>,
                                                           const json::Value& v) {
    return records::mapped(records::read_text(v),
                           [](std::string m) { return UpdateStatus::Unsupported{std::move(m)}; });
}
[[nodiscard]] Read<UpdateStatus::Failed> read_payload(As<UpdateStatus::Failed>, const json::Value& v) {
    return records::mapped(records::read_text(v),
                           [](std::string m) { return UpdateStatus::Failed{std::move(m)}; });
}
// The type appears only in the result, so callers must name it. `expected` is the description
// handed to the rules for the object being read.
template <class WithVersion>
[[nodiscard]] Read<WithVersion> read_version(const json::Value& v, std::string_view expected) {
    WithVersion p;
    const json::Field fields[] = {records::text("version", p.version)};
    return records::filled(json::read_object(v, fields, records::rules(expected)), p);
}
[[nodiscard]] Read<UpdateStatus::Available> read_payload(As<UpdateStatus::Available>, const json::Value& v) {
    return read_version<UpdateStatus::Available>(v, "struct variant UpdateStatus::Available");
}
[[nodiscard]] Read<UpdateStatus::Downloading> read_payload(As<UpdateStatus::Downloading>,
                                                           const json::Value& v) {
    return read_version<UpdateStatus::Downloading>(v, "struct variant UpdateStatus::Downloading");
}
[[nodiscard]] Read<UpdateStatus::Installing> read_payload(As<UpdateStatus::Installing>,
                                                          const json::Value& v) {
    return read_version<UpdateStatus::Installing>(v, "struct variant UpdateStatus::Installing");
}
[[nodiscard]] Read<UpdateStatus::Skipped> read_payload(As<UpdateStatus::Skipped>, const json::Value& v) {
    return read_version<UpdateStatus::Skipped>(v, "struct variant UpdateStatus::Skipped");
}
// Read apart from the other versioned states because it also requires `why`.
[[nodiscard]] Read<UpdateStatus::Waiting> read_payload(As<UpdateStatus::Waiting>, const json::Value& v) {
    UpdateStatus::Waiting p;
    const json::Field fields[] = {records::text("version", p.version), records::text("why", p.why)};
    return records::filled(
        json::read_object(v, fields, records::rules("struct variant UpdateStatus::Waiting")), p);
}

// Passes the overload set on as write_payload does for writing; here too, a new overload must
// stand above this line.
const auto read_any_payload = [](auto type, const json::Value& v) { return read_payload(type, v); };

// read_tagged() works on the bare variant, so the lambda wraps the result in the struct again.
[[nodiscard]] Read<Status> read_status(const json::Value& v) {
    return records::mapped(records::read_tagged<decltype(Status::value)>(v, "enum Status", read_any_payload),
                           [](auto value) { return Status{std::move(value)}; });
}

[[nodiscard]] Read<Pairing> read_pairing(const json::Value& v) {
    return records::mapped(
        records::read_tagged<decltype(Pairing::value)>(v, "enum Pairing", read_any_payload),
        [](auto value) { return Pairing{std::move(value)}; });
}

[[nodiscard]] Read<UpdateStatus> read_update_status(const json::Value& v) {
    return records::mapped(
        records::read_tagged<decltype(UpdateStatus::value)>(v, "enum UpdateStatus", read_any_payload),
        [](auto value) { return UpdateStatus{std::move(value)}; });
}

[[nodiscard]] Read<PairedWatch> read_watch(const json::Value& v) {
    PairedWatch watch;
    const json::Field fields[] = {
        records::text("device_id", watch.device_id),
        records::text("name", watch.name),
        records::text("paired_at", watch.paired_at),
        records::flag("home_only", watch.home_only, json::Presence::optional),
    };
    return records::filled(json::read_object(v, fields, records::rules("struct PairedWatch")), watch);
}

// Either member may be missing, but one that is present and wrong fails the read; lenient_update()
// turns that failure into a default state.
[[nodiscard]] Read<UpdateState> read_update_strictly(const json::Value& v) {
    UpdateState state;
    const json::Field fields[] = {
        records::text("running", state.running, json::Presence::optional),
        records::record("status", state.status, read_update_status, json::Presence::optional),
    };
    return records::filled(json::read_object(v, fields, records::rules("struct UpdateState")), state);
}

// The value as a generic JSON value holds it: in each object, only the last member of a repeated key.
json::Value without_repeated_keys(json::Value value) {
    // Objects inside arrays can repeat keys too, so the elements are cleaned first. The function
    // has no check of the kind: an empty list of elements or members just skips its loop.
    for (auto& element : value.elements) {
        element = without_repeated_keys(std::move(element));
    }
    // Later positions overwrite earlier ones: for the keys a, b, a the map ends with a at 2 and b
    // at 1.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < value.members.size(); ++i) {
        last[value.members[i].key] = i;
    }
    std::vector<json::Member> kept;
    for (std::size_t i = 0; i < value.members.size(); ++i) {
        // With those keys, index 0 is dropped and 1 and 2 are kept, giving b and then the second
        // a. The key is looked up before its member is moved from, and only the values that stay
        // are cleaned.
        if (last.at(value.members[i].key) == i) {
            value.members[i].value = without_repeated_keys(std::move(value.members[i].value));
            kept.push_back(std::move(value.members[i]));
        }
    }
    value.members = std::move(kept);
    return value;
}

// Status, pairing and devices are read by their strict readers and have no optional mark; `update`
// may be absent and then keeps its initial value.
[[nodiscard]] Read<RelayState> read_state_value(const json::Value& v) {
    RelayState state;
    const json::Field fields[] = {
        records::record("status", state.status, read_status),
        records::record("pairing", state.pairing, read_pairing),
        records::list("devices", state.devices, read_watch),
        {"update", json::Presence::optional,
         [&state](const json::Value& update) {
             // Reports success whatever the value was, so an update part this code can't read
             // doesn't cost the rest of the state.
             state.update = lenient_update(update);
             return json::Done{};
         }},
    };
    return records::filled(json::read_object(v, fields, records::rules("struct RelayState")), state);
}

} // namespace

// True for the four states in which no pairing is under way; the other five, from Opening to
// Completing, are steps still in progress.
bool Pairing::settled() const {
    return std::holds_alternative<Idle>(value) || std::holds_alternative<Paired>(value) ||
           std::holds_alternative<Failed>(value) || std::holds_alternative<TooManyGuesses>(value);
}

PairedWatch PairedWatch::from(const records::Device& device) {
    // A device paired both ways has `local` and `relay` set and is not home-only; neither is one
    // with `relay` alone.
    return {.device_id = device.device_id,
            .name = device.name,
            .paired_at = device.paired_at,
            .home_only = device.local && !device.relay};
}

// The to_json() overloads stand outside the unnamed namespace because the JSON library finds them
// by argument-dependent lookup, in the namespace of the type being converted.
void to_json(Json& out, const Status& status) {
    out = records::write_tagged(status.value, write_payload);
}

void to_json(Json& out, const Pairing& pairing) {
    out = records::write_tagged(pairing.value, write_payload);
}

// Writes `home_only` even when it is false, although read_watch() would accept a line without it.
void to_json(Json& out, const PairedWatch& watch) {
    out = Json::object();
    out["device_id"] = watch.device_id;
    out["name"] = watch.name;
    out["paired_at"] = watch.paired_at;
    out["home_only"] = watch.home_only;
}

void to_json(Json& out, const UpdateStatus& status) {
    out = records::write_tagged(status.value, write_payload);
}

void to_json(Json& out, const UpdateState& state) {
    out = Json::object();
    out["running"] = state.running;
    // The conversion calls the to_json() overload for the status, so the nested value gets its
    // tagged form.
    out["status"] = Json(state.status);
}

void to_json(Json& out, const RelayState& state) {
    out = Json::object();
    out["status"] = Json(state.status);
    out["pairing"] = Json(state.pairing);
    // Made an array before the loop, so that no devices gives [] and not the null that a new key
    // starts as.
    out["devices"] = Json::array();
    for (const auto& watch : state.devices) {
        out["devices"].push_back(Json(watch));
    }
    out["update"] = Json(state.update);
}

std::string write_line(const RelayState& state) {
    // The conversion to Json runs the whole chain of to_json() overloads, starting from the one
    // for RelayState.
    return records::dump_line(Json(state));
}

records::Decoded<RelayState> read_state(std::string_view line) {
    // The length is checked before parsing, so an overlong line is refused without building a
    // value from it.
    if (auto refused = records::refuse_long_line(line)) {
        return std::unexpected(std::move(*refused));
    }
    return records::read_whole(line, read_state_value);
}

UpdateState lenient_update(const json::Value& value) {
    // Repeated keys are dropped first because the strict reader takes a known key only once: with
    // `running` given as "a" and then "b", the result holds "b" instead of falling back to the
    // default. The cleaning works on a copy, so the caller's value stays as it was.
    return read_update_strictly(without_repeated_keys(value)).value_or(UpdateState{});
}

} // namespace varnel_desktop::relay
