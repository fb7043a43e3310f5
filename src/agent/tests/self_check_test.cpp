// `varnel-desktop --self-check`, as the updater runs a downloaded copy: from an app folder it names its
// version, from anywhere else it says why it doesn't update itself; nothing else of the program starts.

#include "app_folder.hpp"
#include "platform/build_info.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using varnel_test::ServerProcess;
using namespace std::chrono_literals;

TEST(SelfCheck, AnswersForACopyInItsAppFolderAndRefusesAnyOther) {
    const agent_test::CopiedAppFolder bundle;
    const varnel_test::TempDir home;
    struct Case {
        const char* name;
        fs::path program;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases{
        {"its app folder", bundle.exe(), 0,
         fmt::format("varnel-desktop self-check ok {}-{}\n", varnel_desktop::platform::build_info::version(),
                     varnel_desktop::platform::build_info::build_number()),
         ""},
        {"the build folder", varnel_test::built::desktop_bin, 1, "",
         "This copy of Varnel isn't running from its app folder, so it doesn't update itself.\n"},
    };
    for (const auto& c : cases) {
        ServerProcess check(c.program, ServerProcess::Env{{"HOME", home.path().string()}},
                            std::vector<std::string>{"--self-check"});
        EXPECT_EQ(check.wait_exit(60s), c.status) << c.name << ": " << check.err();
        EXPECT_EQ(check.out(), c.out) << c.name;
        EXPECT_EQ(check.err(), c.err) << c.name;
        EXPECT_FALSE(fs::exists(home.path() / ".config" / "Varnel")) << c.name << ": nothing else ran";
    }
}

} // namespace
