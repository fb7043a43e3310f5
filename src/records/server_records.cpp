#include "records/server_records.hpp"

#include "records/nested.hpp"

namespace varnel_desktop::api {
namespace {

namespace json = varnel::json;
namespace records = varnel_desktop::records;
using json::Presence;
using records::flag;
using records::text;

[[nodiscard]] json::Read<Conversation> read_conversation(const json::Value& v) {
    Conversation c;
    const json::Field fields[] = {
        text("id", c.id),
        text("title", c.title, Presence::optional),
        text("updatedAt", c.updated_at),
        flag("archived", c.archived, Presence::optional),
        records::list("captures", c.captures, [](const json::Value& e) { return records::read_capture(e); }),
    };
    return records::filled(json::read_object(v, fields, records::rules("struct Conversation")), c);
}

[[nodiscard]] json::Read<ConversationChange> read_change(const json::Value& v) {
    ConversationChange c;
    const json::Field fields[] = {text("id", c.id), flag("archived", c.archived), flag("deleted", c.deleted),
                                  records::optional_text("title", c.title)};
    return records::filled(json::read_object(v, fields, records::rules("struct ConversationChange")), c);
}

[[nodiscard]] json::Read<ActivityStep> read_step(const json::Value& v) {
    ActivityStep s;
    const json::Field fields[] = {text("kind", s.kind), text("text", s.text), text("status", s.status)};
    return records::filled(json::read_object(v, fields, records::rules("struct ActivityStep")), s);
}

// `at` is read first, and only then the step's three texts from the other keys, so a missing `at` is named
// before anything amiss in those.
[[nodiscard]] json::Read<KeptStep> read_kept_step(const json::Value& v) {
    KeptStep k;
    const json::Field at[] = {text("at", k.at)};
    if (auto read = json::read_object(v, at, records::rules("struct KeptStep")); !read) {
        return std::unexpected(std::move(read.error()));
    }
    const json::Field step[] = {text("kind", k.step.kind), text("text", k.step.text),
                                text("status", k.step.status)};
    return records::filled(json::read_object(v, step, records::rules("struct KeptStep")), k);
}

[[nodiscard]] json::Read<PendingApproval> read_approval(const json::Value& v) {
    PendingApproval a;
    const json::Field fields[] = {
        text("id", a.id),
        text("captureId", a.capture_id),
        text("conversationId", a.conversation_id),
        text("conversationTitle", a.conversation_title),
        text("what", a.what),
        flag("isCommand", a.is_command),
        text("reason", a.reason),
        records::texts("recent", a.recent),
        records::texts("choices", a.choices),
        flag("risky", a.risky),
        text("expiresAt", a.expires_at),
    };
    return records::filled(json::read_object(v, fields, records::rules("struct PendingApproval")), a);
}

[[nodiscard]] json::Read<ApprovalDecision> read_decision(const json::Value& v) {
    ApprovalDecision d;
    const json::Field fields[] = {text("id", d.id), text("choice", d.choice),
                                  text("by", d.by), flag("timedOut", d.timed_out),
                                  text("at", d.at), text("what", d.what)};
    return records::filled(json::read_object(v, fields, records::rules("struct ApprovalDecision")), d);
}

[[nodiscard]] json::Read<AgentActivity> read_activity(const json::Value& v) {
    AgentActivity a;
    const json::Field fields[] = {
        text("captureId", a.capture_id),
        text("conversationId", a.conversation_id),
        records::list("steps", a.steps, read_step),
        text("reply", a.reply),
        records::optional_record("approval", a.approval, read_approval),
        records::optional_record("decision", a.decision, read_decision),
    };
    return records::filled(json::read_object(v, fields, records::rules("struct AgentActivity")), a);
}

[[nodiscard]] json::Read<TurnActivity> read_turn(const json::Value& v) {
    TurnActivity t;
    const json::Field fields[] = {records::list("steps", t.steps, read_kept_step), text("reply", t.reply)};
    return records::filled(json::read_object(v, fields, records::rules("struct TurnActivity")), t);
}

[[nodiscard]] json::Read<Sent> read_sent_value(const json::Value& v) {
    Sent s;
    const json::Field fields[] = {text("conversationId", s.conversation_id)};
    return records::filled(json::read_object(v, fields, records::rules("struct Sent")), s);
}

} // namespace

records::Decoded<std::vector<Conversation>> read_conversations(std::string_view text) {
    return records::read_whole(text, [](const json::Value& v) {
        return json::read_array(v, read_conversation, json::FoundAs::kind);
    });
}

records::Decoded<ConversationChange> read_conversation_change(std::string_view text) {
    return records::read_whole(text, read_change);
}

records::Decoded<AgentActivity> read_agent_activity(std::string_view text) {
    return records::read_whole(text, read_activity);
}

records::Decoded<TurnActivity> read_turn_activity(std::string_view text) {
    return records::read_whole(text, read_turn);
}

records::Decoded<Sent> read_sent(std::string_view text) {
    return records::read_whole(text, read_sent_value);
}

} // namespace varnel_desktop::api
