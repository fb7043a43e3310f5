// The supervised child, a script in the app's program's place: its command line, environment, output and
// process group; yielding to a service job; a change of port; stopping with TERM, then KILL; and the loop
// on a thread with short intervals.

#include "supervision_fixture.hpp"

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace agent_test;

// With `exec` the sleep takes the shell's place and keeps its pid, so a signal to the child
// reaches the sleep itself. It sets no trap and ends at TERM.
const agent_test::CopiedAppFolder::Script sleeper{"#!/bin/sh\nexec sleep 600\n"};

// The script writes down what it was given, and the log is compared as a whole, so an extra or
// missing line fails the test too.
TEST_F(Supervision, TheChildGetsItsArgumentEnvironmentNullInputLogAndProcessGroup) {
    // The line on standard error is the last one written, which makes it the sign that the others
    // are there. The sleep then keeps the child alive while its process group is read.
    agent_test::CopiedAppFolder app(agent_test::CopiedAppFolder::Script{
        "#!/bin/sh\n"
        "echo \"args $*\"\n"
        "echo \"stdin $(readlink /proc/self/fd/0)\"\n"
        "echo \"port $VARNEL_PORT destination $VARNEL_DESTINATION trust $VARNEL_TRUST_LOOPBACK\"\n"
        "echo \"helpers $VARNEL_STT_BIN $VARNEL_TITLE_BIN $VARNEL_CLEAN_BIN\"\n"
        "echo \"data $VARNEL_DATA_DIR\"\n"
        "echo 'on standard error' >&2\n"
        "exec sleep 600\n"});
    // The folder is made beforehand with wider permissions than the supervisor wants, so that the
    // check for 0700 below shows they were narrowed.
    std::filesystem::create_directories(logs_);
    ::chmod(logs_.c_str(), 0755);
    // This line must still be first in the log afterwards: the child's output is appended and
    // doesn't replace what was there.
    std::ofstream(logs_ / "server.log") << "an earlier line\n";

    server::Supervisor supervisor(settings_for(app));
    supervisor.check();
    const auto child = supervisor.child();
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return log_text().find("on standard error") != std::string::npos; }));
    const auto helpers = app.helpers().string();
    EXPECT_EQ(log_text(), fmt::format("an earlier line\n"
                                      "args --server\n"
                                      "stdin /dev/null\n"
                                      "port {} destination echo trust false\n"
                                      "helpers {}/varnel-stt {}/varnel-title {}/varnel-clean\n"
                                      "data {}\n"
                                      "on standard error\n",
                                      port_, helpers, helpers, helpers, data_.string()));
    // The group's id is the child's own pid, so the child leads a group of its own and isn't in
    // the test's.
    EXPECT_EQ(::getpgid(*child), *child);
    struct stat folder {};
    ASSERT_EQ(::stat(logs_.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    EXPECT_EQ(lines(), Lines{started_line(*child)});
}

// A loaded job takes the server over: the bundled child is stopped and none is started until the
// job is gone, after which a check starts a new one.
TEST_F(Supervision, ALoadedServiceJobRunsTheServerInstead) {
    // `unit` is what the fake systemctl is told to report as active; `label` is the name that the
    // supervisor's lines give the same job.
    struct Case {
        std::string unit;
        std::string label;
    } cases[] = {{"varnel-server.service", "mac.varnel.server"},
                 {"legacy.varnel.server.service", "legacy.varnel.server"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        lines_.clear();
        agent_test::CopiedAppFolder app(sleeper);
        server::Supervisor supervisor(settings_for(app));
        supervisor.check();
        const auto own = supervisor.child();
        ASSERT_TRUE(own);

        {
            // The job counts as loaded only inside this block; the checks after it find none.
            varnel_test::ScopedEnv loaded("FAKE_SYSTEMCTL_ACTIVE", c.unit);
            advance(10s);
            supervisor.check();
            EXPECT_FALSE(supervisor.child());
            EXPECT_FALSE(varnel_test::process_running(*own));
            // A second check with the job still loaded. It must start nothing and also say
            // nothing: the list of lines below has the notice only once.
            advance(10s);
            supervisor.check();
            EXPECT_FALSE(supervisor.child());
        }
        advance(10s);
        supervisor.check();
        const auto again = supervisor.child();
        ASSERT_TRUE(again);
        // The line about taking over names mac.varnel.server in both cases, also when it was the
        // legacy job that had been loaded.
        EXPECT_EQ(lines(),
                  (Lines{started_line(*own),
                         fmt::format("server: {} is installed; not running the bundled one", c.label),
                         fmt::format("server: stopping the bundled server on :{}", port_),
                         "server: mac.varnel.server isn't installed; the bundled one takes over",
                         started_line(*again)}));
    }
}

// Both failures are mended later in the same way. They differ in what is said: a program that
// can't be run is reported with the system's error, while a missing log folder gives no line.
TEST_F(Supervision, AStartThatFailsIsTriedAgainOnceTheGapHasPassed) {
    struct Case {
        std::string name;
        bool executable;
        bool log_folder;
        bool reported;
    } cases[] = {
        {"a program that can't be run", false, true, true},
        {"no log folder", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        CopiedAppFolder app(sleeper);
        if (!c.executable) {
            ::chmod(app.exe().c_str(), 0644);
        }
        // The setting below reads this variable by reference each time it is called, so changing
        // it later brings the folder back for a supervisor that already runs.
        bool folder_there = c.log_folder;
        auto settings = settings_for(app);
        settings.log_folder = [&] { return folder_there ? std::optional(logs_) : std::nullopt; };
        server::Supervisor supervisor(std::move(settings));
        supervisor.check();
        EXPECT_FALSE(supervisor.child());
        EXPECT_EQ(lines(), c.reported ? Lines{fmt::format("server: couldn't start {}: Permission denied",
                                                          app.exe().string())}
                                      : Lines{});

        // Mended, it is started at the first check 10 s after the failed attempt.
        ::chmod(app.exe().c_str(), 0755);
        folder_there = true;
        // The gap is counted from the failed attempt: at 9 s the program could be started but
        // isn't yet, and one second more makes the 10 s.
        advance(9s);
        supervisor.check();
        EXPECT_FALSE(supervisor.child());
        advance(1s);
        supervisor.check();
        const auto started = supervisor.child();
        ASSERT_TRUE(started);
        EXPECT_EQ(lines().back(), started_line(*started));
    }
}

// The stop and the new start are separate steps: the old child goes at the first check that sees
// the new port, while its successor waits until 10 s after the first start.
TEST_F(Supervision, AnotherPortStopsTheChildAndStartsOneThereAfterTheGap) {
    agent_test::CopiedAppFolder app(sleeper);
    server::Supervisor supervisor(settings_for(app));
    supervisor.check();
    const auto first = supervisor.child();
    ASSERT_TRUE(first);

    const auto old_port = port_;
    port_ = free_port();
    set_url(fmt::format("http://localhost:{}/", port_));
    // One second short of the gap, so this check can stop the old child but not start the new one.
    // The next second completes the 10 s.
    advance(9s);
    supervisor.check();
    EXPECT_FALSE(supervisor.child());
    EXPECT_FALSE(varnel_test::process_running(*first));
    advance(1s);
    supervisor.check();
    const auto second = supervisor.child();
    ASSERT_TRUE(second);
    // An address that isn't plain http to this computer: nothing is supervised, and the child is stopped.
    set_url("https://127.0.0.1:8787");
    advance(10s);
    supervisor.check();
    EXPECT_FALSE(supervisor.child());
    EXPECT_EQ(
        lines(),
        (Lines{fmt::format("server: started the bundled varnel-server on :{} (pid {})", old_port, *first),
               fmt::format("server: stopping the bundled server on :{}", old_port), started_line(*second),
               fmt::format("server: stopping the bundled server on :{}", port_)}));
}

TEST_F(Supervision, StopSendsTheTerminationSignalThenKillsAfterTheGracePeriod) {
    struct Case {
        std::string name;
        std::string on_term;
        std::chrono::milliseconds grace;
    } cases[] = {
        // Ends at the signal: stop returns as soon as it has ended, long before its grace period.
        {"a child that ends", "echo got TERM; exit 0", 10min},
        // Ignores it: killed once the grace period has passed.
        {"a child that ignores it", "echo got TERM", 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        // The cases share one log. Without this, the first case's "ready" would end the second
        // one's wait before its script had set the trap.
        std::filesystem::remove(logs_ / "server.log");
        // The trap is set before "ready" is written. A TERM that came earlier would end the shell
        // by default and "got TERM" would never be logged.
        agent_test::CopiedAppFolder app(agent_test::CopiedAppFolder::Script{
            fmt::format("#!/bin/sh\ntrap '{}' TERM\necho ready\nwhile :; do sleep 0.05; done\n", c.on_term)});
        auto settings = settings_for(app);
        settings.timings.stop_grace = c.grace;
        server::Supervisor supervisor(std::move(settings));
        supervisor.check();
        const auto child = supervisor.child();
        ASSERT_TRUE(child);
        ASSERT_TRUE(eventually([&] { return log_text().find("ready") != std::string::npos; }));

        // Measured on the real clock, because the grace period is time that `stop` really waits.
        const auto began = Clock::now();
        supervisor.stop();
        const auto took = Clock::now() - began;
        EXPECT_FALSE(varnel_test::process_running(*child));
        EXPECT_NE(log_text().find("got TERM"), std::string::npos);
        // One minute only tells the two cases apart. With 5 s the child ignores the signal, so
        // `stop` must take at least that long; with 10 min it must return before the grace has
        // passed.
        if (c.grace < 1min) {
            EXPECT_GE(took, c.grace);
        } else {
            EXPECT_LT(took, c.grace);
        }
        // Stopping for good names the child's pid, while a stop after a change of port or for a
        // service job names the port.
        EXPECT_EQ(lines(), (Lines{started_line(*child),
                                  fmt::format("server: stopping the bundled server (pid {})", *child)}));

        // Stopped for good: no later check starts another.
        advance(1h);
        // Even an hour later, long past the gap, the check answers `done` and starts nothing.
        EXPECT_EQ(supervisor.check(), server::Supervisor::Next::done);
        EXPECT_FALSE(supervisor.child());
    }
}

TEST_F(Supervision, TheLoopRestartsADeadChildAndEndsWhenStopped) {
    agent_test::CopiedAppFolder app(sleeper);
    auto settings = settings_for(app);
    // The real clock in place of the fixture's: the loop runs on its own thread, and nobody calls
    // `advance` for it here, so the gap would never pass.
    settings.clock = [] { return Clock::now(); };
    settings.timings.check_every = 20ms;
    settings.timings.start_gap = 200ms;
    server::Supervisor supervisor(std::move(settings));
    std::thread loop([&] { supervisor.run(); });

    ASSERT_TRUE(eventually([&] { return count("server: started") == 1; }));
    const auto first = supervisor.child();
    ASSERT_TRUE(first);
    ::kill(*first, SIGKILL);
    // The second start shows that the loop noticed the killed child by itself and started another
    // once the gap had passed.
    EXPECT_TRUE(eventually([&] { return count("server: started") == 2; }));
    // `stop` has to come before `join`, since the loop runs until it is stopped.
    supervisor.stop();
    loop.join();
    EXPECT_FALSE(supervisor.child());
}

TEST_F(Supervision, StopWakesALoopThatSleepsBetweenChecks) {
    agent_test::CopiedAppFolder app(sleeper);
    auto settings = settings_for(app);
    // With a day between checks the loop can't end by reaching its next check in time, so `join`
    // returns only if `stop` wakes it.
    settings.timings.check_every = 24h;
    server::Supervisor supervisor(std::move(settings));
    std::thread loop([&] { supervisor.run(); });
    ASSERT_TRUE(eventually([&] { return count("server: started") == 1; }));
    // Read before the stop, because afterwards the supervisor has no child to name and the pid is
    // needed for the last check.
    const auto child = supervisor.child();
    supervisor.stop();
    loop.join();
    ASSERT_TRUE(child);
    EXPECT_FALSE(varnel_test::process_running(*child));
}

} // namespace
