// Moving an install over from the earlier identifiers: the saved defaults move to this build's app id with
// the newer values winning, once; the earlier login items' autostart entries are removed, unless this runs
// from no app folder or a separate agent job runs.

#include "fake_jobs.hpp"
#include "prefs/former.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace former = varnel_desktop::prefs::former;
namespace defaults = varnel_desktop::prefs::defaults;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Checks the merge alone, without files. Comparing the dumped text makes the order of the keys
// part of the check.
TEST(MergedDefaults, KeepTheOldKeysAndLetTheNewValuesWin) {
    struct Case {
        const char* what;
        std::optional<json> earlier;
        std::optional<json> current;
        std::optional<json> moved;
    };
    // In the first case "a" is kept from the earlier values, "b" takes the new value in its old
    // place and "c" is added at the end. The merge is shallow: "w" becomes {"x": 3} and loses its
    // "y". None means that there is nothing to move, which is expected for an empty earlier domain
    // as well as for a missing one.
    const Case cases[] = {
        {"both", json{{"a", 1}, {"b", "old"}}, json{{"b", "new"}, {"c", {1, 2}}},
         json{{"a", 1}, {"b", "new"}, {"c", {1, 2}}}},
        {"no new domain", json{{"a", 1}}, std::nullopt, json{{"a", 1}}},
        {"a nested value is replaced whole", json{{"w", {{"x", 1}, {"y", 2}}}}, json{{"w", {{"x", 3}}}},
         json{{"w", {{"x", 3}}}}},
        {"empty old domain", json::object(), json{{"b", 1}}, std::nullopt},
        {"no old domain", std::nullopt, json{{"b", 1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto moved = former::merged(c.earlier, c.current);
        // Stops the test on a mismatch, because the comparison below dereferences both values.
        ASSERT_EQ(moved.has_value(), c.moved.has_value());
        if (moved) {
            EXPECT_EQ(moved->dump(), c.moved->dump()) << "keys in order too";
        }
    }
}

// Gives each test a temporary folder with its own defaults and autostart folders, plus fake jobs
// and a list that collects the log lines. Calling at_launch again with a new launch() plays a
// second start of the app on the same disk; the collected lines pile up until a test clears them.
class AtLaunch : public testing::Test {
protected:
    // The result points to the fixture's jobs, and its log function captures the fixture, so it
    // must not outlive the test.
    former::Launch launch(std::string_view identifier = former::this_app, bool bundled = true) {
        former::Launch l;
        l.app_identifier = identifier;
        l.domains.emplace(defaults_);
        l.bundled = bundled;
        l.jobs = &jobs_;
        l.autostart = autostart_;
        l.line = [this](std::string_view line) { lines_.emplace_back(line); };
        return l;
    }
    // Replaces what the file held, which lets a test rewrite a domain between two launches.
    void write(const fs::path& file, std::string_view text) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // Has to be declared first: the paths below are built from it, and members are initialized in
    // the order of declaration.
    varnel_test::TempDir dir_;
    fs::path defaults_ = dir_.path() / "defaults";
    fs::path old_domain_ = defaults_ / "legacy.varnel.desktop.json";
    fs::path mac_domain_ = defaults_ / "mac.varnel.desktop.json";
    fs::path new_domain_ = defaults_ / "app.varnel.Varnel.json";
    fs::path autostart_ = dir_.path() / "autostart";
    fs::path old_entry_ = autostart_ / "legacy.varnel.background.desktop";
    fs::path mac_entry_ = autostart_ / "mac.varnel.background.desktop";
    // With no label loaded, as at the start of each test, no separate agent job is running.
    varnel_test::FakeJobs jobs_;
    std::vector<std::string> lines_;
};

// "a" exists only in the old domain and is carried over, while "b" exists in both and keeps the
// new value.
TEST_F(AtLaunch, TheDefaultsMoveOnceToThisBuildsIdentifier) {
    write(old_domain_, R"({"a": 1, "b": "old"})");
    write(new_domain_, R"({"b": "new"})");
    former::at_launch(launch());
    EXPECT_FALSE(fs::exists(old_domain_));
    const auto moved = defaults::Domains(defaults_).read(former::this_app);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->dump(), R"({"a":1,"b":"new"})");
    EXPECT_EQ(lines_, std::vector<std::string>{"moved the app's defaults from legacy.varnel.desktop to "
                                               "app.varnel.Varnel"});

    // The second launch finds no old domain, so it must neither log anything nor change the merged
    // values.
    lines_.clear();
    former::at_launch(launch());
    EXPECT_TRUE(lines_.empty()) << "nothing left to move";
    EXPECT_EQ(defaults::Domains(defaults_).read(former::this_app)->dump(), R"({"a":1,"b":"new"})");
}

// The nearer domain has to be merged first. Moving mac gives {"b": "mac", "c": "app"}, and moving
// legacy then adds only "a". The other way round, "b" would already be "legacy" when mac came, and
// would stay so.
TEST_F(AtLaunch, BothEarlierDomainsMoveWithTheNewerOnesValuesWinning) {
    write(old_domain_, R"({"a": "legacy", "b": "legacy", "c": "legacy"})");
    write(mac_domain_, R"({"b": "mac", "c": "mac"})");
    write(new_domain_, R"({"c": "app"})");
    former::at_launch(launch());
    EXPECT_FALSE(fs::exists(old_domain_));
    EXPECT_FALSE(fs::exists(mac_domain_));
    EXPECT_EQ(defaults::Domains(defaults_).read(former::this_app)->dump(),
              R"({"a":"legacy","b":"mac","c":"app"})");
    // The order of the lines shows the order of the moves.
    const std::vector<std::string> moved = {
        "moved the app's defaults from mac.varnel.desktop to app.varnel.Varnel",
        "moved the app's defaults from legacy.varnel.desktop to "
        "app.varnel.Varnel"};
    EXPECT_EQ(lines_, moved);
}

TEST_F(AtLaunch, NothingMovesFromAnEarlierCopyOrAnEmptyDomain) {
    write(old_domain_, R"({"a": 1})");
    write(mac_domain_, R"({"b": 1})");
    // Under each earlier identifier in turn nothing may move, neither into this build's domain nor
    // out of the two old ones.
    for (const auto earlier : former::earlier_apps) {
        former::at_launch(launch(earlier));
    }
    // The file is then removed, so that the legacy domain is the only possible source in the steps
    // that follow.
    EXPECT_TRUE(fs::exists(mac_domain_)) << "a copy that still carries an earlier identifier";
    fs::remove(mac_domain_);
    EXPECT_TRUE(fs::exists(old_domain_)) << "a copy that still carries the old identifier";
    EXPECT_FALSE(fs::exists(new_domain_));

    write(old_domain_, "{}");
    former::at_launch(launch());
    EXPECT_TRUE(fs::exists(old_domain_)) << "an empty domain is left alone";
    EXPECT_FALSE(fs::exists(new_domain_));

    // This parses as JSON but has no keys to merge, so it has to stay where it is.
    write(old_domain_, "[1, 2]");
    former::at_launch(launch());
    EXPECT_TRUE(fs::exists(old_domain_)) << "nor is one that holds no object";
    // The list was never cleared, so this covers all the launches of the test.
    EXPECT_TRUE(lines_.empty());
}

TEST_F(AtLaunch, TheOldDomainStaysWhenTheNewOneCantBeWritten) {
    write(old_domain_, R"({"a": 1})");
    // A folder takes the name that write_private would give its temporary file, and a folder can't
    // be opened for writing.
    fs::create_directories(fs::path(new_domain_.string() + ".tmp"));
    former::at_launch(launch());
    // The old values must still be there, unchanged, so the old file may go only after the new one
    // has been written.
    EXPECT_EQ(varnel_test::read_file(old_domain_), R"({"a": 1})");
    EXPECT_TRUE(lines_.empty());
}

TEST_F(AtLaunch, TheEarlierLoginItemIsRemovedWhereTheLoginItemIsOurs) {
    struct Case {
        const char* what;
        bool bundled;
        const char* job;
        bool removed;
    };
    // Both entries go only when the app is bundled and neither agent job is loaded. Either label
    // alone is enough to keep both entries, not just the one of its own generation.
    const Case cases[] = {
        {"removed", true, nullptr, true},
        {"outside an app folder", false, nullptr, false},
        {"a separate agent job runs", true, "mac.varnel.agent", false},
        {"the earlier separate agent job runs", true, "legacy.varnel.agent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines_.clear();
        // Both entries are written anew for each case, since the case before may have removed
        // them.
        write(old_entry_, "[Desktop Entry]\nExec=/old/varnel-desktop --agent\n");
        write(mac_entry_, "[Desktop Entry]\nExec=/usr/bin/env XPC_SERVICE_NAME=mac.varnel.background "
                          "/opt/Varnel.app/Contents/MacOS/varnel-desktop --agent\n");
        // A label left over from the previous case would keep the entries in this one.
        jobs_.loaded_labels.clear();
        if (c.job != nullptr) {
            jobs_.loaded_labels.insert(c.job);
        }
        former::at_launch(launch(former::this_app, c.bundled));
        EXPECT_EQ(fs::exists(old_entry_), !c.removed);
        EXPECT_EQ(fs::exists(mac_entry_), !c.removed);
        if (c.removed) {
            const std::vector<std::string> unloaded = {
                "login item: unloaded mac.varnel.background, from before Varnel's ids changed",
                "login item: unloaded legacy.varnel.background, from before Varnel's ids changed"};
            EXPECT_EQ(lines_, unloaded);
        } else {
            EXPECT_TRUE(lines_.empty());
        }
    }
    // The last case left both entries in place because of its job. With the label gone the next
    // launch removes them, so an earlier refusal is not remembered.
    jobs_.loaded_labels.clear();
    former::at_launch(launch());
    EXPECT_FALSE(fs::exists(old_entry_));
    EXPECT_FALSE(fs::exists(mac_entry_));
    lines_.clear();
    former::at_launch(launch());
    EXPECT_TRUE(lines_.empty()) << "once it is gone";
}

TEST_F(AtLaunch, AnEarlierLoginItemThatCantBeRemovedIsSaid) {
    // Creating a folder inside makes the entry itself a folder that isn't empty. Linux refuses to
    // unlink it, with the "Is a directory" expected below.
    fs::create_directories(old_entry_ / "inside");
    former::at_launch(launch());
    // Exactly one line: the mac entry doesn't exist here and must not be mentioned. The test stops
    // on another count, since the next check reads the first line.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "login item: couldn't unload legacy.varnel.background: couldn't remove " +
                             old_entry_.string() + ": Is a directory");
}

} // namespace
