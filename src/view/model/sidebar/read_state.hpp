#pragma once
// Which threads carry an unread-reply mark, which replies of the open thread to mark read on the server, and
// the one-time move of an earlier version's reading history (the file `read-state.json`, never written) to
// the server. Whether a reply was read is the server's knowledge (a capture's `replyRead`); this only bridges
// the moments between asking the server to mark replies read and the server reporting them so. UI thread
// only; nothing of it is saved.
//
// Usage:
//     auto state = sidebar::ReadState::load();
//     if (auto ids = state.read(open)) { … mark_read(open.id, *ids, true); on failure state.read_failed(*ids)
//     … } for (auto& request : state.loaded(snapshot, open_id)) { … mark_read(…, false), then
//     state.migrated(ok) … }

#include "api/server_records.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varnel_desktop::view::model::sidebar {

// The most capture ids one request carries.
inline constexpr std::size_t max_ids = 500;

// Replies of one thread to mark read or unread with one request.
struct Marking {
    std::string conversation_id;
    std::vector<std::string> capture_ids;

    friend bool operator==(const Marking&, const Marking&) = default;
};

class ReadState {
public:
    // The legacy file in the app's folder, remembered when it exists.
    static ReadState load();
    // The legacy file at `legacy_file`, remembered when it exists.
    static ReadState load_from(const std::optional<std::filesystem::path>& legacy_file);

    // Some finished reply of the thread is unread on the server and not asked to be marked read.
    bool is_unread(const api::Conversation& conversation) const;
    // The open thread's unread finished replies to mark read now (at most 500); none when there are none.
    [[nodiscard]] std::optional<std::vector<std::string>> read(const api::Conversation& conversation);
    // A request to mark these read failed: they are unread again, and sent again by a later `read`.
    void read_failed(const std::vector<std::string>& capture_ids);
    // A conversations snapshot: forgets what the server now reports read, and returns the replies the
    // migration marks unread (never the open thread's), in requests of at most 500.
    [[nodiscard]] std::vector<Marking> loaded(const std::vector<api::Conversation>& conversations,
                                              std::optional<std::string_view> open_id);
    // A migration request ended.
    void migrated(bool ok);

    std::optional<std::size_t> migrating() const { return migrating_; }
    const std::optional<std::filesystem::path>& legacy() const { return legacy_; }

private:
    bool waits(const api::Capture& capture) const;
    void finish_migration();

    std::optional<std::size_t> migrating_;
    std::optional<std::filesystem::path> legacy_;
    std::unordered_set<std::string> marked_;
};

} // namespace varnel_desktop::view::model::sidebar
