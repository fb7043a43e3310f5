// The real program asked for its help or version: it prints and exits 0 in every mode, with no display, an
// empty home folder it leaves empty, and no XDG folders.

#include "platform/build_info.hpp"
#include "platform/processes/run.hpp"
#include "tests/support/built_paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test an empty home folder and removes it afterwards. The process id in its name keeps
// test processes running at the same time apart.
class CommandLine : public testing::Test {
protected:
    CommandLine() : home_(fs::temp_directory_path() / ("varnel-cli-" + std::to_string(::getpid()))) {
        fs::create_directories(home_);
    }
    ~CommandLine() override { fs::remove_all(home_); }

    // The program with only HOME (and the sanitizers' settings) in its environment.
    varnel_desktop::platform::processes::Output run(const std::vector<std::string>& args) const {
        // `env -i` starts from an empty environment, so a display or XDG folders set for the tests
        // don't reach the program.
        std::vector<std::string> command{"-i", "HOME=" + home_.string()};
        // `-i` would drop these as well, so those that are set are handed on by name.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                command.push_back(std::string(name) + "=" + value);
            }
        }
        // `env` takes the first argument without "=" as the program, so the assignments have to
        // stand before it and the program's own arguments after it.
        command.emplace_back(varnel_test::built::desktop_bin);
        command.insert(command.end(), args.begin(), args.end());
        auto output = varnel_desktop::platform::processes::run({"/usr/bin/env", command}, 60s);
        EXPECT_TRUE(output.has_value()) << output.error();
        // A run that failed has already failed the test above; the default output lets the
        // caller's checks go on without reading a missing value.
        return output.value_or(varnel_desktop::platform::processes::Output{});
    }

    bool home_empty() const { return fs::is_empty(home_); }

private:
    fs::path home_;
};

TEST_F(CommandLine, HelpListsTheModesOptionsAndEnvironmentInEveryMode) {
    // The last case pairs with the last one of the version test: with both options given, the
    // first one decides.
    const std::vector<std::vector<std::string>> asked = {
        {"--help"},
        {"--server", "--help"},
        {"--agent", "--help"},
        {"--agent", "--login-item", "--help"},
        {"--ui-automation", "--help"},
        {"--fixture", "--help"},
        {"--help", "--version"},
    };
    for (const auto& args : asked) {
        const auto output = run(args);
        EXPECT_EQ(output.exit_code(), 0) << args.front() << ": " << output.err;
        EXPECT_EQ(output.err, "") << args.front();
        for (const char* named : {"--server", "--agent", "--ui-automation", "--fixture", "--help",
                                  "--version", "VARNEL_URL", "VARNEL_DATA_DIR", "XDG_STATE_HOME"}) {
            EXPECT_THAT(output.out, testing::HasSubstr(named)) << args.front();
        }
        // Checked after each run, as the runs of one test share the folder and a later check
        // wouldn't tell which of them wrote to it.
        EXPECT_TRUE(home_empty()) << args.front();
    }
}

TEST_F(CommandLine, VersionGivesTheNameVersionAndBuildInEveryMode) {
    namespace build_info = varnel_desktop::platform::build_info;
    // The whole output is compared with these two lines, the name with the version and then the
    // build, so anything more that is printed fails the test.
    const std::string expected =
        "varnel-desktop " + std::string(build_info::version()) + "\n" + build_info::build() + "\n";
    const std::vector<std::vector<std::string>> asked = {
        {"--version"},
        {"--server", "--version"},
        {"--agent", "--version"},
        {"--ui-automation", "--version"},
        {"--self-check", "--version"},
        {"--version", "--help"},
    };
    for (const auto& args : asked) {
        const auto output = run(args);
        EXPECT_EQ(output.exit_code(), 0) << args.front() << ": " << output.err;
        EXPECT_EQ(output.out, expected) << args.front();
        EXPECT_TRUE(home_empty()) << args.front();
    }
}

} // namespace
