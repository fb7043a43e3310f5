// The user's operations on threads and on a capture's reply. Each holds the state lock from start to end and
// announces what it changed.

#include "server/captures/captures.hpp"

namespace varnel_server::captures {
namespace {

// The thread's capture ids; "unknown conversation" when it has none.
Result<std::vector<std::string>> thread_of(State& state, std::string_view thread_id) {
    auto ids = state.store.thread_ids(thread_id);
    if (!ids) {
        return std::unexpected(Error::store(std::move(ids.error())));
    }
    if (ids->empty()) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    return std::move(*ids);
}

} // namespace

Result<void> Captures::archive(std::string_view thread_id, bool archived) const {
    auto state = lock();
    return state->archive(thread_id, archived);
}

Result<std::vector<std::string>>
Captures::mark_read(std::string_view thread_id, bool read,
                    const std::optional<std::vector<std::string>>& capture_ids) const {
    auto state = lock();
    if (auto thread = thread_of(*state, thread_id); !thread) {
        return std::unexpected(std::move(thread.error()));
    }
    auto marks = state->store.mark_read(thread_id, read, capture_ids);
    if (!marks) {
        return std::unexpected(Error::store(std::move(marks.error())));
    }
    for (const wire::Capture& capture : marks->captures) {
        state->announce(capture);
    }
    return std::move(marks->ids);
}

} // namespace varnel_server::captures
