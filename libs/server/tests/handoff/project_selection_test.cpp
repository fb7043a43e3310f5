// Which project a thread names: whole words in what was said, the strict pass on whole folder paths before
// the loose one on names and folder names, the title after the conversation, and one pick per connection.

#include "server/handoff/project_selection/project_selection.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;
using namespace varnel_server::handoff::project_selection;
namespace wire = varnel_server::wire;

// Exercises the code that guesses a project from a conversation, working upwards from the word
// matcher. Small builders turn plain strings into captures, a thread and a project list. The tests
// then check one needle in one text, one text against a project list, a whole thread against that
// list, and the same pick made separately per connection. The last test covers plain lookups by
// target and by id. The tests share no data, so each can be read and changed alone.
wire::Capture said(std::string id, std::string words, std::optional<std::string> destination = std::nullopt) {
    wire::Capture capture;
    capture.id = std::move(id);
    capture.conversation_id = "t";
    capture.started_at = "2026-01-01T00:00:00.000Z";
    capture.status = wire::CaptureStatus::done;
    capture.transcript = std::move(words);
    capture.destination = std::move(destination);
    capture.reply_status = wire::ReplyStatus::done;
    return capture;
}

// Captures are numbered from c1 in the order given, and the thread uses the same "t" that said()
// writes as their conversation id. A test that appends its own capture goes on with the next
// number.
wire::Conversation thread_saying(std::vector<std::string> messages) {
    wire::Conversation thread;
    thread.id = "t";
    int n = 0;
    for (auto& words : messages) {
        // The list was taken by value, so moving the words out of it leaves the caller's strings
        // alone.
        thread.captures.push_back(said("c" + std::to_string(++n), std::move(words)));
    }
    return thread;
}

Project project(std::string id, std::string name, std::string root,
                std::optional<std::string> connection = std::nullopt) {
    return Project{.id = std::move(id),
                   .name = std::move(name),
                   .workspace_root = std::move(root),
                   .connection_id = std::move(connection),
                   .connection_name = std::nullopt};
}

// Turns the returned pointer into an id, with null becoming nullopt. The id is copied before
// returning, so a caller may pass a temporary project list.
std::optional<std::string> pick(const wire::Conversation& thread, const std::vector<Project>& projects) {
    const Project* found = suggest_project(thread, projects);
    return found ? std::optional(found->id) : std::nullopt;
}

TEST(Mentions, FindsTheNeedleOnlyAsAWholeWord) {
    const std::pair<std::string_view, bool> cases[] = {
        {"work on foo.", true},
        {"foo/bar", true},
        {"foo, then bar", true},
        {"foo", true},
        {"(foo)", true},
        {"foo-bar", false},
        {"foo_bar", false},
        {"foo.js", false},
        {"my.foo", false},
        {"src/foo", false},
        {"foobar", false},
        {"afoo", false},
        {"foo..", false},
        {"foo.-", false},
        {"foo. next", true},
        {"éfoo", false},
        {"foo\u00e9", false},
        {"foo\u2167", false},
        {"\u00bdfoo", false},
        {"\u2014foo\u2014", true},
        {"foobar and foo", true},
        {"foo_ x foo", true},
        {"", false},
    };
    for (const auto& [text, found] : cases) {
        EXPECT_EQ(mentions(text, "foo"), found) << text;
    }
}

TEST(Mentions, ResumesAfterEachOccurrenceAndNeverFindsAnEmptyNeedle) {
    // The second "aa" overlaps the first and is never tried; the third stands alone.
    EXPECT_FALSE(mentions("aaa", "aa"));
    // The occurrence at index 0 is followed by another "a" and fails. The search goes on and
    // reaches index 4, which has a space before it and the end of the text after it.
    EXPECT_TRUE(mentions("aaa aa", "aa"));
    // An ordinary string search finds an empty needle at once, so it has to be refused explicitly.
    // Projects with an empty name or folder depend on this.
    EXPECT_FALSE(mentions("anything", ""));
    EXPECT_TRUE(mentions("open /users/me/atlas now", "/users/me/atlas"));
    // The needle's own leading slash is no word boundary: the x before it makes this part of a
    // longer path.
    EXPECT_FALSE(mentions("open x/users/me/atlas now", "/users/me/atlas"));
}

TEST(Suggest, StrictNeedsTheWholeFolderAndLooseATellingName) {
    // Folders are stored in mixed case and one ends in a slash, while the texts are in lower case,
    // so matching has to even out both. "///" leaves no path to look for, and the project with
    // neither name nor folder must turn up in no result. "App" and "UI" are names the loose pass
    // ignores, yet "ui" is still found through its folder name, interface.
    const std::vector<Project> projects{project("atlas", "Atlas", "/Users/me/Code/atlas/"),
                                        project("app", "App", "/Users/me/Code/app"),
                                        project("ui", "UI", "/srv/interface"),
                                        project("slashes", "Slashes", "///"), project("empty", "", "")};
    struct Case {
        std::string_view text;
        bool strict;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"look at /users/me/code/atlas please", true, {"atlas"}},
        {"look at /users/me/code/atlas/ please", true, {"atlas"}},
        {"look at atlas please", true, {}},
        {"look at atlas please", false, {"atlas"}},
        {"deploy atlas-web now", false, {}},
        {"atlas.app", false, {}},
        {"open atlas/web", false, {"atlas"}},
        {"the app and the code folder", false, {}},
        {"/users/me/code/app is broken", true, {"app"}},
        {"the ui is off", false, {}},
        {"the interface is off", false, {"ui"}},
        {"/ slashes", true, {}},
        {"slashes", false, {"slashes"}},
        {"atlas and interface", false, {"atlas", "ui"}},
    };
    for (const auto& [text, strict, found] : cases) {
        std::vector<std::string> ids;
        // Matches come back in project order, which the comparison relies on when a text names
        // both atlas and interface.
        for (const Project* match : suggest(projects, text, strict)) {
            ids.push_back(match->id);
        }
        EXPECT_EQ(ids, found) << text << (strict ? " (strict)" : " (loose)");
    }
}

TEST(Suggest, LooseMatchingOpensAFolderByItsOwnName) {
    // A "/" may follow a word; a project called web is never recognised by so common a name.
    const std::vector<Project> projects{project("atlas", "Atlas", "/src/atlas"),
                                        project("site", "web", "/src/web")};
    const auto found = suggest(projects, "open atlas/web", false);
    // Asserted rather than expected, because front() on an empty result is undefined.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->id, "atlas");
}

TEST(SuggestProject, TriesWhatWasSaidThenTheTitleStrictBeforeLoose) {
    const std::vector<Project> two{project("atlas", "Atlas", "/src/atlas"),
                                   project("beacon", "Beacon", "/src/beacon")};
    struct Case {
        std::string_view what;
        std::vector<std::string> messages;
        std::optional<std::string> picked;
    };
    // Two matches in a pass mean no pick. In "strict beats a loose name" the folder pass finds
    // beacon alone, so the atlas named beside it does no harm. In "both folders said" the folder
    // pass finds two and that ends the search: falling through to names would have picked beacon,
    // since "atlas" occurs there only after a slash.
    const Case cases[] = {
        {"named once", {"Fix the Atlas login"}, "atlas"},
        {"named in a later message", {"Fix the login", "it is in beacon"}, "beacon"},
        {"both named", {"Move code from atlas to beacon"}, std::nullopt},
        {"strict beats a loose name", {"In /src/beacon, port what atlas does"}, "beacon"},
        {"both folders said, one name too", {"Beacon: /src/atlas and /src/beacon"}, std::nullopt},
        {"none named", {"Fix the login bug"}, std::nullopt},
        {"empty thread", {}, std::nullopt},
    };
    for (const auto& [what, messages, picked] : cases) {
        EXPECT_EQ(pick(thread_saying(messages), two), picked) << what;
    }
}

TEST(SuggestProject, ACommandsWordsAreNoContext) {
    const std::vector<Project> two{project("atlas", "Atlas", "/src/atlas"),
                                   project("beacon", "Beacon", "/src/beacon")};
    wire::Conversation thread = thread_saying({"Fix the login"});
    // A capture with a destination is a command, so its "beacon" must not count as something said
    // about the work.
    thread.captures.push_back(said("c2", "hand off beacon to T3 Code", "handoff"));
    EXPECT_EQ(pick(thread, two), std::nullopt);
    thread.captures.push_back(said("c3", "it is the atlas one"));
    // Shows that the command stays ignored: had its beacon counted, two projects would be named
    // and the result would be nullopt.
    EXPECT_EQ(pick(thread, two), "atlas");
}

TEST(SuggestProject, OneProjectIsAlwaysPickedAndNoneNever) {
    const std::vector<Project> one{project("only", "Only", "/src/only")};
    // With a single candidate the words do not matter, even when there are none.
    EXPECT_EQ(pick(thread_saying({}), one), "only");
    EXPECT_EQ(pick(thread_saying({"something else entirely"}), one), "only");
    EXPECT_EQ(pick(thread_saying({"atlas"}), {}), std::nullopt);
}

TEST(SuggestProject, GenericNamesCountOnlyByTheirWholeFolder) {
    const std::vector<Project> projects{project("app", "App", "/Users/me/Code/app"),
                                        project("atlas", "Atlas", "/src/atlas")};
    // "app" is too general to count as a name, so atlas is the one match instead of half of a tie.
    EXPECT_EQ(pick(thread_saying({"the app crashes in atlas"}), projects), "atlas");
    EXPECT_EQ(pick(thread_saying({"the app crashes"}), projects), std::nullopt);
    // The full folder still identifies the same project, whatever the case of its letters.
    EXPECT_EQ(pick(thread_saying({"the app at /users/me/code/app crashes"}), projects), "app");
}

TEST(SuggestProjectsByTarget, PicksPerConnectionInIdOrderAndLeavesOutProjectsWithoutOne) {
    const std::vector<Project> projects{
        project("t3:zeta:atlas", "Atlas", "/src/atlas", "zeta"),
        project("t3:zeta:beacon", "Beacon", "/src/beacon", "zeta"),
        project("t3:alpha:solo", "Solo", "/src/solo", "alpha"),
        project("t3:mid:atlas", "Atlas", "/other/atlas", "mid"),
        project("t3:mid:beacon", "Beacon", "/other/beacon", "mid"),
        project("loose", "Atlas", "/src/loose-atlas"),
    };
    // Each connection's projects are judged as a group of their own. Atlas wins in zeta and mid,
    // and alpha's single project is picked without being named. Judged together, the several Atlas
    // projects would tie.
    const auto picks = suggest_projects_by_target(thread_saying({"atlas needs a fix"}), projects);
    const std::vector<std::pair<const std::string, std::string>> expected{
        {"alpha", "t3:alpha:solo"}, {"mid", "t3:mid:atlas"}, {"zeta", "t3:zeta:atlas"}};
    // Copying the result into a vector makes its iteration order part of the check: alpha, mid,
    // zeta, although the projects were listed with zeta first.
    EXPECT_EQ(std::vector(picks.begin(), picks.end()), expected);

    // A tie leaves the connection out of the result altogether, so zeta and mid are missing and
    // alpha remains.
    const auto none = suggest_projects_by_target(thread_saying({"atlas and beacon"}), projects);
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(none.at("alpha"), "t3:alpha:solo");
}

TEST(ProjectRules, TargetsOwnTheirProjectsAndIdsMatchExactly) {
    const std::vector<Project> projects{project("a", "A1", "/a", "one"), project("b", "B1", "/b"),
                                        project("c", "C1", "/c", "two"), project("A", "A2", "/A", "one")};
    const auto ids = [](const std::vector<Project>& listed) {
        std::vector<std::string> out;
        for (const auto& p : listed) {
            out.push_back(p.id);
        }
        return out;
    };
    EXPECT_EQ(ids(projects_of_target(projects, "one")), (std::vector<std::string>{"a", "A"}));
    // A project without a connection belongs to the target "legacy".
    EXPECT_EQ(ids(projects_of_target(projects, "legacy")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids(projects_of_target(projects, "One")), std::vector<std::string>{});
    // No target at all is different from "legacy" and owns nothing, not even the project without a
    // connection.
    EXPECT_EQ(ids(projects_of_target(projects, std::nullopt)), std::vector<std::string>{});

    // Asserted because the next line reads through the pointer. The ids "a" and "A" are two
    // projects, so ignoring case here would return the wrong one.
    ASSERT_NE(project_by_id(projects, "A"), nullptr);
    EXPECT_EQ(project_by_id(projects, "A")->name, "A2");
    EXPECT_EQ(project_by_id(projects, "a")->name, "A1");
    EXPECT_EQ(project_by_id(projects, " a"), nullptr);
}

} // namespace
