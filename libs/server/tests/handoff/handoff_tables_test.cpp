// The handoff's tables in a real database: the saved attempt with its compare-and-set, the command draft,
// the remembered target and the retired threads.

#include "../store_fixture.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;
using namespace varnel_server::handoff::tables;
using store_test::uuid;
namespace wire = varnel_server::wire;

// The query's result; a store failure fails the test.
template <class T> T done(varnel_server::store::Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().text());
    }
    return std::move(*result);
}

Attempt attempt(std::string title) {
    return Attempt{
        .archive_eligible = true,
        .control_captures = {{"c2", "f2"}, {"c1", "f1"}},
        .request = {.request_id = "t", .project_id = "p", .title = std::move(title), .prompt = "Brief"},
        .project = {.id = "p", .name = "App", .workspace_root = "/src/app"},
        .grant_namespace = "grant-1",
        .capture_ids = {"a", "b"},
        .capture_fingerprint = "fp"};
}

// The same attempt as its compact text, with the keys in another order, spaces and a key the record ignores.
constexpr std::string_view reordered_attempt =
    R"({ "error": null, "receipt": null, "captureFingerprint": "fp", "captureIds": ["a", "b"],)"
    R"( "grantNamespace": "grant-1", "extra": {"kept": true},)"
    R"( "project": {"workspaceRoot": "/src/app", "name": "App", "id": "p"},)"
    R"( "request": {"prompt": "Brief", "title": "Old", "projectId": "p", "requestId": "t"},)"
    R"( "controlCaptures": {"c1": "f1", "c2": "f2"}, "archiveEligible": true })";

class HandoffTables : public store_test::StoreTest {
protected:
    std::string stored_attempt() {
        return value("SELECT attempt FROM handoffs WHERE conversation_id = ?1", "t");
    }
    std::string count(std::string_view table) { return value(fmt::format("SELECT COUNT(*) FROM {}", table)); }
};

TEST_F(HandoffTables, SavesAnAttemptAndReadsItBack) {
    EXPECT_EQ(done(handoff(db, "t")), std::optional<Attempt>());
    ASSERT_TRUE(save_handoff(db, "t", attempt("Old")));
    EXPECT_EQ(stored_attempt(), wire::write(attempt("Old")));
    EXPECT_EQ(done(handoff(db, "t")), attempt("Old"));
    // A second save replaces the first whatever it held.
    sql("UPDATE handoffs SET attempt = 'not json' WHERE conversation_id = 't'");
    ASSERT_TRUE(save_handoff(db, "t", attempt("New")));
    EXPECT_EQ(done(handoff(db, "t")), attempt("New"));
    EXPECT_EQ(done(handoff(db, "u")), std::optional<Attempt>());
}

TEST_F(HandoffTables, UpdatesOnlyTheExpectedAttemptJudgedAsDecodedJson) {
    EXPECT_EQ(done(update_handoff(db, "t", attempt("Old"), attempt("New"))), false);
    EXPECT_EQ(count("handoffs"), "0");

    sql("INSERT INTO handoffs VALUES ('t', ?1)", std::string(reordered_attempt));
    EXPECT_EQ(done(owned_handoff_json(db, "t", attempt("Old"))),
              std::optional<std::string>(reordered_attempt));
    Attempt other_field = attempt("Old");
    other_field.control_captures["c1"] = "changed";
    EXPECT_EQ(done(update_handoff(db, "t", other_field, attempt("New"))), false);
    EXPECT_EQ(stored_attempt(), reordered_attempt);

    EXPECT_EQ(done(update_handoff(db, "t", attempt("Old"), attempt("New"))), true);
    EXPECT_EQ(stored_attempt(), wire::write(attempt("New")));
    EXPECT_EQ(done(update_handoff(db, "t", attempt("Old"), attempt("Newer"))), false);
}

TEST_F(HandoffTables, RemovesOnlyTheExpectedAttempt) {
    ASSERT_TRUE(remove_unsubmitted_handoff(db, "t", attempt("Old")));
    sql("INSERT INTO handoffs VALUES ('t', ?1)", std::string(reordered_attempt));
    ASSERT_TRUE(remove_unsubmitted_handoff(db, "t", attempt("Changed")));
    EXPECT_EQ(stored_attempt(), reordered_attempt);
    ASSERT_TRUE(remove_unsubmitted_handoff(db, "t", attempt("Old")));
    EXPECT_EQ(count("handoffs"), "0");
}

TEST_F(HandoffTables, AnAttemptThatNoLongerDecodesFailsAndIsKept) {
    const std::pair<std::string_view, std::string_view> broken[] = {
        {"{", "conversion error in column 0 (text): "},
        {R"({"request":{"requestId":"t"}})", "conversion error in column 0 (text): request: missing field"},
    };
    for (const auto& [text, failure] : broken) {
        sql("INSERT OR REPLACE INTO handoffs VALUES ('t', ?1)", std::string(text));
        const auto read = handoff(db, "t");
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().text().find(failure) != std::string::npos) << read.error().text();
        EXPECT_FALSE(owned_handoff_json(db, "t", attempt("Old")));
        EXPECT_FALSE(update_handoff(db, "t", attempt("Old"), attempt("New")));
        EXPECT_FALSE(remove_unsubmitted_handoff(db, "t", attempt("Old")));
        EXPECT_EQ(stored_attempt(), text);
    }
}

commands::Intent intent() {
    return commands::Intent{
        .request = {.request_id = "t", .title = "Fix", .prompt = "Brief"},
        .projects = {{.id = "p", .name = "App", .workspace_root = "/src"}},
        .source_fingerprint = std::string(64, 'a'),
        .start = commands::start::StartState{
            .original = {.capture_id = "c", .transcript = "Launch this in T3 and start work now"},
            .targets = {{.id = "i", .name = "Home", .endpoint = "http://127.0.0.1:1", .local_mac = true}},
            .target_id = "i",
            .inline_task = "",
            .requires_review = false}};
}

TEST_F(HandoffTables, SavesReplacesAndDropsTheCommandDraft) {
    EXPECT_EQ(done(handoff_intent(db, "t")), std::optional<commands::Intent>());
    ASSERT_TRUE(save_handoff_intent(db, "t", std::nullopt));
    EXPECT_EQ(count("handoff_intents"), "0");

    ASSERT_TRUE(save_handoff_intent(db, "t", intent()));
    EXPECT_EQ(done(handoff_intent(db, "t")), intent());
    commands::Intent chosen = intent();
    chosen.selected_project_id = "p";
    ASSERT_TRUE(save_handoff_intent(db, "t", chosen));
    EXPECT_EQ(done(handoff_intent(db, "t")), chosen);
    EXPECT_EQ(count("handoff_intents"), "1");

    ASSERT_TRUE(save_handoff_intent(db, "t", std::nullopt));
    EXPECT_EQ(count("handoff_intents"), "0");
}

TEST_F(HandoffTables, ADraftThatNoLongerDecodesFails) {
    sql(R"(INSERT INTO handoff_intents VALUES ('t', '{"projects":[],"source_fingerprint":"f"}'))");
    const auto read = handoff_intent(db, "t");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "database: conversion error in column 0 (text): missing field `request`");
}

TEST_F(HandoffTables, RemembersTheLatestTarget) {
    EXPECT_EQ(done(recent_handoff_target(db)), std::optional<std::string>());
    ASSERT_TRUE(remember_handoff_target(db, "first"));
    ASSERT_TRUE(remember_handoff_target(db, "second"));
    EXPECT_EQ(done(recent_handoff_target(db)), std::optional<std::string>("second"));
    EXPECT_EQ(count("handoff_preferences"), "1");
}

TEST_F(HandoffTables, ADeletedThreadStaysRetiredWhenItsCapturesComeBack) {
    capture(1, "2026-01-01T00:00:00.000Z", "Hello");
    ASSERT_TRUE(save_handoff(db, uuid(1), attempt("Old")));
    EXPECT_EQ(done(handoff_retired(db, uuid(1))), false);
    ASSERT_TRUE(db.delete_conversation(uuid(1)));
    EXPECT_EQ(done(handoff_retired(db, uuid(1))), true);
    EXPECT_EQ(done(handoff(db, uuid(1))), std::optional<Attempt>());
    capture(1, "2026-01-02T00:00:00.000Z", "Hello again");
    EXPECT_EQ(done(handoff_retired(db, uuid(1))), true);
    EXPECT_EQ(done(handoff_retired(db, uuid(2))), false);
}

} // namespace
