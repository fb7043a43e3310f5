#include "common/text.hpp"
#include "server/wire.hpp"

namespace varnel_server::wire {

std::optional<TurnActivity> TurnActivity::kept(TurnActivity activity, bool keep_reply) {
    if (!keep_reply) {
        activity.reply.clear();
    }
    if (activity.steps.empty() && varnel::text::trim(activity.reply).empty()) {
        return std::nullopt;
    }
    return activity;
}

} // namespace varnel_server::wire
