/*
 * Checks what a failing program leaves behind, first by building panic records directly and then
 * by running the desktop binary in a temporary home with a crash requested through the
 * environment. Once the program has ended, the tests read the files in its log folder and run the
 * store's gather over them twice. The last test checks that the fixture mode leaves neither
 * folder.
 */
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/panic_record.hpp"
#include "diagnostics/seen.hpp"
#include "diagnostics/store.hpp"
#include "redaction/finish.hpp"
#include "redaction/summary.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

// Dot files are skipped so that `.seen.json` is not counted as a record. A missing folder gives an
// empty list, which then shows up in the size checks.
std::vector<fs::path> files_in(const fs::path& folder, std::string_view ending) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().ends_with(ending) &&
            !it->path().filename().string().starts_with(".")) {
            found.push_back(it->path());
        }
    }
    return found;
}

TEST(PanicRecord, KeepsTheShapeOfTheFailureAndNothingOfTheUser) {
    // Both the home path and the bare name are known words: the path occurs in the message, the
    // name inside a function name in the backtrace.
    const varnel_redaction::Known known({"/home/alice", "alice"});
    const Panic panic{.message = "failed to open \"/home/alice/notes.txt\": No such file or directory",
                      .backtrace = "0: std::terminate()\n1: varnel_desktop::agent::run_alice()\n2: main\n",
                      .at = 12};
    const crash_record::Crash crash = panic_record(Process::agent, panic, "0.1.0", "1027", known);
    EXPECT_EQ(crash.at, 12U);
    EXPECT_EQ(crash.process, "agent");
    EXPECT_EQ(crash.kind, "panic");
    EXPECT_EQ(crash.app_version, "0.1.0 (1027)");
    // The quoted path goes as a whole, file name included, while the system's reason after it
    // stays.
    EXPECT_EQ(crash.summary, "failed to open …: No such file or directory");
    // The frame numbers and the `std::terminate()` frame are gone, and `run_alice()` shows that a
    // known word is hidden even in the middle of an identifier.
    EXPECT_EQ(crash.frames, (std::vector<std::string>{"varnel_desktop::agent::run_…()", "main"}));
    EXPECT_TRUE(crash.signal.empty());
    EXPECT_TRUE(crash.location.empty());
}

TEST(PanicRecord, DropsAVersionTheKnownWordsWouldChange) {
    // The known word equals the build number, so the text `0.1.0 (1027)` would be altered by
    // redaction; the field is then left empty instead of partly hidden.
    const varnel_redaction::Known known({"1027"});
    const crash_record::Crash crash = panic_record(Process::app, {}, "0.1.0", "1027", known);
    EXPECT_EQ(crash.app_version, "");
    // The panic has no message. The expected text is computed with the same two redaction steps,
    // so this test does not fix the wording used for an empty message.
    EXPECT_EQ(crash.summary, varnel_redaction::finish(varnel_redaction::summary(""), known));
}

// One way to bring the program down: `what` becomes the test's name, `args` selects the mode, and
// `trigger` is passed in `VARNEL_TEST_CRASH`.
struct ForcedCrash {
    std::string what;
    std::vector<std::string> args;
    std::string trigger;
    std::string process; // of the panic record, empty when there is none
    // A thread's own start-up frames hide what lies above them, which the record then leaves out.
    bool frames = true;
};

class CrashHook : public testing::TestWithParam<ForcedCrash> {};

TEST_P(CrashHook, LeavesOneRecordAndOneReportTakenInOnce) {
    const ForcedCrash& c = GetParam();
    varnel_test::TempDir home;
    const fs::path logs = home.path() / "state" / "Varnel" / "logs";
    {
        // The home and the XDG folders all point into the temporary folder, so a run neither reads
        // nor changes the files of the user running the tests. The inner block ends the helper's
        // life before any file is examined.
        varnel_test::ServerProcess program(varnel_test::built::desktop_bin,
                                           {{"HOME", home.path().string()},
                                            {"XDG_STATE_HOME", (home.path() / "state").string()},
                                            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                            {"XDG_DATA_HOME", (home.path() / "data").string()},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"VARNEL_TEST_CRASH", c.trigger}},
                                           c.args);
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(60)), -1) << program.err();
    }
    const Store store(logs / "Crashes");
    const auto records = files_in(store.folder(), ".json");
    const auto reports = files_in(logs / "DiagnosticReports", ".ips");
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(files_in(logs / "DiagnosticReports", ".tmp").empty());
    // The plain signal case leaves a system report but no panic record, hence zero records for an
    // empty `process`.
    ASSERT_EQ(records.size(), c.process.empty() ? 0U : 1U);
    if (!c.process.empty()) {
        // Reads with the limit that pending uses, so a record too large for the store fails here
        // as well.
        const auto text = ips::read_small(records.front(), record_limit);
        ASSERT_TRUE(text);
        // Searches the raw text, so the home path is caught in whichever field it appears.
        EXPECT_EQ(text->find(home.path().string()), std::string::npos) << *text;
        const auto crash = crash_record::crash_from_json(*text);
        ASSERT_TRUE(crash) << *text;
        EXPECT_EQ(crash->process, c.process);
        EXPECT_EQ(crash->kind, "panic");
        EXPECT_TRUE(crash->summary.starts_with("failed to open /…")) << crash->summary;
        EXPECT_FALSE(crash->app_version.empty());
        if (c.frames) {
            // Looks for a whole frame, so a numbered or otherwise decorated form of the name would
            // not pass.
            EXPECT_NE(std::ranges::find(crash->frames, "varnel_desktop::crash_if_asked()"),
                      crash->frames.end())
                << *text;
        }
    }

    // The first call adds one record for the system report: 1 + 1 = 2 after a panic, 0 + 1 = 1
    // after a plain signal. The second call finds the name in `.seen.json` and must add nothing.
    const auto first = store.gather(logs / "DiagnosticReports", system_now());
    const auto second = store.gather(logs / "DiagnosticReports", system_now());
    EXPECT_EQ(first.size(), records.size() + 1);
    EXPECT_EQ(second.size(), first.size());
    const auto taken =
        std::ranges::count_if(second, [](const auto& pair) { return pair.second.process == "mac"; });
    EXPECT_EQ(taken, 1);
    const auto report =
        std::ranges::find_if(second, [](const auto& pair) { return pair.second.process == "mac"; });
    ASSERT_NE(report, second.end());
    // A panic ends in an abort, so its system report carries SIGABRT; the directly raised signal
    // shows as itself.
    EXPECT_EQ(report->second.signal, c.process.empty() ? "SIGSEGV" : "SIGABRT");
    EXPECT_FALSE(report->second.frames.empty());
    EXPECT_EQ(seen_from_json(*ips::read_small(store.folder() / ".seen.json", 4096)).ips.size(), 1U);
}

// GoogleTest builds test names from the last argument, so each `what` must be unique and hold only
// letters, digits and underscores, as in `agent_thread`.
INSTANTIATE_TEST_SUITE_P(EveryMode, CrashHook,
                         testing::Values(ForcedCrash{"app", {}, "exception", "app"},
                                         ForcedCrash{"agent", {"--agent"}, "exception", "agent"},
                                         ForcedCrash{"server", {"--server"}, "exception", "server"},
                                         ForcedCrash{"agent_thread", {"--agent"}, "thread", "agent", false},
                                         ForcedCrash{"agent_signal", {"--agent"}, "signal", ""}),
                         [](const auto& info) { return info.param.what; });

TEST(CrashHook, IsNotInstalledForTheFixtureMode) {
    varnel_test::TempDir home;
    {
        // The crash is still requested and the program still has to end with -1; what differs is
        // that nothing is recorded.
        varnel_test::ServerProcess program(varnel_test::built::desktop_bin,
                                           {{"HOME", home.path().string()},
                                            {"XDG_STATE_HOME", (home.path() / "state").string()},
                                            {"VARNEL_TEST_CRASH", "exception"}},
                                           {"--fixture", "--server"});
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(60)), -1) << program.err();
    }
    EXPECT_FALSE(fs::exists(home.path() / "state" / "Varnel" / "logs" / "Crashes"));
    EXPECT_FALSE(fs::exists(home.path() / "state" / "Varnel" / "logs" / "DiagnosticReports"));
}

} // namespace
} // namespace varnel_desktop::diagnostics
