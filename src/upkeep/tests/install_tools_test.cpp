// The install tools on real folders: the built-in key's rules, the app folder's signed manifest, the signed
// archive and what unpacking refuses, the copy, the version in app.json and the atomic exchange.

#include "common/encoding.hpp"
#include "tests/support/app_folder.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/raw_archive.hpp"
#include "tests/support/server_process.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/tools.hpp"
#include "upkeep/install/trusted_key.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace install = varnel_desktop::upkeep::install;
namespace crypto = varnel::crypto;
namespace fs = std::filesystem;

namespace {

// SHA-256 gives exactly the 32 bytes a Key32 takes, so any text serves as a seed. The same text
// gives the same key on every run, and another text gives another signer.
crypto::Key32 key_from(std::string_view text) {
    const auto seed = crypto::sha256(crypto::bytes_of(text));
    return crypto::Key32(std::span<const std::uint8_t, 32>(seed));
}

const crypto::Key32 release_key = key_from("a key made for this test");
// Derived from the key above; within one source file these constants are initialised in the order
// they are written, so the two must not trade places.
const crypto::Ed25519Public release_public = crypto::ed25519_public_key(release_key);

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are written out before the next call reads the file. The parent folder has to exist, as a
// failed open isn't reported here.
void write_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Makes a result comparable as text, so a failed check prints the reason and not just false.
std::string error_of(const std::expected<void, std::string>& result) {
    return result ? std::string("no error") : result.error();
}

// Starts each test with a whole app folder signed by the test's release key. `app` is built from
// `scratch`, which therefore comes first; the folder goes away with it.
class InstallTools : public ::testing::Test {
protected:
    varnel_test::TempDir scratch;
    fs::path app = scratch.path() / "varnel";

    void SetUp() override {
        varnel_test::AppFolder{}.make(app);
        ASSERT_EQ(error_of(install::sign_folder(release_key, app)), "no error");
    }
};

TEST(TrustedKey, EmptyFailsClosedAndReleaseBuildsRefuseTheTestKey) {
    // Encoded in the same form as the built-in setting, so the rows below can pass these texts as
    // if they had been built in.
    const auto test_key = varnel::encoding::base64(crypto::ed25519_public_key(install::test_private_key()));
    const auto own_key = varnel::encoding::base64(release_public);
    struct Case {
        std::string setting;
        bool release_build;
        const char* refusal; // empty: trusted
    };
    // The test key appears twice, and only the kind of build decides whether it is accepted. The
    // row with one space after a good key shows that the setting is taken exactly, not trimmed.
    const Case cases[] = {
        {"", false, "no release key is built into this copy of Varnel"},
        {"", true, "no release key is built into this copy of Varnel"},
        {"bm90IGEga2V5", true, "the release key built into this copy of Varnel isn't an Ed25519 key"},
        {own_key + " ", true, "the release key built into this copy of Varnel isn't an Ed25519 key"},
        {test_key, true, "this release build has the repository's test key built in, which it never trusts"},
        {test_key, false, ""},
        {own_key, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + (c.release_build ? " (release)" : " (debug)"));
        const auto key = install::trusted_key_of(c.setting, c.release_build);
        // An empty refusal text marks the rows that must be accepted; their key has to encode back
        // to the very setting it came from.
        if (*c.refusal == '\0') {
            ASSERT_TRUE(key) << key.error();
            EXPECT_EQ(varnel::encoding::base64(*key), c.setting);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), c.refusal);
        }
    }
}

// First shows that the untouched folder passes, so that each refusal below is due to the one
// change its row makes.
TEST_F(InstallTools, ASignedFolderVerifiesAndEveryChangeIsCaught) {
    EXPECT_EQ(error_of(install::verify_folder(app, release_public)), "no error");
    EXPECT_TRUE(install::complete(app, release_public));

    struct Case {
        const char* name;
        std::function<void()> change;
        const char* error;
    };
    // Rows that touch a file, a mode or a link expect that path to be named. Rows that touch the
    // manifest or its signature expect an answer about the signature: the line added for "x" gives
    // a signature error, not a complaint about a file named x.
    const Case cases[] = {
        {"a byte of a file", [&] { write_file(app / "libexec/varnel/varnel-stt", "#!/bin/sh\nexit 1\n"); },
         "libexec/varnel/varnel-stt has changed since it was signed"},
        {"a file added", [&] { write_file(app / "bin/extra", "x"); },
         "bin/extra has changed since it was signed"},
        {"a file taken away", [&] { fs::remove(app / "share/varnel/licences.json"); },
         "share/varnel/licences.json has changed since it was signed"},
        {"a mode", [&] { fs::permissions(app / "share/varnel/app.json", fs::perms(0666)); },
         "share/varnel/app.json has changed since it was signed"},
        {"a link's target",
         [&] {
             // The link keeps its name and stays a link; only where it points differs. Nothing is
             // written to /etc.
             fs::remove(app / "bin/share-link");
             fs::create_directory_symlink("/etc", app / "bin/share-link");
         },
         "bin/share-link has changed since it was signed"},
        {"signed by another key", [&] { ASSERT_TRUE(install::sign_folder(key_from("someone else"), app)); },
         "its signature doesn't match"},
        {"the manifest edited",
         [&] { std::ofstream(app / install::manifest_file, std::ios::app) << "f 0644 0 - x\n"; },
         "its signature doesn't match"},
        {"no signature", [&] { fs::remove(app / install::manifest_signature_file); }, "it isn't signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built and signed anew for each row, because the changes would otherwise add up and an
        // earlier one could be reported in place of the row's own.
        fs::remove_all(app);
        varnel_test::AppFolder{}.make(app);
        ASSERT_TRUE(install::sign_folder(release_key, app));
        // An ASSERT inside a change leaves only that lambda, so the checks below still run after
        // it fails.
        c.change();
        EXPECT_EQ(error_of(install::verify_folder(app, release_public)), c.error);
        // `complete` gives only yes or no, so it is held to the same answer as `verify_folder`,
        // which gives the reason.
        EXPECT_FALSE(install::complete(app, release_public));
    }
}

// Follows one archive from writing through checking to unpacking. The folder that comes out must
// pass the same manifest check as the one that went in, which covers its files, modes and links
// together.
TEST_F(InstallTools, AnArchiveUnpacksToTheSameSignedFolder) {
    const auto archive = scratch.path() / "Varnel.tar";
    ASSERT_EQ(error_of(install::write_archive(release_key, app, archive)), "no error");
    EXPECT_EQ(error_of(install::verify_archive(archive, release_public)), "no error");
    // The same intact archive with a different public key: the signature is whole but belongs to
    // another signer.
    EXPECT_EQ(
        error_of(install::verify_archive(archive, crypto::ed25519_public_key(install::test_private_key()))),
        "its signature doesn't match");
    // An archive is never overwritten.
    EXPECT_FALSE(install::write_archive(release_key, app, archive));

    const auto into = scratch.path() / "work";
    fs::create_directory(into);
    const auto unpacked = install::unpack(archive, release_public, into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    // The answer is the top folder inside the work folder, not the work folder itself.
    EXPECT_EQ(*unpacked, into / "varnel");
    EXPECT_EQ(error_of(install::verify_folder(*unpacked, release_public)), "no error");
    // Checked on its own since the program must still be executable after the trip through the
    // tar.
    EXPECT_EQ(varnel_test::mode_of(*unpacked / "bin/varnel-desktop"), 0755u);
    EXPECT_TRUE(fs::is_symlink(*unpacked / "bin/share-link"));
    // Unpacking never mixes into a folder already there.
    const auto again = install::unpack(archive, release_public, into);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (into / "varnel").string() + " is in the way");
}

TEST_F(InstallTools, AnArchiveChangedAfterSigningIsRefusedBeforeAnythingIsUnpacked) {
    const auto archive = scratch.path() / "Varnel.tar";
    ASSERT_TRUE(install::write_archive(release_key, app, archive));
    const auto into = scratch.path() / "work";
    fs::create_directory(into);
    struct Case {
        const char* name;
        std::function<void(std::fstream&, std::uintmax_t)> change;
        const char* error;
    };
    // The signature and then a mark stand at the end of the file. A byte changed 40 from the end
    // leaves the mark in place but spoils the signature; a byte changed 2 from the end spoils the
    // mark, and the archive then counts as not signed at all.
    const Case cases[] = {
        {"a byte of the tar",
         [](std::fstream& f, std::uintmax_t) {
             // Position 700 lies past the first 512-byte block of the tar, well before the
             // signature at the end.
             f.seekp(700);
             f.put('X');
         },
         "its signature doesn't match"},
        {"a byte of the signature",
         [](std::fstream& f, std::uintmax_t size) {
             f.seekp(size - 40);
             f.put('X');
         },
         "its signature doesn't match"},
        {"the mark",
         [](std::fstream& f, std::uintmax_t size) {
             f.seekp(size - 2);
             f.put('X');
         },
         "it isn't signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = scratch.path() / "changed.tar";
        fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
        {
            // Opened for both reading and writing, which keeps the content and overwrites in
            // place; an output stream alone would empty the file. The inner block closes the
            // stream, so the change is on disk before `unpack` reads it.
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            c.change(f, fs::file_size(copy));
        }
        const auto unpacked = install::unpack(copy, release_public, into);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), c.error);
        // The same work folder serves all three cases and must stay empty, which holds only if the
        // signature is checked before the first entry is written.
        EXPECT_TRUE(fs::is_empty(into));
    }
    // Cutting the file to 50 bytes takes away its ending, and the answer is the same as for a
    // spoiled mark.
    fs::resize_file(archive, 50);
    EXPECT_EQ(error_of(install::verify_archive(archive, release_public)), "it isn't signed");
}

// Builds archives entry by entry that the project's own writer has no reason to make, and seals
// them with the accepted key. The signature therefore passes, and each refusal has to come from
// the checks on the entries.
TEST(UnpackArchive, RefusesEveryEntryThatCouldLandOutside) {
    using varnel_test::RawEntry;
    // Put first in most rows, so that the archive begins as expected and the entry after it is the
    // one refused.
    const RawEntry top{"varnel/", RawEntry::folder, ""};
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::string error; // empty: any refusal
    };
    // The limit for links is the varnel folder, not the work folder: varnel/bin/out with the
    // target ../../escape climbs from varnel/bin to the level above varnel, which is still inside
    // the work folder but already refused.
    const Case cases[] = {
        {"an absolute path",
         {top, {"/tmp/varnel-escape", RawEntry::file, "x"}},
         "the archive names an absolute path (/tmp/varnel-escape)"},
        {"a climbing path",
         {top, {"varnel/../../escape", RawEntry::file, "x"}},
         "the archive names a path that leaves it (varnel/../../escape)"},
        {"a path outside the top folder",
         {top, {"other/file", RawEntry::file, "x"}},
         "the archive holds other/file outside its varnel folder"},
        {"a link out by climbing",
         {top, {"varnel/bin", RawEntry::folder, ""}, {"varnel/bin/out", RawEntry::link, "../../escape"}},
         "the archive has a link that leaves it (varnel/bin/out)"},
        {"a link to an absolute path",
         {top, {"varnel/out", RawEntry::link, "/etc/passwd"}},
         "the archive has a link that leaves it (varnel/out)"},
        {"the top folder as a link",
         {{"varnel", RawEntry::link, "."}},
         "the archive has a link that leaves it (varnel)"},
        {"a hard link",
         {top, {"varnel/hard", RawEntry::file, "/etc/passwd", true}},
         "the archive holds a hard link (varnel/hard)"},
        {"a named pipe",
         {top, {"varnel/pipe", RawEntry::pipe, ""}},
         "the archive holds varnel/pipe, which is neither a file, a folder nor a link"},
        // A link that stays inside, then a file written through it: libarchive's own guard refuses it.
        {"a file through a link",
         {top,
          {"varnel/sub", RawEntry::folder, ""},
          {"varnel/l", RawEntry::link, "sub"},
          {"varnel/l/file", RawEntry::file, "x"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnel_test::TempDir scratch;
        const auto archive = scratch.path() / "hostile.tar";
        varnel_test::write_raw_archive(archive, c.entries);
        ASSERT_TRUE(install::seal_archive(release_key, archive));
        // Placed two levels down so that an escape would land where the test can see it:
        // varnel/../../escape, taken from a/work, ends at a/escape.
        const auto into = scratch.path() / "a" / "work";
        fs::create_directories(into);
        const auto unpacked = install::unpack(archive, release_public, into);
        ASSERT_FALSE(unpacked);
        // The row without a text is refused by the library, whose wording isn't pinned here.
        if (!c.error.empty()) {
            EXPECT_EQ(unpacked.error(), c.error);
        }
        // Nothing was written beside the work folder, nor through a link.
        EXPECT_FALSE(fs::exists(scratch.path() / "escape"));
        EXPECT_FALSE(fs::exists(scratch.path() / "a" / "escape"));
        // varnel/l points to sub, so varnel/l/file would have ended up at this path.
        EXPECT_FALSE(fs::exists(into / "varnel/sub/file"));
    }
    // This path lies outside the temporary folders, so a file of that name left there by anything
    // else also fails the check.
    EXPECT_FALSE(fs::exists("/tmp/varnel-escape"));
}

// The copy has to pass the manifest check of the source, so a lost mode or a link turned into a
// file would be noticed, not only missing bytes.
TEST_F(InstallTools, CopyKeepsTheFolderWholeAndReportsTheToolsComplaint) {
    const auto copy = scratch.path() / "copy";
    ASSERT_EQ(error_of(install::copy(app, copy)), "no error");
    EXPECT_EQ(error_of(install::verify_folder(copy, release_public)), "no error");

    const auto failed = install::copy(scratch.path() / "missing", scratch.path() / "copy2");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
    // The complaint has to be a single line, without the line end a tool usually prints, so that
    // it can stand inside a longer message.
    EXPECT_EQ(failed.error().find('\n'), std::string::npos);
}

// Each refused row gives no version at all rather than a partly filled one.
TEST(BundleVersion, ReadsAppJsonStrictly) {
    struct Case {
        const char* name;
        const char* text; // null: no file
        std::optional<varnel_desktop::upkeep::release::Version> version;
    };
    // A build given as a JSON number is refused even though its digits are right, and a repeated
    // "version" key is refused instead of one of the two winning. "0.2" fails because a short
    // version needs three pieces.
    const Case cases[] = {
        {"good", R"({"id": "app.varnel.Varnel", "version": "0.2.0", "build": "1100"})",
         varnel_desktop::upkeep::release::Version{0, 2, 0, 1100}},
        {"no file", nullptr, std::nullopt},
        {"not JSON", "version=0.2.0", std::nullopt},
        {"no build", R"({"version": "0.2.0"})", std::nullopt},
        {"build a number", R"({"version": "0.2.0", "build": 1100})", std::nullopt},
        {"two versions", R"({"version": "0.2.0", "version": "0.3.0", "build": "1"})", std::nullopt},
        {"short version", R"({"version": "0.2", "build": "1100"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnel_test::TempDir scratch;
        // The row without a text leaves the folder empty, so even the share/varnel folder is
        // absent.
        if (c.text != nullptr) {
            fs::create_directories(scratch.path() / "share/varnel");
            // This is the only file in the folder: reading the version needs neither a signature
            // nor the rest of the app, so a caller that must trust the folder has to verify it
            // separately.
            write_file(scratch.path() / install::app_json_file, c.text);
        }
        EXPECT_EQ(install::bundle_version(scratch.path()), c.version);
    }
}

// Each folder holds a file that says where it began, so the contents tell afterwards which folder
// stands under which name.
TEST(Exchange, TradesTwoFoldersOrLeavesBothAlone) {
    varnel_test::TempDir scratch;
    const auto a = scratch.path() / "a";
    const auto b = scratch.path() / "b";
    fs::create_directory(a);
    fs::create_directory(b);
    write_file(a / "which", "a");
    write_file(b / "which", "b");
    ASSERT_TRUE(install::exchange(a, b));
    // Opened after the exchange, so the paths are resolved under the new names: a/which now reads
    // "b".
    std::ifstream in_a(a / "which");
    std::ifstream in_b(b / "which");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_a), {}), "b");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_b), {}), "a");

    const auto missing = install::exchange(a, scratch.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // A failed exchange must not have moved the first folder away, even though it was there and
    // the second wasn't.
    EXPECT_TRUE(fs::exists(a / "which"));

    // The explicit length of 3 keeps the NUL inside the name. Passed on as a C string it would end
    // at "b" and name a different path, so it has to be refused as an invalid argument.
    const auto nul = install::exchange(a, fs::path(std::string("b\0c", 3)));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::errc::invalid_argument);
}

} // namespace
