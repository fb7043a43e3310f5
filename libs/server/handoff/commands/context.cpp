/*
 * Decides which captures of a thread count as conversation and hashes them. Each capture passes
 * through context_capture, which returns it whole, reduced to its inline task, or not at all; the
 * survivors are hashed in thread order, so a reordering changes the result too.
 */
#include "server/handoff/commands/context.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "server/handoff/commands/command.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::handoff::commands {

namespace {

// Keeps a missing text (null) apart from an empty one ("") in the hash.
nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

std::optional<wire::Capture> context_capture(const wire::Capture& capture) {
    if (capture.reply_status == wire::ReplyStatus::draft) {
        return std::nullopt;
    }
    if (capture.destination != handoff_destination) {
        return capture;
    }
    if (capture.status != wire::CaptureStatus::done) {
        return std::nullopt;
    }
    const auto request = start::parse(command_text(capture));
    if (!request || request->inline_task.empty()) {
        return std::nullopt;
    }
    // Only the task's words remain. With the reply fields cleared, the progress of the handoff's
    // own reply does not alter the context fingerprint, and with the destination cleared, the view
    // passes through context_capture again unchanged.
    wire::Capture task = capture;
    task.transcript = request->inline_task;
    task.raw_transcript.reset();
    task.destination.reset();
    task.destination_ref.reset();
    task.reply.reset();
    task.reply_compact.reset();
    task.reply_status = wire::ReplyStatus::none;
    return task;
}

std::string fingerprint(const std::vector<wire::Capture>& captures) {
    nlohmann::json list = nlohmann::json::array();
    for (const wire::Capture& capture : captures) {
        list.push_back({capture.id, optional_text(capture.transcript), optional_text(capture.reply),
                        std::string(wire::to_string(capture.status)),
                        std::string(wire::to_string(capture.reply_status))});
    }
    // By default dump throws on invalid UTF-8; here the bad bytes are replaced, so a damaged
    // transcript still gets a fingerprint.
    const std::string bytes = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return varnel::encoding::hex(
        varnel::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

std::string context_fingerprint(const wire::Conversation& thread) {
    std::vector<wire::Capture> context;
    for (const wire::Capture& capture : thread.captures) {
        if (auto view = context_capture(capture)) {
            context.push_back(std::move(*view));
        }
    }
    return fingerprint(context);
}

} // namespace varnel_server::handoff::commands
