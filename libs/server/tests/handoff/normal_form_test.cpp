// The normal form of command words, and the pick from a numbered list.

#include "server/handoff/commands/normal_form.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;
using namespace varnel_server::handoff::commands;

// Tables of input and expected answer pin down three steps: folding words into the normal form,
// reading a choice as a position, and picking one entry from a list. list_choice joins them,
// taking a usable position first and otherwise asking the matcher it is given, project_named or
// identity_named, which entries answer to the words. A choice that nothing answers to, or that two
// entries answer to, gives nothing.
TEST(NormalForm, TrimsDropsEndMarksLowerCasesAndSpellsT3OneWay) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  Hand   OFF  to T three Code!! ", "hand off to t3 code"},
        {"hand off. .", "hand off."}, // only the marks at the very end go
        {"Hand off to T 3 code?", "hand off to t3 code"},
        {"at three", "at3"},
        {"test 3", "test3"},
        {"\u00a0\u2003Stra\u00dfe\u3000\tZ\u00dcRICH\u2029",
         "stra\u00dfe z\u00fcrich"},         // Unicode space, full case
        {"\u0130stanbul", "i\u0307stanbul"}, // İ lowers to two
        {"?!.", ""},
        {"", ""},
        {"   ", ""},
        {"a.\u00a0", "a"}, // white space is trimmed before the end marks
        {"a .", "a"},      // what the marks left at the end goes with the single spacing
    };
    // Each failure prints its input, because the rows share one expectation.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(normalized(text), expected) << text;
    }
}

TEST(NormalForm, ReadsOnlyPlainWholeNumbersAsPositions) {
    // 18446744073709551615 is the largest 64-bit unsigned value. The next number up must give
    // nothing rather than wrap round to 0, which would pass for a number that was read.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"3", 3},
        {"+2", 2},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"1 ", std::nullopt},
        {"2a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [choice, expected] : cases) {
        EXPECT_EQ(read_position(choice), expected) << choice;
    }
}

Project project(std::string id, std::string name, std::optional<std::string> connection = std::nullopt) {
    return {.id = std::move(id),
            .name = std::move(name),
            .workspace_root = "/src",
            .connection_name = connection};
}

TEST(ListChoice, TakesAPositionInTheListElseTheOneProjectOfThatName) {
    // The second project is named "4" in a list of three, so "4" cannot be a position and must
    // find p2 by name. Two projects share a name, so only the connection in front tells p1 from
    // p3.
    const std::vector<Project> projects{project("p1", "Acme API", "Home"), project("p2", "4"),
                                        project("p3", "Acme API", "Studio")};
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"3", "p3"},
        {"+2", "p2"},
        {"4", "p2"}, // beyond the list: read as a name
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"acme api", std::nullopt}, // two answer: ambiguous
        {"home \u00b7 acme api", "p1"},
        {"studio \u00b7 acme api", "p3"},
        {"p2", "p2"},
        {"nothing", std::nullopt},
    };
    for (const auto& [choice, expected] : cases) {
        const auto chosen = list_choice(choice, projects, project_named);
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, expected) << choice;
    }
}

TEST(ListChoice, ChoosesATargetByItsNormalisedNameOrByItsExactId) {
    // The id has a capital letter on purpose: "Desk-1" finds it and "desk-1" does not, while the
    // name "Home T3" is found in lower case.
    const std::vector<Identity> targets{{.id = "Desk-1", .name = "Home T3"}, {.id = "lap", .name = "Laptop"}};
    const auto pick = [&](std::string_view choice) {
        const auto chosen = list_choice(choice, targets, identity_named);
        return chosen ? chosen->id : std::string("none");
    };
    EXPECT_EQ(pick("home t3"), "Desk-1");
    EXPECT_EQ(pick("Desk-1"), "Desk-1");
    EXPECT_EQ(pick("desk-1"), "none");
    EXPECT_EQ(pick("2"), "lap");
}

TEST(ListChoice, GivesNothingFromAnEmptyList) {
    // Position 1 is the first entry of any other list, so this guards the upper bound when there
    // is no entry at all.
    EXPECT_FALSE(list_choice("1", std::vector<Project>{}, project_named));
}

} // namespace
