// The full quit's service-job step and its undoing at the next app start: which job is stopped, the marker
// that names it, and which jobs the restore starts again.

#include "agent/client/quit_restore.hpp"
#include "agent/quit.hpp"
#include "jobs_double.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace quit = varnel_desktop::agent::client::quit;
using agent_test::JobsDouble;
using varnel_desktop::relay::Command;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// What a quit left behind, gathered after it returned. `socket_left` starts as true and the other
// flags as false, so each has to be changed by the quit for a test to pass.
struct QuitRun {
    Lines calls;
    std::optional<std::string> marker; // its content, when there is one
    std::string log;
    bool ended = false;
    bool server_stopped = false;
    bool socket_left = true;
};

class FullQuit : public testing::Test {
protected:
    QuitRun quit_with(JobsDouble& jobs, bool relay_running) {
        // An ordinary file stands at the socket's path; it is there so that its removal can be
        // seen.
        std::ofstream(socket_) << "";
        QuitRun run;
        // The steps refer to `run` and are used only within this call. `end` merely sets a flag,
        // so `quit_agent` returns here and its effects can be read.
        varnel_desktop::agent::QuitSteps steps{
            .socket = socket_,
            .relay_wait = 1h, // never waited for here: a wait would hang the test
            .stop_server = [&] { run.server_stopped = true; },
            .jobs = &jobs,
            .marker = marker_,
            .end = [&] { run.ended = true; },
        };
        // A running relay link takes the Quit and has ended by the time the quit looks; one that ended before
        // has closed its queue, takes nothing, and then the quit must not wait for it.
        varnel_desktop::relay::tunnel::CommandQueue commands;
        if (!relay_running) {
            commands.close();
        }
        // When the link is not running this stays false for good, so a quit that waited for it
        // would sit out the whole hour of `relay_wait`.
        const std::atomic<bool> relay_done{relay_running};
        testing::internal::CaptureStderr();
        varnel_desktop::agent::quit_agent(commands, relay_done, steps);
        run.log = testing::internal::GetCapturedStderr();
        run.calls = jobs.calls();
        // A marker that could not be written is left as no value, just like one that was never
        // due.
        if (marker_ && std::filesystem::exists(*marker_)) {
            run.marker = varnel_test::read_file(*marker_);
        }
        run.socket_left = std::filesystem::exists(socket_);
        return run;
    }

    varnel_test::TempDir dir_;
    std::filesystem::path socket_ = dir_.path() / "agent.sock";
    std::optional<std::filesystem::path> marker_ = dir_.path() / "server-stopped-by-quit";
};

TEST_F(FullQuit, StopsTheRunningServerJobAndLeavesAMarkerNamingIt) {
    // The jobs are asked about by label, but the marker and the log carry the systemd unit:
    // `mac.varnel.server` is `varnel-server.service`, and `legacy.varnel.server` is
    // `legacy.varnel.server.service`.
    struct Case {
        const char* what;
        std::set<std::string, std::less<>> running;
        std::set<std::string, std::less<>> refused;
        Lines calls;
        std::optional<std::string> marker;
        std::vector<std::string> logged;
    };
    // The jobs are asked about in order and the first running one ends the search: with both
    // running, the earlier job is neither asked about nor stopped. A refused stop still leaves the
    // marker, so the next app start looks after the job all the same.
    const Case cases[] = {
        {"no job", {}, {}, {"loaded mac.varnel.server", "loaded legacy.varnel.server"}, std::nullopt, {}},
        {"the job",
         {"mac.varnel.server"},
         {},
         {"loaded mac.varnel.server", "stop mac.varnel.server"},
         "varnel-server.service",
         {"agent: stopping varnel-server.service through systemd"}},
        {"the earlier job",
         {"legacy.varnel.server"},
         {},
         {"loaded mac.varnel.server", "loaded legacy.varnel.server", "stop legacy.varnel.server"},
         "legacy.varnel.server.service",
         {"agent: stopping legacy.varnel.server.service through systemd"}},
        {"both: the current one only",
         {"mac.varnel.server", "legacy.varnel.server"},
         {},
         {"loaded mac.varnel.server", "stop mac.varnel.server"},
         "varnel-server.service",
         {}},
        {"a stop refused",
         {"mac.varnel.server"},
         {"mac.varnel.server"},
         {"loaded mac.varnel.server", "stop mac.varnel.server"},
         "varnel-server.service",
         {"agent: stopping varnel-server.service through systemd",
          "agent: couldn't stop varnel-server.service"}},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so the previous case's marker has to go before this one can
        // be judged.
        std::filesystem::remove(*marker_);
        JobsDouble jobs;
        jobs.running = c.running;
        jobs.refused = c.refused;
        const auto run = quit_with(jobs, true);
        EXPECT_EQ(run.calls, c.calls) << c.what;
        EXPECT_EQ(run.marker, c.marker) << c.what;
        for (const auto& line : c.logged) {
            // The line feed is part of the match, so a logged line that merely begins with the
            // expected text does not count.
            EXPECT_NE(run.log.find(line + "\n"), std::string::npos) << c.what << ": " << run.log;
        }
        if (!c.marker) {
            EXPECT_EQ(run.log.find("through systemd"), std::string::npos) << c.what << ": " << run.log;
        }
        // Compares positions in the log: the start of the quit has to be logged before its end.
        EXPECT_LT(run.log.find("agent: quitting completely"), run.log.find("agent: quit\n")) << run.log;
        EXPECT_TRUE(run.server_stopped) << c.what;
        // The remaining steps do not depend on the job: the server is stopped, the socket removed
        // and the end reached even when no job ran or its stop was refused.
        EXPECT_FALSE(run.socket_left) << c.what;
        EXPECT_TRUE(run.ended) << c.what;
    }
}

TEST_F(FullQuit, GoesOnWithoutARelayLinkOrAPlaceForTheMarker) {
    // The relay link ended before: no wait. No app folder: no marker, the job is stopped all the same.
    JobsDouble jobs;
    jobs.running = {"mac.varnel.server"};
    // The parent folder does not exist, so the marker cannot be written there, and the quit does
    // not create the folder to make room for it.
    marker_ = dir_.path() / "no-folder" / "server-stopped-by-quit";
    const auto run = quit_with(jobs, false);
    EXPECT_FALSE(run.marker);
    // The double takes a job out of `running` when it is stopped, so this shows that the stop went
    // through without a marker.
    EXPECT_FALSE(jobs.running.contains("mac.varnel.server"));
    EXPECT_TRUE(run.ended);
}

TEST_F(FullQuit, AnEarlierMarkerIsReplaced) {
    // 29 characters, longer than the 21 of `varnel-server.service`: a write that did not cut off
    // the old content would leave a tail and fail the comparison.
    std::ofstream(*marker_) << "legacy.varnel.server\nand more";
    JobsDouble jobs;
    jobs.running = {"mac.varnel.server"};
    EXPECT_EQ(quit_with(jobs, true).marker, "varnel-server.service");
}

class Restore : public testing::Test {
protected:
    varnel_test::TempDir dir_;
    std::filesystem::path marker_ = dir_.path() / "server-stopped-by-quit";
};

TEST_F(Restore, BringsBackTheServerJobsAfterAFullQuit) {
    struct Case {
        const char* what;
        bool marker;
        std::set<std::string, std::less<>> running;
        std::set<std::string, std::less<>> unit_files;
        std::set<std::string, std::less<>> refused;
        Lines calls;
        Lines messages;
    };
    // Both jobs are asked about before either is started, and one that runs is enough to start
    // neither, even with a unit file there for the other. `unit_files` says which jobs can be
    // started.
    const Case cases[] = {
        {"no marker: nothing is asked", false, {}, {"mac.varnel.server"}, {}, {}, {}},
        {"the job runs again already",
         true,
         {"legacy.varnel.server"},
         {"mac.varnel.server"},
         {},
         {"loaded mac.varnel.server", "loaded legacy.varnel.server"},
         {}},
        {"both unit files: the current job first",
         true,
         {},
         {"mac.varnel.server", "legacy.varnel.server"},
         {},
         {"loaded mac.varnel.server", "loaded legacy.varnel.server", "load mac.varnel.server",
          "load legacy.varnel.server"},
         {}},
        {"a refused start is reported and the next one still tried",
         true,
         {},
         {"mac.varnel.server", "legacy.varnel.server"},
         {"mac.varnel.server"},
         {"loaded mac.varnel.server", "loaded legacy.varnel.server", "load mac.varnel.server",
          "load legacy.varnel.server"},
         {"couldn't load mac.varnel.server again after a full quit"}},
    };
    for (const auto& c : cases) {
        if (c.marker) {
            // Names the job by its label and not by the unit that a quit writes; the restore goes
            // by the file being there.
            std::ofstream(marker_) << "mac.varnel.server";
        }
        JobsDouble jobs;
        jobs.running = c.running;
        jobs.unit_files = c.unit_files;
        jobs.refused = c.refused;
        const auto restored = quit::restore(jobs, marker_);
        EXPECT_EQ(restored.marker_found, c.marker) << c.what;
        EXPECT_EQ(jobs.calls(), c.calls) << c.what;
        EXPECT_EQ(restored.messages, c.messages) << c.what;
        // The marker is used up in each case, even when a start was refused, so the next app start
        // does not try again.
        EXPECT_FALSE(std::filesystem::exists(marker_)) << c.what;
    }
}

TEST_F(Restore, TheMarkerIsReadOnlyForItsPresence) {
    // Whatever it holds, the same two jobs are started, and a marker that is a link is removed, not followed.
    const auto elsewhere = dir_.path() / "elsewhere";
    std::ofstream(elsewhere) << "keep me";
    std::filesystem::create_symlink(elsewhere, marker_);
    JobsDouble jobs;
    jobs.unit_files = {"mac.varnel.server"};
    EXPECT_TRUE(quit::restore(jobs, marker_).marker_found);
    EXPECT_TRUE(jobs.running.contains("mac.varnel.server"));
    // `symlink_status` looks at the link itself. A plain `exists` follows it and would report on
    // the target instead.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker_)));
    // Had the removal followed the link, the target would be gone or emptied.
    EXPECT_EQ(varnel_test::read_file(elsewhere), "keep me");
    // With no place for a marker, the restore reports that none was found.
    EXPECT_FALSE(quit::restore(jobs, std::nullopt).marker_found);
}

} // namespace
