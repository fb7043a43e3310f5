// The Diagnostics page's texts and its send lock, without a window.

#include "view/model/settings/diagnostics_page.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

// Compares only the opening and closing words, so the middle of the intro can change without
// touching this table. The rows cover the three wordings: none at 0, a spelled-out singular at 1,
// and numerals with a plural verb at 3 and 20.
TEST(DiagnosticsTexts, TheIntroCountsTheCrashes) {
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "No crashes are recorded on this computer. Below is exactly"},
        {1, "One crash is recorded on this computer. Below is exactly"},
        {3, "3 crashes are recorded on this computer. Below is exactly"},
        {20, "20 crashes are recorded on this computer. Below is exactly"},
    };
    for (const auto& [count, start] : cases) {
        const std::string intro = diagnostics_intro(count);
        EXPECT_TRUE(intro.starts_with(start)) << intro;
        EXPECT_TRUE(intro.ends_with("Reports are kept for 90 days.")) << intro;
    }
}

// Markdown closes a fenced block at a run of backquotes at least as long as the opening one, so a
// report holding such a run would end its own block early. Runs of one or two still get the
// minimum fence of three, a run of three gets four, and a run of five gets six. An empty report
// keeps its own blank line between the fences.
TEST(DiagnosticsTexts, TheFenceIsLongerThanAnyRunOfBackquotesInTheReport) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a": 1})", "```json\n{\"a\": 1}\n```"},
        {"x ` y `` z", "```json\nx ` y `` z\n```"},
        {"see ```rust\nboom\n``` there", "````json\nsee ```rust\nboom\n``` there\n````"},
        {"a ````` b", "``````json\na ````` b\n``````"},
        {"", "```json\n\n```"},
    };
    for (const auto& [json, markdown] : cases) {
        EXPECT_EQ(fenced_json(json), markdown) << json;
    }
}

TEST(DiagnosticsTexts, TargetAndStatusLines) {
    EXPECT_EQ(target_line(target::Pending{}), "Checking where it can go\u2026");
    EXPECT_EQ(target_line(target::Unavailable{"Sign in first."}), "Sign in first.");
    EXPECT_EQ(target_line(target::Ready{"varnel.app"}), "Send goes to varnel.app.");

    // No status gives no line at all rather than an empty one. A saved path is cut down to its
    // file name, and the byte 0xff, which is not valid UTF-8, comes out as U+FFFD so that the line
    // stays displayable text.
    const std::pair<Status, std::optional<std::string>> cases[] = {
        {status::None{}, std::nullopt},
        {status::Sending{}, "Sending\u2026"},
        {status::Sent{"r-42"}, "Sent. If you write to help@example.org about it, mention r-42."},
        {status::Failed{"varnel.app answered 503."}, "varnel.app answered 503."},
        {status::Saved{"/home/ada/Downloads/Varnel diagnostics 2026-03-10 1405.json"},
         "Saved to Varnel diagnostics 2026-03-10 1405.json."},
        {status::Saved{"/tmp/bad\xff.json"}, "Saved to bad\uFFFD.json."},
    };
    for (const auto& [status, line] : cases) {
        EXPECT_EQ(status_line(status, "help@example.org"), line);
    }
}

// Walks one state object through its whole life, so the order of the steps matters: each
// expectation builds on what the calls before it left behind.
TEST(DiagnosticsLock, OneSendAtATimeAndNoneAfterOneWentThrough) {
    DiagnosticsState state;
    EXPECT_FALSE(state.start_send()) << "not while the target is worked out";
    state.target = target::Unavailable{"no"};
    EXPECT_FALSE(state.start_send());
    // A refused start must leave the status alone, otherwise the page would say it is sending with
    // no send under way.
    EXPECT_EQ(state.status, Status(status::None{}));

    state.target = target::Ready{"varnel.app"};
    ASSERT_TRUE(state.start_send());
    EXPECT_EQ(state.status, Status(status::Sending{}));
    EXPECT_FALSE(state.start_send()) << "a second press while the first runs";

    state.send_finished(std::unexpected(std::string("varnel.app answered 503.")));
    EXPECT_EQ(state.status, Status(status::Failed{"varnel.app answered 503."}));
    EXPECT_TRUE(state.can_send()) << "a failure lets Send be pressed again";

    ASSERT_TRUE(state.start_send());
    // The save ends between start_send and send_finished. It replaces the shown status, but the
    // result of the running send must still be accepted afterwards.
    state.save_finished(std::filesystem::path("/tmp/r.json"));
    EXPECT_EQ(state.status, Status(status::Saved{"/tmp/r.json"})) << "a save during a send shows at once";
    state.send_finished(std::string("r-1"));
    EXPECT_EQ(state.status, Status(status::Sent{"r-1"})) << "and the send that ends later has its say";
    EXPECT_FALSE(state.can_send()) << "the same report is never sent twice";

    // The status is now Failed, just as after the failed send above, yet sending stays locked. The
    // lock therefore can't be worked out from the status alone: that a report went through has to
    // outlive later statuses.
    state.save_finished(std::unexpected(std::string("Permission denied")));
    EXPECT_EQ(state.status, Status(status::Failed{"Couldn't save it: Permission denied."}));
    EXPECT_FALSE(state.can_send()) << "a failed save unlocks nothing";
}

} // namespace
} // namespace varnel_desktop::view::model::settings
