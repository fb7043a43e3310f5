// The licences document: the reader's rules, and the document this build made, which must read whole, in the
// form the page expects, and name what the programs are built from.

#include "licences/licences.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace licences = varnel_desktop::licences;

namespace {

// The unknown keys "extra" and "more" must not disturb the reading. The second package shows that
// indices keep their written order and that a version may be empty, though its key is required.
TEST(LicencesReader, ReadsPackagesAndTheirSharedTexts) {
    const auto read = licences::read(
        R"({"packages":[{"licence":"MIT","name":"a","texts":[0],"version":"1.0","extra":1},)"
        R"({"licence":"ISC","name":"Lucide icons","texts":[1,0],"version":""}],"texts":["mit text","isc text"],)"
        R"("more":[]})");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->packages.size(), 2u);
    EXPECT_EQ(read->packages[0], (licences::Package{"MIT", "a", {0}, "1.0"}));
    EXPECT_EQ(read->packages[1], (licences::Package{"ISC", "Lucide icons", {1, 0}, ""}));
    EXPECT_EQ(read->texts, (std::vector<std::string>{"mit text", "isc text"}));
}

// The first four documents are well-formed JSON that breaks a rule of the content; the last is cut
// short and fails in the parser, which reports a line. Only a part of each message is compared, so
// the words around it may change.
TEST(LicencesReader, RefusesADocumentThatIsNotWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"packages":[]})", "missing field `texts`"},
        {R"({"packages":[{"licence":"MIT","name":"a","texts":[0]}],"texts":["t"]})",
         "missing field `version`"},
        {R"({"packages":[{"licence":"MIT","name":"a","texts":[1],"version":""}],"texts":["t"]})",
         "packages[0].texts: no text 1"},
        {R"({"packages":[{"licence":5,"name":"a","texts":[0],"version":""}],"texts":["t"]})",
         "packages[0].licence: invalid type"},
        {R"({"packages":[],"texts":[)", "at line 1"},
    };
    for (const auto& [document, says] : cases) {
        const auto read = licences::read(document);
        // Has to stop the test, because an expected that holds a value has no error to look at
        // below.
        ASSERT_FALSE(read) << document;
        EXPECT_NE(read.error().find(says), std::string::npos) << read.error();
    }
}

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so the characters pass through unsigned char
    // first.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(BuiltLicences, TheDocumentReadsWholeAndNamesWhatTheProgramsAreBuiltFrom) {
    // The file is read here by hand because licences::data() would abort the whole test program on
    // a bad document, where this reports a failure.
    const std::filesystem::path made = licences::document_path();
    std::ifstream in(made, std::ios::binary);
    ASSERT_TRUE(in) << made;
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    const auto read = licences::read(text);
    ASSERT_TRUE(read) << read.error();
    // One line without white space between tokens, keys in alphabetical order: as nlohmann writes it.
    EXPECT_EQ(nlohmann::json::parse(text).dump(), text);

    const auto& packages = read->packages;
    // Names are compared without regard to case and ties are settled by version. Versions compare
    // as plain text, so "1.10" comes before "1.9".
    EXPECT_TRUE(std::ranges::is_sorted(packages, [](const licences::Package& a, const licences::Package& b) {
        return lower(a.name) != lower(b.name) ? lower(a.name) < lower(b.name) : a.version < b.version;
    }));
    for (const auto& package : packages) {
        EXPECT_FALSE(package.texts.empty()) << package.name;
        EXPECT_FALSE(package.licence.empty()) << package.name;
        for (const std::size_t index : package.texts) {
            // The index needs no bound check, since read has already refused a document with an
            // index past the last text.
            EXPECT_FALSE(read->texts[index].empty()) << package.name;
        }
    }
    // Gives the first package whose name matches exactly, or the end iterator, so each result is
    // asserted before it is dereferenced.
    const auto find = [&](const std::string& name) {
        return std::ranges::find(packages, name, &licences::Package::name);
    };
    for (const std::string name :
         {"qt6-base", "qt6-svg", "boost1.81", "openssl", "sqlite3", "pocketsphinx", "curl", "icu",
          "nlohmann-json3", "fmtlib", "pcre2", "howardhinnant-date"}) {
        const auto found = find(name);
        ASSERT_NE(found, packages.end()) << name;
        EXPECT_FALSE(found->version.empty()) << name;
    }
    // Checked apart from the list above, which demands a version, because the icons must have an
    // empty one.
    const auto icons = find("Lucide icons");
    ASSERT_NE(icons, packages.end());
    EXPECT_EQ(icons->licence, "ISC");
    EXPECT_EQ(icons->version, "");
    EXPECT_NE(read->texts[icons->texts[0]].find("ISC"), std::string::npos);
    // Each text is stored once, however many packages share it.
    std::vector<std::string> texts = read->texts;
    // Sorting brings equal texts side by side, where adjacent_find sees them. It works on a copy
    // because the packages' indices refer to the original order.
    std::ranges::sort(texts);
    EXPECT_EQ(std::ranges::adjacent_find(texts), texts.end());
}

} // namespace
