// Service jobs against a fake `systemctl`: what each call asks the user service manager, what its answers
// mean, loading only from an existing unit file, and no hang where no service manager answers.

#include "platform/session/services.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace services = varnel_desktop::platform::session::services;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path fakes = varnel_test::built::platform_fakes;

// Each test starts with an empty log and no unit folder, and the variables below set which unit
// the fake calls active and which it can start.
class Services : public testing::Test {
protected:
    // Gives an empty list when the tool was never run: a log that doesn't exist fails to open, and
    // the loop ends at its first read.
    std::vector<std::string> calls() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    services::SystemdJobs jobs(std::chrono::milliseconds time_out = 60s) const {
        return services::SystemdJobs({fakes / "systemctl", units_, time_out});
    }

    // The folder is made only here, so a test that never calls this runs without any unit folder.
    void add_unit_file(const std::string& unit) const {
        std::filesystem::create_directories(units_);
        std::ofstream(units_ / unit) << "[Service]\n";
    }

    // Has to stay first: `log_`, `units_` and `log_env_` are built from it, and as it is destroyed
    // last, the folder outlives the variable that points into it.
    varnel_test::TempDir dir_;
    std::filesystem::path log_ = dir_.path() / "calls";
    std::filesystem::path units_ = dir_.path() / "systemd-user";
    varnel_test::ScopedEnv log_env_{"FAKE_SYSTEMCTL_LOG", log_.string()};
    varnel_test::ScopedEnv active_{"FAKE_SYSTEMCTL_ACTIVE", "varnel-agent.service"};
    varnel_test::ScopedEnv known_{"FAKE_SYSTEMCTL_KNOWN", "varnel-background.service"};
    varnel_test::ScopedEnv mode_{"FAKE_SYSTEMCTL_MODE", std::nullopt};
};

// The fixture's variables decide the answers: the agent's unit is the active one, the background
// unit the known one, and the server's is neither. Refused calls are expected in the log too,
// since it is the tool that refuses them.
TEST_F(Services, EachCallAsksTheUserServiceManagerAboutTheLabelsUnit) {
    auto manager = jobs();
    EXPECT_TRUE(manager.loaded("mac.varnel.agent"));
    EXPECT_FALSE(manager.loaded("mac.varnel.server"));
    EXPECT_TRUE(manager.start("mac.varnel.background"));
    EXPECT_FALSE(manager.start("mac.varnel.server"));
    EXPECT_TRUE(manager.stop("mac.varnel.agent"));
    // This label keeps its full name, so the unit asked about isn't the active
    // `varnel-agent.service` and the stop fails.
    EXPECT_FALSE(manager.stop("legacy.varnel.agent"));
    const std::vector<std::string> expected = {
        "--user is-active --quiet varnel-agent.service",
        "--user is-active --quiet varnel-server.service",
        "--user start varnel-background.service",
        "--user start varnel-server.service",
        "--user stop varnel-agent.service",
        "--user stop legacy.varnel.agent.service",
    };
    // Comparing the whole list also catches an extra call, a missing one or a changed order.
    EXPECT_EQ(calls(), expected);
}

TEST_F(Services, LoadStartsAJobOnlyFromItsUnitFile) {
    auto manager = jobs();
    // A job without a unit file is no error: load succeeds and starts nothing.
    EXPECT_TRUE(manager.load("mac.varnel.background"));
    EXPECT_TRUE(calls().empty()) << "no unit file, no tool";

    add_unit_file("varnel-background.service");
    add_unit_file("varnel-server.service");
    add_unit_file("mac.varnel.agent.service"); // an earlier build's name is no unit of the label
    EXPECT_TRUE(manager.load("mac.varnel.background"));
    // The unit file is there, but the fake doesn't know the unit and refuses the start. The error
    // names the label, not the unit.
    const auto refused = manager.load("mac.varnel.server");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "couldn't load mac.varnel.server");
    // The label's unit is `varnel-agent.service`, which has no file here, so this succeeds like
    // the first load and adds no third call to the log.
    EXPECT_TRUE(manager.load("mac.varnel.agent"));
    const std::vector<std::string> expected = {"--user start varnel-background.service",
                                               "--user start varnel-server.service"};
    EXPECT_EQ(calls(), expected);
}

TEST(ServicesUnit, OfThisBuildsLabelsIsVarnelsNameAndEarlierLabelsKeepTheirs) {
    const std::pair<const char*, const char*> cases[] = {
        {"mac.varnel.agent", "varnel-agent.service"},
        {"mac.varnel.server", "varnel-server.service"},
        {"mac.varnel.background", "varnel-background.service"},
        {"legacy.varnel.agent", "legacy.varnel.agent.service"},
        {"legacy.varnel.server", "legacy.varnel.server.service"},
    };
    for (const auto& [label, unit] : cases) {
        EXPECT_EQ(services::unit_of(label), unit) << label;
    }
}

TEST_F(Services, WithoutAServiceManagerJobsReadAsNotLoadedAndNothingHangs) {
    struct Case {
        const char* mode;
        std::chrono::milliseconds time_out;
    };
    // Only the time-out ends a tool that hangs, so that case gets 300 ms: its three calls take
    // about a second, where 60 s each would take three minutes.
    const Case cases[] = {{"nobus", 60s}, {"hang", 300ms}};
    for (const auto& c : cases) {
        // Set anew for each case and gone at the end of the round, so the modes don't mix.
        const varnel_test::ScopedEnv mode("FAKE_SYSTEMCTL_MODE", c.mode);
        auto manager = jobs(c.time_out);
        EXPECT_FALSE(manager.loaded("mac.varnel.agent")) << c.mode;
        EXPECT_FALSE(manager.start("mac.varnel.background")) << c.mode;
        EXPECT_FALSE(manager.stop("mac.varnel.agent")) << c.mode;
    }
    // A tool that can't even be started must read as not loaded as well.
    auto missing = services::SystemdJobs({dir_.path() / "no-systemctl", units_, 60s});
    EXPECT_FALSE(missing.loaded("mac.varnel.agent"));
}

TEST(ServicesTool, IsTheFirstSystemctlOnTheSearchPathThatMayBeRun) {
    varnel_test::TempDir dir;
    // Makes a folder for the search path, with a `systemctl` of the given permissions in it, or an
    // empty one when none are given.
    const auto folder = [&](const std::string& name, std::optional<std::filesystem::perms> tool) {
        const auto at = dir.path() / name;
        std::filesystem::create_directories(at);
        if (tool) {
            std::ofstream(at / "systemctl") << "#!/bin/sh\n";
            std::filesystem::permissions(at / "systemctl", *tool);
        }
        return at.string();
    };
    using std::filesystem::perms;
    const auto none = folder("none", std::nullopt);
    const auto unrunnable = folder("unrunnable", perms::owner_read);
    const auto runnable = folder("runnable", perms::owner_all);
    const auto later = folder("later", perms::owner_all);
    struct Case {
        std::string search_path;
        std::filesystem::path found;
    };
    // The first case passes over the empty folder and the file without an execute bit, and stops
    // at `runnable` before it gets to `later`. The second has two empty entries ahead of the hit.
    // The last two find nothing and fall back to the fixed path.
    const Case cases[] = {
        {none + ":" + unrunnable + ":" + runnable + ":" + later, runnable + "/systemctl"},
        {"::" + later, later + "/systemctl"},
        {"relative:" + none, "/usr/bin/systemctl"},
        {"", "/usr/bin/systemctl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::find_systemctl(c.search_path), c.found) << c.search_path;
    }
}

TEST(ServicesUid, IsTheNumericUserId) {
    EXPECT_EQ(services::uid(), std::to_string(::getuid()));
}

} // namespace
