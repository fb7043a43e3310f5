// The updater's decisions on real folders in a scratch home: an installed app folder signed with a test
// key, a release list and archive served on loopback, and the updater's outside steps (the idle test, the
// server's answer, the restart, the published state, the preference) played by the test.

#include "agent/update/updater.hpp"
#include "common/encoding.hpp"
#include "tests/support/app_folder.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/server_process.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/staging.hpp"
#include "upkeep/install/tools.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <variant>

namespace {

namespace update = varnel_desktop::agent::update;
namespace install = varnel_desktop::upkeep::install;
namespace release = varnel_desktop::upkeep::release;
namespace upkeep = varnel_desktop::upkeep;
namespace crypto = varnel::crypto;
namespace fs = std::filesystem;
using Status = varnel_desktop::relay::UpdateStatus;
using namespace std::chrono_literals;

// Hashing the text gives exactly the 32 bytes a Key32 needs, and the same text gives the same key
// on each run, so what is signed with it and the public key derived from it agree.
crypto::Key32 key_from(std::string_view text) {
    const auto seed = crypto::sha256(crypto::bytes_of(text));
    return crypto::Key32(std::span<const std::uint8_t, 32>(seed));
}

// The private half, which signs both the app folders and the archive. The fixture's checks get the
// public half derived from it.
const crypto::Key32 release_key = key_from("the publisher's key of the updater's tests");
// Has to agree with the "0.1.0" and "1027" that SetUp writes into the installed folder and with
// the "0.1.0-1027" expected in each published state.
const release::Version running{0, 1, 0, 1027};
// The version publish_newer() serves, so its numbers have to match the strings used there.
const release::Version newer{0, 2, 0, 1100};

// Binary mode keeps the archive's bytes as they are, since their hash goes into the release list.
// A file that can't be opened reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

varnel_test::AppFolder app_folder(std::string version, std::string build) {
    return {.version = std::move(version),
            .build = std::move(build),
            .self_check_line = {},
            .self_check_status = 0};
}

// What the updater did outside itself, as the test's operations saw it.
struct Seen {
    // In the order they were published; where() returns positions in this list.
    std::vector<Status> published;
    std::vector<fs::path> restarts;
    // True from hold_and_idle until release_hold. After an install that goes through, it is still
    // true.
    bool hold = false;
    // Only ever counts up, so a test can tell a hold that was set and given back from one that was
    // never set.
    int holds = 0;
};

class Updater : public ::testing::Test {
protected:
    // Declared before the channel because members are initialised in declaration order, and the
    // channel's paths and list address come from this folder and the release server.
    varnel_test::TempDir home;
    varnel_test::FakeReleaseServer releases;
    // Tests that need another timing or version change it here before they call make().
    upkeep::ReleaseChannel channel{.release_list = releases.list_url(),
                                   .app = home.path() / "opt/varnel",
                                   .settings = home.path() / "config/Varnel",
                                   .timing = {},
                                   .version = running};
    install::Checks checks{.key = crypto::ed25519_public_key(release_key)};
    Seen seen;
    std::vector<update::Verdict> verdicts; // the idle tests' answers, in turn; idle once they run out
    bool automatic = true;
    bool answers = true;

    // Every test starts from a correctly signed 0.1.0 (1027) in the app folder. Creating it also
    // creates the parent folder that staging_folders() lists.
    void SetUp() override {
        fs::create_directories(channel.settings);
        make_signed(app_folder("0.1.0", "1027"), channel.app);
    }

    // The folder is made first and signed second, as signing works on what is already there. The
    // assertion ends only this helper when it fails: the calling test is marked failed but runs
    // on.
    static void make_signed(const varnel_test::AppFolder& folder, const fs::path& at) {
        folder.make(at);
        ASSERT_TRUE(install::sign_folder(release_key, at));
    }

    // Serves a signed archive of version 0.2.0 (1100) and names it in the release list.
    void publish_newer() {
        // Built away from the app's parent folder, so nothing made here can be mistaken for a
        // staging folder.
        const auto made = home.path() / "made";
        fs::create_directories(made);
        make_signed(app_folder("0.2.0", "1100"), made / "varnel");
        ASSERT_TRUE(install::write_archive(release_key, made / "varnel", made / "Varnel.tar"));
        // The same bytes are served and hashed, so the hash in the list fits the download unless a
        // test replaces the route afterwards.
        const auto bytes = read_file(made / "Varnel.tar");
        releases.http().route("GET", "/Varnel-0.2.0-1100.tar", varnel_test::Reply::text(200, bytes));
        releases.publish({.version = "0.2.0-1100",
                          .url = releases.url_of("/Varnel-0.2.0-1100.tar"),
                          .sha256 = varnel::encoding::hex(crypto::sha256(crypto::bytes_of(bytes)))});
    }

    // Both the plain idle test and the one under the hold draw from this one queue, so a test
    // lists its verdicts in the order the updater asks.
    update::Verdict next_verdict() {
        if (verdicts.empty()) {
            return update::Idle{};
        }
        // Copied before the erase, which would destroy the element a reference points to.
        auto verdict = verdicts.front();
        verdicts.erase(verdicts.begin());
        return verdict;
    }

    // The operations capture the fixture and read its fields at the moment of each call, so a test
    // can change an answer after the updater is made. The updater must not outlive the fixture.
    update::Updater make(install::State state = {}) {
        return update::Updater(
            channel, std::move(state), checks,
            update::Operations{
                .idle = [this] { return next_verdict(); },
                .hold_and_idle =
                    [this] {
                        // Set before the verdict is drawn, so a busy answer from here stands for
                        // work noticed while the hold is already on.
                        seen.hold = true;
                        ++seen.holds;
                        return next_verdict();
                    },
                .release_hold = [this] { seen.hold = false; },
                .new_version_answers = [this] { return answers; },
                .restart = [this](const fs::path& program) { seen.restarts.push_back(program); },
                .publish =
                    [this](varnel_desktop::relay::UpdateState state) {
                        // Checked on every publication of every test, so a test that publishes has
                        // to do it as the old version.
                        EXPECT_EQ(state.running, "0.1.0-1027");
                        seen.published.push_back(std::move(state.status));
                    },
                .automatic = [this] { return automatic; },
                .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            });
    }

    // The positions of the published statuses holding the given alternative, in order; empty if
    // there was none.
    template <class Kind> std::vector<std::size_t> where() const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < seen.published.size(); ++i) {
            if (std::holds_alternative<Kind>(seen.published[i].value)) {
                found.push_back(i);
            }
        }
        return found;
    }

    // Looks only at direct children of the folder the app lies in and goes by the name's prefix,
    // so an empty result means no staging folder was left beside the app.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(channel.app.parent_path())) {
            if (entry.path().filename().string().starts_with(install::staging_prefix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(Updater, AnInstallRequestFetchesSwapsInAndRestartsIntoTheNewProgram) {
    publish_newer();
    auto updater = make();
    // With no verdicts queued both idle tests answer idle, so this single call goes all the way
    // from reading the list to the restart.
    updater.check(true);
    ASSERT_EQ(seen.published.size(), 3u);
    EXPECT_EQ(seen.published[0], Status{Status::Checking{}});
    EXPECT_EQ(seen.published[1], Status{Status::Downloading{"0.2.0 (1100)"}});
    EXPECT_EQ(seen.published[2], Status{Status::Installing{"0.2.0 (1100)"}});
    ASSERT_EQ(seen.restarts.size(), 1u);
    // The path is the same as before the update: the new version was swapped into the old one's
    // place, as the version read from the folder below confirms.
    EXPECT_EQ(seen.restarts[0], channel.app / "bin/varnel-desktop");
    EXPECT_TRUE(seen.hold) << "the hold stays set until the process is replaced";
    EXPECT_EQ(install::bundle_version(channel.app), newer);
    // Read back from disk, because the restarted program has nothing else to learn from that it is
    // on trial.
    const auto saved = install::State::load(channel.settings);
    ASSERT_TRUE(saved.pending);
    EXPECT_EQ(saved.pending->version, newer);
    EXPECT_TRUE(saved.pending->healthy_before);
    EXPECT_FALSE(fs::exists(channel.settings / install::work_folder));
}

TEST_F(Updater, WhatIsUnderWayHoldsTheStagedUpdateUntilTheComputerIsIdle) {
    publish_newer();
    // The first answer stops check(), the second lets try_install() go on to the hold, and the
    // third stops it under the hold. After that the queue is empty and counts as idle.
    verdicts = {update::Busy{"Waiting for a recording to finish."}, update::Idle{},
                update::Busy{"Waiting for a device to finish pairing."}};
    auto updater = make();
    updater.check(true);
    EXPECT_EQ(seen.published.back(),
              (Status{Status::Waiting{"0.2.0 (1100)", "Waiting for a recording to finish."}}));
    // The update is ready, but the installed folder is still the old version: staging doesn't
    // touch it.
    EXPECT_TRUE(updater.has_staged());
    EXPECT_EQ(install::bundle_version(channel.app), running);

    updater.try_install(); // idle at first, then busy once the hold is set
    EXPECT_EQ(seen.published.back(),
              (Status{Status::Waiting{"0.2.0 (1100)", "Waiting for a device to finish pairing."}}));
    // One, not two: the busy answer during check() came from the plain idle test, before any hold
    // was set.
    EXPECT_EQ(seen.holds, 1);
    EXPECT_FALSE(seen.hold) << "an install given up lets devices in again";
    EXPECT_TRUE(seen.restarts.empty());

    // Now both idle tests pass, and the update staged by the first call goes in.
    updater.try_install();
    EXPECT_EQ(seen.published.back(), Status{Status::Installing{"0.2.0 (1100)"}});
    EXPECT_EQ(seen.restarts.size(), 1u);
    EXPECT_EQ(install::bundle_version(channel.app), newer);
}

TEST_F(Updater, ASilentServerHoldsTheUpdateOnlyForItsPatience) {
    publish_newer();
    // With no patience at all the first unreachable answer is already too long a silence. The
    // second one, given under the hold, must not stop the install either.
    channel.timing.server_patience = 0s;
    verdicts = {update::Unreachable{"server_unreachable: refused"},
                update::Unreachable{"server_unreachable: refused"}};
    auto updater = make();
    updater.check(true);
    EXPECT_EQ(seen.published.back(), Status{Status::Installing{"0.2.0 (1100)"}});
    EXPECT_EQ(seen.restarts.size(), 1u);
}

TEST_F(Updater, ASilentServerMakesTheUpdateWaitForIt) {
    publish_newer();
    // The same answer as above but with the default patience, so the update waits. The published
    // reason is a sentence for the user, not the verdict's own error text.
    verdicts = {update::Unreachable{"server_unreachable: refused"}};
    auto updater = make();
    updater.check(true);
    EXPECT_EQ(seen.published.back(),
              (Status{Status::Waiting{"0.2.0 (1100)", "Waiting for Varnel's server to answer."}}));
    EXPECT_TRUE(seen.restarts.empty());
}

TEST_F(Updater, AServerNotAnsweringBeforeTheSwapIsNotHeldAgainstTheNewVersion) {
    publish_newer();
    // The server doesn't answer even before the swap. That is recorded in the pending entry, so
    // silence after the swap isn't new.
    answers = false;
    auto updater = make();
    updater.check(true);
    const auto saved = install::State::load(channel.settings);
    ASSERT_TRUE(saved.pending);
    EXPECT_FALSE(saved.pending->healthy_before);
}

TEST_F(Updater, TheListDecidesBetweenUpToDateSkippedAvailableAndFailed) {
    struct Case {
        const char* name;
        std::string list;   // the list's version; empty: the list answers 404
        bool failed_before; // the listed version was rolled back on this computer
        bool automatic;
        Status expected;
    };
    // The older version has the higher build, 2000 against 1027, so the case also shows that a
    // build number can't outweigh a lower version.
    const std::vector<Case> cases{
        {"the running version", "0.1.0-1027", false, true, Status{Status::UpToDate{}}},
        {"an older one", "0.0.9-2000", false, true, Status{Status::UpToDate{}}},
        {"a version rolled back here", "0.2.0-1100", true, true, Status{Status::Skipped{"0.2.0 (1100)"}}},
        {"a newer one, automatic updates off", "0.2.0-1100", false, false,
         Status{Status::Available{"0.2.0 (1100)"}}},
        {"no list", "", false, true, Status{Status::Failed{"couldn't reach the release list (HTTP 404)"}}},
    };
    for (const auto& c : cases) {
        seen = {};
        automatic = c.automatic;
        if (c.list.empty()) {
            releases.answer(varnel_test::Reply::text(404, "no"));
        } else {
            // No hash is given and no archive is served at this address, as none of these cases
            // should get as far as a download.
            releases.publish({.version = c.list, .url = releases.url_of("/Varnel.tar")});
        }
        // Handed to the updater directly, not saved first, so each case begins with just the
        // failure it sets up.
        install::State state;
        if (c.failed_before) {
            state.fail(newer, "it kept stopping");
        }
        auto updater = make(state);
        // Not an install request, so with automatic updates off the newer version is only
        // announced.
        updater.check(false);
        ASSERT_EQ(seen.published.size(), 2u) << c.name;
        EXPECT_EQ(seen.published[0], Status{Status::Checking{}}) << c.name;
        EXPECT_EQ(seen.published[1], c.expected) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
        EXPECT_EQ(install::bundle_version(channel.app), running) << c.name;
    }
}

TEST_F(Updater, AStagedUpdateIsDroppedWhenTheListMovesOn) {
    publish_newer();
    // Keeps the update staged after the download, so that there is something to drop.
    verdicts = {update::Busy{"Waiting for a recording to finish."}};
    auto updater = make();
    updater.check(false);
    ASSERT_TRUE(updater.has_staged());
    // No archive is served for this version. The queue of verdicts is empty by now, so it is the
    // changed list, not a busy computer, that stops the install.
    releases.publish({.version = "0.2.1-1101", .url = releases.url_of("/Varnel-0.2.1-1101.tar")});
    updater.try_install();
    EXPECT_EQ(seen.published.back(), Status{Status::Idle{}});
    EXPECT_FALSE(updater.has_staged());
    EXPECT_TRUE(staging_folders().empty());
    // The saved state must forget the staging folder along with the folder itself, or it would
    // point to something deleted.
    EXPECT_FALSE(install::State::load(channel.settings).staging);
}

TEST_F(Updater, ACopyNotSignedWithTheKeyDoesNotUpdateItself) {
    // Without its signature file the installed folder can't be checked against the key, though its
    // content is unchanged.
    fs::remove(channel.app / install::manifest_signature_file);
    publish_newer();
    auto updater = make();
    updater.check(true);
    // Not even the checking status is published: the copy is judged first, and an install request
    // doesn't get round that.
    ASSERT_EQ(seen.published.size(), 1u);
    EXPECT_EQ(seen.published[0], Status{Status::Unsupported{
                                     "This copy of Varnel wasn't released by Varnel (it's signed by someone "
                                     "else), so it doesn't update itself."}});
    EXPECT_TRUE(releases.http().requests().empty()) << "the release list is never read";
}

TEST_F(Updater, ABrokenDownloadFailsAndLeavesNothingBehind) {
    publish_newer();
    // Replaces the good archive under the same address. The list still has the real archive's hash
    // and the reply is a 200, so only the content gives the failure away.
    releases.http().route("GET", "/Varnel-0.2.0-1100.tar", varnel_test::Reply::text(200, "not an archive"));
    auto updater = make();
    updater.check(true);
    // Asks only that a failure was published at some point, not where it stands among the other
    // statuses.
    ASSERT_FALSE(where<Status::Failed>().empty());
    EXPECT_FALSE(updater.has_staged());
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(fs::exists(channel.settings / install::work_folder));
    EXPECT_EQ(install::bundle_version(channel.app), running);
}

// After the restart into the new version: its own copy of the channel, and the pending entry the swap left.
class NewVersion : public Updater {
protected:
    // Runs a full update, then plays the new program's first start. The returned state is the one
    // from disk, after at_start has seen it.
    install::State swapped_in() {
        publish_newer();
        make().check(true);
        // The test process isn't replaced by the restart, so it has to take on the new version
        // itself.
        channel.version = newer;
        auto state = install::State::load(channel.settings);
        EXPECT_EQ(install::at_start(channel, state, checks), install::AtStart::watch);
        // Drops what the update published and its restart, so the tests see only what the new
        // version does.
        seen = {};
        return state;
    }
};

TEST_F(NewVersion, IsConfirmedOnceItRanLongEnoughAndAnswers) {
    auto state = swapped_in();
    const auto backup = state.pending->backup;
    // The sleep operation really sleeps, so the time needed for confirmation is cut to a second.
    channel.timing.confirm_after = 1s;
    make(state).watch_new_version();
    EXPECT_FALSE(install::State::load(channel.settings).pending);
    EXPECT_FALSE(fs::exists(backup)) << "the version before goes once the new one is confirmed";
    EXPECT_TRUE(seen.restarts.empty());
}

TEST_F(NewVersion, WhoseServerNeverComesUpIsRolledBackAndRestarted) {
    auto state = swapped_in();
    channel.timing.confirm_after = 1s;
    channel.timing.server_deadline = 2s;
    // The server answered at the swap and stops only now, so its silence counts against the new
    // version, which is given up at the two-second deadline.
    answers = false;
    make(state).watch_new_version();
    ASSERT_EQ(seen.restarts.size(), 1u);
    EXPECT_EQ(install::bundle_version(channel.app), running);
    const auto saved = install::State::load(channel.settings);
    // The trial is over and the version is listed as failed, which is what makes a later check
    // skip it.
    EXPECT_FALSE(saved.pending);
    ASSERT_EQ(saved.failed.size(), 1u);
    EXPECT_EQ(saved.failed[0].version, newer);
    EXPECT_EQ(saved.failed[0].why, "its server didn't come up");
}

TEST_F(NewVersion, ThatKeepsStoppingIsRolledBackAtTheFourthStartAndThenSkipped) {
    auto state = swapped_in(); // the first start
    for (int start = 2; start <= 3; ++start) {
        // Loaded anew for each start, as a new process would, so the count of starts has to
        // survive on disk. Starts two and three are still watched; the fourth, below, rolls back.
        state = install::State::load(channel.settings);
        EXPECT_EQ(install::at_start(channel, state, checks), install::AtStart::watch) << start;
    }
    state = install::State::load(channel.settings);
    EXPECT_EQ(install::at_start(channel, state, checks), install::AtStart::restart);
    EXPECT_EQ(install::bundle_version(channel.app), running);

    channel.version = running; // the version put back runs again
    // The list still offers 0.2.0 (1100) and automatic updates are on, so only the saved failure
    // keeps it from being installed again.
    make(install::State::load(channel.settings)).check(false);
    EXPECT_EQ(seen.published.back(), Status{Status::Skipped{"0.2.0 (1100)"}});
}

} // namespace
