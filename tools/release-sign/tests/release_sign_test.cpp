// The signing tool as a publisher runs it: a key made now signs an app folder and its archive, and the
// program's own checks trust both once given the printed public key.

#include "platform/processes/run.hpp"
#include "tests/support/app_folder.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/server_process.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/trusted_key.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace install = varnel_desktop::upkeep::install;
namespace platform = varnel_desktop::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

platform::processes::Output sign(std::vector<std::string> args) {
    // Only a run that yields no output object counts as a failure here. A non-zero exit is handed
    // back, since several tests expect one.
    auto ran = platform::processes::run({varnel_test::built::release_sign_bin, std::move(args)}, 120s);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : platform::processes::Output{};
}

std::string read_file(const fs::path& file) {
    // Binary mode, so that two readings compare byte for byte.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReleaseSign, AKeyMadeNowSignsAFolderAndAnArchiveTheProgramTrusts) {
    varnel_test::TempDir scratch;
    const auto key_file = (scratch.path() / "release.key").string();
    const auto made = sign({"keygen", key_file});
    ASSERT_TRUE(made.success()) << made.err;
    EXPECT_EQ(varnel_test::mode_of(key_file), 0600u);
    std::string printed = made.out;
    // Asserted first, because `pop_back` on an empty string is undefined.
    ASSERT_TRUE(printed.ends_with('\n'));
    printed.pop_back();
    // The key comes from the printed text, not from the key file, so the checks below rely only on
    // what a publisher would hand out.
    const auto key = install::trusted_key_of(printed, true);
    ASSERT_TRUE(key) << key.error();

    // A second keygen never overwrites a key.
    const auto before = read_file(key_file);
    // The status is 1, a failed operation; 2 is kept for wrong usage.
    EXPECT_EQ(sign({"keygen", key_file}).exit_code(), 1);
    EXPECT_EQ(read_file(key_file), before);

    const auto app = scratch.path() / "app";
    varnel_test::AppFolder{}.make(app);
    const auto archive = (scratch.path() / "Varnel.tar").string();
    // An unsigned folder is refused, so a release never fails its own check.
    const auto unsigned_archive = sign({"archive", key_file, app.string(), archive});
    EXPECT_EQ(unsigned_archive.exit_code(), 1);
    EXPECT_NE(unsigned_archive.err.find("sign the folder first"), std::string::npos) << unsigned_archive.err;
    // The tool verifies the folder before writing, so a refusal leaves no archive behind.
    EXPECT_FALSE(fs::exists(archive));

    // Signing the folder has to come before the archive: the same archive command that failed
    // above now succeeds.
    ASSERT_TRUE(sign({"folder", key_file, app.string()}).success());
    EXPECT_TRUE(install::verify_folder(app, *key));
    const auto written = sign({"archive", key_file, app.string(), archive});
    ASSERT_TRUE(written.success()) << written.err;
    const auto into = scratch.path() / "work";
    fs::create_directory(into);
    const auto unpacked = install::unpack(archive, *key, into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    // Checks the unpacked copy, which shows that the folder's signature survives the trip through
    // the archive.
    EXPECT_TRUE(install::verify_folder(*unpacked, *key));
}

TEST(ReleaseSign, RefusesWhatItCannotSign) {
    varnel_test::TempDir scratch;
    const auto key_file = scratch.path() / "release.key";
    ASSERT_TRUE(sign({"keygen", key_file.string()}).success());
    const auto not_a_key = scratch.path() / "not.key";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool reads it.
    std::ofstream(not_a_key) << "hello\n";
    const auto no_app_json = scratch.path() / "bare";
    fs::create_directory(no_app_json);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error_part;
    };
    // The bad key is paired with a folder that is also unfit, and the error names the key: the key
    // is read before the folder is looked at. Only the last case gets as far as the folder.
    const Case cases[] = {
        {{}, 2, "usage: varnel-release-sign keygen KEY"},
        {{"folder", key_file.string()}, 2, "usage:"},
        {{"sign", key_file.string(), "x"}, 2, "usage:"},
        {{"folder", not_a_key.string(), no_app_json.string()},
         1,
         "isn't a key made by varnel-release-sign keygen"},
        {{"folder", (scratch.path() / "missing.key").string(), no_app_json.string()}, 1, "couldn't read"},
        {{"folder", key_file.string(), no_app_json.string()},
         1,
         "has no share/varnel/app.json that names its version"},
    };
    for (const auto& c : cases) {
        // The empty check also guards `args[0]` and `args.back()`, which the first case lacks.
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " " + c.args.back());
        const auto ran = sign(c.args);
        EXPECT_EQ(ran.exit_code(), c.status);
        EXPECT_NE(ran.err.find(c.error_part), std::string::npos) << ran.err;
    }
    // The folder is still unsigned after every refusal.
    EXPECT_FALSE(fs::exists(no_app_json / install::manifest_file));
}

} // namespace
