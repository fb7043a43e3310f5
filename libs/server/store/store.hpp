#pragma once
// The server's one handle on its database and on the folder of the captures' audio. Every query of the
// capture, thread, usage and agent-choice tables is a method here. It has no lock of its own: start-up uses
// it alone, then it lives behind the capture pipeline's lock.

#include "server/agents/selection.hpp"
#include "server/store/sqlite.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnel_server::store {

struct StoreError {
    enum class Kind { database, file };

    Kind kind = Kind::database;
    std::string message;        // SQLite's text, or the system's text for a file
    std::filesystem::path path; // for a file error

    static StoreError database(SqliteError error) { return {Kind::database, std::move(error.message), {}}; }
    static StoreError file(std::filesystem::path path, const std::error_code& error) {
        return {Kind::file, error.message(), std::move(path)};
    }
    static StoreError file(std::filesystem::path path, std::string message) {
        return {Kind::file, std::move(message), std::move(path)};
    }

    // "database: …", or the path, ": " and the system's message.
    std::string text() const;
};

template <typename T> using Result = std::expected<T, StoreError>;

// What a thread has stored of its own.
struct ConversationState {
    std::optional<std::string> archived_at;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    bool operator==(const ConversationState&) const = default;
};

// The part of a capture row given up when the capture is reopened, to be put back when the new upload turns
// out shorter.
struct Fragment {
    std::string status;
    std::optional<std::string> transcript;
    std::optional<std::string> raw_transcript;
    std::string partial;
    std::int64_t audio_bytes = 0;
    std::int64_t audio_chunks = 0;
    std::optional<std::string> ended_at;
    std::string reply_status;
    std::optional<std::string> reply_read_at;
    std::optional<std::string> received_at;
    std::optional<std::string> dispatched_at;
    std::optional<std::string> steered_into;
    std::optional<std::string> activity;
    bool unheard = false;

    bool settled() const { return status == "done" || status == "failed"; }
    bool operator==(const Fragment&) const = default;
};

// The text columns of a capture that the pipeline sets one at a time.
enum class CaptureColumn { status, partial, steered_into };

// Replies marked read or unread: the changed ids, and those captures as they now stand.
struct ReadMarks {
    std::vector<std::string> ids;
    std::vector<wire::Capture> captures;
};

// Chunks of one recording counted together.
struct AddedChunks {
    std::string_view id;
    std::int64_t bytes = 0;
    std::int64_t count = 0;
};

class Store {
public:
    // Makes the private data directory and its audio folder, opens and migrates `varnel.db`, and logs each
    // stored word it does not know.
    [[nodiscard]] static Result<Store> open(const std::filesystem::path& data_dir);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& audio_dir() const { return audio_dir_; }
    // The connection, for statements of the handoff workflow.
    Database& database() { return db_; }

    // ---- One capture: writing ----
    [[nodiscard]] Result<void> create(std::string_view id, std::string_view device,
                                      std::string_view started_at,
                                      const std::optional<std::string>& conversation_id, bool typed);
    // A typed message: its row and its text in one transaction, so no row is left without its text.
    [[nodiscard]] Result<void> create_message(std::string_view id, std::string_view device,
                                              std::string_view started_at,
                                              const std::optional<std::string>& conversation_id,
                                              std::string_view text);
    [[nodiscard]] Result<void> finish(std::string_view id, std::string_view transcript);
    [[nodiscard]] Result<void> finish_unheard(std::string_view id);
    [[nodiscard]] Result<void> fail(std::string_view id, std::string_view reason);
    [[nodiscard]] Result<void> set_capture(std::string_view id, CaptureColumn column, std::string_view value);
    [[nodiscard]] Result<void> set_cleaned(std::string_view id, std::string_view cleaned,
                                           std::string_view original);
    [[nodiscard]] Result<void> set_dispatch(std::string_view id, std::string_view destination,
                                            const std::optional<std::string>& destination_ref,
                                            wire::ReplyStatus status, const std::optional<std::string>& reply,
                                            const std::optional<std::string>& reply_compact);
    [[nodiscard]] Result<void> set_undispatched(std::string_view id, wire::ReplyStatus status,
                                                const std::optional<std::string>& reply,
                                                const std::optional<std::string>& reply_compact);
    [[nodiscard]] Result<void> set_reply_status(std::string_view id, wire::ReplyStatus status);
    [[nodiscard]] Result<void> freeze_agent(std::string_view id, const agents::Selection& selection);
    [[nodiscard]] Result<void> set_dispatched(std::string_view id);
    [[nodiscard]] Result<void> mark_queued(std::string_view id);
    [[nodiscard]] Result<void> set_cut_short(std::string_view id, bool cut_short);
    [[nodiscard]] Result<void> set_activity(std::string_view id,
                                            const std::optional<wire::TurnActivity>& activity);
    [[nodiscard]] Result<void> set_routes(std::string_view id, wire::CaptureRoute route,
                                          std::optional<wire::CaptureRoute> client_route,
                                          const std::optional<std::string>& client);
    [[nodiscard]] Result<void> set_location(std::string_view id, const traits::Location& location);
    // One more chunk of `bytes` bytes arrived.
    [[nodiscard]] Result<void> add_chunk(std::string_view id, std::int64_t bytes);
    // Chunks of several recordings arrived together: all of them are counted, in one commit, or none. The
    // commit does not wait for the disk: a power loss may take it, until a later commit that waits for the
    // disk carries it there too. Every other commit waits as the connection says.
    [[nodiscard]] Result<void> add_chunks_unsynced(std::span<const AddedChunks> added);
    // The audio is now `bytes` long and counts no chunks.
    [[nodiscard]] Result<void> set_audio_size(std::string_view id, std::int64_t bytes);
    [[nodiscard]] Result<void> set_resolved_model(std::string_view id, std::string_view model);
    [[nodiscard]] Result<void> delete_capture(std::string_view id);

    // ---- One capture: reading ----
    [[nodiscard]] Result<std::optional<wire::Capture>> get(std::string_view id);
    [[nodiscard]] Result<std::vector<wire::Capture>> list_unfinished();
    // None without a row; the empty record when the stored activity is missing or does not read.
    [[nodiscard]] Result<std::optional<wire::TurnActivity>> activity(std::string_view id);
    [[nodiscard]] Result<std::optional<traits::Location>> location(std::string_view id);
    [[nodiscard]] Result<bool> waited(std::string_view id);
    [[nodiscard]] Result<std::optional<std::string>> latest_ref(std::string_view thread_id,
                                                                std::string_view destination);
    // The first column of every row of our own query, as texts.
    [[nodiscard]] Result<std::vector<std::string>> ids(std::string_view query,
                                                       const std::vector<Param>& params = {});
    // Every row of our own query that selects all columns of `captures`.
    [[nodiscard]] Result<std::vector<wire::Capture>> captures(std::string_view query,
                                                              const std::vector<Param>& params = {});

    // Ids of the pipeline's queues, oldest first: replies interrupted by a restart that get one more try;
    // captures waiting without an agent; captures waiting for their agent.
    [[nodiscard]] Result<std::vector<std::string>> interrupted_ids();
    [[nodiscard]] Result<std::vector<std::string>> waiting_unconnected_ids();
    [[nodiscard]] Result<std::vector<std::string>> waiting_connected_ids();
    // The captures waiting for that agent, oldest first.
    [[nodiscard]] Result<std::vector<std::string>> waiting_ids_for(std::string_view agent);
    // Every capture of a thread, in no particular order.
    [[nodiscard]] Result<std::vector<std::string>> thread_ids(std::string_view thread_id);
    // The newest failed captures that still have audio, unheard captures, and captures of any kind.
    [[nodiscard]] Result<std::vector<wire::Capture>> failed_with_audio(std::int64_t limit);
    [[nodiscard]] Result<std::vector<wire::Capture>> unheard_captures(std::int64_t limit);
    [[nodiscard]] Result<std::vector<wire::Capture>> latest_captures(std::int64_t limit);

    // ---- Reopening a capture sent again ----
    [[nodiscard]] Result<std::optional<Fragment>> reopen(std::string_view id, bool keep_audio);
    [[nodiscard]] Result<void> put_back(std::string_view id, const Fragment& fragment);

    // ---- Repairs after a restart ----
    [[nodiscard]] Result<void> fail_interrupted(std::string_view id);
    // How many replies were failed.
    [[nodiscard]] Result<std::int64_t> fail_pending_replies();
    // How many empty captures were deleted.
    [[nodiscard]] Result<std::int64_t> purge_empty();

    // ---- Threads ----
    [[nodiscard]] Result<std::optional<wire::Conversation>> conversation(std::string_view thread_id);
    [[nodiscard]] Result<std::vector<wire::Conversation>>
    list_conversations(std::string_view cutoff, wire::ArchiveFilter filter, std::size_t limit);
    [[nodiscard]] Result<std::optional<ConversationState>> conversation_state(std::string_view thread_id);
    [[nodiscard]] Result<bool> is_archived(std::string_view thread_id);
    [[nodiscard]] Result<std::string> conversation_title(std::string_view thread_id);
    [[nodiscard]] Result<void> set_title(std::string_view thread_id, const std::optional<std::string>& title);
    [[nodiscard]] Result<void> set_summary(std::string_view thread_id, std::string_view summary);
    [[nodiscard]] Result<void> set_archived(std::string_view thread_id, bool archived);
    // Among the thread's done replies whose mark differs (only the listed ones, when a list is given).
    [[nodiscard]] Result<ReadMarks> mark_read(std::string_view thread_id, bool read,
                                              const std::optional<std::vector<std::string>>& capture_ids);
    // Deletes the thread's captures, state, handoff records and agent choice, retires its id for the handoff
    // workflow, then removes the captures' audio; gives the deleted capture ids.
    [[nodiscard]] Result<std::vector<std::string>> delete_conversation(std::string_view thread_id);

    // ---- Usage ----
    [[nodiscard]] Result<void> count(wire::UsageMetric metric, std::string_view key, std::int64_t amount);
    // True when this was the capture's first count.
    [[nodiscard]] Result<bool> count_capture(std::string_view id);
    // The days from `first_day` (included) to `end_day` (excluded).
    [[nodiscard]] Result<std::vector<wire::UsageDay>> usage(std::string_view first_day,
                                                            std::string_view end_day);

    // ---- Agent choices ----
    [[nodiscard]] Result<std::optional<agents::Selection>> agent_selection(std::string_view scope);
    [[nodiscard]] Result<void> set_agent_selection(std::string_view scope,
                                                   const agents::Selection& selection);

    // ---- Audio ----
    // The capture's main audio file; refused for an id that is not a UUID, so no path leaves the audio
    // folder.
    [[nodiscard]] Result<std::filesystem::path> audio_path(std::string_view id) const;
    // The earlier audio kept during a resend.
    [[nodiscard]] Result<std::filesystem::path> previous_audio_path(std::string_view id) const;
    [[nodiscard]] Result<void> remove_audio(std::string_view id);
    // How many captures lost their audio.
    [[nodiscard]] Result<std::int64_t> prune_audio(std::uint32_t retention_days);
    [[nodiscard]] Result<std::int64_t> audio_chunks(std::string_view id);
    // The running transcript so far; empty when the capture does not exist.
    [[nodiscard]] Result<std::string> partial(std::string_view id);
    [[nodiscard]] Result<std::int64_t> missing_audio_bytes(std::string_view id);
    [[nodiscard]] Result<void> expect_more_audio(std::string_view id);
    [[nodiscard]] Result<void> set_expected_audio_bytes(std::string_view id, std::int64_t bytes);

private:
    Store(Database db, std::filesystem::path data_dir, std::filesystem::path audio_dir);

    // Removes the audio of captures whose rows are already gone or marked; a file that stays is logged.
    void remove_audio_after_commit(const std::vector<std::string>& ids);
    [[nodiscard]] Result<std::vector<wire::Capture>> thread_captures(std::string_view thread_id);

    Database db_;
    std::filesystem::path data_dir_;
    std::filesystem::path audio_dir_;
};

// Whether a text has the form of a hyphenated UUID (8-4-4-4-12 hex digits, either case).
bool is_uuid(std::string_view text);

} // namespace varnel_server::store
