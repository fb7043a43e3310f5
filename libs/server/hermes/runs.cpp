/*
 * Calls the endpoints of a single run through the client's short requests and turns each outcome
 * into a result or a `HermesError`. A transport failure is passed on first, then the statuses or
 * refusal codes with a meaning of their own are picked out, and what remains is left to
 * `successful`. Approval answers carry the run's generation, which comes from the approval or from
 * a lookup and is looked up again when Hermes calls it stale. No state is kept between calls.
 */
#include "server/hermes/runs.hpp"

#include "common/json_fields.hpp"
#include "common/json_reader.hpp"
#include "common/log.hpp"
#include "server/text/json.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

namespace varnel_server::hermes {
namespace json = varnel::json;

namespace {

constexpr std::string_view log_target = "varnel_server::hermes";

// The view borrows from the variant, or from the text the variant itself views, so both must
// outlive its use. `parse_answer` keeps the variant in a local until parsing is done.
std::string_view repaired_view(const std::variant<std::string_view, std::string>& repaired) {
    if (const auto* copy = std::get_if<std::string>(&repaired)) {
        return *copy;
    }
    return std::get<std::string_view>(repaired);
}

// A JSON text from Hermes as a value tree, lone surrogate escapes repaired first; the failure is the
// reader's text.
[[nodiscard]] std::expected<json::Value, std::string> parse_answer(std::string_view body) {
    const auto repaired = varnel_server::text::json::without_lone_surrogates(body);
    auto value = json::parse(repaired_view(repaired));
    if (!value) {
        return std::unexpected(value.error().to_string());
    }
    return std::move(*value);
}

// Null counts as no value and clears the target; any other value has to pass `read_string`. A
// field that is absent never gets here and leaves the target as it was.
[[nodiscard]] json::Done optional_string(std::optional<std::string>& to, const json::Value& value) {
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, json::read_string(value));
}

// Keeps two outcomes apart: an error when the body cannot be read as a run state, and an empty
// optional when it can but gives no generation, by leaving the field out or by null.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> read_run_state(std::string_view body) {
    const auto value = parse_answer(body);
    if (!value) {
        return std::unexpected(value.error());
    }
    std::optional<std::uint64_t> generation;
    const json::Field fields[] = {
        {"execution_generation", json::Presence::optional,
         [&](const json::Value& v) -> json::Done {
             if (v.is(json::Kind::null)) {
                 generation.reset();
                 return {};
             }
             // The limit is the largest 64-bit value, so the whole range of the type is open to a
             // generation.
             return json::assign(generation,
                                 json::read_whole_number(v, std::numeric_limits<std::uint64_t>::max()));
         }},
    };
    if (auto read = json::read_object(*value, fields, {.expected = "struct RunState"}); !read) {
        return std::unexpected(read.error().to_string());
    }
    return generation;
}

// Why Hermes refused an approval answer: the code of its "error" object, else its message; none when the body
// is not such an object or names neither.
std::optional<std::string> refusal_reason(std::string_view body) {
    // A body that is not JSON gives no reason instead of an error of its own, so `answer` reports
    // the HTTP refusal and not the parse failure.
    const auto value = parse_answer(body);
    if (!value) {
        return std::nullopt;
    }
    std::optional<std::string> code;
    std::optional<std::string> message;
    // Runs inside the outer `read_object` and fills `code` and `message` by reference, so both are
    // declared before it and read only after that call.
    const auto read_reason = [&](const json::Value& v) -> json::Done {
        const json::Field reason_fields[] = {
            {"code", json::Presence::optional,
             [&](const json::Value& c) { return optional_string(code, c); }},
            {"message", json::Presence::optional,
             [&](const json::Value& m) { return optional_string(message, m); }},
        };
        return json::read_object(v, reason_fields, {.expected = "struct Reason"});
    };
    const json::Field fields[] = {{"error", json::Presence::required, read_reason}};
    if (!json::read_object(*value, fields, {.expected = "struct Refusal"})) {
        return std::nullopt;
    }
    // With code "stale_generation" and message "old" the result is "stale_generation"; with the
    // message alone it is "old". A code that is present but empty still wins over the message.
    return code ? code : message;
}

// Members without a value are left out, not sent as null: an approval without a request id,
// answered with generation 7, gives an object of just the choice and `execution_generation` 7.
nlohmann::ordered_json answer_body(const turn::Approval& approval, wire::ApprovalChoice choice,
                                   std::optional<std::uint64_t> generation) {
    nlohmann::ordered_json body = {{"choice", wire::to_string(choice)}};
    if (approval.request_id) {
        body["request_id"] = *approval.request_id;
    }
    if (generation) {
        body["execution_generation"] = *generation;
    }
    return body;
}

} // namespace

// The inner lambda brings the three ways to fail (transport, status, unreadable body) into one
// error, so there is one place that logs and gives up. Callers cannot tell a failed lookup from a
// run without a generation.
std::optional<std::uint64_t> generation(const Client& client, std::string_view run_id) {
    const auto looked_up = [&]() -> std::expected<std::optional<std::uint64_t>, HermesError> {
        auto answered = client.short_request("run", "GET", {"v1", "runs", run_id}, nullptr);
        if (!answered) {
            return std::unexpected(answered.error());
        }
        auto checked = successful("run", std::move(*answered));
        if (!checked) {
            return std::unexpected(checked.error());
        }
        auto state = read_run_state(checked->body);
        if (!state) {
            return std::unexpected(HermesError::unexpected(state.error()));
        }
        return *state;
    }();
    if (!looked_up) {
        varnel::log::warn(log_target, "couldn't look up {}: {}", run_id, looked_up.error().text());
        return std::nullopt;
    }
    return *looked_up;
}

std::expected<bool, HermesError> steer(const Client& client, std::string_view run_id, std::string_view text) {
    const nlohmann::ordered_json body = {{"input", text}};
    auto answered = client.short_request("steer", "POST", {"v1", "runs", run_id, "steer"}, &body);
    if (!answered) {
        return std::unexpected(answered.error());
    }
    // Has to come before the response is moved into `successful`, since here these two statuses
    // are a result and not an error.
    if (answered->status == 404 || answered->status == 409) {
        return false;
    }
    if (auto checked = successful("steer", std::move(*answered)); !checked) {
        return std::unexpected(checked.error());
    }
    return true;
}

std::expected<void, HermesError> stop(const Client& client, std::string_view run_id) {
    // Made an object explicitly: a default-constructed JSON value is null and would be written as
    // `null` instead of `{}`.
    const nlohmann::ordered_json body = nlohmann::ordered_json::object();
    auto answered = client.short_request("stop", "POST", {"v1", "runs", run_id, "stop"}, &body);
    if (!answered) {
        return std::unexpected(answered.error());
    }
    if (answered->status == 404 || answered->status == 409) {
        return {};
    }
    if (auto checked = successful("stop", std::move(*answered)); !checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

std::expected<void, HermesError> answer(const Client& client, const turn::Approval& approval,
                                        wire::ApprovalChoice choice) {
    // The generation that came with the approval is preferred, which saves a blocking lookup. If
    // neither source has one, the answer goes out without it.
    auto known =
        approval.execution_generation ? approval.execution_generation : generation(client, approval.run_id);
    // At most two sends. Say generation 4 is refused as stale and the lookup gives 5: the second
    // pass sends 5 with `retried` true, and a second stale refusal is returned as the error.
    for (bool retried = false;; retried = true) {
        const auto body = answer_body(approval, choice, known);
        auto answered =
            client.short_request("approval", "POST", {"v1", "runs", approval.run_id, "approval"}, &body);
        if (!answered) {
            return std::unexpected(answered.error());
        }
        if (answered->status >= 200 && answered->status <= 299) {
            return {};
        }
        // The whole body decides what the refusal is; the error text quotes only its start.
        const auto reason = refusal_reason(answered->body);
        // Moves the response away, so the reason has to be read from its body before this. Taking
        // the error unchecked relies on `successful` rejecting the statuses that get this far,
        // those outside 200 to 299.
        auto refused = successful("approval", std::move(*answered)).error();
        if (!reason) {
            return std::unexpected(std::move(refused));
        }
        // Ends in success so that the caller does not go on to stop a run which no longer waits
        // for this answer.
        if (*reason == "approval_not_active" || *reason == "approval_not_pending") {
            varnel::log::info(log_target, "the approval for {} was answered already", approval.run_id);
            return {};
        }
        if (*reason != "stale_generation" || retried) {
            return std::unexpected(std::move(refused));
        }
        // A failed lookup leaves this empty, and the second send then carries no generation at
        // all.
        known = generation(client, approval.run_id);
    }
}

// Stopping is the last resort: if that fails too, the failure is only logged, and the caller keeps
// the error it already had.
void stop_after_refusal(const Client& client, const turn::Approval& approval, std::string_view error_text) {
    varnel::log::error(log_target, "couldn't answer the approval for {}: {}", approval.run_id, error_text);
    if (auto stopped = stop(client, approval.run_id); !stopped) {
        varnel::log::warn(log_target, "couldn't stop {}: {}", approval.run_id, stopped.error().text());
    }
}

} // namespace varnel_server::hermes
