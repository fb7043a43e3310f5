/*
 * Turns the server's records into JSON text. `write` builds a Json from a record, which runs the
 * `to_json` overload for its type; nested records and lists go through their own overloads in
 * turn. The ordered Json type keeps keys in the order they are assigned, so the order of
 * statements is the order of the output. Missing values follow one of two conventions, chosen
 * field by field: `or_null` always writes the key, with null for no value, while `put_if` leaves
 * the key out.
 */
#include "server/wire.hpp"

#include "common/json_write.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::wire {
namespace {

using Json = nlohmann::ordered_json;
using varnel::json::array_of;

// Enumerations need this step because nlohmann by default writes an enum as its number.
template <WordEnum E> Json word(E value) {
    return std::string(to_string(value));
}

// Only a missing value becomes null; a present but empty string is written as "".
Json or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <WordEnum E> Json or_null(const std::optional<E>& value) {
    return value ? word(*value) : Json(nullptr);
}

// The value is assigned as it is, so an optional enumeration needs `word` instead, as `phase` does
// in SpeechStatus.
template <typename Value> void put_if(Json& out, const char* key, const std::optional<Value>& value) {
    if (value) {
        out[key] = *value;
    }
}

Json words_of(const std::vector<ApprovalChoice>& choices) {
    // Starting from an array makes an empty list come out as []; a default Json would be null.
    Json out = Json::array();
    for (const auto choice : choices) {
        out.push_back(word(choice));
    }
    return out;
}

} // namespace

void to_json(Json& out, const Capture& c) {
    // Discards whatever `out` held before, so no older keys survive.
    out = Json::object();
    out["id"] = c.id;
    out["conversationId"] = c.conversation_id;
    out["device"] = c.device;
    out["startedAt"] = c.started_at;
    out["endedAt"] = or_null(c.ended_at);
    out["status"] = word(c.status);
    out["partial"] = c.partial;
    out["transcript"] = or_null(c.transcript);
    out["rawTranscript"] = or_null(c.raw_transcript);
    out["audioSeconds"] = c.audio_seconds;
    out["audioBytes"] = c.audio_bytes;
    out["hasAudio"] = c.has_audio;
    out["destination"] = or_null(c.destination);
    out["destinationRef"] = or_null(c.destination_ref);
    // These two keys are absent when unset, unlike the destination fields above, which are then
    // null.
    put_if(out, "model", c.model);
    put_if(out, "resolvedModel", c.resolved_model);
    out["replyStatus"] = word(c.reply_status);
    out["reply"] = or_null(c.reply);
    out["replyCompact"] = or_null(c.reply_compact);
    out["route"] = or_null(c.route);
    out["clientRoute"] = or_null(c.client_route);
    out["receivedAt"] = or_null(c.received_at);
    out["dispatchedAt"] = or_null(c.dispatched_at);
    out["queued"] = c.queued;
    out["replyRead"] = c.reply_read;
    out["typed"] = c.typed;
    put_if(out, "steeredInto", c.steered_into);
    // Written only when true, so a reader must take a missing key as false. The other flags of a
    // capture are always written.
    if (c.unheard) {
        out["unheard"] = true;
    }
    if (c.cut_short) {
        out["cutShort"] = true;
    }
}

void to_json(Json& out, const Conversation& c) {
    out = Json::object();
    out["id"] = c.id;
    out["title"] = c.title;
    out["updatedAt"] = c.updated_at;
    out["destination"] = or_null(c.destination);
    out["destinationRef"] = or_null(c.destination_ref);
    out["archived"] = c.archived;
    out["captures"] = array_of(c.captures);
}

void to_json(Json& out, const ConversationChange& c) {
    out = Json::object();
    out["id"] = c.id;
    out["archived"] = c.archived;
    out["deleted"] = c.deleted;
    // A change that carries no title has no "title" key at all, rather than a null one.
    put_if(out, "title", c.title);
}

void to_json(Json& out, const ActivityStep& s) {
    out = Json::object();
    out["kind"] = word(s.kind);
    out["text"] = s.text;
    out["status"] = word(s.status);
}

// `read_step` requires all four of these keys under the same names, so a rename here makes stored
// steps unreadable unless the reader changes too.
void to_json(Json& out, const KeptStep& s) {
    out = Json::object();
    out["kind"] = word(s.kind);
    out["text"] = s.text;
    out["status"] = word(s.status);
    out["at"] = s.at;
}

// The stored form that `TurnActivity::read` takes back; both keys are required there, so an empty
// reply must still be written.
void to_json(Json& out, const TurnActivity& a) {
    out = Json::object();
    out["steps"] = array_of(a.steps);
    out["reply"] = a.reply;
}

void to_json(Json& out, const AgentActivity& a) {
    out = Json::object();
    out["captureId"] = a.capture_id;
    out["conversationId"] = a.conversation_id;
    out["steps"] = array_of(a.steps);
    out["reply"] = a.reply;
    // An approval and a decision are independent of each other: either, both or neither may
    // appear, each as a nested object.
    if (a.approval) {
        out["approval"] = Json(*a.approval);
    }
    if (a.decision) {
        out["decision"] = Json(*a.decision);
    }
}

void to_json(Json& out, const PendingApproval& p) {
    out = Json::object();
    out["id"] = p.id;
    out["captureId"] = p.capture_id;
    out["conversationId"] = p.conversation_id;
    out["conversationTitle"] = p.conversation_title;
    out["what"] = p.what;
    out["isCommand"] = p.is_command;
    out["reason"] = p.reason;
    out["recent"] = array_of(p.recent);
    // The choices are enumerations, so they are turned into words one by one, in the order they
    // are held.
    out["choices"] = words_of(p.choices);
    out["risky"] = p.risky;
    out["askedAt"] = p.asked_at;
    out["expiresAt"] = p.expires_at;
}

// The keys id, captureId, conversationId and what are spelled as in PendingApproval, so a reader
// can match a decision to its request.
void to_json(Json& out, const ApprovalDecision& d) {
    out = Json::object();
    out["id"] = d.id;
    out["captureId"] = d.capture_id;
    out["conversationId"] = d.conversation_id;
    out["choice"] = word(d.choice);
    out["by"] = d.by;
    out["timedOut"] = d.timed_out;
    out["at"] = d.at;
    out["what"] = d.what;
}

// The list is wrapped in an object, {"approvals":[...]}, not written as a bare array.
void to_json(Json& out, const Approvals& a) {
    out = Json::object();
    out["approvals"] = array_of(a.approvals);
}

void to_json(Json& out, const ApprovalAnswered& a) {
    out = Json::object();
    out["decision"] = Json(a.decision);
}

void to_json(Json& out, const UsageCount& c) {
    out = Json::object();
    out["metric"] = word(c.metric);
    out["key"] = c.key;
    out["count"] = c.count;
}

void to_json(Json& out, const UsageDay& d) {
    out = Json::object();
    out["day"] = d.day;
    out["counts"] = array_of(d.counts);
}

// With the two overloads above, the result nests as
// {"days":[{"day":...,"counts":[{"metric":...,"key":...,"count":...}]}]}.
void to_json(Json& out, const UsageResponse& u) {
    out = Json::object();
    out["days"] = array_of(u.days);
}

void to_json(Json& out, const ChunkResponse& c) {
    out = Json::object();
    out["ack"] = c.ack;
    out["partial"] = c.partial;
}

// Only the state is certain to be there; every other key appears just when its value is set.
void to_json(Json& out, const SpeechStatus& s) {
    out = Json::object();
    out["state"] = word(s.state);
    put_if(out, "model", s.model);
    if (s.phase) {
        out["phase"] = word(*s.phase);
    }
    put_if(out, "fraction", s.fraction);
    put_if(out, "totalBytes", s.total_bytes);
    put_if(out, "error", s.error);
}

void to_json(Json& out, const DestinationInfo& d) {
    out = Json::object();
    out["id"] = d.id;
    out["name"] = d.name;
    out["configured"] = d.configured;
    out["reachable"] = d.reachable;
    // A destination without a URL still has the key, with null, while `detail` is written as it
    // stands.
    out["url"] = or_null(d.url);
    out["detail"] = d.detail;
}

template <typename Record> std::string write(const Record& record) {
    // Texts from outside may hold invalid UTF-8; they are written with U+FFFD rather than refused.
    return Json(record).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The body of `write` is only in this source file, so other sources can link only against the
// types instantiated here. A new record type, or a vector of one, needs its own line as well as a
// `to_json`.
template std::string write(const Capture&);
template std::string write(const std::vector<Capture>&);
template std::string write(const Conversation&);
template std::string write(const std::vector<Conversation>&);
template std::string write(const ConversationChange&);
template std::string write(const ActivityStep&);
template std::string write(const KeptStep&);
template std::string write(const TurnActivity&);
template std::string write(const AgentActivity&);
template std::string write(const PendingApproval&);
template std::string write(const ApprovalDecision&);
template std::string write(const Approvals&);
template std::string write(const ApprovalAnswered&);
template std::string write(const UsageCount&);
template std::string write(const UsageDay&);
template std::string write(const UsageResponse&);
template std::string write(const ChunkResponse&);
template std::string write(const SpeechStatus&);
template std::string write(const DestinationInfo&);
template std::string write(const std::vector<DestinationInfo>&);

} // namespace varnel_server::wire
