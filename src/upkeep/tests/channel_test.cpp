// Whether this copy updates itself: only from an app folder of the user's own, with a settings folder and a
// baked version; a build folder and a folder of another user (a distribution's /usr) never do.

#include "tests/support/server_process.hpp"
#include "upkeep/channel.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace upkeep = varnel_desktop::upkeep;
namespace fs = std::filesystem;

namespace {

// The one text expected for every way of not being in an app folder; the cases below differ only
// in how they get there.
const std::string outside =
    "This copy of Varnel isn't running from its app folder, so it doesn't update itself.";

// Makes a small file with owner rights that include execution, as a program would have. The
// temporary stream closes at the end of its statement, so the file exists before its mode is set.
void runnable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

// `<at>/bin/varnel-desktop` with its speech helper, as installed; answers the program's path.
fs::path app_folder(const fs::path& at) {
    runnable(at / "bin" / "varnel-desktop");
    runnable(at / "libexec" / "varnel" / "varnel-stt");
    return at / "bin" / "varnel-desktop";
}

// Gives each test a temporary folder and made-up surroundings that would pass every check, so a
// test spoils one value and sees which refusal comes back.
class UpdateChannel : public testing::Test {
protected:
    // The user is the one running the test, who also owns the folders made here, so the ownership
    // check passes unless a test changes `user`.
    upkeep::Surroundings around(std::optional<fs::path> executable) const {
        return upkeep::Surroundings{.executable = std::move(executable),
                                    .settings = settings_,
                                    .short_version = "0.1.0",
                                    .build_number = "1027",
                                    .user = ::geteuid()};
    }

    // Answers the refusal's text, or a marker that equals none of the expected texts when the
    // channel turns out to be a release channel, so a wrong kind fails as a readable comparison.
    std::string unsupported(const upkeep::Surroundings& surroundings) const {
        const auto channel = upkeep::Channel::of(surroundings);
        const auto* text = std::get_if<upkeep::Unsupported>(&channel.kind);
        return text != nullptr ? text->text : "(a release channel)";
    }

    varnel_test::TempDir dir_;
    // Built from `dir_`, so it has to be declared after it. The folder isn't created by the
    // fixture; the tests only expect the path to come back as given.
    fs::path settings_ = dir_.path() / "config" / "Varnel";
};

TEST_F(UpdateChannel, AnAppFolderOfTheUsersOwnUpdatesItself) {
    const auto program = app_folder(dir_.path() / "opt" / "varnel");

    const auto channel = upkeep::Channel::of(around(program));

    const auto* releases = std::get_if<upkeep::ReleaseChannel>(&channel.kind);
    // The message is evaluated only when the assertion fails, so std::get isn't reached while the
    // variant holds a release channel.
    ASSERT_NE(releases, nullptr) << std::get<upkeep::Unsupported>(channel.kind).text;
    // Compared with the canonical path because the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(releases->app, fs::canonical(dir_.path() / "opt" / "varnel"));
    EXPECT_EQ(releases->settings, settings_);
    EXPECT_EQ(releases->version.text(), "0.1.0-1027");
    EXPECT_EQ(releases->release_list, upkeep::release_list_address());
    EXPECT_TRUE(releases->release_list.starts_with("https://")) << releases->release_list;
    EXPECT_TRUE(releases->release_list.ends_with(".json")) << releases->release_list;
}

// The program is started through links/opt, a link to the real opt folder. The channel has to name
// the real folder, since that is the one an update would exchange.
TEST_F(UpdateChannel, TheAppFolderIsTheOneTheProgramResolvesTo) {
    const auto program = app_folder(dir_.path() / "opt" / "varnel");
    fs::create_directories(dir_.path() / "links");
    fs::create_symlink(dir_.path() / "opt", dir_.path() / "links" / "opt");

    const auto channel =
        upkeep::Channel::of(around(dir_.path() / "links" / "opt" / "varnel" / "bin" / "varnel-desktop"));

    const auto* releases = std::get_if<upkeep::ReleaseChannel>(&channel.kind);
    ASSERT_NE(releases, nullptr);
    EXPECT_EQ(releases->app, fs::canonical(program).parent_path().parent_path());
}

TEST_F(UpdateChannel, AnAppFolderOfAnotherUserNeverUpdatesItself) {
    // A distribution's /usr: a whole app folder, but another user's (the system's).
    const auto usr = dir_.path() / "usr";
    const auto program = app_folder(usr);
    auto surroundings = around(program);
    // Another user's folder can't be made without special rights, so the test moves the user
    // instead: the files stay the test user's own while the surroundings claim the next user id.
    surroundings.user = ::geteuid() + 1;

    EXPECT_EQ(unsupported(surroundings), "This copy of Varnel is installed in " +
                                             fs::canonical(usr).string() +
                                             ", a folder you don't own, so it doesn't update itself.");
}

TEST_F(UpdateChannel, AProgramOutsideAnAppFolderNeverUpdatesItself) {
    struct Case {
        const char* name;
        // Takes the folder as an argument because each case builds its files only when it runs, in
        // a folder of its own.
        std::function<std::optional<fs::path>(const fs::path&)> program;
    };
    const Case cases[] = {
        {"a build folder",
         [](const fs::path& d) {
             // Both files exist, but under src and helpers/stt, not in the bin and libexec/varnel
             // places of an app folder.
             runnable(d / "build" / "src" / "varnel-desktop");
             runnable(d / "build" / "helpers" / "stt" / "varnel-stt");
             return d / "build" / "src" / "varnel-desktop";
         }},
        {"an app folder without its speech helper",
         [](const fs::path& d) {
             // The program's own place is right; only libexec/varnel/varnel-stt is absent.
             runnable(d / "app" / "bin" / "varnel-desktop");
             return d / "app" / "bin" / "varnel-desktop";
         }},
        {"another program's name",
         [](const fs::path& d) {
             // The folder is whole, helper included, so only the file name of the running program
             // is left to refuse.
             app_folder(d / "app");
             runnable(d / "app" / "bin" / "varnel");
             return d / "app" / "bin" / "varnel";
         }},
        {"a program that is gone", [](const fs::path& d) { return d / "gone" / "bin" / "varnel-desktop"; }},
        {"an unknown program", [](const fs::path&) { return std::nullopt; }},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so that the helper made by one can't complete the layout
        // of another.
        varnel_test::TempDir dir;
        EXPECT_EQ(unsupported(around(c.program(dir.path()))), outside) << c.name;
    }
}

TEST_F(UpdateChannel, NeedsASettingsFolder) {
    auto surroundings = around(app_folder(dir_.path() / "app"));
    // Everything else would pass, so this refusal can come only from the absent settings path.
    surroundings.settings.reset();
    EXPECT_EQ(unsupported(surroundings), "Varnel has no settings directory.");
}

TEST_F(UpdateChannel, ADevelopmentBuildNeverUpdatesItself) {
    const std::string development = "This is a development build, which doesn't update itself. Varnel from " +
                                    std::string(upkeep::release_site()) + " does.";
    // Version::from_parts reads none of these pairs: the third piece "0-dev" holds more than
    // digits, "0.1" has two pieces, and the build is empty or made of letters.
    const std::pair<const char*, const char*> versions[] = {
        {"0.1.0-dev", "1027"},
        {"0.1", "1027"},
        {"0.1.0", ""},
        {"0.1.0", "local"},
    };
    for (const auto& [short_version, build] : versions) {
        auto surroundings = around(app_folder(dir_.path() / "app"));
        surroundings.short_version = short_version;
        surroundings.build_number = build;
        EXPECT_EQ(unsupported(surroundings), development) << short_version << " / " << build;
    }
    // Outside an app folder, that is what the user is told first.
    auto outside_app = around(dir_.path() / "nowhere" / "varnel-desktop");
    // Both refusals now apply, so the text that comes back shows which check runs first.
    outside_app.short_version = "dev";
    EXPECT_EQ(unsupported(outside_app), outside);
}

// Pins the default timing, so a change to any of these values has to be made here as well. A day
// is 86400 seconds; the three unconfirmed starts are what the rollback test counts through before
// the fourth start goes back.
TEST_F(UpdateChannel, HasTheUpdatersFixedTiming) {
    const auto channel = upkeep::Channel::of(around(app_folder(dir_.path() / "app")));
    const auto& timing = std::get<upkeep::ReleaseChannel>(channel.kind).timing;
    using std::chrono::seconds;
    EXPECT_EQ(timing.first_check, seconds(60));
    EXPECT_EQ(timing.check_every, seconds(86400));
    EXPECT_EQ(timing.idle_wait, seconds(600));
    EXPECT_EQ(timing.staged_retry, seconds(20));
    EXPECT_EQ(timing.confirm_after, seconds(30));
    EXPECT_EQ(timing.server_deadline, seconds(300));
    EXPECT_EQ(timing.server_patience, seconds(600));
    EXPECT_EQ(timing.unconfirmed_starts, 3u);
}

// Uses the real surroundings of the test program instead of made-up ones. The program lies in a
// build folder, so it gets the same refusal as the cases above.
TEST(ThisProcessesChannel, IsUnsupportedFromItsBuildFolder) {
    const auto channel = upkeep::Channel::current();
    const auto* text = std::get_if<upkeep::Unsupported>(&channel.kind);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, outside);
}

} // namespace
