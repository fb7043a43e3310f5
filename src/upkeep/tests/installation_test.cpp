// Installing an update on real folders in a scratch home: an installed app folder, a release served on
// loopback, and every way a preparation, a swap or a rollback can end; afterwards the folders are whole.

#include "common/encoding.hpp"
#include "tests/support/app_folder.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/raw_archive.hpp"
#include "tests/support/server_process.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/installation.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/staging.hpp"
#include "upkeep/install/tools.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace install = varnel_desktop::upkeep::install;
namespace release = varnel_desktop::upkeep::release;
namespace upkeep = varnel_desktop::upkeep;
namespace crypto = varnel::crypto;
namespace fs = std::filesystem;

namespace {

// Hashes the text to the 32 bytes a key needs, so every run signs with the same key and a
// different text stands for a different publisher.
crypto::Key32 key_from(std::string_view text) {
    const auto seed = crypto::sha256(crypto::bytes_of(text));
    return crypto::Key32(std::span<const std::uint8_t, 32>(seed));
}

const crypto::Key32 release_key = key_from("the publisher's key, made for this test");
// These two have to agree with the texts given to `folder`: the installed app is made as "0.1.0"
// and "1027", the good archive as "0.2.0" and "1100".
const release::Version running{0, 1, 0, 1027};
const release::Version newer{0, 2, 0, 1100};

// Describes an app folder without making it. The last two arguments set what its self-check prints
// and the status it ends with; left at their defaults, the made program passes the check, as the
// good archive relies on.
varnel_test::AppFolder folder(std::string version, std::string build, std::string self_check_line = {},
                              int self_check_status = 0) {
    return {.version = std::move(version),
            .build = std::move(build),
            .self_check_line = std::move(self_check_line),
            .self_check_status = self_check_status};
}

// A file that can't be opened reads as an empty string, so a comparison with the expected content
// fails instead of throwing.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Sets up an installed, signed app and a local server for the release. Tests publish an archive,
// let `prepare` download, check and stage it, and then swap, confirm or roll back. `state` is the
// copy in memory that these calls update; the tests load it anew from the settings folder to see
// what was really saved.
class Installation : public ::testing::Test {
protected:
    varnel_test::TempDir home;
    varnel_test::FakeHttp server;
    // Takes the server's address and the temporary folder's path while it is being built, so
    // `home` and `server` have to be declared before it. The empty timing leaves its default
    // values, among them the three unconfirmed starts.
    upkeep::ReleaseChannel channel{.release_list = server.url() + "/latest-linux.json",
                                   .app = home.path() / "opt/varnel",
                                   .settings = home.path() / "config/Varnel",
                                   .timing = {},
                                   .version = running};
    // The public half of the key the good folders and archives are signed with. The download limit
    // keeps its default unless a test lowers it.
    install::Checks checks{.key = crypto::ed25519_public_key(release_key)};
    install::State state;

    void SetUp() override {
        // The settings folder has to exist before a state can be saved in it.
        fs::create_directories(channel.settings);
        make_signed(folder("0.1.0", "1027"), channel.app);
    }

    // Signs last, since the signature covers the files as they are at that moment. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void make_signed(const varnel_test::AppFolder& app_folder, const fs::path& at,
                            const crypto::Key32& key = release_key) {
        app_folder.make(at);
        ASSERT_TRUE(install::sign_folder(key, at));
    }

    // Publishes `bytes` as the release archive; the release names them with their checksum.
    release::Release publish(const std::string& bytes, std::optional<std::string> sha256 = std::nullopt) {
        // Every archive is served at this one path, so a later call takes the place of the one
        // before.
        server.route("GET", "/Varnel.tar", varnel_test::Reply::text(200, bytes));
        // A checksum passed in stands in for the real one, which lets a test list a file that
        // differs from the bytes served. The listed version is `newer` whatever the archive holds.
        return {.url = server.url() + "/Varnel.tar",
                .sha256 = sha256.value_or(varnel::encoding::hex(crypto::sha256(crypto::bytes_of(bytes)))),
                .version = newer};
    }

    // The signed archive of a new app folder made as `folder` says.
    std::string archive_of(const varnel_test::AppFolder& app_folder, const crypto::Key32& key = release_key) {
        const auto made = home.path() / "made";
        // Cleared first because `write_archive` refuses to overwrite an archive, and some tests
        // come here several times.
        fs::remove_all(made);
        fs::create_directories(made);
        make_signed(app_folder, made / "varnel", key);
        // An EXPECT, because ASSERT can be used only in functions that return nothing.
        EXPECT_TRUE(install::write_archive(key, made / "varnel", made / "Varnel.tar"));
        return read_file(made / "Varnel.tar");
    }

    // Matches `newer` in both numbers, so it is the archive that `publish` describes truthfully.
    std::string good_archive() { return archive_of(folder("0.2.0", "1100")); }

    // Looks beside the app folder, not inside it, for that is where a folder has to be for
    // `is_staging` to accept it.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(channel.app.parent_path())) {
            if (entry.path().filename().string().starts_with(install::staging_prefix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // What every failed preparation leaves: the installed app untouched and nothing else.
    void expect_nothing_left() const {
        EXPECT_FALSE(fs::exists(channel.settings / install::work_folder));
        EXPECT_TRUE(staging_folders().empty());
        // Loaded from disk, because the next start works from the saved state and not from this
        // test's copy.
        EXPECT_FALSE(install::State::load(channel.settings).staging);
        // Checks the signature as well as the version, so a file changed in the installed app is
        // noticed even if app.json is intact.
        EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
        EXPECT_EQ(install::bundle_version(channel.app), running);
    }
};

// Walks through the whole life of a good update: staged beside the app, exchanged with it, pending
// while the new version proves itself, then confirmed. At each stop both the folders and the saved
// state are checked.
TEST_F(Installation, AGoodUpdateIsStagedSwappedInAndConfirmed) {
    // What scripts/install writes after signing the folder it installed.
    const std::string placed = "link " + (home.path() / ".local/bin/varnel-desktop").string() + "\n";
    write_file(channel.app / install::installed_files_list, placed);
    const auto release = publish(good_archive());
    const auto staged = install::prepare(channel, release, state, checks);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_TRUE(install::is_staging(channel.app, staged->folder));
    // The folder is on record before anything is exchanged, so a start after an interruption knows
    // what to remove.
    EXPECT_EQ(install::State::load(channel.settings).staging, staged->folder);
    EXPECT_FALSE(fs::exists(channel.settings / install::work_folder));
    // Preparing doesn't touch the installed app; only the swap does.
    EXPECT_EQ(install::bundle_version(channel.app), running);

    ASSERT_TRUE(install::swap_in(channel, *staged, state, true));
    EXPECT_EQ(install::bundle_version(channel.app), newer);
    // Passes although the list was written after signing and isn't named by the manifest, so the
    // check has to leave that file out.
    EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
    EXPECT_EQ(read_file(channel.app / install::installed_files_list), placed) << "the uninstaller's list";
    // The exchange puts the old app at the place where the new one was staged, so the same path
    // now holds the backup.
    const auto backup = staged->folder / install::staged_app;
    EXPECT_EQ(install::bundle_version(backup), running);
    const auto saved = install::State::load(channel.settings);
    ASSERT_TRUE(saved.pending);
    EXPECT_EQ(saved.pending->version, newer);
    EXPECT_EQ(saved.pending->from, running);
    // The staging note is gone because the folder now holds the backup and belongs to the pending
    // entry; noted as staging, it could be discarded as a leftover.
    EXPECT_FALSE(saved.staging);

    channel.version = newer; // the agent restarted into it
    install::confirm(channel, state);
    // Confirming drops both the pending entry and the backup, so from here on there is no earlier
    // version to go back to.
    EXPECT_FALSE(install::State::load(channel.settings).pending);
    EXPECT_FALSE(fs::exists(staged->folder));
}

TEST_F(Installation, EveryFailedPreparationLeavesOnlyTheInstalledApp) {
    struct Case {
        const char* name;
        // A function and not a ready release, because all cases share one path on the server: made
        // in advance, they would leave only the last archive to be served.
        std::function<release::Release()> release;
        std::string error;
    };
    // The rows follow a download through its checks: checksum, signature, entries, self-check,
    // version. Apart from the row about the checksum, each archive served is listed with its true
    // checksum, so it gets as far as the check it is meant for.
    const Case cases[] = {
        {"a checksum that differs", [&] { return publish(good_archive(), std::string(64, 'a')); },
         "the download isn't the file the release list names (its checksum differs)"},
        {"signed by another key", [&] { return publish(archive_of(folder("0.2.0", "1100"), key_from("x"))); },
         "the download isn't a Varnel release (its signature doesn't match)"},
        {"not signed", [&] { return publish("just some bytes, no archive"); },
         "the download isn't a Varnel release (it isn't signed)"},
        {"an archive with ../",
         [&] {
             const auto file = home.path() / "hostile.tar";
             varnel_test::write_raw_archive(file,
                                            {{"varnel/", varnel_test::RawEntry::folder, ""},
                                             {"varnel/../../escape", varnel_test::RawEntry::file, "x"}});
             // Sealed with the accepted key, so the signature passes and the refusal comes from
             // the path inside.
             EXPECT_TRUE(install::seal_archive(release_key, file));
             return publish(read_file(file));
         },
         "couldn't open the archive (the archive names a path that leaves it (varnel/../../escape))"},
        {"an archive with an absolute path",
         [&] {
             const auto file = home.path() / "hostile.tar";
             // The case before left a file of this name.
             fs::remove(file);
             // The absolute path points into the temporary home, so a file written there would be
             // found by the check after each case and removed with the folder.
             const auto target = (home.path() / "escape").string();
             varnel_test::write_raw_archive(file, {{target, varnel_test::RawEntry::file, "x"}});
             EXPECT_TRUE(install::seal_archive(release_key, file));
             return publish(read_file(file));
         },
         "couldn't open the archive (the archive names an absolute path (" +
             (home.path() / "escape").string() + "))"},
        {"a self-check that fails", [&] { return publish(archive_of(folder("0.2.0", "1100", "", 3))); },
         "the new version doesn't start on this computer (exit status: 3)"},
        {"a self-check of another version",
         [&] {
             // The program starts and ends with status 0 but names build 1101 where 1100 was
             // downloaded, so a good exit status alone isn't enough.
             return publish(archive_of(folder("0.2.0", "1100", "varnel-desktop self-check ok 0.2.0-1101")));
         },
         "the new version doesn't say it's the one that was downloaded"},
        {"the running version",
         [&] {
             auto r = publish(archive_of(folder("0.1.0", "1027")));
             // Makes the list agree with the archive. Otherwise the two versions would differ, and
             // the row wouldn't single out the rule that an update must be newer.
             r.version = running;
             return r;
         },
         "the download is Varnel 0.1.0 (1027), which isn't newer than this one"},
        {"another version than listed", [&] { return publish(archive_of(folder("0.3.0", "1"))); },
         "the download is Varnel 0.3.0 (1), not the 0.2.0 (1100) the release list names"},
        {"an error status",
         [&] {
             // Takes the place of the archive an earlier case published at this path.
             server.route("GET", "/Varnel.tar", varnel_test::Reply::text(404, "no"));
             return release::Release{
                 .url = server.url() + "/Varnel.tar", .sha256 = std::string(64, 'a'), .version = newer};
         },
         "couldn't download the update (HTTP 404)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same `state` goes through all cases, so a failure must also leave it fit for the
        // next preparation.
        const auto staged = install::prepare(channel, c.release(), state, checks);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.error);
        expect_nothing_left();
        EXPECT_FALSE(fs::exists(home.path() / "escape"));
    }
}

TEST_F(Installation, TheDownloadCapAdmitsExactlyItsSize) {
    const auto bytes = good_archive();
    const auto release = publish(bytes);
    // One byte less than the archive. The message counts in whole megabytes, so a limit below one
    // megabyte reads as 0 MB.
    checks.download_limit = bytes.size() - 1;
    const auto over = install::prepare(channel, release, state, checks);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the update is larger than 0 MB");
    expect_nothing_left();

    // The limit is inclusive: an archive of exactly that many bytes is accepted, and the failure
    // just before doesn't hinder it.
    checks.download_limit = bytes.size();
    const auto exact = install::prepare(channel, release, state, checks);
    EXPECT_TRUE(exact) << exact.error();
}

TEST_F(Installation, AnAnnouncedLengthOverTheCapIsRefusedBeforeTheBody) {
    const auto bytes = good_archive();
    auto release = publish(bytes);
    // The body itself is small: only the announced length can refuse it.
    auto reply = varnel_test::Reply::text(200, bytes);
    // One byte over the built-in limit, the smallest length that has to be refused.
    reply.headers = {{"Content-Length", std::to_string(install::download_limit + 1)}};
    server.route("GET", "/Varnel.tar", reply);
    const auto refused = install::prepare(channel, release, state, checks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the update is larger than 512 MB");
    expect_nothing_left();
}

// Plays the restarts of a new version that is never confirmed. Each pass stands for a new process,
// so only the saved state carries the count from one to the next.
TEST_F(Installation, ARollbackPutsThePreviousFolderBackWhole) {
    const auto staged = install::prepare(channel, publish(good_archive()), state, checks);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(install::swap_in(channel, *staged, state, true));
    channel.version = newer;

    // Three starts are watched; the fourth unconfirmed one goes back.
    for (int start = 1; start <= 3; ++start) {
        // Loaded again on each pass; a count kept only in memory would begin at zero every time
        // and the rollback would never come.
        auto loaded = install::State::load(channel.settings);
        EXPECT_EQ(install::at_start(channel, loaded, checks), install::AtStart::watch);
        EXPECT_EQ(install::State::load(channel.settings).pending->starts, static_cast<std::uint32_t>(start));
    }
    auto loaded = install::State::load(channel.settings);
    // The app folder has been exchanged under the running process, which is still the new version,
    // so it has to restart to become the old one.
    EXPECT_EQ(install::at_start(channel, loaded, checks), install::AtStart::restart);

    EXPECT_EQ(install::bundle_version(channel.app), running);
    EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
    // After going back, this folder would hold the version that failed, and it is removed.
    EXPECT_FALSE(fs::exists(staged->folder));
    const auto saved = install::State::load(channel.settings);
    EXPECT_FALSE(saved.pending);
    ASSERT_EQ(saved.failed.size(), 1u);
    // The version is remembered together with the reason, under `failed`, once its pending entry
    // is gone.
    EXPECT_EQ(saved.failed[0].version, newer);
    EXPECT_EQ(saved.failed[0].why, "it kept stopping");
}

// A rollback checks the backup like a download before it exchanges anything. If that fails, the
// new version stays installed and the backup isn't deleted.
TEST_F(Installation, AFailedRollbackKeepsThePreviousFolder) {
    const auto staged = install::prepare(channel, publish(good_archive()), state, checks);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(install::swap_in(channel, *staged, state, true));
    channel.version = newer;
    const auto kept = staged->folder / install::staged_app;
    // A single file the manifest doesn't name is enough to make the backup fail its check.
    std::ofstream(kept / "bin/extra") << "not signed";

    const auto back = install::roll_back(channel, state, "its server didn't come up", checks);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(),
              "the version before isn't a Varnel release (bin/extra has changed since it was signed)");
    EXPECT_EQ(install::bundle_version(channel.app), newer);
    EXPECT_TRUE(fs::exists(kept / "bin/varnel-desktop"));
    // The pending entry goes even though the rollback failed, and the version isn't listed as
    // failed, since it is still the one installed.
    EXPECT_FALSE(install::State::load(channel.settings).pending);
    EXPECT_TRUE(install::State::load(channel.settings).failed.empty());
}

// Stops the update at three points and lets a start, or the failed swap itself, put things in
// order. In each case the installed app must still be the old one.
TEST_F(Installation, ASwapInterruptedAtEachStepLeavesWholeFolders) {
    const auto staged = install::prepare(channel, publish(good_archive()), state, checks);
    ASSERT_TRUE(staged) << staged.error();

    // Stopped after the staging was noted: the next start drops the staged folder.
    {
        // Stands for the next process. The starts here work on this loaded copy, so the fixture's
        // own `state` doesn't see what they clear.
        auto loaded = install::State::load(channel.settings);
        EXPECT_EQ(install::at_start(channel, loaded, checks), install::AtStart::nothing);
        EXPECT_FALSE(fs::exists(staged->folder));
        EXPECT_FALSE(install::State::load(channel.settings).staging);
        EXPECT_EQ(install::bundle_version(channel.app), running);
    }

    // Stopped after the pending entry was saved but before the exchange: the old app still runs, and the
    // backup (still holding the new folder) goes.
    const auto again = install::prepare(channel, publish(good_archive()), state, checks);
    ASSERT_TRUE(again) << again.error();
    // Written by hand to match what is on disk between the two steps of a swap: the folder has
    // moved from the staging note to the pending entry, while the app folder still holds the old
    // version.
    state.staging.reset();
    state.pending = install::Pending{.version = newer, .from = running, .backup = again->folder};
    ASSERT_TRUE(state.save(channel.settings));
    {
        auto loaded = install::State::load(channel.settings);
        // The installed app is still 0.1.0 while the entry speaks of 0.2.0, so the exchange never
        // happened; there is nothing to watch or roll back, only a leftover to remove.
        EXPECT_EQ(install::at_start(channel, loaded, checks), install::AtStart::nothing);
        EXPECT_FALSE(fs::exists(again->folder));
        EXPECT_FALSE(install::State::load(channel.settings).pending);
        EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
        EXPECT_EQ(install::bundle_version(channel.app), running);
    }

    // A swap whose exchange fails (the staged folder taken away) is recorded as staged again.
    const auto third = install::prepare(channel, publish(good_archive()), state, checks);
    ASSERT_TRUE(third) << third.error();
    // Removes only the app inside, so the staging folder remains but the exchange has no second
    // folder to trade with.
    fs::remove_all(third->folder / install::staged_app);
    const auto swapped = install::swap_in(channel, *third, state, true);
    ASSERT_FALSE(swapped);
    // A search that may match only at position 0 is a test for the beginning of the text; the
    // system's own words after the bracket are left open.
    EXPECT_EQ(swapped.error().rfind("couldn't replace " + channel.app.string() + " (", 0), 0u)
        << swapped.error();
    const auto saved = install::State::load(channel.settings);
    EXPECT_FALSE(saved.pending);
    // Back under the staging note, the folder can still be found and discarded later.
    EXPECT_EQ(saved.staging, third->folder);
    EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
}

// `discard_staging` deletes a whole folder named by the saved state, so it must not take that name
// on trust. Each wrong candidate misses a rule that `real` meets: its parent, its prefix, its
// length, or being a folder and not a link.
TEST_F(Installation, OnlyStagingFoldersAreEverDeleted) {
    const auto parent = channel.app.parent_path();
    const auto real = parent / ".Varnel-update-0123456789abcdef";
    fs::create_directory(real);
    // The name is right to the last letter, but the parent isn't the app folder's.
    const auto elsewhere = home.path() / ".Varnel-update-0123456789abcdef";
    fs::create_directory(elsewhere);
    const auto unprefixed = parent / "Varnel-update-0123456789abcdef";
    fs::create_directory(unprefixed);
    const auto short_name = parent / ".Varnel-update-"; // 15 bytes: too short
    fs::create_directory(short_name);
    // Has the right parent, prefix and length, yet is a link to a folder elsewhere; following it
    // would delete the contents of `elsewhere`.
    const auto link = parent / ".Varnel-update-link000000000000";
    fs::create_directory_symlink(elsewhere, link);
    struct Case {
        fs::path candidate;
        bool staging;
    };
    const Case cases[] = {{elsewhere, false},  {unprefixed, false},  {link, false},
                          {short_name, false}, {channel.app, false}, {real, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(install::is_staging(channel.app, c.candidate), c.staging);
        // Set directly, as if a saved state had named this path, to reach the deletion without a
        // preparation.
        state.staging = c.candidate;
        install::discard_staging(channel, state);
        // Looks at the link itself and not at its target, so a deleted link is noticed even while
        // `elsewhere` exists. With staging false the candidate must remain; with true it must be
        // gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.candidate)), !c.staging);
    }
    // Tested again after the loop, because the link row could have emptied or removed this folder
    // through the link.
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(install::verify_folder(channel.app, checks.key));
}

} // namespace
