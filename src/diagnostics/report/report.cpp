/*
 * Makes the report value and writes it as JSON. `build` does all the redaction here, while
 * `pretty` and `compact` only turn a report into text through the shared `tree`. A report filled
 * in without `build` would therefore be written with its texts unredacted. Both forms have the
 * same keys and values and differ only in white space.
 */
#include "diagnostics/report/report.hpp"

#include "redaction/finish.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::diagnostics::report {
namespace {

using nlohmann::ordered_json;

std::string kept_whole(const std::string& text, const varnel_redaction::Known& known) {
    return varnel_redaction::finish(text, known) == text ? text : std::string{};
}

// ordered_json keeps keys in the order they are inserted, so the order of these statements is the
// order in the document.
ordered_json tree(const Report& report) {
    ordered_json out;
    out["format"] = 1;
    out["kind"] = report.kind == Kind::manual ? "manual" : "crash";
    out["createdAt"] = report.created_at;
    out["app"] = ordered_json{{"name", report.app.name},
                              {"version", report.app.version},
                              {"build", report.app.build},
                              {"os", report.app.os},
                              {"model", report.app.model}};
    // Set as an array up front so that a report without crashes writes [] and not null; `state`
    // below is made an object for the same reason.
    out["crashes"] = ordered_json::array();
    for (const auto& crash : report.crashes) {
        out["crashes"].push_back(crash_record::to_tree(crash));
    }
    out["events"] = ordered_json::array();
    out["state"] = ordered_json::object();
    for (const auto& [key, value] : report.state) {
        out["state"][key] = value;
    }
    return out;
}

} // namespace

Report build(Kind kind, AppInfo app, std::vector<crash_record::Crash> crashes, State state,
             const varnel_redaction::Known& known, std::uint64_t created_at) {
    using varnel_redaction::finish;
    // The crashes are the function's own copy, taken by value, so they are redacted in place and
    // then moved into the report.
    for (auto& crash : crashes) {
        crash.app_version = kept_whole(crash.app_version, known);
        crash.signal = kept_whole(crash.signal, known);
        crash.location = finish(crash.location, known);
        crash.summary = finish(crash.summary, known);
        for (auto& frame : crash.frames) {
            frame = finish(frame, known);
        }
    }
    // The state is passed on as it is given, so its values must already be free of anything
    // private.
    app.version = kept_whole(app.version, known);
    app.build = kept_whole(app.build, known);
    app.os = finish(app.os, known);
    app.model = finish(app.model, known);
    return Report{.kind = kind,
                  .created_at = created_at,
                  .app = std::move(app),
                  .crashes = std::move(crashes),
                  .state = std::move(state)};
}

std::string pretty(const Report& report) {
    // The `replace` handler matters: by default dump throws on a string that isn't valid UTF-8,
    // and one bad byte in a frame would lose the whole report.
    return tree(report).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string compact(const Report& report) {
    return tree(report).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace varnel_desktop::diagnostics::report
