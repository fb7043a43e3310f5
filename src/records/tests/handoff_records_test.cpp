// The drawer's readers of a thread's handoff: what a full draft gives, what the server's extra keys, absent
// and null keys give, and the faults that drop the whole record.

#include "records/handoff_records.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace varnel_desktop;
using records::InteractionMode;

// Six keys that are enough for a draft to read, without braces or a trailing comma. Further keys
// must bring their own leading comma, and naming one of these again makes a duplicate.
const std::string required_keys =
    R"j("available":true,"detail":"Ready.","requestId":"req-1","title":"Fix it",)j"
    R"j("prompt":"The brief","projects":[])j";

std::string draft_with(const std::string& more) {
    return "{" + required_keys + more + "}";
}

// Gives the word "read" on success, so one string tells both outcomes and a test can compare it
// without touching the error of a draft that was read.
std::string failure_of(const std::string& text) {
    const auto read = records::read_handoff_draft(text);
    return read ? std::string("read") : read.error().text;
}

// The text mixes in keys the record has no member for, at the top (`canEdit`, `later`) and inside
// the attempt and the receipt (`requestId`, `runId`, `createdAt`). The comparison with a whole
// expected draft shows that they change nothing.
TEST(HandoffDraftReader, ReadsEveryFieldAndSkipsTheServersOthers) {
    const auto read = records::read_handoff_draft(
        R"j({"sourceRevision":"rev-2","interactionMode":"default","requestId":"req-1","available":false,)j"
        R"j("canEdit":true,"selectedProjectId":"p1","recentTargetId":"conn-1",)j"
        R"j("suggestedProjectIds":{"conn-2":"p2","conn-1":"p1"},"detail":"Connect T3 first.","title":"Fix it",)j"
        R"j("prompt":"The brief","projects":[{"id":"p1","name":"App","workspaceRoot":"/src/app",)j"
        R"j("connectionId":"conn-1","connectionName":"Desk"},{"id":"p2","name":"Lib","workspaceRoot":"/src/lib"}],)j"
        R"j("attempt":{"sourceRevision":null,"requestId":"req-1","projectId":"p1","title":"T","prompt":"B"},)j"
        R"j("receipt":{"threadId":"th","runId":"r","projectId":"p1","projectName":"Desk · App",)j"
        R"j("threadUrl":"https://app.t3.codes/threads/a/b","createdAt":"c","status":"created"},)j"
        R"j("later":{"deep":[1,{"x":null}]}})j");
    ASSERT_TRUE(read) << read.error().text;
    // `default` in the text becomes InteractionMode::work. The suggested ids come as conn-2 then
    // conn-1 and are expected the other way round, so the text's order is not kept. Members not
    // named here, such as the second project's connection and the attempt's source revision, which
    // is null in the text, must be none.
    records::HandoffDraft expected{
        .available = false,
        .detail = "Connect T3 first.",
        .request_id = "req-1",
        .title = "Fix it",
        .prompt = "The brief",
        .projects = {{.id = "p1",
                      .name = "App",
                      .workspace_root = "/src/app",
                      .connection_id = "conn-1",
                      .connection_name = "Desk"},
                     {.id = "p2", .name = "Lib", .workspace_root = "/src/lib"}},
        .selected_project_id = "p1",
        .recent_target_id = "conn-1",
        .interaction_mode = InteractionMode::work,
        .source_revision = "rev-2",
        .suggested_project_ids = {{"conn-1", "p1"}, {"conn-2", "p2"}},
        .attempt = records::HandoffAttempt{.project_id = "p1", .title = "T", .prompt = "B"},
        .receipt = records::HandoffReceipt{.thread_id = "th",
                                           .project_name = "Desk · App",
                                           .thread_url = "https://app.t3.codes/threads/a/b",
                                           .status = "created"}};
    EXPECT_EQ(*read, expected);
}

// The first round has the required keys alone, the second gives optional ones as null.
// `suggestedProjectIds` is not among the nulls, because null is refused for it, as the fault cases
// below show.
TEST(HandoffDraftReader, AbsentAndNullOptionalKeysMeanNone) {
    for (const std::string& more :
         {std::string(), std::string(R"j(,"interactionMode":null,"sourceRevision":null,"attempt":null,)j"
                                     R"j("receipt":null,"selectedProjectId":null,"recentTargetId":null)j")}) {
        const auto read = records::read_handoff_draft(draft_with(more));
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_FALSE(read->interaction_mode);
        EXPECT_FALSE(read->source_revision);
        EXPECT_FALSE(read->attempt);
        EXPECT_FALSE(read->receipt);
        EXPECT_FALSE(read->selected_project_id);
        EXPECT_TRUE(read->suggested_project_ids.empty());
        EXPECT_TRUE(read->projects.empty());
    }
}

// The project has no connection, the attempt no source revision and the receipt no thread URL, and
// the draft still reads. The attempt carries a mode of its own, `plan`, while the draft gives
// none.
TEST(HandoffDraftReader, OptionalPartsOfNestedRecordsMayBeLeftOut) {
    const auto once = records::read_handoff_draft(
        R"j({"available":true,"detail":"","requestId":"r","title":"T","prompt":"B",)j"
        R"j("projects":[{"id":"p","name":"N","workspaceRoot":"/w"}],)j"
        R"j("attempt":{"projectId":"p","title":"T","prompt":"B","interactionMode":"plan"},)j"
        R"j("receipt":{"threadId":"t","projectName":"N","status":"created"}})j");
    ASSERT_TRUE(once) << once.error().text;
    EXPECT_FALSE(once->projects.at(0).connection_id);
    EXPECT_FALSE(once->projects.at(0).connection_name);
    EXPECT_EQ(once->attempt->interaction_mode, InteractionMode::plan);
    EXPECT_FALSE(once->attempt->source_revision);
    EXPECT_FALSE(once->receipt->thread_url);
}

TEST(HandoffDraftReader, FaultsFailTheWholeDraftNamingWhatWasWrong) {
    struct Case {
        std::string text;
        std::string names;
    };
    // Each text is paired with a piece its failure must contain. The key `projects` is already in
    // required_keys, so adding `"projects":7` is refused as a duplicate and not for the number. An
    // interaction mode outside the known two fails the draft, at the top and inside the attempt
    // alike. The last text is a valid draft followed by `x`, which may not stand after the value.
    const Case cases[] = {
        {R"j({"available":true,"detail":"","requestId":"r","prompt":"B","projects":[]})j",
         "missing field `title`"},
        {draft_with(R"j(,"title":"Again")j"), "duplicate field `title`"},
        {R"j({"available":true,"detail":"","requestId":"r","title":"T","prompt":"B"})j",
         "missing field `projects`"},
        {draft_with(R"j(,"interactionMode":"review")j"),
         "unknown variant `review`, expected `plan` or `default`"},
        {draft_with(R"j(,"suggestedProjectIds":null)j"), "suggestedProjectIds"},
        {draft_with(R"j(,"suggestedProjectIds":{"c":1})j"), "suggestedProjectIds"},
        {draft_with(R"j(,"attempt":{"projectId":"p","title":"T"})j"), "missing field `prompt`"},
        {draft_with(R"j(,"attempt":{"projectId":"p","title":"T","prompt":"B","interactionMode":"x"})j"),
         "unknown variant `x`"},
        {draft_with(R"j(,"receipt":{"threadId":"t","projectName":"N"})j"), "missing field `status`"},
        {draft_with(R"j(,"projects":7)j"), "duplicate field `projects`"},
        {R"j({"available":"yes","detail":"","requestId":"r","title":"T","prompt":"B","projects":[]})j",
         "available"},
        {"", "unexpected end of input"},
        {"null", "HandoffDraft"},
        {R"j("a draft")j", "HandoffDraft"},
        {draft_with("") + " x", "expected end of input"},
    };
    for (const auto& c : cases) {
        const std::string failure = failure_of(c.text);
        EXPECT_NE(failure, "read") << c.text;
        EXPECT_NE(failure.find(c.names), std::string::npos) << c.text << "\n gave: " << failure;
    }
}

// All four characters JSON counts as white space occur here: space, line feed, carriage return and
// tab.
TEST(HandoffDraftReader, WhiteSpaceAroundTheDraftIsAllowed) {
    EXPECT_EQ(failure_of(" \n" + draft_with("") + " \r\n\t"), "read");
}

TEST(HandoffReceiptReader, KeepsTheFourFieldsTheDrawerShows) {
    const auto read = records::read_handoff_receipt(
        R"j({"threadId":"t","runId":"r","projectId":"p","projectName":"N","threadUrl":null,)j"
        R"j("createdAt":"c","status":"created"})j");
    ASSERT_TRUE(read) << read.error().text;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The null `threadUrl` must compare equal to the member left out.
    EXPECT_EQ(*read, (records::HandoffReceipt{.thread_id = "t", .project_name = "N", .status = "created"}));
    const auto without_status = records::read_handoff_receipt(R"j({"threadId":"t","projectName":"N"})j");
    ASSERT_FALSE(without_status);
    EXPECT_NE(without_status.error().text.find("missing field `status`"), std::string::npos);
}

} // namespace
