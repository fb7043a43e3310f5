/*
 * Keeps what the updater must remember between runs as a JSON file in the settings folder. Loading
 * goes from load through read to read_state, and a file that is absent, too large or malformed
 * gives an empty State instead of an error. Writing goes from note through save to text, and does
 * report errors. fail changes the object in memory only, so a save or note must follow it.
 */
#include "upkeep/install/state.hpp"

#include "common/json_fields.hpp"
#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/logs/agent_log.hpp"
#include "prefs/private_file.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;
namespace json = varnel::json;
using nlohmann::ordered_json;

// Far more than the file of twenty failed entries ever holds; a larger one is not ours.
constexpr std::size_t file_limit = 1024 * 1024;

[[nodiscard]] json::Read<fs::path> read_path(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return fs::path(std::move(*text));
}

// A path of the state, or none, where null stands for none.
[[nodiscard]] json::Done read_optional_path(std::optional<fs::path>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, read_path(value));
}

// The fields are read into a local that is handed out only when the whole object was accepted, so
// a caller never gets a half-filled Pending. `healthyBefore` may be absent.
[[nodiscard]] json::Read<Pending> read_pending(const json::Value& value) {
    Pending pending;
    const json::Field fields[] = {
        {"version", json::Presence::required, json::into(pending.version, release::read_version)},
        {"from", json::Presence::required, json::into(pending.from, release::read_version)},
        {"backup", json::Presence::required, json::into(pending.backup, read_path)},
        {"starts", json::Presence::required,
         [&](const json::Value& v) {
             return json::assign(pending.starts, json::read_whole_number(v, UINT32_MAX));
         }},
        {"healthyBefore", json::Presence::optional, json::into(pending.healthy_before, json::read_bool)},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return pending;
}

[[nodiscard]] json::Read<Failed> read_failed(const json::Value& value) {
    Failed failed;
    const json::Field fields[] = {
        {"version", json::Presence::required, json::into(failed.version, release::read_version)},
        {"at", json::Presence::required, json::into(failed.at, json::read_string)},
        {"why", json::Presence::required, json::into(failed.why, json::read_string)},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return failed;
}

// No field is required, so `{}` is a valid, empty state. A null `pending` means the same as a
// missing one.
[[nodiscard]] json::Read<State> read_state(const json::Value& value) {
    State state;
    const json::Field fields[] = {
        {"pending", json::Presence::optional,
         [&](const json::Value& v) -> json::Done {
             if (v.is(json::Kind::null)) {
                 state.pending.reset();
                 return {};
             }
             return json::assign(state.pending, read_pending(v));
         }},
        {"failed", json::Presence::optional,
         [&](const json::Value& v) { return json::assign(state.failed, json::read_array(v, read_failed)); }},
        {"staging", json::Presence::optional,
         [&](const json::Value& v) { return read_optional_path(state.staging, v); }},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return state;
}

// A path as the file writes it; an error when it is not UTF-8 text.
[[nodiscard]] std::expected<ordered_json, std::string> path_json(const fs::path& path) {
    // Refused rather than repaired: with bytes replaced, the path would name another folder when
    // read back. The lossy form serves the message alone.
    if (!varnel::text::is_valid_utf8(path.native())) {
        return std::unexpected(
            fmt::format("the path {} isn't UTF-8 text", varnel::text::from_bytes_lossy(path.native())));
    }
    return ordered_json(path.native());
}

// The keys must stay the ones read_pending asks for, or the next load refuses the file.
[[nodiscard]] std::expected<ordered_json, std::string> pending_json(const Pending& pending) {
    auto backup = path_json(pending.backup);
    if (!backup) {
        return std::unexpected(std::move(backup.error()));
    }
    ordered_json out = ordered_json::object();
    out["version"] = pending.version;
    out["from"] = pending.from;
    out["backup"] = std::move(*backup);
    out["starts"] = pending.starts;
    out["healthyBefore"] = pending.healthy_before;
    return out;
}

ordered_json failed_json(const Failed& failed) {
    ordered_json out = ordered_json::object();
    out["version"] = failed.version;
    out["at"] = failed.at;
    out["why"] = failed.why;
    return out;
}

} // namespace

State State::load(const fs::path& settings) {
    // The cap is one byte above the limit, so a file of exactly the limit can be told from a
    // larger one.
    const auto text = platform::files::file_text(settings / file_name, file_limit + 1);
    if (!text || text->size() > file_limit) {
        return State{};
    }
    return read(*text);
}

State State::read(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return State{};
    }
    // A refusal drops the whole state, not just the field at fault.
    auto state = read_state(*tree);
    return state ? std::move(*state) : State{};
}

std::expected<std::string, std::string> State::text() const {
    using Written = std::expected<ordered_json, std::string>;
    // An absent value is written as null, so the three keys are there in any case. An empty State
    // gives null, an empty array and null, which read_state takes back as empty.
    const auto pending_value = pending ? pending_json(*pending) : Written(nullptr);
    const auto staging_value = staging ? path_json(*staging) : Written(nullptr);
    if (!pending_value || !staging_value) {
        return std::unexpected(!pending_value ? pending_value.error() : staging_value.error());
    }
    ordered_json out = ordered_json::object();
    out["pending"] = *pending_value;
    out["failed"] = ordered_json::array();
    for (const auto& entry : failed) {
        out["failed"].push_back(failed_json(entry));
    }
    out["staging"] = *staging_value;
    // Texts from the file were UTF-8 when read; one made here that is not is replaced rather than thrown.
    return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> State::save(const fs::path& settings) const {
    const auto file = settings / file_name;
    // The text is made before the file is touched, so a path that can't be written leaves the old
    // file as it was.
    const auto bytes = text();
    if (!bytes) {
        return std::unexpected(fmt::format("couldn't write {}: {}", file.string(), bytes.error()));
    }
    if (auto written = prefs::write_private(file, *bytes); !written) {
        return std::unexpected(
            fmt::format("couldn't write {}: {}", file.string(), written.error().message()));
    }
    return {};
}

void State::note(const fs::path& settings) const {
    if (auto saved = save(settings); !saved) {
        platform::logs::agent_log::line("update: " + saved.error());
    }
}

void State::fail(const release::Version& version, std::string why,
                 std::chrono::system_clock::time_point when) {
    // An earlier entry of the same version goes first, so the version is listed once, with its
    // latest reason, at the end.
    std::erase_if(failed, [&](const Failed& entry) { return entry.version == version; });
    failed.push_back(Failed{.version = version, .at = rollback_time(when), .why = std::move(why)});
    if (failed.size() > failed_limit) {
        // The oldest entries stand in front and go first. Were the limit 20, a list of 26 would
        // lose its first 6.
        failed.erase(failed.begin(), failed.end() - static_cast<std::ptrdiff_t>(failed_limit));
    }
}

std::string rollback_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds down before 1970 too, so the rest is never negative: half a second before the
    // epoch becomes second -1 and 500,000,000 ns, written as `1969-12-31T23:59:59.500+00:00`.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const std::time_t whole = system_clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    std::string fraction;
    // Takes the shortest of no, 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives `.500`,
    // 1,500,000 gives `.001500`, and a whole second gives no fraction.
    if (nanos % 1'000'000'000 != 0) {
        if (nanos % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fraction = fmt::format(".{:06}", nanos / 1'000);
        } else {
            fraction = fmt::format(".{:09}", nanos);
        }
    }
    // tm_year counts from 1900 and tm_mon from 0. The offset is fixed because gmtime_r gives UTC.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

} // namespace varnel_desktop::upkeep::install
