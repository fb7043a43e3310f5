// The login item as an XDG autostart entry: the file it writes (with its `Exec` line quoted), the status read
// back from that file, the Settings switch, the one registration after the setup card explained it, and the
// reconciling at start, each against a fake set of service jobs.

#include "fake_jobs.hpp"
#include "prefs/changes.hpp"
#include "prefs/login_item.hpp"
#include "recording_look.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace login_item = varnel_desktop::prefs::login_item;
namespace autostart = varnel_desktop::platform::session::autostart;
namespace prefs = varnel_desktop::prefs;
namespace fs = std::filesystem;
using login_item::Status;

namespace {

// Puts real files in a temporary folder and reads the login item's state back from them, with
// fakes for the service jobs, the look and the queue. The choice lives twice, as `start_at_login`
// in the preferences and as an entry in the autostart folder, and the tests check how the two move
// together. `set` saves the choice and applies it, `explained` saves that the user was told and
// hands back a task that registers, and `reconcile` brings the entry in line with a given record.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(ExecLine, QuotesEachArgumentAsDesktopEntriesRead) {
    struct Case {
        std::vector<std::string> command;
        const char* value; // as it stands in the file
    };
    // Two layers of escaping meet here. Inside quotes a backslash goes before a double quote, a
    // dollar sign, a backtick and a backslash; then the entry's string rules double each
    // backslash. One backslash in a path thus becomes two, then four. A newline or tab belongs to
    // the second layer only and gets a single one. A percent sign is doubled because a lone one
    // starts a field code, but it needs no quotes by itself.
    const Case cases[] = {
        {{"/opt/varnel/bin/varnel-desktop", "--agent", "--login-item"},
         "/opt/varnel/bin/varnel-desktop --agent --login-item"},
        {{"/home/me/My Apps/varnel-desktop", "--agent"}, R"("/home/me/My Apps/varnel-desktop" --agent)"},
        {{"/a/it's", ""}, R"("/a/it's" "")"},
        {{R"(/a/"q"/$HOME/`x`)"}, R"("/a/\\"q\\"/\\$HOME/\\`x\\`")"},
        {{R"(/a\b)"}, R"("/a\\\\b")"},
        {{"/a/100%/b"}, "/a/100%%/b"},
        {{"/a/100% b"}, R"("/a/100%% b")"},
        {{"/a/line\nbreak", "tab\there"}, R"("/a/line\nbreak" "tab\there")"},
        {{"/a/~/(x);|&<>*?#"}, R"("/a/~/(x);|&<>*?#")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autostart::exec_value(c.command), c.value) << c.value;
    }
}

class LoginItem : public testing::Test {
protected:
    login_item::Host host(bool bundled = true) {
        return {bundled, &jobs_, &service_, [this](std::string_view line) { lines_.emplace_back(line); }};
    }
    autostart::State state() const { return autostart::state(entry_); }

    varnel_test::TempDir dir_;
    fs::path folder_ = dir_.path() / "autostart";
    fs::path program_ = dir_.path() / "opt" / "varnel" / "bin" / "varnel-desktop";
    // Order matters from `dir_` down: the entry is made of the two paths above it, and `service_`
    // of the entry. No test creates the program file, so registering works without it.
    autostart::Entry entry_ = login_item::entry_for(folder_, program_);
    login_item::AutostartService service_{entry_};
    varnel_test::FakeJobs jobs_;
    std::vector<std::string> lines_;

    fs::path prefs_file_ = dir_.path() / "Varnel" / "preferences.json";
    varnel_test::RecordingLook look_;
    varnel_test::Queued queued_;
    prefs::Global global_{prefs::Prefs(), prefs_file_, look_, queued_.later()};
};

TEST_F(LoginItem, RegisteringWritesAnEntryThatStartsTheAppFoldersAgentAsTheLoginItem) {
    EXPECT_EQ(service_.status(), Status::not_registered);
    ASSERT_TRUE(service_.set(true));
    EXPECT_EQ(entry_.file, folder_ / "varnel-background.desktop");
    const auto text = varnel_test::read_file(entry_.file);
    // `program_` is put in unquoted, which holds as long as the temporary folder's path has no
    // blank, percent sign or other character that `exec_value` changes.
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Varnel\nExec=" + program_.string() +
                        " --agent --login-item\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(text.find("XPC_SERVICE_NAME"), std::string::npos);
    EXPECT_EQ(service_.status(), Status::enabled);
    ASSERT_TRUE(service_.set(true)) << "registering again";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "one entry, no temporary file left";
    ASSERT_TRUE(service_.set(false));
    EXPECT_FALSE(fs::exists(entry_.file));
    EXPECT_EQ(service_.status(), Status::not_registered);
    EXPECT_TRUE(service_.set(false)) << "unregistering what is gone";
}

TEST_F(LoginItem, TheStatusIsReadFromTheFile) {
    const std::string ours = "Exec=" + autostart::exec_value(entry_.command) + "\n";
    struct Case {
        const char* what;
        std::optional<std::string> text;
        Status status;
    };
    // An entry is ours only by an `Exec` line equal to our command inside `[Desktop Entry]`; the
    // file's name alone isn't enough. Either off key makes it `requires_approval`, whether it
    // stands before or after `Exec`.
    const Case cases[] = {
        {"no file", std::nullopt, Status::not_registered},
        {"ours", "[Desktop Entry]\nType=Application\n" + ours, Status::enabled},
        {"ours, blanks around the equals sign",
         "[Desktop Entry]\nExec = " + autostart::exec_value(entry_.command), Status::enabled},
        {"switched off by the session (GNOME)",
         "[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n", Status::requires_approval},
        {"switched off by the session (Hidden)", "[Desktop Entry]\nHidden=true\n" + ours,
         Status::requires_approval},
        {"another program's", "[Desktop Entry]\nExec=/old/place/varnel-desktop --agent\n",
         Status::not_registered},
        {"our line in another group", "[Desktop Action x]\n" + ours, Status::not_registered},
        {"our line commented out", "[Desktop Entry]\n#" + ours, Status::not_registered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        if (c.text) {
            write(entry_.file, *c.text);
        }
        EXPECT_EQ(service_.status(), c.status);
    }
    fs::remove_all(folder_);
    // A folder in the file's place makes reading fail even for root, which missing permissions
    // wouldn't.
    fs::create_directories(entry_.file);
    EXPECT_EQ(service_.status(), Status::unavailable) << "a file that can't be read";
    EXPECT_EQ(login_item::AutostartService(std::nullopt).status(), Status::unavailable);
    const auto without = login_item::AutostartService(std::nullopt).set(true);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "no autostart folder");
}

TEST_F(LoginItem, TheSwitchSavesTheChoiceAndRegistersOnlyWhereTheItemIsOurs) {
    struct Case {
        const char* what;
        bool bundled;
        const char* job;
        bool switched_off_before;
        bool on;
        Status status;
        bool registered;
    };
    // A job with either label, or a missing app folder, keeps the entry from being written, yet
    // the choice is saved in these cases too. Switching on rewrites an entry the session had
    // switched off, whereas `reconcile` leaves such an entry alone.
    const Case cases[] = {
        {"on", true, nullptr, false, true, Status::enabled, true},
        {"off", true, nullptr, false, false, Status::not_registered, false},
        {"on over an entry the session switched off", true, nullptr, true, true, Status::enabled, true},
        {"off removes a switched-off entry", true, nullptr, true, false, Status::not_registered, false},
        {"a separate agent job", true, "mac.varnel.agent", false, true, Status::separate_job, false},
        {"the earlier separate agent job", true, "legacy.varnel.agent", false, true, Status::separate_job,
         false},
        {"outside an app folder", false, nullptr, false, true, Status::unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder and the job labels are reset for each case but `global_` isn't, so a case
        // begins with the choice the one before it saved.
        fs::remove_all(folder_);
        if (c.switched_off_before) {
            write(entry_.file, "[Desktop Entry]\nHidden=true\nExec=" + autostart::exec_value(entry_.command));
        }
        jobs_.loaded_labels.clear();
        if (c.job != nullptr) {
            jobs_.loaded_labels.insert(c.job);
        }
        const auto status = login_item::set(c.on, global_, host(c.bundled));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(state() == autostart::State::enabled, c.registered);
        if (!c.registered && !c.switched_off_before) {
            EXPECT_FALSE(fs::exists(entry_.file));
        }
        // Read from disk without running `queued_` first, so the save is complete by the time
        // `set` returns.
        EXPECT_EQ(prefs::Prefs::load_from(prefs_file_).start_at_login, c.on);
        EXPECT_TRUE(lines_.empty());
    }
}

TEST_F(LoginItem, AFailedRegistrationIsWrittenAndTheStatusSaysWhatTheSystemHas) {
    // The entry is written to a `.tmp` file first; a folder of that name makes opening it fail
    // with "Is a directory".
    fs::create_directories(fs::path(entry_.file.string() + ".tmp"));
    const auto status = login_item::set(true, global_, host());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Status::not_registered);
    EXPECT_TRUE(global_.get().start_at_login) << "the preference keeps the user's choice";
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "login item: couldn't turn it on: couldn't write " + entry_.file.string() +
                             ".tmp: Is a directory");
}

TEST_F(LoginItem, AFailedSaveOfTheSwitchChangesNothing) {
    // The same trick on the preferences file. A failed save, unlike a failed registration, is an
    // error of `set`, and the record in memory goes back to what it was: `start_at_login` is still
    // true.
    fs::create_directories(fs::path(prefs_file_.string() + ".tmp"));
    const auto status = login_item::set(false, global_, host());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Your settings couldn't be saved (Is a directory), so the change was undone.");
    EXPECT_TRUE(global_.get().start_at_login);
    EXPECT_EQ(state(), autostart::State::missing);
}

TEST_F(LoginItem, OnceExplainedItIsRegisteredOnce) {
    // The task comes wrapped twice: in a result that can carry an error, and in an optional that
    // is empty when nothing is left to do. That is why running it below takes two stars.
    auto first = login_item::explained(global_, host());
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first) << "the first time there is work to do";
    EXPECT_TRUE(prefs::Prefs::load_from(prefs_file_).login_item_explained);
    EXPECT_EQ(state(), autostart::State::missing) << "registering is left to the background task";
    EXPECT_EQ((**first)(), Status::enabled);
    EXPECT_EQ(state(), autostart::State::enabled);

    // Unregistered by hand so that a second registration would show; without this the entry would
    // be there either way.
    ASSERT_TRUE(service_.set(false));
    const auto second = login_item::explained(global_, host());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a second run saves and registers nothing";
    EXPECT_EQ(state(), autostart::State::missing);
    EXPECT_EQ(queued_.run(), 1u) << "only the first run saved";
}

TEST_F(LoginItem, ExplainedWithStartAtLoginOffLeavesTheItemUnregistered) {
    ASSERT_TRUE(global_.update(prefs::changes::start_at_login(false)));
    auto task = login_item::explained(global_, host());
    // A task comes back even with the choice off, and running it then only reports the status.
    // That the user was told is saved regardless.
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((**task)(), Status::not_registered);
    EXPECT_TRUE(global_.get().login_item_explained);
    EXPECT_FALSE(fs::exists(entry_.file));
}

TEST_F(LoginItem, AtStartTheItemFollowsStartAtLoginOnceTheUserWasTold) {
    struct Case {
        const char* what;
        bool start_at_login;
        bool explained;
        bool setup_hidden;
        // `std::nullopt` means no entry, while an empty string means one of ours that is switched
        // on.
        std::optional<const char*> before; // the entry's extra line, when there is one of ours
        autostart::State after;
    };
    // Registering needs `start_at_login` and a sign that the user was told, either
    // `login_item_explained` or `setup_hidden`. Removing needs no such sign: in the fifth case
    // both are false and the entry still goes.
    const Case cases[] = {
        {"not told yet", true, false, false, std::nullopt, autostart::State::missing},
        {"told by the setup card", true, true, false, std::nullopt, autostart::State::enabled},
        {"setup card put away", true, false, true, std::nullopt, autostart::State::enabled},
        {"switched off by the session stays so", true, true, false, "Hidden=true",
         autostart::State::switched_off},
        {"off: registered goes", false, false, false, "", autostart::State::missing},
        {"off: switched off goes too", false, true, true, "Hidden=true", autostart::State::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        if (c.before) {
            write(entry_.file,
                  "[Desktop Entry]\nExec=" + autostart::exec_value(entry_.command) + "\n" + *c.before);
        }
        prefs::Prefs p;
        p.start_at_login = c.start_at_login;
        p.login_item_explained = c.explained;
        p.setup_hidden = c.setup_hidden;
        login_item::reconcile(p, host());
        EXPECT_EQ(state(), c.after);
    }
    fs::remove_all(folder_);
    prefs::Prefs told;
    told.login_item_explained = true;
    jobs_.loaded_labels = {"mac.varnel.agent"};
    EXPECT_EQ(login_item::reconcile(told, host()), Status::separate_job);
    EXPECT_EQ(state(), autostart::State::missing);
    jobs_.loaded_labels.clear();
    EXPECT_EQ(login_item::reconcile(told, host(false)), Status::unavailable);
    EXPECT_EQ(state(), autostart::State::missing);
}

} // namespace
