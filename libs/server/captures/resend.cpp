// The messages whose reply a restart interrupted: the store's start-up repair leaves each of them pending for
// one more try, and here they are queued for their agents again. A message never stays pending without a
// turn that will answer it: what cannot be sent again is failed.

#include "common/log.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"

namespace varnel_server::captures {
namespace vlog = varnel::log;

std::size_t Captures::resend_interrupted() const {
    auto state = lock();
    auto ids = stored(state->store.interrupted_ids());
    if (!ids) {
        vlog::error(log_target, "interrupted replies not read: {}", ids.error().text());
        return 0;
    }
    if (!inner_->destination && !agents()) {
        for (const auto& id : *ids) {
            fail_interrupted(*state, id);
        }
        return 0;
    }
    std::size_t sent = 0;
    for (const auto& id : *ids) {
        auto again = [&]() -> Result<bool> {
            auto row = stored(state->store.get(id));
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                return false;
            }
            const bool typed = (*row)->typed;
            if (auto pending = mark_pending(*state, id); !pending) {
                return std::unexpected(std::move(pending.error()));
            }
            if (auto shown = state->notify(id); !shown) {
                return std::unexpected(std::move(shown.error()));
            }
            if (auto queued = enqueue_job(
                    *state, Job{.capture_id = id, .typed = typed, .steer = false, .saved = false});
                !queued) {
                return std::unexpected(std::move(queued.error()));
            }
            return true;
        }();
        if (!again) {
            log_failure(id, "not sent again after the restart", again.error().text());
            fail_interrupted(*state, id);
        } else if (!*again) {
            fail_interrupted(*state, id);
        } else {
            log_capture(id, "the restart interrupted its reply: sent again");
            ++sent;
        }
    }
    return sent;
}

} // namespace varnel_server::captures
