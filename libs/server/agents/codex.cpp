/*
 * Drives Codex through one Rpc channel per operation: codex_turn runs a prompt to its answer,
 * codex_models lists what can be chosen. A turn opens or resumes a thread, starts the turn in it,
 * then reads notifications until turn/completed; CodexItems gathers the message text meanwhile,
 * and completed makes the outcome from it. Both coroutines hold the channel in a local, so an
 * early error also drops the program. Failures travel as strings in the Outcome, and
 * codex_thread_lost recognises one of them by its opening words.
 */
#include "server/agents/codex.hpp"

#include "server/agents/codex_items.hpp"
#include "server/agents/codex_rpc.hpp"
#include "server/agents/json_path.hpp"
#include "server/agents/local.hpp"
#include "server/credit/credit.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_server::agents {
namespace json = varnel::json;
using nlohmann::ordered_json;
using traits::Awaitable;
using traits::Dispatched;
using traits::Outcome;

namespace {

constexpr std::size_t error_message_chars = 500;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

ordered_json one_flag(const char* key, bool value) {
    ordered_json params = ordered_json::object();
    params[key] = value;
    return params;
}

// The model is sent only when one was chosen: the empty id, which codex_models gives to its "Agent
// default" entry, leaves the choice to Codex. The thread id is present exactly when codex_turn
// picks thread/resume, since the same optional decides both.
ordered_json thread_params(const std::filesystem::path& workspace, const std::string& model,
                           const std::optional<std::string>& resume) {
    ordered_json params = ordered_json::object();
    params["cwd"] = workspace.string();
    params["approvalPolicy"] = "never";
    params["sandbox"] = "read-only";
    if (!model.empty()) {
        params["model"] = model;
    }
    if (resume) {
        params["threadId"] = *resume;
    }
    return params;
}

ordered_json turn_params(const std::string& thread, std::string prompt) {
    ordered_json text = ordered_json::object();
    text["type"] = "text";
    text["text"] = std::move(prompt);
    ordered_json params = ordered_json::object();
    params["threadId"] = thread;
    params["input"] = ordered_json::array({std::move(text)});
    return params;
}

// The failure a turn reports, in the agent's words. Codex marks a refusal for want of credit or quota with
// its own error kind; when its message does not say so in words that are recognised as such, the kind is
// added, so that the message waits for credit instead of failing.
std::string turn_failure(const json::Value& error) {
    const std::string* message = text_at(error, {"message"});
    if (message == nullptr) {
        return "Codex turn did not complete";
    }
    // The cut comes before the credit check, so that the check judges the very text that is passed
    // on: a phrase lost beyond the cut still gets the suffix. The suffix is added afterwards and
    // so cannot be cut off itself.
    std::string text(text::prefix(*message, error_message_chars));
    const std::string* kind = text_at(error, {"codexErrorInfo"});
    if (kind != nullptr && *kind == "usageLimitExceeded" && !credit::out_of_credit(text)) {
        text += " (usage limit exceeded)";
    }
    return text;
}

// What a finished turn's notification gives: the answer, or the failure it reports.
[[nodiscard]] Outcome<Dispatched> completed(const json::Value& message, const std::string& thread,
                                            const std::string& reply,
                                            const std::optional<std::string>& model) {
    // Only the exact status "completed" counts as success; a missing or different one is a failure
    // even when reply text has already streamed.
    const std::string* status = text_at(message, {"params", "turn", "status"});
    if (status == nullptr || *status != "completed") {
        const json::Value* error = value_at(message, {"params", "turn", "error"});
        return failure(error != nullptr ? turn_failure(*error) : "Codex turn did not complete");
    }
    Outcome<Dispatched> done = answer(thread, reply);
    if (done) {
        done->resolved_model = model;
    }
    return done;
}

} // namespace

Awaitable<Outcome<Dispatched>> codex_turn(std::filesystem::path executable, std::filesystem::path workspace,
                                          std::string model, std::optional<std::string> resume,
                                          std::string prompt, traits::Hooks hooks) {
    auto rpc = co_await Rpc::start(executable, workspace);
    if (!rpc) {
        co_return std::unexpected(std::move(rpc.error()));
    }
    Rpc& agent = **rpc;
    const char* opening = resume ? "thread/resume" : "thread/start";
    auto opened = co_await agent.call(opening, thread_params(workspace, model, resume));
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    const std::string* thread_id = text_at(*opened, {"thread", "id"});
    if (thread_id == nullptr) {
        co_return failure("Codex returned no thread");
    }
    const std::string thread = *thread_id;
    std::optional<std::string> resolved;
    if (const std::string* used = text_at(*opened, {"model"})) {
        resolved = *used;
    }
    // This is the one call that asks for Early::kept: item notifications that overtake its
    // response stay queued, and the loop below gets them from read before anything newer.
    if (auto started =
            co_await agent.call("turn/start", turn_params(thread, std::move(prompt)), Rpc::Early::kept);
        !started) {
        co_return std::unexpected(std::move(started.error()));
    }
    // Reached only once Codex has accepted turn/start, so a failure in the steps above returns
    // without this hook having been called.
    hooks.handed_off();

    CodexItems items(codex_reply_limit);
    for (;;) {
        auto message = co_await agent.read();
        if (!message) {
            co_return std::unexpected(std::move(message.error()));
        }
        // Runs before the method is looked at, so that a request gets its refusal whatever it
        // asks; left unanswered, the agent could wait on it and the turn might not end.
        if (auto refused = co_await agent.reject_request(*message); !refused) {
            co_return std::unexpected(std::move(refused.error()));
        }
        const std::string* method = text_at(*message, {"method"});
        if (method == nullptr) {
            continue;
        }
        // The latest name wins: a thread opened with one model and rerouted twice reports the
        // second target as its resolved model.
        if (*method == "model/rerouted") {
            if (const std::string* to = text_at(*message, {"params", "toModel"})) {
                resolved = *to;
                hooks.progress(turn_progress::Note{fmt::format("Codex changed its model to {}", *to)});
            }
        } else if (*method == "turn/completed") {
            co_return completed(*message, thread, items.reply(), resolved);
        } else if (const json::Value* params = value_at(*message, {"params"})) {
            if (!items.take(*method, *params, hooks)) {
                co_return failure("Codex reply exceeded the limit");
            }
        }
    }
}

// The match is on the start of the text: Rpc::call passes on Codex's error message with nothing
// put in front of it, and codex_turn returns that unchanged. A prefix added on either path would
// make a lost thread look like any other failure.
bool codex_thread_lost(std::string_view error) {
    return error.starts_with("no rollout found for thread id");
}

Awaitable<Outcome<std::vector<Model>>> codex_models(std::filesystem::path executable,
                                                    std::filesystem::path workspace) {
    auto rpc = co_await Rpc::start(executable, workspace);
    if (!rpc) {
        co_return std::unexpected(std::move(rpc.error()));
    }
    Rpc& agent = **rpc;
    auto account = co_await agent.call("account/read", one_flag("refreshToken", false));
    if (!account) {
        co_return std::unexpected(std::move(account.error()));
    }
    // A provider signed in through its own key needs no OpenAI account, and Codex says so.
    const json::Value* signed_in = value_at(*account, {"account"});
    const json::Value* needs_account = value_at(*account, {"requiresOpenaiAuth"});
    // When absent or not a boolean, the flag counts as an account being needed. So a null account
    // with the flag false goes on to the list, while a null account with the flag missing or true
    // ends with the login hint.
    const bool no_account_needed =
        needs_account != nullptr && needs_account->is(json::Kind::boolean) && !needs_account->boolean;
    if ((signed_in == nullptr || signed_in->is(json::Kind::null)) && !no_account_needed) {
        co_return failure("Run codex login on the host.");
    }

    std::vector<Model> models;
    // A null cursor asks for the first page, and a null or missing nextCursor ends the loop. If
    // 250 models came in full pages of 100, three requests would go out: one with null and two
    // with the cursor of the page before.
    ordered_json cursor = nullptr;
    do {
        ordered_json params = ordered_json::object();
        params["limit"] = 100;
        params["cursor"] = std::move(cursor);
        params["includeHidden"] = false;
        auto page = co_await agent.call("model/list", std::move(params));
        // A page that fails discards the pages before it, so the caller gets an error rather than
        // a partial catalog.
        if (!page) {
            co_return std::unexpected(std::move(page.error()));
        }
        const json::Value* data = value_at(*page, {"data"});
        if (data == nullptr || !data->is(json::Kind::array)) {
            co_return failure("Codex returned no model catalog");
        }
        for (const json::Value& entry : data->elements) {
            if (const std::string* id = text_at(entry, {"model"})) {
                const std::string* name = text_at(entry, {"displayName"});
                models.push_back(Model{*id, name != nullptr ? *name : *id});
            }
        }
        const json::Value* next = value_at(*page, {"nextCursor"});
        cursor = next != nullptr ? written(*next) : ordered_json();
    } while (!cursor.is_null());

    // Without the configuration the list is still right; it only lacks the default's name.
    if (auto config = co_await agent.call("config/read", one_flag("includeLayers", false))) {
        if (const std::string* configured = text_at(*config, {"config", "model"})) {
            models.insert(models.begin(), Model{"", fmt::format("Agent default ({})", *configured)});
        }
    }
    co_return models;
}

} // namespace varnel_server::agents
