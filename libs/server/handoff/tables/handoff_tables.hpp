#pragma once
// Every query of the handoff's four tables in the server's database: the saved launch attempt of a thread,
// its command draft, the one remembered target, and the ids of deleted threads. The attempt is changed only
// by compare-and-set: a write goes through only while the stored attempt is, as decoded JSON, the one the
// caller expects, and the write itself is guarded by the exact stored text.

#include "server/handoff/commands/intent.hpp"
#include "server/handoff/records.hpp"
#include "server/store/store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::tables {

using store::Result;
using store::Store;

[[nodiscard]] Result<std::optional<Attempt>> handoff(Store& store, std::string_view conversation_id);
// Replaces whatever attempt the thread had, without looking at it: only a launch's first save.
[[nodiscard]] Result<void> save_handoff(Store& store, std::string_view conversation_id,
                                        const Attempt& attempt);
// The stored text, exactly as read, while the stored attempt equals the expected one as decoded JSON (key
// order, white space and keys the record ignores do not count); none otherwise.
[[nodiscard]] Result<std::optional<std::string>>
owned_handoff_json(Store& store, std::string_view conversation_id, const Attempt& expected);
// Whether the new attempt replaced the expected one.
[[nodiscard]] Result<bool> update_handoff(Store& store, std::string_view conversation_id,
                                          const Attempt& expected, const Attempt& replacement);
// Deletes the attempt only while it is the expected one; whether it did is not told.
[[nodiscard]] Result<void> remove_unsubmitted_handoff(Store& store, std::string_view conversation_id,
                                                      const Attempt& expected);
// Whether the thread was deleted: a deleted thread is never handed off again.
[[nodiscard]] Result<bool> handoff_retired(Store& store, std::string_view conversation_id);

[[nodiscard]] Result<std::optional<commands::Intent>> handoff_intent(Store& store,
                                                                     std::string_view conversation_id);
// Saves the thread's draft, or with none removes it.
[[nodiscard]] Result<void> save_handoff_intent(Store& store, std::string_view conversation_id,
                                               const std::optional<commands::Intent>& intent);

[[nodiscard]] Result<std::optional<std::string>> recent_handoff_target(Store& store);
[[nodiscard]] Result<void> remember_handoff_target(Store& store, std::string_view target_id);

} // namespace varnel_server::handoff::tables
