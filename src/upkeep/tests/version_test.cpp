// Version numbers: the two parts they are made from, the text form, their order and both ways of writing
// them, and their JSON form as `update.json` holds it.

#include "common/json_reader.hpp"
#include "upkeep/release/version.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace release = varnel_desktop::upkeep::release;
using release::Version;

namespace {

// Fills the four fields directly, without from_parts or parse, so an expected value does not
// depend on the reading code that the tests check.
Version v(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::uint64_t build) {
    return Version{.major = major, .minor = minor, .patch = patch, .build = build};
}

// Leading zeros are dropped, so "01.002.3" with build "7" reads as 1, 2, 3 and 7. Nine digits
// pass, as 999999999 does, and ten are refused in the short text as in the build. Signs, blanks
// and empty parts make the whole version nullopt; nothing is trimmed or skipped.
TEST(Version, IsMadeFromThreeNumbersAndABuild) {
    struct Case {
        const char* short_text;
        const char* build;
        std::optional<Version> expected;
    };
    const Case cases[] = {
        {"1.2.3", "45", v(1, 2, 3, 45)},       {"01.002.3", "7", v(1, 2, 3, 7)},
        {"0.0.0", "0", v(0, 0, 0, 0)},         {"999999999.0.0", "999999999", v(999999999, 0, 0, 999999999)},
        {"1.2", "45", std::nullopt},           {"1.2.3.4", "45", std::nullopt},
        {"1.2.3", "", std::nullopt},           {"1.2.3", "4a", std::nullopt},
        {"1.2.3", "+4", std::nullopt},         {"1.2.3", " 4", std::nullopt},
        {"1.2.3", "1234567890", std::nullopt}, {"1234567890.2.3", "4", std::nullopt},
        {"1..3", "4", std::nullopt},           {"1.2.", "4", std::nullopt},
        {".1.2", "4", std::nullopt},           {"1.-2.3", "4", std::nullopt},
        {"1.2.3 ", "4", std::nullopt},         {"", "4", std::nullopt},
        {"1.\xd9\xa3.3", "4", std::nullopt}, // an Arabic-Indic digit is no ASCII digit
    };
    for (const auto& c : cases) {
        // Compares whole optionals, so one check covers both outcomes: a refused text must give
        // nullopt, and a read one must match in value.
        EXPECT_EQ(Version::from_parts(c.short_text, c.build), c.expected) << c.short_text << " / " << c.build;
    }
}

TEST(Version, ItsTextFormIsTheShortTextAHyphenAndTheBuild) {
    struct Case {
        const char* text;
        std::optional<Version> expected;
    };
    // A second hyphen is refused wherever it stands, and so is "1.2.3 (45)", the form that shown()
    // writes: only the hyphen form can be read back.
    const Case cases[] = {
        {"1.4.2-57", v(1, 4, 2, 57)}, {"0.1.0-1027", v(0, 1, 0, 1027)}, {"1.2.3-45-6", std::nullopt},
        {"1.2.3", std::nullopt},      {"1.2.3-", std::nullopt},         {"-45", std::nullopt},
        {"1.2-3-45", std::nullopt},   {"1.2.3 (45)", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version::parse(c.text), c.expected) << c.text;
    }
}

TEST(Version, IsOrderedByMajorMinorPatchThenBuild) {
    // The pairs tell numeric order from text order: build 9 comes before 10, though "9" sorts
    // after "10" as text. They also show that an earlier part outranks the later ones, as 1.2.3-10
    // is older than 1.2.4-1 despite its larger build.
    const std::pair<const char*, const char*> older_newer[] = {
        {"1.2.3-9", "1.2.3-10"},  {"1.2.3-10", "1.2.4-1"}, {"1.99.99-999", "2.0.0-1"},
        {"1.2.9-999", "1.3.0-0"}, {"0.9.9-9", "1.0.0-0"},  {"1.10.0-1", "1.11.0-0"},
    };
    for (const auto& [older, newer] : older_newer) {
        const auto a = Version::parse(older);
        const auto b = Version::parse(newer);
        // Ends the test on an unreadable pair, since dereferencing an empty optional below would
        // be undefined.
        ASSERT_TRUE(a && b) << older << " " << newer;
        EXPECT_LT(*a, *b) << older << " < " << newer;
        EXPECT_GT(*b, *a) << newer << " > " << older;
        EXPECT_NE(*a, *b);
    }
    // Equality is that of the numbers, not of the spelling: both sides hold 1, 2, 3 and 4.
    EXPECT_EQ(Version::parse("1.2.3-4"), Version::from_parts("01.02.03", "004"));
}

TEST(Version, IsWrittenInTextFormAndAsTheUserReadsIt) {
    const auto version = Version::from_parts("01.004.2", "0057");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), "1.4.2-57");
    EXPECT_EQ(version->shown(), "1.4.2 (57)");
    // Writing and reading must be inverse to each other, or a stored version would come back as
    // another one.
    EXPECT_EQ(Version::parse(version->text()), version);
}

TEST(Version, InJsonIsAStringOfItsTextForm) {
    EXPECT_EQ(nlohmann::ordered_json(v(0, 1, 0, 1027)).dump(), R"("0.1.0-1027")");

    struct Case {
        const char* json;
        std::optional<Version> expected;
    };
    const Case cases[] = {
        {R"("0.1.0-1027")", v(0, 1, 0, 1027)},
        {R"("1.2")", std::nullopt},
        {R"("1.2.3-4-5")", std::nullopt},
        {R"(1)", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(["1.2.3-4"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tree = varnel::json::parse(c.json);
        // Each row is valid JSON, so a refusal further down comes from read_version and not from
        // the parser.
        ASSERT_TRUE(tree) << c.json;
        const auto read = release::read_version(*tree);
        if (c.expected) {
            ASSERT_TRUE(read) << c.json;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read) << c.json;
            // A value of the wrong type and a string of the wrong form give the same message.
            EXPECT_EQ(read.error().to_string(), "not a version") << c.json;
        }
    }
}

TEST(BuildNumber, IsOneToNineAsciiDigits) {
    EXPECT_EQ(release::number("0"), 0u);
    EXPECT_EQ(release::number("000000042"), 42u);
    EXPECT_EQ(release::number("999999999"), 999999999u);
    // The limit counts digits, not size: "000000042" has nine and reads as 42, while this text has
    // ten and is refused although its value would be 1.
    EXPECT_EQ(release::number("0000000001"), std::nullopt);
    EXPECT_EQ(release::number(""), std::nullopt);
    EXPECT_EQ(release::number("-1"), std::nullopt);
    EXPECT_EQ(release::number("1e3"), std::nullopt);
}

} // namespace
