#include "fixtures.hpp"
#include "view/model/sidebar/read_state.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace varnel_desktop::view::model::sidebar {
namespace {

using Ids = std::vector<std::string>;

// A reply that is finished and unread (or read) on the server.
api::Capture reply(std::string id, std::optional<bool> read, std::string status = "done") {
    auto c = testing::capture(std::move(id), std::move(status));
    c.reply_read = read;
    return c;
}

class LegacyFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "read-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "read-state.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(std::string_view text) const { std::ofstream(file_, std::ios::binary) << text; }
    bool exists() const { return std::filesystem::exists(file_); }
    ReadState with_file(std::string_view text) const {
        write(text);
        return ReadState::load_from(file_);
    }

    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST(ReadState, OnlyFinishedRepliesUnreadOnTheServerMakeAThreadUnread) {
    const ReadState state = ReadState::load_from(std::nullopt);
    struct Case {
        const char* name;
        api::Capture capture;
        bool unread;
    };
    const Case cases[] = {
        {"unread done", reply("a", false), true},        {"read done", reply("a", true), false},
        {"unreported", reply("a", std::nullopt), false}, {"pending", reply("a", false, "pending"), false},
        {"failed", reply("a", false, "failed"), false},  {"cancelled", reply("a", false, "cancelled"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state.is_unread(testing::conversation("c1", {c.capture})), c.unread) << c.name;
    }
    EXPECT_FALSE(state.is_unread(testing::conversation("empty")));
}

TEST(ReadState, ReadingTheOpenThreadSendsEachReplyOnceAndAtMost500PerRender) {
    ReadState state = ReadState::load_from(std::nullopt);
    std::vector<api::Capture> captures;
    for (int i = 0; i < 600; ++i) {
        captures.push_back(reply(fmt::format("r{}", i), false));
    }
    captures.insert(captures.begin() + 3, reply("seen", true));
    const auto thread = testing::conversation("c1", captures);
    const auto first = state.read(thread);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 500U);
    EXPECT_EQ(first->front(), "r0");
    EXPECT_EQ((*first)[3], "r3"); // the read one in between is skipped
    EXPECT_TRUE(state.is_unread(thread));
    const auto second = state.read(thread);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 100U);
    EXPECT_EQ(second->front(), "r500");
    EXPECT_FALSE(state.read(thread)); // all asked for: nothing more to send
    EXPECT_FALSE(state.is_unread(thread));

    // A failed request brings its replies back: shown unread, sent again.
    state.read_failed(*second);
    EXPECT_TRUE(state.is_unread(thread));
    EXPECT_EQ(state.read(thread), second);
}

TEST(ReadState, ASnapshotForgetsWhatTheServerNowReportsRead) {
    ReadState state = ReadState::load_from(std::nullopt);
    auto thread = testing::conversation("c1", {reply("a", false)});
    ASSERT_TRUE(state.read(thread));
    EXPECT_TRUE(state.loaded({thread}, "c1").empty());
    EXPECT_FALSE(state.read(thread)); // still waiting for the server: not sent twice
    thread.captures[0].reply_read = true;
    EXPECT_TRUE(state.loaded({thread}, "c1").empty());
    thread.captures[0].reply_read = false; // marked unread again (another device)
    EXPECT_EQ(state.read(thread), Ids{"a"});
}

TEST_F(LegacyFile, IsRememberedOnlyWhenItExists) {
    EXPECT_FALSE(ReadState::load_from(file_).legacy());
    write("{}");
    EXPECT_EQ(ReadState::load_from(file_).legacy(), file_);
    EXPECT_FALSE(ReadState::load_from(std::nullopt).legacy());
}

TEST_F(LegacyFile, MarksUnreadTheReadRepliesItDoesNotListExceptTheOpenThreads) {
    ReadState state = with_file(R"({"c1": ["a"], "c3": []})");
    const std::vector<api::Conversation> snapshot = {
        testing::conversation("c1", {reply("a", true), reply("b", true), reply("p", true, "pending")}),
        testing::conversation("c2", {reply("d", true), reply("e", false)}),
        testing::conversation("open", {reply("o", true)}),
        testing::conversation("c3", {reply("f", true)}),
    };
    const auto requests = state.loaded(snapshot, "open");
    EXPECT_EQ(requests, (std::vector<Marking>{{"c1", {"b"}}, {"c2", {"d"}}, {"c3", {"f"}}}));
    EXPECT_EQ(state.migrating(), 3U);
    EXPECT_TRUE(state.loaded(snapshot, "open").empty()); // nothing new while requests are out
    state.migrated(true);
    state.migrated(true);
    EXPECT_TRUE(exists());
    state.migrated(true);
    EXPECT_FALSE(exists());
    EXPECT_FALSE(state.legacy());
    EXPECT_FALSE(state.migrating());
    EXPECT_TRUE(state.loaded(snapshot, "open").empty()); // done for good
}

TEST_F(LegacyFile, AnEmptyObjectMarksEveryReadFinishedReplyUnread) {
    ReadState state = with_file("{}");
    const auto requests = state.loaded({testing::conversation("c1", {reply("a", true), reply("b", false)}),
                                        testing::conversation("c2", {reply("c", true)})},
                                       std::nullopt);
    EXPECT_EQ(requests, (std::vector<Marking>{{"c1", {"a"}}, {"c2", {"c"}}}));
}

TEST_F(LegacyFile, ManyUnseenRepliesGoInRequestsOf500AndTheFileGoesAfterTheLast) {
    ReadState state = with_file("{}");
    std::vector<api::Capture> captures;
    for (int i = 0; i < 1234; ++i) {
        captures.push_back(reply(fmt::format("r{}", i), true));
    }
    const auto requests = state.loaded({testing::conversation("c1", captures)}, std::nullopt);
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].capture_ids.size(), 500U);
    EXPECT_EQ(requests[1].capture_ids.size(), 500U);
    EXPECT_EQ(requests[2].capture_ids.size(), 234U);
    EXPECT_EQ(requests[1].capture_ids.front(), "r500");
    EXPECT_EQ(requests[2].capture_ids.back(), "r1233");
    EXPECT_EQ(state.migrating(), 3U);
    state.migrated(true);
    state.migrated(true);
    EXPECT_TRUE(exists());
    state.migrated(true);
    EXPECT_FALSE(exists());
}

TEST_F(LegacyFile, WaitsForAServerThatReportsReadFlags) {
    ReadState state = with_file("not json");
    const auto unreported = testing::conversation("c1", {reply("a", std::nullopt)});
    EXPECT_TRUE(state.loaded({unreported}, std::nullopt).empty());
    EXPECT_FALSE(state.is_unread(unreported));
    EXPECT_TRUE(exists());
    EXPECT_TRUE(state.legacy());
    // Unfinished replies without a flag don't hold it back; text that isn't JSON is deleted, nothing sent.
    const auto reporting =
        testing::conversation("c1", {reply("a", true), reply("p", std::nullopt, "pending")});
    EXPECT_TRUE(state.loaded({reporting}, std::nullopt).empty());
    EXPECT_FALSE(exists());
    EXPECT_FALSE(state.legacy());
}

TEST_F(LegacyFile, AFileOfTheWrongShapeIsDeletedWithNothingSent) {
    for (const char* text : {R"(["a"])", R"({"c1": "a"})", R"({"c1": [1]})", R"({"c1": [["a"]]})", "", "{"}) {
        ReadState state = with_file(text);
        EXPECT_TRUE(state.loaded({testing::conversation("c1", {reply("a", true)})}, std::nullopt).empty())
            << text;
        EXPECT_FALSE(exists()) << text;
    }
}

TEST_F(LegacyFile, AFailedRequestLeavesTheFileForTheNextSnapshot) {
    ReadState state = with_file(R"({"c2": ["d"]})");
    const std::vector<api::Conversation> snapshot = {
        testing::conversation("c1", {reply("a", true)}),
        testing::conversation("c2", {reply("d", true), reply("e", true)})};
    ASSERT_EQ(state.loaded(snapshot, std::nullopt).size(), 2U);
    state.migrated(true); // c1's went through: "a" is unread on the server now
    state.migrated(false);
    EXPECT_FALSE(state.migrating());
    EXPECT_TRUE(exists());
    const std::vector<api::Conversation> later = {
        testing::conversation("c1", {reply("a", false)}),
        testing::conversation("c2", {reply("d", true), reply("e", true)})};
    EXPECT_EQ(state.loaded(later, std::nullopt), (std::vector<Marking>{{"c2", {"e"}}}));
    state.migrated(true);
    EXPECT_FALSE(exists());
    // A result with no migration under way changes nothing.
    state.migrated(true);
    EXPECT_FALSE(state.migrating());
}

TEST_F(LegacyFile, NothingToMigrateDeletesTheFileAtOnce) {
    ReadState state = with_file(R"({"c1": ["a"]})");
    EXPECT_TRUE(state.loaded({testing::conversation("c1", {reply("a", true)})}, std::nullopt).empty());
    EXPECT_FALSE(exists());
    EXPECT_FALSE(state.migrating());
}

} // namespace
} // namespace varnel_desktop::view::model::sidebar
