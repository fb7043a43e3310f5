/*
 * Checks how the Hermes API key is found: first the parsing of the file's text, then the lookup of
 * `.hermes/.env` under a home folder, then the source that joins a configured key with that file.
 * A source is told its home with `read_from`, which already reads once; `read` looks at the file
 * again, and `last` repeats the latest result without touching it.
 */
#include "server/hermes/key_source.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace hermes = varnel_server::hermes;

namespace {

class KeyFile : public ::testing::Test {
protected:
    // Replaces the whole file, so a second call leaves nothing of the first. Binary mode keeps
    // line ends and invalid bytes exactly as given.
    void write(const std::string& text) {
        std::filesystem::create_directories(home_.path() / ".hermes");
        std::ofstream(home_.path() / ".hermes" / ".env", std::ios::binary | std::ios::trunc) << text;
    }
    const std::filesystem::path& home() const { return home_.path(); }

    varnel_test::TempDir home_;
};

} // namespace

// The name must start the line and be followed directly by `=`. Blanks around the value go first,
// then the quotes: `  "quoted key"  ` gives `quoted key`, with its inner space kept.
TEST(HermesKeyLine, TheLastExactKeyLineGivesTheKey) {
    struct Case {
        std::string file;
        std::string key;
    };
    const Case cases[] = {
        {"API_SERVER_KEY=abc\n", "abc"},
        {"API_SERVER_KEY=first\nOTHER=x\nAPI_SERVER_KEY=second\n", "second"},
        {"API_SERVER_KEY=abc", "abc"},                // no final line feed
        {"API_SERVER_KEY=abc\r\nOTHER=1\r\n", "abc"}, // carriage returns before the line feeds
        {"API_SERVER_KEY=  \"quoted key\"  \n", "quoted key"},
        {"API_SERVER_KEY='single'\n", "single"},
        {"API_SERVER_KEY='mixed\"\n", "mixed"}, // quotes need not match
        {"API_SERVER_KEY=\"open\n", "open"},
        {"API_SERVER_KEY=\"\n", ""},
        {"API_SERVER_KEY=a # not a comment\n", "a # not a comment"},
        {"API_SERVER_KEY=$HOME\\n\n", "$HOME\\n"},         // no expansion, no escapes
        {"API_SERVER_KEY=earlier\nAPI_SERVER_KEY=\n", ""}, // the last line wins even when empty
        {" API_SERVER_KEY=indented\nexport API_SERVER_KEY=exported\napi_server_key=lower\n", ""},
        {"API_SERVER_KEY =spaced\n", ""},
        {"", ""},
        {"OTHER=1\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hermes::key_in(c.file), c.key) << c.file;
    }
}

// The result has to hold an empty key rather than an error, as having no Hermes folder is an
// ordinary state.
TEST_F(KeyFile, AMissingFileOrFolderIsNoKeyAndNoError) {
    const auto missing_folder = hermes::discover_hermes_key(home());
    ASSERT_TRUE(missing_folder);
    EXPECT_EQ(*missing_folder, "");

    std::filesystem::create_directories(home() / ".hermes");
    const auto missing_file = hermes::discover_hermes_key(home());
    ASSERT_TRUE(missing_file);
    EXPECT_EQ(*missing_file, "");

    write("X=1\nAPI_SERVER_KEY=from-file\n");
    EXPECT_EQ(hermes::discover_hermes_key(home()), "from-file");
}

TEST_F(KeyFile, AFileThatCannotBeReadAsTextIsAnError) {
    // The bytes 0xFF and 0xFE never occur in UTF-8. The error must name the file so that a user
    // can find it.
    write("API_SERVER_KEY=\xff\xfe\n");
    const auto not_text = hermes::discover_hermes_key(home());
    ASSERT_FALSE(not_text);
    EXPECT_NE(not_text.error().text().find(".hermes/.env"), std::string::npos) << not_text.error().text();

    std::filesystem::remove(home() / ".hermes" / ".env");
    std::filesystem::create_directories(home() / ".hermes" / ".env"); // a folder where the file should be
    const auto folder = hermes::discover_hermes_key(home());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().text().find("directory"), std::string::npos) << folder.error().text();
}

// Both keys are present and differ, so the result shows which one was taken.
TEST_F(KeyFile, AConfiguredKeyWinsOverTheFile) {
    write("API_SERVER_KEY=from-file\n");
    hermes::KeySource source("configured");
    source.read_from(home());
    EXPECT_EQ(source.read(), "configured");
    EXPECT_EQ(source.last(), "configured");
}

TEST_F(KeyFile, TheFileIsReadAgainAtEveryAsk) {
    hermes::KeySource source("");
    EXPECT_EQ(source.last(), "");
    source.read_from(home());
    EXPECT_EQ(source.last(), "");

    write("API_SERVER_KEY=added-later\n");
    EXPECT_EQ(source.last(), ""); // nothing is read until asked
    EXPECT_EQ(source.read(), "added-later");
    EXPECT_EQ(source.last(), "added-later");

    write("API_SERVER_KEY=changed\n");
    EXPECT_EQ(source.read(), "changed");
}

TEST_F(KeyFile, AnUnreadableFileIsLoggedAndGivesTheEmptyKey) {
    hermes::KeySource source("");
    write("API_SERVER_KEY=good\n");
    source.read_from(home());
    // No `read` was called: `read_from` itself has picked up the key.
    EXPECT_EQ(source.last(), "good");

    const varnel_test::LogCapture log;
    write("API_SERVER_KEY=\xff\n");
    // The failed read also replaces the good key from before, so `last` doesn't go on giving a key
    // the file no longer holds. It logs nothing itself, hence the single warning.
    EXPECT_EQ(source.read(), "");
    EXPECT_EQ(source.last(), "");
    const auto warnings = log.matching("WARN [varnel_server::agents] reading the Hermes API key: ");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(HermesKeySource, WithoutAHomeTheConfiguredKeyStays) {
    hermes::KeySource source("");
    // With no home there is no file to look for, and `read` gives the configured key without
    // failing.
    source.read_from(std::nullopt);
    EXPECT_EQ(source.read(), "");
}
