// Whether a program runs from its app bundle: the speech helper two folders above it.

#include "platform/bundle.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace bundle = varnel_desktop::platform::bundle;
namespace fs = std::filesystem;

namespace {

TEST(Bundle, IsKnownByTheSpeechHelperBesideTheProgramsFolder) {
    varnel_test::TempDir dir;
    const fs::path contents = dir.path() / "Varnel.app" / "Contents";
    const fs::path program = contents / "MacOS" / "varnel-desktop";
    EXPECT_FALSE(bundle::holds_helpers(program)) << "no Helpers folder";
    fs::create_directories(contents / "Helpers");
    std::ofstream(contents / "Helpers" / "varnel-title") << "";
    EXPECT_FALSE(bundle::holds_helpers(program)) << "another helper is not the speech helper";
    const fs::path stt = contents / "Helpers" / "varnel-stt";
    std::ofstream(stt) << "";
    EXPECT_FALSE(bundle::holds_helpers(program)) << "a speech helper that may not be run";
    fs::permissions(stt, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(bundle::holds_helpers(program));
    EXPECT_EQ(bundle::helpers_of(program), contents / "Helpers");
    EXPECT_FALSE(bundle::holds_helpers(contents / "varnel-desktop")) << "one level too high";
    const auto running = bundle::executable();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->filename(), "platform_tests");
    EXPECT_FALSE(bundle::bundled()) << "a test program runs from no bundle";
}

} // namespace
