/*
 * Turns the events of one streamed turn into progress reports, approval requests and a final
 * verdict. `parse_event` reads an event's JSON into a `StreamEvent`, `Turn::apply` records what it
 * says about the turn and reports progress, and `Turn::finish` weighs the recorded answer, note
 * and failure reason once the stream is over. `apply` must see the events in stream order, as
 * later ones overwrite the answer and the note, and `finish` uses the turn up.
 */
#include "server/hermes/turn.hpp"

#include "common/json_fields.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "server/credit/credit.hpp"
#include "server/text/json.hpp"

#include <fmt/format.h>
#include <limits>

namespace varnel_server::hermes::turn {
namespace json = varnel::json;

namespace {

using Choice = wire::ApprovalChoice;

constexpr std::string_view queued_note = "turn queued behind another chat";
constexpr std::string_view unnamed_action = "an action";

[[nodiscard]] json::Done optional_string(std::optional<std::string>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, json::read_string(value));
}

[[nodiscard]] json::Done optional_bool(std::optional<bool>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, json::read_bool(value));
}

// Keeps the value as it is, whatever its type, so that an odd type in a side field does not fail
// the whole event. The type is checked where the value is used, as in `choices_of` and
// `generation_of`.
[[nodiscard]] json::Done any_value(std::optional<json::Value>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
    } else {
        to = value;
    }
    return {};
}

[[nodiscard]] json::Done runtime_model(std::optional<RuntimeModel>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    // Filled apart from the target, which is set only when the whole object could be read.
    RuntimeModel runtime;
    const json::Field fields[] = {
        {"model", json::Presence::optional,
         [&](const json::Value& v) { return optional_string(runtime.model, v); }},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct RuntimeModel"}); !read) {
        return read;
    }
    to = std::move(runtime);
    return {};
}

// The pointer leads into the optional passed in and holds only while that one is neither changed
// nor moved from.
const std::string* non_empty(const std::optional<std::string>& text) {
    return text && !text->empty() ? &*text : nullptr;
}

// Makes an empty string count as absent, so that later tests for presence need not look at the
// content too.
std::optional<std::string> present(std::optional<std::string> text) {
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

bool is_blank(std::string_view text) {
    return varnel::text::trim(text).empty();
}

// Without an array the user may allow once or deny. From an array, elements that are no known
// choice and repeats are dropped, order is kept, and deny is added at the end if missing: the same
// known choice twice and the number 7 give that choice and deny. An empty array leaves deny alone,
// so a request can always be refused.
std::vector<Choice> choices_of(const std::optional<json::Value>& choices) {
    if (!choices || !choices->is(json::Kind::array)) {
        return {Choice::once, Choice::deny};
    }
    std::vector<Choice> chosen;
    for (const auto& element : choices->elements) {
        if (!element.is(json::Kind::string)) {
            continue;
        }
        const auto choice = wire::parse<Choice>(element.text);
        if (choice && std::find(chosen.begin(), chosen.end(), *choice) == chosen.end()) {
            chosen.push_back(*choice);
        }
    }
    if (std::find(chosen.begin(), chosen.end(), Choice::deny) == chosen.end()) {
        chosen.push_back(Choice::deny);
    }
    return chosen;
}

// Accepts whole numbers from zero up, whichever integer type the parser stored: 7 gives 7, while
// -1, a string or no value gives none, and the answer then has to look the generation up.
std::optional<std::uint64_t> generation_of(const std::optional<json::Value>& generation) {
    if (!generation || !generation->is(json::Kind::number)) {
        return std::nullopt;
    }
    if (const auto* whole = std::get_if<std::uint64_t>(&generation->number)) {
        return *whole;
    }
    if (const auto* signed_whole = std::get_if<std::int64_t>(&generation->number);
        signed_whole && *signed_whole >= 0) {
        return static_cast<std::uint64_t>(*signed_whole);
    }
    return std::nullopt;
}

// The approval record, or the `Denied` report when the request names no run to answer.
std::variant<Approval, turn_progress::Denied> approval_of(StreamEvent& event) {
    traits::ApprovalAsk ask;
    ask.command = present(std::move(event.command));
    ask.description = present(std::move(event.description));
    if (event.pattern_key && event.pattern_key->is(json::Kind::string) &&
        !is_blank(event.pattern_key->text)) {
        ask.rule_key = event.pattern_key->text;
    }
    ask.choices = choices_of(event.choices);
    // Only a JSON true sets the flag; a string or number in its place counts as false.
    ask.flagged =
        event.smart_denied && event.smart_denied->is(json::Kind::boolean) && event.smart_denied->boolean;
    // An approval can only be answered through its run, so without a run id the request becomes a
    // report that names the command, else the description, else "an action".
    if (!non_empty(event.run_id)) {
        return turn_progress::Denied{ask.command       ? *ask.command
                                     : ask.description ? *ask.description
                                                       : std::string(unnamed_action)};
    }
    // Moves the strings out of the event. `Turn::apply` has copied the run id for itself by then.
    return Approval{
        .execution_generation = generation_of(event.execution_generation),
        .run_id = std::move(*event.run_id),
        .ask = std::move(ask),
        .request_id = present(std::move(event.request_id)),
    };
}

// The name must start with "run.", whose four characters are cut off: "run.failed" with the reason
// "x" gives "turn failed (x)", and without a reason "turn failed".
std::string run_note(std::string_view name, const std::optional<std::string>& reason) {
    const auto word = name.substr(std::string_view("run.").size());
    if (const auto* why = non_empty(reason)) {
        return fmt::format("turn {} ({})", word, *why);
    }
    return fmt::format("turn {}", word);
}

// Reasons after which asking again is pointless for `finish`: the answer there is taken, or the
// turn fails. The match is anchored at the start and ends at a word boundary, so
// "budget_exhausted: 90" matches but "budget_exhausted_x" does not, the underscore being a word
// character. Compiled once, on first use.
const varnel::regex::Regex& final_pattern() {
    static const auto pattern = varnel::regex::Regex::constant(
        R"(^(max_iterations_reached|error_near_max_iterations|budget_exhausted|review_input_budget_exhausted|guardrail_halt|redirect_restart_limit_exceeded|rebuilt_restart_limit_exceeded)\b)");
    return pattern;
}

// Reasons that make `finish` ask for a retry even when there is an answer. Names in the first
// group must be the whole reason; the second form needs a telling word or status after the
// bracket, so "repeated_outer_errors(HTTP 503)" matches and "repeated_outer_errors(bad key)" does
// not. Case is ignored throughout.
const varnel::regex::Regex& transient_pattern() {
    static const auto pattern = varnel::regex::Regex::constant(
        R"((?i)^(all_retries_exhausted_no_response|empty_response_exhausted|context_compression_timeout|context_compression_exhausted|ollama_runtime_context_too_small)$|^repeated_outer_errors\(.*(429|5[0-9][0-9]|overload|rate.?limit|timed? ?out|context))");
    return pattern;
}

} // namespace

std::expected<StreamEvent, json::FieldError> read_event(const json::Value& value) {
    StreamEvent e;
    // Makes a field reader bound to one member of `e`, so `e` has to stay in place until
    // `read_object` is done.
    const auto text = [](std::optional<std::string>& to) {
        return [&to](const json::Value& v) { return optional_string(to, v); };
    };
    const auto any = [](std::optional<json::Value>& to) {
        return [&to](const json::Value& v) { return any_value(to, v); };
    };
    using P = json::Presence;
    // Every field is optional, as one struct serves all kinds of event; which fields matter is
    // decided by the event's name in `Turn::apply`.
    const json::Field fields[] = {
        {"session_id", P::optional, text(e.session_id)},
        {"model", P::optional, text(e.model)},
        {"runtime", P::optional, [&](const json::Value& v) { return runtime_model(e.runtime, v); }},
        {"tool_name", P::optional, text(e.tool_name)},
        {"preview", P::optional, text(e.preview)},
        {"delta", P::optional, text(e.delta)},
        {"text", P::optional, text(e.text)},
        {"already_streamed", P::optional,
         [&](const json::Value& v) { return optional_bool(e.already_streamed, v); }},
        {"content", P::optional, text(e.content)},
        {"message", P::optional, text(e.message)},
        {"turn_exit_reason", P::optional, text(e.turn_exit_reason)},
        {"run_id", P::optional, text(e.run_id)},
        {"request_id", P::optional, text(e.request_id)},
        {"command", P::optional, text(e.command)},
        {"description", P::optional, text(e.description)},
        {"execution_generation", P::optional, any(e.execution_generation)},
        {"pattern_key", P::optional, any(e.pattern_key)},
        {"choices", P::optional, any(e.choices)},
        {"smart_denied", P::optional, any(e.smart_denied)},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct StreamEvent"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return e;
}

std::expected<StreamEvent, std::string> parse_event(std::string_view data) {
    const auto repaired = varnel_server::text::json::without_lone_surrogates(data);
    // Borrows from `repaired` or from `data`, so `repaired` has to live until the text is parsed.
    const std::string_view text = std::holds_alternative<std::string>(repaired)
                                      ? std::string_view(std::get<std::string>(repaired))
                                      : std::get<std::string_view>(repaired);
    const auto value = json::parse(text);
    if (!value) {
        return std::unexpected(value.error().to_string());
    }
    auto event = read_event(*value);
    if (!event) {
        return std::unexpected(event.error().to_string());
    }
    return std::move(*event);
}

bool is_final_reason(std::string_view reason) {
    return final_pattern().is_match(reason);
}

bool is_transient_reason(std::string_view reason) {
    return transient_pattern().is_match(reason);
}

// Model, session and run id are taken first, whatever the event, and only then does its name
// choose what happens. A name not listed changes nothing more. The result holds a failure or an
// approval for the caller to act on, else `monostate`.
Applied Turn::apply(std::string_view name, StreamEvent event, const ProgressCallback& progress) {
    // A model that is present but empty keeps the one known so far and also rules out the
    // runtime's; only a missing or null model falls back to `runtime`.
    if (event.model) {
        if (!event.model->empty()) {
            model = *event.model;
        }
    } else if (event.runtime && non_empty(event.runtime->model)) {
        model = *event.runtime->model;
    }
    // Session ids on other events, such as deltas or tool reports, are not taken over.
    if (non_empty(event.session_id) && (name == "assistant.completed" || name.starts_with("run."))) {
        session = *event.session_id;
    }
    // The first run id stays for the whole turn, whatever later events carry.
    if (!run_id && non_empty(event.run_id)) {
        run_id = *event.run_id;
    }

    if (name == "assistant.delta") {
        if (const auto* delta = non_empty(event.delta)) {
            progress(turn_progress::Text{*delta});
        }
    } else if (name == "assistant.commentary") {
        if (const auto* said = non_empty(event.text)) {
            progress(turn_progress::Note{*said});
        }
    } else if (name == "assistant.completed") {
        // Set even when the event has no content: `finish` treats an empty answer as a failure but
        // a missing one, with nothing else recorded, as a reason to retry.
        final_text = event.content.value_or("");
    } else if (name == "tool.started") {
        if (const auto* tool = non_empty(event.tool_name)) {
            progress(turn_progress::ToolStarted{*tool, event.preview.value_or("")});
        }
    } else if (name == "tool.completed" || name == "tool.failed") {
        progress(turn_progress::ToolFinished{event.tool_name.value_or(""), name == "tool.failed"});
    } else if (name == "run.queued") {
        note = std::string(queued_note);
    } else if (name == "run.failed") {
        note = run_note(name, event.turn_exit_reason);
        // Set to an empty string when no reason is given, because its mere presence tells `finish`
        // that the run failed.
        failure_reason = event.turn_exit_reason.value_or("");
    } else if (name == "run.cancelled") {
        // Leaves `failure_reason` unset, so a cancelled run without an answer ends as a failure
        // and is not retried.
        note = run_note(name, event.turn_exit_reason);
    } else if (name == "error") {
        return Failed{event.message.value_or("error")};
    } else if (name == "approval.request") {
        auto asked = approval_of(event);
        if (auto* denied = std::get_if<turn_progress::Denied>(&asked)) {
            // Nothing can be answered here, so the request is only reported and the stream is read
            // on.
            progress(std::move(*denied));
            return std::monostate{};
        }
        return std::get<Approval>(std::move(asked));
    }
    return std::monostate{};
}

Finished Turn::finish() && {
    using Outcome = Finished::Outcome;
    // Moves the session out of the turn, so it may run only once; each path below returns with its
    // result.
    const auto done = [&](Outcome outcome, std::string text) {
        return Finished{std::move(session), outcome, std::move(text)};
    };
    const bool has_answer = final_text && !is_blank(*final_text);

    // No failure was reported: a non-blank answer is the reply, a blank one fails with the note or
    // "empty reply", a note alone fails with its text, and a stream that left nothing is retried.
    if (!failure_reason) {
        if (final_text) {
            return has_answer ? done(Outcome::reply, std::move(*final_text))
                              : done(Outcome::failure, note.value_or("empty reply"));
        }
        if (note) {
            return done(Outcome::failure, std::move(*note));
        }
        return done(Outcome::retry, "stream ended without a reply");
    }

    const std::string& reason = *failure_reason;
    std::string failed_note = note.value_or("");
    const bool final_reason = is_final_reason(reason);
    // Tested before everything else, so a reason that speaks of credit outweighs any answer.
    if (credit::out_of_credit(reason)) {
        return done(Outcome::out_of_credit, std::move(failed_note));
    }
    // An answer may itself be the credit message. With a final reason it is not searched, so such
    // an answer still counts as the reply.
    if (final_text && !final_reason && credit::out_of_credit(*final_text)) {
        return done(Outcome::out_of_credit,
                    fmt::format("{}: {}", failed_note, varnel::text::trim(*final_text)));
    }
    if (final_reason) {
        return has_answer ? done(Outcome::reply, std::move(*final_text))
                          : done(Outcome::failure, std::move(failed_note));
    }
    // An unfamiliar reason does not cost the user a finished answer: "tool_crash" with the answer
    // "done" is a reply, while "empty_response_exhausted", an empty reason or a blank answer leads
    // to a retry.
    if (has_answer && !reason.empty() && !is_transient_reason(reason)) {
        return done(Outcome::reply, std::move(*final_text));
    }
    return done(Outcome::retry, std::move(failed_note));
}

} // namespace varnel_server::hermes::turn
