// The preferences file on disk: its place, loading that never fails, saving that keeps an unreadable file
// aside, and the two derived addresses.

#include "prefs/prefs.hpp"
#include "prefs/prefs_json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace prefs = varnel_desktop::prefs;
namespace fs = std::filesystem;

namespace {

// Runs loading and saving against a real file under a temporary `XDG_CONFIG_HOME`, which keeps the
// user's own preferences out of it. Loading answers with the defaults for a file it can't read and
// leaves that file as it is; setting it aside happens at the save, or by a direct call of
// `keep_unreadable`. The last two tests need no file and check how a stored address becomes the
// one in use.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat found {};
    EXPECT_EQ(::stat(path.c_str(), &found), 0) << path;
    // The mask drops the file type bits but keeps the set-id and sticky bits, so an unexpected one
    // shows. After a failed `stat` the zeroed record gives mode 0.
    return found.st_mode & 07777;
}

class PrefsFile : public testing::Test {
protected:
    varnel_test::TempDir dir_;
    // Comes after `dir_`, whose path it needs, and holds for the whole test, since `Prefs::path`
    // depends on the variable.
    varnel_test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().string()};
    fs::path folder_ = dir_.path() / "Varnel";
    fs::path file_ = folder_ / "preferences.json";
    fs::path bad_ = folder_ / "preferences.json.bad";
};

TEST_F(PrefsFile, LivesInTheAppFolderAndStartsAtTheDefaults) {
    EXPECT_EQ(prefs::Prefs::path(), file_);
    EXPECT_EQ(prefs::Prefs::load(), prefs::Prefs()) << "no file: setup_hidden and login_item_explained false";
    fs::create_directories(file_);
    EXPECT_EQ(prefs::Prefs::load(), prefs::Prefs()) << "an unreadable file";
}

TEST_F(PrefsFile, ASavedRecordLoadsBackWithItsKeptKeys) {
    fs::create_directories(folder_);
    write(file_, R"({"theme": "grove", "future_key": {"z": 1, "a": 2}})");
    auto loaded = prefs::Prefs::load();
    EXPECT_EQ(loaded.theme, "grove");
    loaded.share_usage = false;
    loaded.window = prefs::SavedWindow{10.5F, 20.0F, 1200.0F, 800.0F, std::nullopt};
    ::chmod(folder_.c_str(), 0755);
    // The folder was opened to 0755 just above, so the check for 0700 shows that saving tightens a
    // folder that already exists.
    loaded.save();
    EXPECT_EQ(prefs::Prefs::load(), loaded);
    EXPECT_EQ(mode_of(folder_), 0700u);
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_FALSE(fs::exists(bad_)) << "a readable file is simply replaced";
    EXPECT_EQ(varnel_test::read_file(file_), prefs::prefs_text(loaded));
}

TEST_F(PrefsFile, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
    fs::create_directories(folder_);
    const std::string text =
        R"({"appearance": "Dark", "relay_account": {"mac_id": "m", "account_url": "u"}})";
    write(file_, text);
    auto loaded = prefs::Prefs::load();
    EXPECT_EQ(loaded, prefs::Prefs()) << "one bad value: the defaults";
    EXPECT_EQ(varnel_test::read_file(file_), text) << "loading leaves the file alone";

    const auto kept = prefs::keep_unreadable(file_);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept,
              "prefs: preferences.json couldn't be read (appearance: unknown variant `Dark`, expected one of "
              "`system`, `light`, `dark` at line 1 column 16); kept as preferences.json.bad");
    EXPECT_EQ(varnel_test::read_file(bad_), text);
    const auto again = prefs::keep_unreadable(file_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt) << "nothing left to set aside";

    write(file_, "{ truncated");
    loaded.share_usage = false;
    // `save` sets the unreadable file aside by itself. There is one `.bad` file, and the new text
    // replaces the one kept above.
    loaded.save();
    EXPECT_EQ(varnel_test::read_file(bad_), "{ truncated");
    EXPECT_EQ(prefs::Prefs::load(), loaded) << "the defaults plus the change";
}

TEST(RelayUrl, LosesSurroundingBlanksAndTrailingSlashesElseIsTheDefault) {
    struct Case {
        const char* stored;
        const char* used;
    };
    // Blanks go first, then slashes, once each: the third case shrinks to two slashes, then to
    // nothing, and takes the default. In the fifth, the blank uncovered by removing the last slash
    // stays.
    const Case cases[] = {
        {"", "https://relay.varnel.app"},
        {"///", "https://relay.varnel.app"},
        {"  // \t", "https://relay.varnel.app"},
        {"  https://relay.example.org///  ", "https://relay.example.org"},
        {"https://relay.example.org/ /", "https://relay.example.org/ "},
        {"https://relay.example.org/path/", "https://relay.example.org/path"},
    };
    for (const auto& c : cases) {
        prefs::Prefs p;
        p.relay_url = c.stored;
        EXPECT_EQ(p.relay_url_or_default(), c.used) << c.stored;
    }
}

TEST(ServerUrl, IsVarnelUrlAsItStandsElseTheStoredOne) {
    prefs::Prefs p;
    p.server_url = "http://127.0.0.1:9999";
    struct Case {
        std::optional<std::string> set;
        const char* used;
    };
    // An empty variable counts as set and gives an empty address, and blanks are not trimmed. A
    // missing value, or one that isn't UTF-8, falls back to the stored address.
    const Case cases[] = {
        {std::nullopt, "http://127.0.0.1:9999"},
        {"", ""},
        {" http://10.0.0.2:8787 ", " http://10.0.0.2:8787 "},
        {"\xff", "http://127.0.0.1:9999"},
    };
    for (const auto& c : cases) {
        const varnel_test::ScopedEnv url("VARNEL_URL", c.set);
        EXPECT_EQ(prefs::server_url(p), c.used) << c.set.value_or("unset");
    }
}

} // namespace
