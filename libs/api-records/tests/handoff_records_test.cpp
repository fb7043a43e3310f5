// The handoff records as the server writes them and as its strict reader takes them back.

#include "api-records/reading.hpp"
#include "api-records/writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace varnel_api_records;
using namespace varnel_api_records::handoff;

// The text must be well-formed JSON: only failures of the record reader come back in the result,
// while a parse failure is reported by the expectation.
template <class Record> json::Read<Record> read_text(const std::string& text) {
    const auto tree = json::parse(text);
    EXPECT_TRUE(tree) << text;
    return read_record<Served, Record>(*tree);
}

// A text that is accepted yields the word "read", so a case meant to fail shows up as a plain
// mismatch instead of asking a successful result for its error.
template <class Record> std::string failure_of(const std::string& text) {
    const auto read = read_text<Record>(text);
    return read ? std::string("read") : read.error().to_string();
}

// Both optional fields, `source_revision` and `interaction_mode`, are set here; tests that need
// them absent reset them on a copy. `InteractionMode::work` is written as the word `default`.
Request full_request() {
    return {.source_revision = "rev-1",
            .request_id = "thread-1",
            .project_id = "proj",
            .title = "Fix it",
            .prompt = "Brief",
            .interaction_mode = InteractionMode::work};
}

// With the connection name set, `display_name` gives "Desk · App"; without it, just "App".
Project named_project() {
    return {.id = "proj",
            .name = "App",
            .workspace_root = "/src/app",
            .connection_id = "conn",
            .connection_name = "Desk"};
}

Receipt linked_receipt() {
    return {.thread_id = "t",
            .run_id = "r",
            .project_id = "proj",
            .project_name = "Desk \u00b7 App",
            .thread_url = "https://t3.example/t",
            .created_at = "2026-01-01T00:00:00.000Z",
            .status = "created"};
}

// Whole texts are compared, so key order counts as much as content. Absence takes two forms:
// `sourceRevision`, `interactionMode` and the two connection keys vanish, while `threadUrl`,
// `receipt`, `error` and `endpoint` stay as null.
TEST(HandoffRecords, WriteTheirKeysInOrderLeavingOutOrNullingWhatIsAbsent) {
    Request bare = full_request();
    bare.source_revision.reset();
    bare.interaction_mode.reset();
    Project bare_project = named_project();
    bare_project.connection_id.reset();
    bare_project.connection_name.reset();
    Receipt unlinked = linked_receipt();
    unlinked.thread_url.reset();
    // The archive mark, control captures, receipt and error are left at their defaults, which must
    // appear as false, an empty object and two nulls rather than be dropped.
    const Attempt fresh{.request = bare,
                        .project = bare_project,
                        .grant_namespace = "g",
                        .capture_ids = {"c1", "c2"},
                        .capture_fingerprint = "f"};
    Attempt launched = fresh;
    launched.archive_eligible = true;
    // Added as zz, B, a and expected as B, a, zz: upper-case B is byte 0x42, before a at 0x61 and
    // z at 0x7a. An order that ignored case would put a first.
    launched.control_captures = {{"zz", "2"}, {"B", "1"}, {"a", "3"}};
    launched.receipt = unlinked;
    launched.error = "Nothing was launched.";

    // Each pair is the written text, then the expected one. The launched attempt goes through the
    // `to_json` conversion instead of `write`, so both ways out are covered. Its expectation is
    // put together from `write` of the smaller records, whose own texts are spelled out in other
    // cases of this table.
    const std::pair<std::string, std::string> cases[] = {
        {write(full_request()), R"({"sourceRevision":"rev-1","requestId":"thread-1","projectId":"proj",)"
                                R"("title":"Fix it","prompt":"Brief","interactionMode":"default"})"},
        {write(bare), R"({"requestId":"thread-1","projectId":"proj","title":"Fix it","prompt":"Brief"})"},
        {write(named_project()), R"({"id":"proj","name":"App","workspaceRoot":"/src/app",)"
                                 R"("connectionId":"conn","connectionName":"Desk"})"},
        {write(bare_project), R"({"id":"proj","name":"App","workspaceRoot":"/src/app"})"},
        {write(unlinked), R"({"threadId":"t","runId":"r","projectId":"proj","projectName":"Desk · App",)"
                          R"("threadUrl":null,"createdAt":"2026-01-01T00:00:00.000Z","status":"created"})"},
        {write(fresh), R"({"archiveEligible":false,"controlCaptures":{},"request":{"requestId":"thread-1",)"
                       R"("projectId":"proj","title":"Fix it","prompt":"Brief"},"project":{"id":"proj",)"
                       R"("name":"App","workspaceRoot":"/src/app"},"grantNamespace":"g",)"
                       R"("captureIds":["c1","c2"],"captureFingerprint":"f","receipt":null,"error":null})"},
        // Control captures in ascending byte order, whatever order they were added in.
        {nlohmann::ordered_json(launched).dump(), //
         R"({"archiveEligible":true,"controlCaptures":{"B":"1","a":"3","zz":"2"},"request":)" + write(bare) +
             R"(,"project":)" + write(bare_project) +
             R"(,"grantNamespace":"g","captureIds":["c1","c2"],"captureFingerprint":"f","receipt":)" +
             write(unlinked) + R"(,"error":"Nothing was launched."})"},
        {write(Identity{.id = "c", .name = "Desk", .endpoint = "http://127.0.0.1:1/mcp", .local_mac = true}),
         R"({"id":"c","name":"Desk","endpoint":"http://127.0.0.1:1/mcp","local_mac":true})"},
        {write(Identity{.id = "c", .name = "Desk"}),
         R"({"id":"c","name":"Desk","endpoint":null,"local_mac":false})"},
    };
    // EXPECT_EQ does not end the test, so one run reports each case that differs.
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(written, expected);
    }
}

TEST(HandoffRecords, ReadBackWhatTheyWrite) {
    // Each optional part is filled and the mark is true, so a field lost on either the way out or
    // the way back would fall to its default and break the equality.
    Attempt attempt{.archive_eligible = true,
                    .control_captures = {{"c9", "fp"}},
                    .request = full_request(),
                    .project = named_project(),
                    .grant_namespace = "conn:g",
                    .capture_ids = {"c1"},
                    .capture_fingerprint = "f",
                    .receipt = linked_receipt(),
                    .error = "e"};
    EXPECT_EQ(read_text<Attempt>(write(attempt)), attempt);
    // The second pass covers the empty side: receipt and error are now written as null and must
    // come back as empty optionals, not as a failure. It also swaps the mode, so both of its words
    // make the trip.
    attempt.receipt.reset();
    attempt.error.reset();
    attempt.request.interaction_mode = InteractionMode::plan;
    EXPECT_EQ(read_text<Attempt>(write(attempt)), attempt);
    // `local_mac` is false here, and must still be written, because the reader refuses an identity
    // without that key.
    const Identity identity{.id = "c", .name = "Desk", .endpoint = "https://x/mcp", .local_mac = false};
    EXPECT_EQ(read_text<Identity>(write(identity)), identity);
}

// The byte 0xFF can occur nowhere in valid UTF-8. It must come out as U+FFFD, the bytes EF BF BD,
// with the text on both sides intact.
TEST(HandoffRecords, WriteInvalidUtf8WithReplacementCharacters) {
    Request request = full_request();
    // The space after \xff matters: a hex escape takes in as many hex digits as follow, so a b
    // directly behind it would become part of the escape.
    request.title = "bad \xff byte";
    EXPECT_NE(write(request).find("\"title\":\"bad \xef\xbf\xbd byte\""), std::string::npos)
        << write(request);
}

TEST(HandoffRecords, ReadersTakeWhatTheRulesAllowWithTheirDefaults) {
    // The keys come in another order than the writer's, one optional is null and the other is
    // missing; both must end as empty optionals.
    const auto request = read_text<Request>(
        R"({"prompt":"p","title":"t","projectId":"x","requestId":"r","sourceRevision":null})");
    // ASSERT_TRUE leaves the test on a failed read, so the lines below can use the record without
    // checking it again.
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(request->source_revision, std::nullopt);
    EXPECT_EQ(request->interaction_mode, std::nullopt);

    // Unlike a request, a project skips keys it does not know, here `extra`. Its connection name
    // may be null as well as missing.
    const auto project =
        read_text<Project>(R"({"id":"p","name":"App","workspaceRoot":"/w","connectionName":null,"extra":1})");
    ASSERT_TRUE(project) << project.error().to_string();
    EXPECT_EQ(project->connection_name, std::nullopt);
    EXPECT_EQ(display_name(*project), "App");
    EXPECT_EQ(display_name(named_project()), "Desk \u00b7 App");

    // The writer always puts `threadUrl`, as null when there is none, yet the reader also takes a
    // receipt without the key.
    const auto receipt = read_text<Receipt>(
        R"({"threadId":"t","runId":"r","projectId":"p","projectName":"n","createdAt":"c","status":"s"})");
    ASSERT_TRUE(receipt) << receipt.error().to_string();
    EXPECT_EQ(receipt->thread_url, std::nullopt);

    // An attempt stored before the archive mark and the control captures existed, with a key of a later
    // build.
    const auto attempt = read_text<Attempt>(
        R"({"request":{"requestId":"r","projectId":"p","title":"t","prompt":"b","interactionMode":"plan"},)"
        R"("project":{"id":"p","name":"n","workspaceRoot":"/w"},"grantNamespace":"g","captureIds":[],)"
        R"("captureFingerprint":"f","later":true})");
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    // The missing mark reads as false and the missing captures as an empty map. The unknown key
    // `later` is skipped because it sits in the attempt itself; inside `request` it would be
    // refused.
    EXPECT_FALSE(attempt->archive_eligible);
    EXPECT_TRUE(attempt->control_captures.empty());
    EXPECT_EQ(attempt->request.interaction_mode, InteractionMode::plan);
    EXPECT_EQ(attempt->receipt, std::nullopt);

    // Only `endpoint` may be missing from an identity; `local_mac` has no default when read.
    const auto identity = read_text<Identity>(R"({"local_mac":true,"name":"n","id":"i","other":0})");
    ASSERT_TRUE(identity) << identity.error().to_string();
    EXPECT_EQ(identity->endpoint, std::nullopt);
}

// The messages are compared word for word, including the path in front. A missing or duplicate
// field is reported under the object that should hold it, with no path at the top level, while an
// unknown key or a bad value is reported under its own key.
TEST(HandoffRecords, StrictReadersNameWhatIsWrong) {
    // The keys without braces and without `requestId`, so that each case can leave that key out,
    // repeat it or give it a wrong value.
    const std::string request_tail = R"("projectId":"x","title":"t","prompt":"p")";
    // Null is not treated alike in the two optionals: `sourceRevision` takes it as absent, but
    // `interactionMode` must be left out or hold one of its words. Those words are matched by
    // exact case, so `Plan` fails.
    const std::pair<std::string, std::string> requests[] = {
        {R"({"requestId":"r",)" + request_tail + R"(,"canEdit":true})",
         "canEdit: unknown field `canEdit`, expected one of `sourceRevision`, `requestId`, `projectId`, "
         "`title`, `prompt`, `interactionMode`"},
        {"{" + request_tail + "}", "missing field `requestId`"},
        {R"({"requestId":null,)" + request_tail + "}", "requestId: invalid type: null, expected a string"},
        {R"({"requestId":5,)" + request_tail + "}",
         "requestId: invalid type: integer `5`, expected a string"},
        {R"({"requestId":"r","requestId":"r",)" + request_tail + "}", "duplicate field `requestId`"},
        {R"({"requestId":"r",)" + request_tail + R"(,"interactionMode":"Plan"})",
         "interactionMode: unknown variant `Plan`, expected `plan` or `default`"},
        {R"({"requestId":"r",)" + request_tail + R"(,"interactionMode":null})",
         "interactionMode: invalid type: null, expected `plan` or `default`"},
    };
    for (const auto& [text, failure] : requests) {
        EXPECT_EQ(failure_of<Request>(text), failure) << text;
    }

    // This stops inside the still open `request` object. A case that goes on with a comma adds a
    // key to the request and then needs two closing braces; one that goes on with a brace closes
    // the request first and adds to the attempt. `captureIds` is already present, so giving it
    // again makes a duplicate.
    const std::string attempt_head =
        R"({"project":{"id":"p","name":"n","workspaceRoot":"/w"},"grantNamespace":"g","captureIds":[],)"
        R"("captureFingerprint":"f","request":{"requestId":"r",)" +
        request_tail;
    // The first of each pair is already the failure, not the text to read, since these cases use
    // different record types and one loop could not name the type.
    const std::pair<std::string, std::string> others[] = {
        // The request inside an attempt keeps its own rule on unknown keys.
        {failure_of<Attempt>(attempt_head + R"(,"x":1}})"),
         "request.x: unknown field `x`, expected one of `sourceRevision`, `requestId`, `projectId`, "
         "`title`, `prompt`, `interactionMode`"},
        {failure_of<Attempt>(attempt_head + R"(},"controlCaptures":{"c":"1","c":"2"}})"),
         "controlCaptures: duplicate field `c`"},
        {failure_of<Attempt>(attempt_head + R"(},"controlCaptures":{"c":1}})"),
         "controlCaptures.c: invalid type: integer `1`, expected a string"},
        {failure_of<Attempt>(attempt_head + R"(},"captureIds":["a"]})"), "duplicate field `captureIds`"},
        {failure_of<Project>(R"({"id":"p","name":"n"})"), "missing field `workspaceRoot`"},
        {failure_of<Receipt>(
             R"({"threadId":"t","runId":"r","projectId":"p","projectName":"n","status":"s"})"),
         "missing field `createdAt`"},
        {failure_of<Identity>(R"({"id":"i","name":"n"})"), "missing field `local_mac`"},
        {failure_of<Identity>(R"({"id":"i","id":"j","name":"n","local_mac":true})"), "duplicate field `id`"},
    };
    for (const auto& [failure, expected] : others) {
        EXPECT_EQ(failure, expected);
    }
}

// A start with its required parts but no launch, target or requested project. The original has no
// raw transcript, whose key is then left out rather than written as null.
StartState waiting_start() {
    return {.original = {.capture_id = "c1", .transcript = "Launch this in T3 and start work now"},
            .targets = {{.id = "i", .name = "Home"}},
            .inline_task = "Fix it."};
}

// Absence depends on the field here too: `selected_project_id` is written as null, but an intent
// without a start has no `start` key at all.
TEST(HandoffIntent, WritesSnakeCaseKeysInOrderWithAbsentValuesAsNull) {
    const Intent plan{.request = full_request(), .projects = {named_project()}, .source_fingerprint = "f"};
    Intent start = plan;
    start.selected_project_id = "proj";
    start.start = waiting_start();
    // The launch carries a raw transcript while the original does not, so one text shows that key
    // both written and left out.
    start.start->launch = Authorization{.capture_id = "c2", .transcript = "t", .raw_transcript = "raw"};
    start.start->target_id = "i";
    start.start->requested_project = "app";
    start.start->requires_review = true;

    // The intent's own keys are snake case, but the request and project nested in it keep their
    // camel case keys, as `write` gives them alone.
    const std::pair<std::string, std::string> cases[] = {
        {write(plan), R"({"request":)" + write(full_request()) + R"(,"projects":[)" + write(named_project()) +
                          R"(],"source_fingerprint":"f","selected_project_id":null})"},
        {write(start),
         R"({"request":)" + write(full_request()) + R"(,"projects":[)" + write(named_project()) +
             R"(],"source_fingerprint":"f","selected_project_id":"proj","start":{"original":{"capture_id":"c1",)"
             R"("transcript":"Launch this in T3 and start work now"},"launch":{"capture_id":"c2","transcript":"t",)"
             R"("raw_transcript":"raw"},"targets":[{"id":"i","name":"Home","endpoint":null,"local_mac":false}],)"
             R"("target_id":"i","requested_project":"app","inline_task":"Fix it.","requires_review":true}})"},
    };
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(written, expected);
    }
    // Read back both with and without a start, so the left-out key and the null are each taken as
    // an empty optional.
    EXPECT_EQ(read_text<Intent>(write(plan)), plan);
    EXPECT_EQ(read_text<Intent>(write(start)), start);
}

TEST(HandoffIntent, ReadsAbsentOptionalsAsNoneAndNamesWhatIsWrong) {
    const std::string request = write(full_request());
    // Builds a `start` member with its leading comma and its own closing brace; the caller closes
    // the intent. `requires_review` is left out on purpose, for the cases to add or omit. With no
    // extra keys no comma is added, as a trailing one would not be valid JSON.
    const auto start_with = [](const std::string& keys) {
        return R"(,"start":{"original":{"capture_id":"c","transcript":""},"targets":[],"inline_task":"")" +
               (keys.empty() ? "" : "," + keys) + "}";
    };
    // Left open without its last brace, so cases can append a start or repeat a key before closing
    // it.
    const std::string head = R"({"request":)" + request + R"(,"projects":[],"source_fingerprint":"f")";
    // The unknown key `later` inside the start is skipped, and the absent optionals there read as
    // empty, although the writer may put some of them as null.
    const auto lenient = read_text<Intent>(head + start_with(R"("requires_review":false,"later":1)") + "}");
    ASSERT_TRUE(lenient) << lenient.error().to_string();
    EXPECT_EQ(lenient->selected_project_id, std::nullopt);
    EXPECT_EQ(lenient->start->launch, std::nullopt);
    EXPECT_EQ(lenient->start->target_id, std::nullopt);
    EXPECT_EQ(lenient->start->original.raw_transcript, std::nullopt);

    // A failure in a nested record carries the whole path, as in `start.original`, so a missing
    // `capture_id` can be told apart from a key missing in the start.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"projects":[],"source_fingerprint":"f"})", "missing field `request`"},
        {R"({"request":)" + request + R"(,"source_fingerprint":"f"})", "missing field `projects`"},
        {R"({"request":)" + request + R"(,"projects":[]})", "missing field `source_fingerprint`"},
        {head + R"(,"source_fingerprint":"g"})", "duplicate field `source_fingerprint`"},
        {head + start_with("") + "}", "start: missing field `requires_review`"},
        {head + start_with(R"("requires_review":true,"inline_task":"x")") + "}",
         "start: duplicate field `inline_task`"},
        {head +
             R"(,"start":{"original":{"transcript":""},"targets":[],"inline_task":"","requires_review":true}})",
         "start.original: missing field `capture_id`"},
    };
    for (const auto& [text, failure] : cases) {
        EXPECT_EQ(failure_of<Intent>(text), failure) << text;
    }
}

} // namespace
