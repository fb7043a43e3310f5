#include "view/model/settings/about.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, gone with it.
class LicencesFile : public ::testing::Test {
protected:
    LicencesFile() {
        std::string pattern = (fs::temp_directory_path() / "varnel-licences-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~LicencesFile() override { fs::remove_all(folder_); }

    fs::path write(const std::string& text) const {
        const fs::path file = folder_ / "licences.json";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    fs::path folder_;
};

TEST_F(LicencesFile, CountsThePackagesNotTheTexts) {
    const auto file = write(
        R"({"packages":[{"licence":"ISC","name":"Lucide icons","texts":[0],"version":""},)"
        R"({"licence":"MIT","name":"fmt","texts":[1],"version":"9.1.0"},)"
        R"({"licence":"MIT","name":"T3 Code themes","texts":[1],"version":""}],"texts":["ISC …","MIT …"]})");
    EXPECT_EQ(licence_count(file), 3U);
    EXPECT_EQ(licence_count(write(R"({"generator":"cmake","packages":[],"texts":[]})")), 0U)
        << "unknown keys are ignored";
}

TEST_F(LicencesFile, AnythingButTheDocumentGivesNoCount) {
    for (const char* text : {
             "",
             "[]",
             R"({"packages":[]})",
             R"({"texts":[]})",
             R"({"packages":{},"texts":[]})",
             R"({"packages":[],"texts":"MIT"})",
             R"({"packages":[],"packages":[],"texts":[]})",
             R"({"packages":[],"texts":[]} {})",
         }) {
        EXPECT_EQ(licence_count(write(text)), std::nullopt) << text;
    }
    EXPECT_EQ(licence_count(folder_ / "missing.json"), std::nullopt);
    EXPECT_EQ(licence_count(folder_), std::nullopt) << "a folder";
}

TEST(About, TheTextsOfThePage) {
    EXPECT_EQ(bug_report_text("0.1.0", "Build 1027 (1a2b3c4d)"), "Varnel 0.1.0, Build 1027 (1a2b3c4d)");
    EXPECT_EQ(acknowledgements(568), "\u00a9 2026 Varnel. Built with 568 open-source packages.");
    EXPECT_EQ(acknowledgements(std::nullopt), "\u00a9 2026 Varnel.");
    EXPECT_EQ(licences_file("/home/sam/.local/opt/varnel/bin/varnel-desktop"),
              "/home/sam/.local/opt/varnel/share/varnel/licences.json");
    EXPECT_FALSE(updates_switchable({relay::UpdateStatus::Unsupported{"Not from its app folder."}}));
    EXPECT_TRUE(updates_switchable({relay::UpdateStatus::Failed{"no network"}}));
    EXPECT_TRUE(updates_switchable({}));
}

} // namespace
} // namespace varnel_desktop::view::model::settings
