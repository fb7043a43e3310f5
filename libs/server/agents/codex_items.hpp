#pragma once
// What the notifications of one Codex turn have given so far. A turn that uses tools has several agent
// messages, a commentary before the tool and the answer after it, each streamed as its own item: they are
// kept apart, so that the reply is the answer alone and the commentary becomes a step; the commands Codex
// runs become steps too.

#include "common/json_reader.hpp"
#include "server/worker_interfaces.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace varnel_server::agents {

class CodexItems {
public:
    // `limit` bounds the bytes of all the agent's messages together.
    explicit CodexItems(std::size_t limit);

    // One notification of the turn, by its method, reported through `hooks` as progress. False when the
    // agent's messages would grow beyond the limit; any method but the item ones is ignored.
    [[nodiscard]] bool take(const std::string& method, const varnel::json::Value& params,
                            const traits::Hooks& hooks);

    // The answer: the last message marked as the final answer, else the last one that is no commentary, else
    // the last one; empty without any.
    std::string reply() const;

private:
    struct Message {
        std::string id; // empty for pieces that name no item
        std::string phase;
        std::string text;
    };

    Message& message(const std::string& id);
    [[nodiscard]] bool replace(Message& message, std::string text);
    void item_started(const varnel::json::Value& item, const traits::Hooks& hooks);
    [[nodiscard]] bool item_completed(const varnel::json::Value& item, const traits::Hooks& hooks);

    std::size_t limit_;
    std::size_t bytes_ = 0;
    std::vector<Message> messages_; // in the order they began
};

} // namespace varnel_server::agents
