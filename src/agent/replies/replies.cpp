#include "agent/replies/replies.hpp"

#include "agent/replies/reply_lookups.hpp"
#include "agent/replies/reply_notes.hpp"
#include "api/feed.hpp"
#include "api/feed_lines.hpp"
#include "api/get.hpp"
#include "api/proof.hpp"
#include "api/server_records.hpp"
#include "platform/logs/agent_log.hpp"

#include <fmt/format.h>
#include <thread>

namespace varnel_desktop::agent::replies {
namespace {

constexpr std::string_view quitting = "quitting";

// Puts the notes on the queue in order; "quitting" once it has closed.
[[nodiscard]] std::optional<std::string> post(relay::tunnel::CommandQueue& commands,
                                              std::vector<records::ReplyNote> notes) {
    for (records::ReplyNote& note : notes) {
        if (!commands.push(relay::Command{relay::Command::NotifyReply{std::move(note)}})) {
            return std::string(quitting);
        }
    }
    return std::nullopt;
}

// What one data line of the feed gives the devices: none to read on, else why the attempt ends.
[[nodiscard]] std::optional<std::string> handle(Notes& notes, relay::tunnel::CommandQueue& commands,
                                                std::string_view name, std::string_view payload) {
    if (name.empty()) {
        const auto capture = api::read_capture(payload);
        return capture ? post(commands, notes.on_capture(*capture)) : std::nullopt;
    }
    if (name == "activity") {
        const auto activity = api::read_agent_activity(payload);
        if (!activity) {
            return std::nullopt;
        }
        auto note = notes.on_activity(*activity);
        return note ? post(commands, {std::move(*note)}) : std::nullopt;
    }
    return std::nullopt; // the model, the thread list and thread changes tell the devices nothing
}

// One attempt: the proof, the feed's request and its body to the end. Answers why it ended.
std::string attempt(const std::string& base, Notes& notes, relay::tunnel::CommandQueue& commands) {
    const auto token = api::proven_token(base);
    if (!token) {
        return token.error().text;
    }
    const auto request = api::get(std::string(api::without_trailing_slashes(base)) + "/events", *token);
    if (!request) {
        return request.error().text;
    }
    api::EventLines events;
    return api::follow_feed(api::shared_client(), *request,
                            {.line = [&](std::string_view line) -> std::optional<std::string> {
                                const auto data = events.read(line);
                                return data ? handle(notes, commands, data->name, data->payload)
                                            : std::nullopt;
                            }})
        .failure.text;
}

} // namespace

void run(varnel::async::Watch<relay::Config> config, std::shared_ptr<relay::tunnel::CommandQueue> commands) {
    std::string base; // of the attempt under way, for the lookups
    Notes notes({
        .thread_title = [&base](std::string_view thread_id) { return thread_title(base, thread_id); },
        .destination = [&base](std::string_view capture_id) { return destination(base, capture_id); },
    });
    while (!commands->closed()) {
        base = config.get().server_url;
        const std::string why = attempt(base, notes, *commands);
        if (commands->closed()) {
            return; // the agent is shutting down
        }
        platform::logs::agent_log::line(fmt::format("replies: {}", why));
        std::this_thread::sleep_for(pause_between_attempts);
    }
}

} // namespace varnel_desktop::agent::replies
