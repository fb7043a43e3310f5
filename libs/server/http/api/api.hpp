#pragma once
// What the server reads from HTTP requests: the JSON bodies of the capture, message, conversation and
// approval routes and the query records of the chunk, conversation list, event feed, usage and health routes.
// Every limit of the API holds once a record is decoded (api_values.hpp); decode with from_json<T>(body) and
// from_query<Q>(query) of api_decode.hpp.

#include "server/http/api/api_decode.hpp"
#include "server/http/api/api_values.hpp"
#include "server/wire.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace varnel_server::http::api {

// Which threads the conversation list shows: the store's own filter.
using wire::ArchiveFilter;

// A place and time attached to a capture or a typed message; read from an object, or from an array of
// exactly the place and the time.
struct Location {
    Place place;
    Timestamp at;
};

// POST /captures
struct CreateCaptureRequest {
    Id id;
    Device device;
    Timestamp started_at;
    std::optional<Id> conversation_id;
    bool queued = false;
    std::optional<Count> audio_bytes;
    bool cut_short = false;
    std::optional<Location> location;
};

// POST /captures/{id}/end
struct EndCaptureRequest {
    Count chunk_count;
    std::optional<Count> audio_bytes;
    bool hold = false;
    bool steer = false;
};

// POST /messages
struct SendMessageRequest {
    MessageText text;
    std::optional<Id> conversation_id;
    Device device;
    std::optional<Location> location;
};

// PATCH /conversations/{id}; an empty title passes.
struct RenameConversationRequest {
    Title title;
};

// POST /conversations/{id}/read
struct MarkReadRequest {
    std::optional<CaptureIds> capture_ids;
    bool read = true;
};

// POST /conversations/{id}/approval
struct AnswerApprovalRequest {
    std::optional<Id> id; // the approval's id
    wire::ApprovalChoice choice;
    Device device;
};

[[nodiscard]] json::Read<Location> read_location(const json::Value& value);

[[nodiscard]] json::Read<CreateCaptureRequest> read_body(std::type_identity<CreateCaptureRequest>,
                                                         const json::Value& object);
[[nodiscard]] json::Read<EndCaptureRequest> read_body(std::type_identity<EndCaptureRequest>,
                                                      const json::Value& object);
[[nodiscard]] json::Read<SendMessageRequest> read_body(std::type_identity<SendMessageRequest>,
                                                       const json::Value& object);
[[nodiscard]] json::Read<RenameConversationRequest> read_body(std::type_identity<RenameConversationRequest>,
                                                              const json::Value& object);
[[nodiscard]] json::Read<MarkReadRequest> read_body(std::type_identity<MarkReadRequest>,
                                                    const json::Value& object);
[[nodiscard]] json::Read<AnswerApprovalRequest> read_body(std::type_identity<AnswerApprovalRequest>,
                                                          const json::Value& object);

// POST /captures/{id}/chunks
struct ChunkQuery {
    std::int64_t seq;
};

// GET /conversations
struct ConversationsQuery {
    Hours hours; // 24 when not given
    ArchiveFilter archived = ArchiveFilter::active;
};

// GET /events
struct EventsQuery {
    std::optional<Hours> hours;
};

// GET /usage
struct UsageQuery {
    std::optional<Day> since;
};

using Pairs = std::span<const varnel::form::Pair>;
[[nodiscard]] json::Read<ChunkQuery> read_query(std::type_identity<ChunkQuery>, Pairs pairs);
[[nodiscard]] json::Read<ConversationsQuery> read_query(std::type_identity<ConversationsQuery>, Pairs pairs);
[[nodiscard]] json::Read<EventsQuery> read_query(std::type_identity<EventsQuery>, Pairs pairs);
[[nodiscard]] json::Read<UsageQuery> read_query(std::type_identity<UsageQuery>, Pairs pairs);

// GET /health: the challenge, read by hand from the raw query and not checked.
struct HealthQuery {
    std::string challenge;

    // The value of the first pair whose key is exactly `challenge`; empty when there is none.
    static HealthQuery parse(std::string_view query);
};

} // namespace varnel_server::http::api
