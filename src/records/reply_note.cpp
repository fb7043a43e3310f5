/*
 * Turns reply notes into JSON and back, and picks out the part to be sealed. Writing and reading
 * each handle the nested approval through its own function, and both sides use the same key names,
 * so a key renamed on one side must be renamed on the other.
 */
#include "records/reply_note.hpp"

#include "records/nested.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::records {

using Json = nlohmann::ordered_json;

varnel_relay_proto::NotifyText ReplyNote::sealed_text() const {
    // A quiet note reports an outcome, so its approval id is left out as if there were no
    // approval.
    const bool asks = approval && !approval->quiet;
    // With `title` "Hermes replied", a `thread_title` of "Plans" gives "Plans", while an empty or
    // absent one gives "Hermes replied".
    return {.thread_id = thread_id,
            .title = thread_title && !thread_title->empty() ? *thread_title : title,
            .body = text,
            .approval = asks ? std::optional(approval->id) : std::nullopt};
}

void to_json(Json& out, const ApprovalNote& note) {
    out = Json::object();
    out["id"] = note.id;
    // Both branches are made `Json` so that the conditional has one type; the key is written even
    // when there is no category.
    out["category"] = note.category ? Json(*note.category) : Json(nullptr);
    out["quiet"] = note.quiet;
}

void to_json(Json& out, const ReplyNote& note) {
    out = Json::object();
    out["thread_id"] = note.thread_id;
    out["title"] = note.title;
    out["thread_title"] = note.thread_title ? Json(*note.thread_title) : Json(nullptr);
    out["text"] = note.text;
    // Building `Json` from the approval calls the `to_json` for `ApprovalNote` above.
    out["approval"] = note.approval ? Json(*note.approval) : Json(nullptr);
}

} // namespace varnel_desktop::records

namespace varnel_desktop::records {
namespace {

[[nodiscard]] json::Read<records::ApprovalNote> read_approval_note(const json::Value& value) {
    records::ApprovalNote note;
    const json::Field fields[] = {text("id", note.id), optional_text("category", note.category),
                                  flag("quiet", note.quiet)};
    if (auto read = json::read_object(value, fields, rules("struct ApprovalNote")); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return note;
}

} // namespace

[[nodiscard]] json::Read<records::ReplyNote> read_reply_note(const json::Value& value) {
    records::ReplyNote note;
    // The entries write into `note`, which is returned only if the whole object was read. The
    // approval is handed to `read_approval_note`, so the nested object is held to its own rules.
    const json::Field fields[] = {
        text("thread_id", note.thread_id),
        text("title", note.title),
        optional_text("thread_title", note.thread_title),
        text("text", note.text),
        optional_record("approval", note.approval, read_approval_note),
    };
    if (auto read = json::read_object(value, fields, rules("struct ReplyNote")); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return note;
}

} // namespace varnel_desktop::records
