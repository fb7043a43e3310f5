// Where the desktop side finds the server's token.

#include "api/token.hpp"
#include "common/text.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using varnel_desktop::api::token;
using varnel_test::ScopedEnv;

// The stream is a temporary, closed at the end of the statement, so the file is complete before
// `token()` reads it. Opening it replaces what was there, and binary mode keeps the bytes as
// given.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(Token, TheVariableComesFirstTrimmedAndABlankOneLeavesItToTheFile) {
    varnel_test::TempDir data;
    const ScopedEnv dir("VARNEL_DATA_DIR", data.path().string());
    // The file's text differs from every value of the variable, so the result tells which of the
    // two places it came from.
    write(data.path() / "token", "from-the-file\n");
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"abc123", "abc123"},          {"  abc123 \n", "abc123"}, // padded, as the server trims it
        {"", "from-the-file"},         {" \t\n", "from-the-file"}, {std::nullopt, "from-the-file"},
        {"\xff\xfe", "from-the-file"}, // not text
    };
    for (const auto& c : cases) {
        const ScopedEnv variable("VARNEL_TOKEN", c.variable);
        EXPECT_EQ(token(), c.found) << c.variable.value_or("(unset)");
    }
}

TEST(Token, TheFileIsTrimmedAndBlankOrMissingMeansNone) {
    varnel_test::TempDir data;
    // The variable is looked at first, so one left over from the environment of the test run would
    // hide whatever the file holds.
    const ScopedEnv variable("VARNEL_TOKEN", std::nullopt);
    const ScopedEnv dir("VARNEL_DATA_DIR", data.path().string());
    EXPECT_EQ(token(), std::nullopt); // no file

    struct Case {
        std::string content;
        std::optional<std::string> found;
    };
    // White space goes from the ends alone: "tok en" keeps the space inside it. Bytes that aren't
    // UTF-8 count as no token, like a blank file.
    const Case cases[] = {
        {std::string(64, 'a') + "\n", std::string(64, 'a')},
        {"\n  \t tok en \n\n", "tok en"},
        {"\n", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        write(data.path() / "token", c.content);
        EXPECT_EQ(token(), c.found) << c.content;
    }

    // Looked up afresh every time: a token written later is found.
    std::filesystem::remove(data.path() / "token");
    EXPECT_EQ(token(), std::nullopt);
    write(data.path() / "token", "later\n");
    EXPECT_EQ(token(), "later");
}

TEST(Token, WithoutADataFolderSetTheHomeFoldersIsUsed) {
    varnel_test::TempDir home;
    const ScopedEnv variable("VARNEL_TOKEN", std::nullopt);
    const ScopedEnv dir("VARNEL_DATA_DIR", std::nullopt);
    // `XDG_DATA_HOME` comes before the home folder, so it has to be cleared too, or the file
    // written below would not be looked at.
    const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home_var("HOME", home.path().string());
    EXPECT_EQ(token(), std::nullopt);
    std::filesystem::create_directories(home.path() / ".local/share/varnel");
    write(home.path() / ".local/share/varnel/token", "at-home\n");
    EXPECT_EQ(token(), "at-home");
}

TEST(Token, TheServerAndItsClientsFindTheSameFolderByXdgDataHome) {
    varnel_test::TempDir home;
    varnel_test::TempDir data_home;
    const ScopedEnv variable("VARNEL_TOKEN", std::nullopt);
    const ScopedEnv dir("VARNEL_DATA_DIR", std::nullopt);
    const ScopedEnv home_var("HOME", home.path().string());
    const ScopedEnv data_var("XDG_DATA_HOME", data_home.path().string());
    // A real server is started with the same two folders this process has in its environment, so
    // both sides work out the token's place for themselves. Port 0 lets the system choose a free
    // one.
    varnel_test::ServerProcess server(
        varnel_test::built::desktop_bin,
        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                    {"HOME", home.path().string()},
                                    {"XDG_DATA_HOME", data_home.path().string()}}));
    // The token file is read after the server has named its port; before that it might not have
    // been written yet.
    ASSERT_TRUE(server.wait_for_port()) << server.err();
    const auto written = varnel_test::read_file(data_home.path() / "varnel/token");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(token(), std::string(varnel::text::trim(written)));
    // The server must not have used the home folder as well. The next part creates that folder
    // itself, so this check has to come first.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/varnel"));

    // VARNEL_DATA_DIR still comes first, and a relative XDG_DATA_HOME counts as unset.
    varnel_test::TempDir set;
    write(set.path() / "token", "from-the-data-dir\n");
    {
        const ScopedEnv first("VARNEL_DATA_DIR", set.path().string());
        EXPECT_EQ(token(), "from-the-data-dir");
    }
    std::filesystem::create_directories(home.path() / ".local/share/varnel");
    write(home.path() / ".local/share/varnel/token", "at-home\n");
    // This hides the absolute `XDG_DATA_HOME` set above, whose folder still holds the server's
    // token; finding "at-home" shows that the search went on to the home folder.
    const ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(token(), "at-home");
}

} // namespace
