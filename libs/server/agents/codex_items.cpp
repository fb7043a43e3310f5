/*
 * Collects the agent's messages from a turn's notifications and reports text, commentary and
 * commands as progress. take sorts each notification: a delta appends to the message its item id
 * names, a started item opens a message or a command step, and a completed one settles it. The
 * messages share one byte budget, with bytes_ as the sum of their text sizes, so each change to a
 * text must adjust it. reply picks the answer by phase from what has been gathered, so it is asked
 * once the turn has completed.
 */
#include "server/agents/codex_items.hpp"

#include "server/agents/json_path.hpp"

#include <algorithm>

namespace varnel_server::agents {
namespace json = varnel::json;

namespace {

constexpr std::string_view commentary = "commentary";

// A command's step is known by its item, so that two commands never finish each other's step.
std::string tool_of(const json::Value& item) {
    const std::string* id = text_at(item, {"id"});
    return id != nullptr && !id->empty() ? *id : "command";
}

// Either sign is enough alone: status "completed" with exit code 1 is a failure, and so is another
// status without a code. When both are missing, the command counts as having succeeded.
bool command_failed(const json::Value& item) {
    const std::string* status = text_at(item, {"status"});
    const json::Value* exit_code = value_at(item, {"exitCode"});
    const bool nonzero_exit =
        exit_code != nullptr && exit_code->is(json::Kind::number) && exit_code->text != "0";
    return (status != nullptr && *status != "completed") || nonzero_exit;
}

} // namespace

CodexItems::CodexItems(std::size_t limit) : limit_(limit) {}

// Finds or creates, so a delta for an unannounced item still has a place to go. The reference
// points into messages_ and may dangle once another message is appended, so callers finish with it
// before asking for the next.
CodexItems::Message& CodexItems::message(const std::string& id) {
    const auto found = std::ranges::find(messages_, id, &Message::id);
    if (found != messages_.end()) {
        return *found;
    }
    return messages_.emplace_back(Message{id, {}, {}});
}

bool CodexItems::replace(Message& message, std::string text) {
    // The old text leaves the sum before the new one is counted. With a limit of 100 and 60 bytes
    // held, 10 of them here, the others take 50: a text of 50 fits, one of 51 is refused and
    // leaves everything as it was.
    const std::size_t others = bytes_ - message.text.size();
    if (others + text.size() > limit_) {
        return false;
    }
    bytes_ = others + text.size();
    message.text = std::move(text);
    return true;
}

bool CodexItems::take(const std::string& method, const json::Value& params, const traits::Hooks& hooks) {
    if (method == "item/agentMessage/delta") {
        const std::string* delta = text_at(params, {"delta"});
        if (delta == nullptr) {
            return true;
        }
        const std::string* id = text_at(params, {"itemId"});
        Message& piece = message(id != nullptr ? *id : std::string());
        if (bytes_ + delta->size() > limit_) {
            return false;
        }
        bytes_ += delta->size();
        piece.text += *delta;
        hooks.progress(turn_progress::Text{*delta});
        return true;
    }
    const json::Value* item = value_at(params, {"item"});
    if (item == nullptr) {
        return true;
    }
    if (method == "item/started") {
        item_started(*item, hooks);
    } else if (method == "item/completed") {
        return item_completed(*item, hooks);
    }
    return true;
}

void CodexItems::item_started(const json::Value& item, const traits::Hooks& hooks) {
    const std::string* type = text_at(item, {"type"});
    if (type == nullptr) {
        return;
    }
    if (*type == "agentMessage") {
        const std::string* id = text_at(item, {"id"});
        const std::string* phase = text_at(item, {"phase"});
        message(id != nullptr ? *id : std::string()).phase = phase != nullptr ? *phase : std::string();
    } else if (*type == "commandExecution") {
        const std::string* command = text_at(item, {"command"});
        hooks.progress(
            turn_progress::ToolStarted{tool_of(item), command != nullptr ? *command : std::string()});
    }
}

bool CodexItems::item_completed(const json::Value& item, const traits::Hooks& hooks) {
    const std::string* type = text_at(item, {"type"});
    if (type == nullptr) {
        return true;
    }
    if (*type == "commandExecution") {
        hooks.progress(turn_progress::ToolFinished{tool_of(item), command_failed(item)});
        return true;
    }
    if (*type != "agentMessage") {
        return true;
    }
    const std::string* id = text_at(item, {"id"});
    Message& done = message(id != nullptr ? *id : std::string());
    // A phase given at the start stays when the finished item names none, so commentary is still
    // recognised below.
    if (const std::string* phase = text_at(item, {"phase"})) {
        done.phase = *phase;
    }
    // The finished item holds the whole text; the pieces streamed before it may have missed some.
    if (const std::string* text = text_at(item, {"text"}); text != nullptr && !replace(done, *text)) {
        return false;
    }
    if (done.phase == commentary) {
        hooks.progress(turn_progress::Note{done.text});
    }
    return true;
}

std::string CodexItems::reply() const {
    // Searches from the newest message back. For the phases final_answer, none, commentary in that
    // order, the first pass finds the first message; had that one been commentary too, the second
    // pass would take the one without a phase.
    const auto last = [&](auto&& wanted) {
        const auto found = std::ranges::find_if(messages_.rbegin(), messages_.rend(), wanted);
        return found != messages_.rend() ? &*found : nullptr;
    };
    const Message* answer = last([](const Message& m) { return m.phase == "final_answer"; });
    if (answer == nullptr) {
        answer = last([](const Message& m) { return m.phase != commentary; });
    }
    if (answer == nullptr && !messages_.empty()) {
        answer = &messages_.back();
    }
    return answer != nullptr ? answer->text : std::string();
}

} // namespace varnel_server::agents
