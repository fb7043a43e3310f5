// The review drawer's rules without a window: ids in paths, which thread links may open, the launch body
// and its limits, how answers read, and the panel's load, launch, retry, copy and remember steps.

#include "view/model/handoff/endpoint.hpp"
#include "view/model/handoff/panel.hpp"
#include "view/model/handoff/thread_link.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace varnel_desktop;
using namespace varnel_desktop::view::model::handoff;

TEST(HandoffEndpoint, KeepsLettersDigitsAndHyphensAndEscapesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ab-09", "Ab-09"},     {"a b", "a%20b"},       {"\xC3\xA9", "%C3%A9"},        {"._~", "%2E%5F%7E"},
        {"../x", "%2E%2E%2Fx"}, {"a?b#c", "a%3Fb%23c"}, {std::string("\0", 1), "%00"}, {"\xFF", "%FF"},
    };
    for (const auto& [id, segment] : cases) {
        EXPECT_EQ(path_segment(id), segment) << id;
    }
    EXPECT_EQ(endpoint("http://127.0.0.1:8787/", "a b"),
              "http://127.0.0.1:8787//conversations/a%20b/handoff");
}

TEST(HandoffThreadLink, OpensOnlyPlainThreadPathsOnT3sWebHost) {
    const std::string base = "https://app.t3.codes/threads/";
    const std::pair<std::string, bool> cases[] = {
        {base + "ws-1/thread_2.x~", true},
        {base + "a%20b/c", true},
        {base + "a/b/", false},
        {base + "a/b?", false},
        {base + "a/b?x=1", false},
        {base + "a/b#top", false},
        {"http://app.t3.codes/threads/a/b", false},
        {"https://app.t3.codes:443/threads/a/b", false},
        {"https://me@app.t3.codes/threads/a/b", false},
        {"https://evil.example/threads/a/b", false},
        {"https://app.t3.codes.evil.example/threads/a/b", false},
        {base + "%2e/b", false},
        {base + "%2E%2E/b", false},
        {base + "a%2Fb/c", false},
        {base + "a%5Cb/c", false},
        {base + "a%0Ab/c", false},
        {base + "a%7Fb/c", false},
        {base + "a%zzb/c", false},
        {base + "a%2/c", false},
        {base + "/b", false},
        {base + std::string(600, 'a') + "/b", true},
        {base + std::string(601, 'a') + "/b", false},
        {"https://app.t3.codes/thread/a/b", false},
        {"app.t3.codes/threads/a/b", false},
    };
    for (const auto& [url, safe] : cases) {
        EXPECT_EQ(safe_thread_url(url), safe) << url;
    }
}

Attempt attempt_of(std::string title, std::string prompt) {
    return Attempt{.project_id = "p1", .title = std::move(title), .prompt = std::move(prompt)};
}

TEST(HandoffLaunchBody, WritesCompactJsonInTheServersOrderWithOptionalKeysOnlyWhenSet) {
    EXPECT_EQ(launch_body("req", attempt_of("T", "B")),
              R"j({"requestId":"req","projectId":"p1","title":"T","prompt":"B"})j");
    Attempt full = attempt_of("T \"q\"", "line\nnext");
    full.interaction_mode = InteractionMode::work;
    full.source_revision = "rev";
    EXPECT_EQ(launch_body("req", full),
              R"j({"requestId":"req","projectId":"p1","title":"T \"q\"","prompt":"line\nnext",)j"
              R"j("interactionMode":"default","sourceRevision":"rev"})j");
    full.interaction_mode = InteractionMode::plan;
    EXPECT_NE(launch_body("req", full).find(R"("interactionMode":"plan")"), std::string::npos);
}

TEST(HandoffLaunchBody, RefusesTitlesBriefsAndBodiesPastTheirLimits) {
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int i = 0; i < 200; ++i) {
        many_e += e_acute;
    }
    std::string sixteen_thousand_threes;
    for (int i = 0; i < 16'000; ++i) {
        sixteen_thousand_threes += "\xE2\x82\xAC"; // the euro sign
    }
    struct Case {
        std::string title;
        std::string prompt;
        std::string_view refused_with; // empty: sent
    };
    const Case cases[] = {
        {std::string(200, 't'), "B", ""},
        {std::string(201, 't'), "B", title_text},
        {many_e, "B", ""},
        {many_e + "x", "B", title_text},
        {"   ", "B", title_text},
        {"", "B", title_text},
        {"T", std::string(48'000, 'b'), ""},
        {"T", std::string(48'001, 'b'), brief_text},
        {"T", sixteen_thousand_threes, ""},
        {"T", " \n\t", brief_text},
        {std::string(201, 't'), "", title_text},
    };
    for (const auto& c : cases) {
        const auto body = launch_request("req", attempt_of(c.title, c.prompt));
        if (c.refused_with.empty()) {
            EXPECT_TRUE(body) << c.title.size() << " " << c.prompt.size() << ": " << body.error();
        } else {
            ASSERT_FALSE(body) << c.title.size() << " " << c.prompt.size();
            EXPECT_EQ(body.error(), c.refused_with);
        }
    }
}

TEST(HandoffLaunchBody, CountsTheBodyAsJsonWritesItEscapesIncluded) {
    // Line feeds are written as two bytes each: a brief within its own limit can still make the body too big.
    const std::string frame = launch_body("req", attempt_of("T", ""));
    const std::size_t room = largest_launch_body - frame.size();
    const auto exactly = launch_request(
        "req", attempt_of("T", "x" + std::string((room - 1) / 2, '\n') + std::string((room - 1) % 2, 'y')));
    ASSERT_TRUE(exactly) << exactly.error();
    EXPECT_EQ(exactly->size(), largest_launch_body);
    const auto one_more = launch_request("req", attempt_of("T", "x\"" + std::string((room - 1) / 2, '\n')));
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error(), body_text);
}

api::Outcome<api::Response> answered(int status, std::string body) {
    return api::Response{.status = status, .body = std::move(body)};
}

const std::string receipt_body =
    R"j({"threadId":"t","runId":"r","projectId":"p1","projectName":"App","threadUrl":null,)j"
    R"j("createdAt":"c","status":"created"})j";

TEST(HandoffAnswers, ReadTheRecordOrTheServersSentenceOrTheStatus) {
    struct Case {
        api::Outcome<api::Response> outcome;
        std::string message;
        bool retryable;
    };
    const Case cases[] = {
        {answered(400, R"({"error":"The brief is empty."})"), "The brief is empty.", false},
        {answered(413, ""), "Varnel returned HTTP 413 Payload Too Large", false},
        {answered(409, R"({"error":"Already launching."})"), "Already launching.", true},
        {answered(404, "not json"), "Varnel returned HTTP 404 Not Found", true},
        {answered(502, R"({"error":7})"), "Varnel returned HTTP 502 Bad Gateway", true},
        {answered(500, R"(["error"])"), "Varnel returned HTTP 500 Internal Server Error", true},
        {answered(201, R"({"threadId":"t"})"), "missing field", true},
        {std::unexpected(api::Failure{.kind = api::Failure::Kind::unreachable, .text = "connection refused"}),
         "connection refused", true},
    };
    for (const auto& c : cases) {
        const auto outcome = launch_answer(c.outcome);
        ASSERT_FALSE(outcome) << c.message;
        EXPECT_NE(outcome.error().message.find(c.message), std::string::npos) << outcome.error().message;
        EXPECT_EQ(outcome.error().retryable, c.retryable) << c.message;
    }
    const auto receipt = launch_answer(answered(200, receipt_body));
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->project_name, "App");
    EXPECT_FALSE(remember_answer(answered(200, "ok?")));
    EXPECT_TRUE(remember_answer(answered(200, R"({"recentTargetId":"copy-markdown"})")));
}

Draft draft_titled(std::string title, std::string prompt) {
    return Draft{.available = true,
                 .request_id = "req-1",
                 .title = std::move(title),
                 .prompt = std::move(prompt),
                 .projects = {{.id = "p1", .name = "App", .workspace_root = "/w", .connection_id = "conn"},
                              {.id = "p0", .name = "Loose", .workspace_root = "/l"}},
                 .interaction_mode = InteractionMode::plan,
                 .source_revision = "rev-1"};
}

// A panel with a loaded draft, T3 connection `conn` chosen and connected, and project p1 selected.
struct LoadedPanel : ::testing::Test {
    Panel panel{"c 1", "http://127.0.0.1:8787"};

    void load(std::expected<Draft, std::string> draft) {
        ASSERT_TRUE(panel.start_load());
        panel.finish_load(std::move(draft));
        panel.sync();
    }

    void SetUp() override {
        panel.connections().selected_target = "conn";
        panel.connections().connections = {{.id = "conn", .connected = true}};
        load(draft_titled("Fix it", "The brief"));
        panel.select_project("p1");
    }
};

TEST_F(LoadedPanel, FillsItsInputsFromTheDraftAndKeepsTheUsersEditsAcrossReloads) {
    EXPECT_EQ(panel.title(), "Fix it");
    EXPECT_EQ(panel.brief(), "The brief");
    EXPECT_EQ(panel.path(), "/conversations/c%201/handoff");
    panel.set_title("Fix it properly ");
    load(std::unexpected(std::string("connection refused")));
    EXPECT_EQ(panel.title(), "Fix it properly ");
    EXPECT_EQ(panel.error_text(), "connection refused");
    EXPECT_TRUE(panel.take_scroll_to_top());
    EXPECT_EQ(panel.draft()->title, "Fix it");

    Draft newer = draft_titled("Fix it now", "Newer brief");
    newer.source_revision = "rev-2";
    load(newer);
    EXPECT_EQ(panel.title(), "Fix it properly ");
    EXPECT_EQ(panel.brief(), "The brief");
    EXPECT_EQ(panel.source_revision(), "rev-1") << "the inputs still rest on the first revision";
    EXPECT_FALSE(panel.error_text());

    // Once the inputs match the loaded draft again, a reload refreshes them.
    panel.set_title("Fix it now");
    panel.set_brief("Newer brief");
    Draft third = draft_titled("Third", "Third brief");
    third.source_revision = "rev-3";
    load(third);
    EXPECT_EQ(panel.title(), "Third");
    EXPECT_EQ(panel.source_revision(), "rev-3");
}

TEST_F(LoadedPanel, ASavedAttemptFillsTheInputsEvenOverEdits) {
    panel.set_title("My edit");
    Draft with_attempt = draft_titled("Fix it", "The brief");
    with_attempt.attempt = Attempt{.project_id = "p1",
                                   .title = "Sent title",
                                   .prompt = "Sent brief",
                                   .interaction_mode = InteractionMode::work,
                                   .source_revision = "rev-0"};
    load(with_attempt);
    EXPECT_EQ(panel.title(), "Sent title");
    EXPECT_EQ(panel.brief(), "Sent brief");
    EXPECT_EQ(panel.interaction_mode(), InteractionMode::work);
    EXPECT_EQ(panel.source_revision(), "rev-0");
}

TEST_F(LoadedPanel, AFirstLaunchSendsTheTrimmedInputsAndRemembersTheTarget) {
    panel.set_title("  Fix it \n");
    panel.set_brief("\tThe brief  ");
    const auto launch = panel.start_submit();
    ASSERT_TRUE(launch) << panel.error_text().value_or("");
    EXPECT_EQ(launch->body,
              R"j({"requestId":"req-1","projectId":"p1","title":"Fix it","prompt":"The brief",)j"
              R"j("interactionMode":"plan","sourceRevision":"rev-1"})j");
    EXPECT_EQ(launch->remember, "conn");
    EXPECT_TRUE(panel.submitting());
    EXPECT_FALSE(panel.start_submit()) << "a second press while the launch runs";
    EXPECT_FALSE(panel.start_load()) << "a refresh while the launch runs";
    panel.finish_launch(*launch_answer(answered(201, receipt_body)));
    EXPECT_FALSE(panel.submitting());
    ASSERT_TRUE(panel.draft()->receipt);
    EXPECT_FALSE(panel.start_submit()) << "a launched draft offers no launch";
}

TEST_F(LoadedPanel, ARetryAfterAnUncertainFailureSendsTheSameBodyWhateverWasEdited) {
    const auto first = panel.start_submit();
    ASSERT_TRUE(first);
    panel.finish_launch(launch_answer(answered(409, R"({"error":"T3 did not answer."})")));
    EXPECT_EQ(panel.error_text(), std::string("T3 did not answer.\n") + std::string(retry_note));
    panel.set_title("Edited meanwhile");
    panel.select_project("p0");
    const auto retry = panel.start_submit();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->body, first->body);
}

TEST_F(LoadedPanel, ACertainRefusalForgetsTheAttemptSoTheNextPressReadsTheInputs) {
    ASSERT_TRUE(panel.start_submit());
    panel.finish_launch(launch_answer(answered(400, R"({"error":"That project is gone."})")));
    EXPECT_EQ(panel.error_text(), "That project is gone.");
    EXPECT_FALSE(panel.attempt());
    panel.set_title("Second try");
    (void)panel.finish_remember({});
    const auto next = panel.start_submit();
    ASSERT_TRUE(next);
    EXPECT_NE(next->body.find(R"("title":"Second try")"), std::string::npos);
}

TEST_F(LoadedPanel, EachRefusedLaunchShowsItsTextAndSendsNothing) {
    struct Case {
        std::optional<std::string> project;
        std::optional<std::string> target;
        bool connected;
        std::string title;
        std::string_view text;
    };
    const Case cases[] = {
        {std::nullopt, "conn", true, "T", no_project_text},
        {"p0", "conn", true, "T", project_not_ready_text},
        {"p1", "conn", false, "T", project_not_ready_text},
        {"p1", "copy-markdown", true, "T", project_not_ready_text},
        {"p1", std::nullopt, true, "T", project_not_ready_text},
        {"p1", "conn", true, " ", title_text},
    };
    for (const auto& c : cases) {
        panel.select_project(c.project);
        panel.connections().selected_target = c.target;
        panel.connections().connections = {{.id = "conn", .connected = c.connected}};
        panel.set_title(c.title);
        EXPECT_FALSE(panel.start_submit()) << c.text;
        EXPECT_EQ(panel.error_text(), std::string(c.text));
        EXPECT_FALSE(panel.submitting());
        EXPECT_FALSE(panel.attempt());
    }
    panel.connections().selected_target.reset();
    panel.connections().connections.clear();
    panel.select_project("p0");
    panel.set_title("T");
    EXPECT_TRUE(panel.start_submit()) << "no connections at all: a project of none is ready";
}

TEST_F(LoadedPanel, CopiesTheTitleOnOneLineAndTheBriefTrimmed) {
    panel.set_title(" Fix\r\nit ");
    panel.set_brief("\n The brief \n");
    const auto copy = panel.copy_markdown();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, "# Fix  it\n\nThe brief\n");
    EXPECT_EQ(copy->remember, "copy-markdown");
    EXPECT_TRUE(panel.copied());
    panel.set_brief("changed");
    EXPECT_FALSE(panel.copied());
    EXPECT_EQ(markdown(" \t ", "B"), "# \n\nB\n");
}

TEST_F(LoadedPanel, KeepsOneRememberInFlightAndSendsOnlyTheLastWaitingPick) {
    EXPECT_EQ(panel.remember_target("a"), "a");
    EXPECT_FALSE(panel.remember_target("b"));
    EXPECT_FALSE(panel.remember_target("c"));
    EXPECT_EQ(panel.connections().recent_target, "c");
    EXPECT_EQ(panel.finish_remember(std::unexpected(std::string("lost"))), "c");
    EXPECT_FALSE(panel.connections().error) << "a newer pick was waiting";
    EXPECT_FALSE(panel.finish_remember(std::unexpected(std::string("refused"))));
    EXPECT_EQ(panel.connections().error, "Target selected, but could not remember it: refused");
    EXPECT_EQ(panel.remember_target("d"), "d");
}

} // namespace
