/*
 * Turns commands into JSON lines and back. Writing goes from `write_line` through `to_json` to the
 * `payload` overload of the alternative held; reading goes from `read_command` through
 * `read_command_value` to the matching `read_payload`. An alternative that carries data needs an
 * overload of both, and the two must agree on the JSON form.
 */
#include "relay/command.hpp"

#include "records/control_lines.hpp"
#include "records/nested.hpp"
#include "records/tagged.hpp"

namespace varnel_desktop::records {

template <> struct VariantNames<decltype(relay::Command::value)> {
    // The names stand in the order of the alternatives in `Command::value`, so a change to one
    // list needs the same change in the other.
    static constexpr std::array<std::string_view, 10> list{
        "StartPairing", "CodesMatch",  "CancelPairing", "DismissPairing",  "Remove",
        "NotifyReply",  "ReloadPrefs", "Quit",          "CheckForUpdates", "InstallUpdate"};
};

} // namespace varnel_desktop::records

namespace varnel_desktop::relay {
namespace {

namespace json = varnel::json;
namespace records = varnel_desktop::records;
using Json = nlohmann::ordered_json;
// An empty tag that carries a type, so that a `read_payload` overload can be picked by type before
// any value of it exists.
template <class T> using As = std::type_identity<T>;

Json payload(const Command::CodesMatch& c) {
    return c.matches;
}
Json payload(const Command::Remove& r) {
    return r.device_id;
}
Json payload(const Command::NotifyReply& n) {
    return Json(n.note);
}

[[nodiscard]] json::Read<Command::CodesMatch> read_payload(As<Command::CodesMatch>, const json::Value& v) {
    return records::mapped(records::read_flag(v), [](bool matches) { return Command::CodesMatch{matches}; });
}
[[nodiscard]] json::Read<Command::Remove> read_payload(As<Command::Remove>, const json::Value& v) {
    return records::mapped(records::read_text(v),
                           [](std::string id) { return Command::Remove{std::move(id)}; });
}
[[nodiscard]] json::Read<Command::NotifyReply> read_payload(As<Command::NotifyReply>, const json::Value& v) {
    return records::mapped(records::read_reply_note(v),
                           [](records::ReplyNote note) { return Command::NotifyReply{std::move(note)}; });
}

[[nodiscard]] json::Read<Command> read_command_value(const json::Value& v) {
    // Passes the tag on to overload resolution, which finds the reader for that alternative.
    const auto read_any = [](auto type, const json::Value& p) { return read_payload(type, p); };
    auto value = records::read_tagged<decltype(Command::value)>(v, "enum Command", read_any);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // Built in place: g++ 12 at -O2 takes a moved variant for uninitialized.
    json::Read<Command> command(std::in_place);
    command->value = std::move(*value);
    return command;
}

} // namespace

void to_json(Json& out, const Command& command) {
    out = records::write_tagged(command.value, [](const auto& alternative) { return payload(alternative); });
}

std::string write_line(const Command& command) {
    return records::dump_line(Json(command));
}

records::Decoded<Command> read_command(std::string_view line) {
    // The length is checked before any parsing, so an overlong line costs no JSON work.
    if (auto refused = records::refuse_long_line(line)) {
        return std::unexpected(std::move(*refused));
    }
    return records::read_whole(line, read_command_value);
}

} // namespace varnel_desktop::relay
