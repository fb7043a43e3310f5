/*
 * Collects the finished exchanges that come before the current capture, then writes out the first
 * of them and the latest ones, each side shortened. The caller's view runs before the status
 * checks, so those judge the capture as rewritten.
 */
#include "server/agents/digest.hpp"

#include "server/text/cutting.hpp"

#include <vector>

namespace varnel_server::agents {
namespace {

void add_exchange(std::string& out, const wire::Capture& capture) {
    out += "\nUser: ";
    out += text::prefix(capture.transcript.value_or(""), digest_side_chars);
    out += "\nAssistant: ";
    out += text::prefix(capture.reply.value_or(""), digest_side_chars);
    out += "\n";
}

} // namespace

std::string context_digest(const wire::Conversation& thread, std::string_view current,
                           const ContextView& view) {
    std::vector<wire::Capture> earlier;
    for (const auto& stored : thread.captures) {
        if (stored.id == current) {
            break;
        }
        auto capture = view(stored);
        if (capture && capture->id != current && capture->status == wire::CaptureStatus::done &&
            capture->reply_status != wire::ReplyStatus::draft) {
            earlier.push_back(std::move(*capture));
        }
    }
    if (earlier.empty()) {
        return {};
    }
    std::string out(digest_header);
    add_exchange(out, earlier.front());
    // Index 0 is already written, so the recent part never starts below 1: 7 exchanges start it at
    // 1 and skip nothing, 10 start it at 4 and leave out 1 to 3. The sizes are compared first
    // because the unsigned subtraction would wrap.
    const std::size_t first_recent = std::max<std::size_t>(
        1, earlier.size() > digest_recent_exchanges ? earlier.size() - digest_recent_exchanges : 0);
    for (std::size_t i = first_recent; i < earlier.size(); ++i) {
        add_exchange(out, earlier[i]);
    }
    return out;
}

} // namespace varnel_server::agents
