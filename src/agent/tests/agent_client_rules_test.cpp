// The agent client against a stand-in agent on a socket of the test's own: which states reach the app, the
// commands it writes and keeps while no agent answers, how it starts an agent, and the texts it shows when
// none can be reached; and Quit Completely's side of the socket.

#include "agent/client/quit_completely.hpp"
#include "client_fixture.hpp"
#include "jobs_double.hpp"
#include "platform/files/folders.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace agent_test;
namespace client = varnel_desktop::agent::client;
using varnel_desktop::relay::Command;
using varnel_desktop::relay::RelayState;
using varnel_test::TempDir;

// One whole state message: a JSON object closed by the newline that marks its end.
// HandsOverEveryReadableStateWholeAndSkipsTheRest cuts this text after ten characters, so a change
// to its beginning moves that cut.
constexpr std::string_view off_line =
    R"({"status":"Off","pairing":"Idle","devices":[],"update":{"running":"","status":"Idle"}})"
    "\n";
constexpr std::string_view connected_line =
    R"({"status":"Connected","pairing":"Idle","devices":[],"update":{"running":"","status":"Idle"}})"
    "\n";

bool is_off(const RelayState& state) {
    return std::holds_alternative<varnel_desktop::relay::Status::Off>(state.status.value);
}
bool is_connected(const RelayState& state) {
    return std::holds_alternative<varnel_desktop::relay::Status::Connected>(state.status.value);
}

// The temporary stream closes at the end of its statement, so the text is on file and no writer is
// left open when the script is run; Linux refuses to execute a file that is still open for
// writing.
void write_script(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

class AgentClient : public testing::Test {
protected:
    // The callbacks capture the fixture, so they read `program_` and the paths when the client
    // calls them, not when the settings are made. `jobs_` and `flags_` are shared by pointer; a
    // client made as a local of the test body is destroyed before them.
    client::Settings settings() {
        client::Settings s;
        s.socket_path = [this] { return std::optional(socket_); };
        s.jobs = &jobs_;
        s.flags = &flags_;
        s.executable = [this]() -> std::expected<std::filesystem::path, std::string> { return program_; };
        s.log_folder = [this] { return std::optional(logs_); };
        s.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        // Does nothing by default; StartsNoAgentOnceQuitCompletelyHasBegun puts a hook here to act
        // in the middle of a cycle.
        s.stale_cleanup = [] {};
        s.timings = {.cycle_pause = 20ms, .start_wait = 200ms, .start_poll = 20ms, .command_wait = 300ms};
        return s;
    }

    TempDir dir_;
    std::filesystem::path socket_ = dir_.path() / "agent.sock";
    std::filesystem::path logs_ = dir_.path() / "logs";
    // Nothing exists at this path, so an attempt to spawn it fails with "No such file or
    // directory"; the "no program" case depends on that.
    std::filesystem::path program_ = dir_.path() / "no-such-program";
    JobsDouble jobs_;
    client::Flags flags_;
    States states_;
};

TEST_F(AgentClient, HandsOverEveryReadableStateWholeAndSkipsTheRest) {
    StandInAgent agent(socket_);
    ASSERT_TRUE(agent.bound());
    client::Client link(states_.callback(), settings());
    EXPECT_EQ(link.state(), client::initial_state());
    ASSERT_TRUE(agent.accept());
    // Valid JSON is not enough: the first line has a status but none of the other fields. If one
    // of these lines were let through, the count of two states below would be wrong.
    const std::string unreadable[] = {"{\"status\":\"Off\"}\n", "not json\n", "\n",
                                      R"({"status":"Sleeping","pairing":"Idle","devices":[]})"
                                      "\n"};
    for (const auto& line : unreadable) {
        ASSERT_TRUE(agent.write(line));
    }
    // A line may come in pieces; the next readable one replaces the state whole.
    ASSERT_TRUE(agent.write(off_line.substr(0, 10)));
    // The first piece was `{"status":`, exactly ten characters, so the client has to hold half a
    // line until the rest comes. This write then ends that line and brings a second whole one,
    // which must be split off at the newline.
    ASSERT_TRUE(agent.write(std::string(off_line.substr(10)) + std::string(connected_line)));
    // The connected line was written last, so once it shows up every earlier line has been dealt
    // with and the count can be checked without a race.
    ASSERT_TRUE(states_.wait_for(is_connected));
    const auto all = states_.all();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_TRUE(is_off(all[0]));
    EXPECT_EQ(link.state(), all[1]);
    EXPECT_FALSE(std::holds_alternative<varnel_desktop::relay::Status::Error>(all[1].status.value));
}

TEST_F(AgentClient, KeepsCommandsInOrderWhileNoAgentAnswers) {
    auto s = settings();
    s.timings.cycle_pause = 100ms;
    client::Client link(states_.callback(), s);
    // Nothing listens yet: the commands wait for a connection.
    link.command(Command{Command::Remove{"device-1"}});
    link.command(Command{Command::CodesMatch{true}});
    ASSERT_TRUE(states_.wait_for([](const RelayState& state) { return error_of(state).has_value(); }));
    StandInAgent agent(socket_);
    ASSERT_TRUE(agent.accept());
    // A command with a value travels as an object with one key, one without a value as a bare JSON
    // string. `value_or` turns a missing line into a plain mismatch.
    EXPECT_EQ(agent.line().value_or("none"), R"({"Remove":"device-1"})");
    EXPECT_EQ(agent.line().value_or("none"), R"({"CodesMatch":true})");

    // The agent goes away; a command given meanwhile reaches the next one.
    agent.hang_up();
    // The client may not have noticed the hang-up yet; the command must still not be lost with the
    // old connection.
    link.command(Command{Command::ReloadPrefs{}});
    ASSERT_TRUE(agent.accept());
    EXPECT_EQ(agent.line().value_or("none"), R"("ReloadPrefs")");
}

TEST_F(AgentClient, SaysWhyNoAgentCouldBeReached) {
    const auto not_a_folder = dir_.path() / "file";
    std::ofstream(not_a_folder) << "";
    const auto quiet = dir_.path() / "quiet-agent";
    // This program starts and ends successfully but opens no socket, so the client finds out only
    // when `start_wait` has run out.
    write_script(quiet, "#!/bin/sh\nexit 0\n");
    const auto linked = dir_.path() / "linked-logs";
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(not_a_folder, linked / "agent.log");
    struct Case {
        const char* what;
        std::function<void(client::Settings&)> change;
        std::string text;
    };
    // Each case changes at most one setting of an otherwise working set, so the expected text can
    // be traced to that one step.
    const std::vector<Case> cases = {
        {"no app folder",
         [](auto& s) { s.socket_path = [] { return std::optional<std::filesystem::path>(); }; },
         "no config directory"},
        {"no program path",
         [](auto& s) {
             s.executable = []() -> std::expected<std::filesystem::path, std::string> {
                 return std::unexpected(std::string("Permission denied"));
             };
         },
         "Permission denied"},
        {"no home", [](auto& s) { s.log_folder = [] { return std::optional<std::filesystem::path>(); }; },
         "no home directory"},
        {"no log file", [&](auto& s) { s.log_folder = [&] { return std::optional(not_a_folder / "logs"); }; },
         fmt::format("can't make {}: Not a directory", (not_a_folder / "logs").string())},
        {"a link in place of the log", [&](auto& s) { s.log_folder = [&] { return std::optional(linked); }; },
         fmt::format("{} is a symbolic link; it isn't written", (linked / "agent.log").string())},
        {"no program", [](auto&) {}, "couldn't start Varnel's background agent: No such file or directory"},
        {"an agent that never listens", [&](auto& s) { s.executable = [&] { return quiet; }; },
         client::not_started_text(logs_, varnel_desktop::platform::files::home_folder())},
    };
    for (const auto& c : cases) {
        States states;
        auto s = settings();
        // With one cycle there is one error to look at. The client is destroyed at the end of each
        // round, so its destructor has to cut this hour short.
        s.timings.cycle_pause = 1h; // one cycle
        c.change(s);
        const client::Client link(states.callback(), s);
        const auto state = states.wait_for([](const RelayState& st) { return error_of(st).has_value(); });
        ASSERT_TRUE(state) << c.what;
        EXPECT_EQ(error_of(*state), c.text) << c.what;
        EXPECT_EQ(*state, client::error_state(c.text)) << c.what;
        // A failed start must lower the flag too, because `quit_agent` waits for a start under way
        // to settle.
        EXPECT_FALSE(flags_.starting.load()) << c.what;
    }
    EXPECT_EQ(varnel_test::read_file(not_a_folder), ""); // the link was not followed
}

TEST_F(AgentClient, TheLogFolderIsShownFromTheHomeFolder) {
    EXPECT_EQ(client::not_started_text("/home/ann/.local/state/Varnel/logs", "/home/ann"),
              "Varnel's background agent didn't start (see ~/.local/state/Varnel/logs/agent.log)");
    // "/home/annex" begins with the same letters as "/home/ann" but doesn't lie in it, so the home
    // folder has to be matched by whole path components.
    EXPECT_EQ(client::not_started_text("/home/annex/logs", "/home/ann"),
              "Varnel's background agent didn't start (see /home/annex/logs/agent.log)");
    EXPECT_EQ(client::not_started_text("/var/logs", std::nullopt),
              "Varnel's background agent didn't start (see /var/logs/agent.log)");
}

TEST_F(AgentClient, StartsTheFirstRunningAgentJobElseSpawnsTheProgram) {
    const auto spawned = dir_.path() / "spawned";
    program_ = dir_.path() / "agent";
    // The script records its arguments, which shows both that it ran and what it was given.
    write_script(program_, "#!/bin/sh\necho \"$@\" > '" + spawned.string() + "'\n");
    struct Case {
        std::set<std::string, std::less<>> running;
        Lines calls;
        bool spawns;
    };
    // The expected calls fix the order of the search and its end at the first running job: in the
    // first case `mac.varnel.background` runs as well but is never asked about.
    const Case cases[] = {
        {{"mac.varnel.agent", "mac.varnel.background"},
         {"loaded mac.varnel.agent", "start mac.varnel.agent"},
         false},
        {{"legacy.varnel.agent"},
         {"loaded mac.varnel.agent", "loaded legacy.varnel.agent", "start legacy.varnel.agent"},
         false},
        {{"mac.varnel.background"},
         {"loaded mac.varnel.agent", "loaded legacy.varnel.agent", "loaded mac.varnel.background",
          "start mac.varnel.background"},
         false},
        {{}, {"loaded mac.varnel.agent", "loaded legacy.varnel.agent", "loaded mac.varnel.background"}, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(spawned);
        JobsDouble jobs;
        jobs.running = c.running;
        States states;
        auto s = settings();
        s.jobs = &jobs;
        s.timings.cycle_pause = 1h;
        {
            const client::Client link(states.callback(), s);
            // Starting a job on the double opens no socket, so even these cases end in an error,
            // which here marks the end of the cycle.
            ASSERT_TRUE(states.wait_for([](const RelayState& st) { return error_of(st).has_value(); }));
        }
        EXPECT_EQ(jobs.calls(), c.calls);
        if (c.spawns) {
            // The shell creates the file before `echo` fills it, so the content is polled for, not
            // just the file's existence.
            ASSERT_TRUE(eventually([&] { return varnel_test::read_file(spawned) == "--agent\n"; }));
        } else {
            EXPECT_FALSE(std::filesystem::exists(spawned));
        }
    }
}

TEST_F(AgentClient, StartsNoAgentOnceQuitCompletelyHasBegun) {
    // Quit Completely begins while a cycle is under way: that cycle says so and the next ends the client.
    auto s = settings();
    // Raises the flag after the cycle has begun. That no job is even looked up afterwards shows
    // the flag is read again between the cleanup and the start.
    s.stale_cleanup = [this] { flags_.quitting.store(true); };
    client::Client link(states_.callback(), s);
    ASSERT_TRUE(states_.wait_for([](const RelayState& st) { return error_of(st) == "quitting"; }));
    ASSERT_TRUE(eventually([&] { return link.ended(); }));
    EXPECT_TRUE(jobs_.calls().empty());
    EXPECT_FALSE(flags_.starting.load());
    link.command(Command{Command::StartPairing{}}); // dropped without a word
}

class QuitCompletely : public testing::Test {
protected:
    TempDir dir_;
    std::filesystem::path socket_ = dir_.path() / "agent.sock";
    client::Flags flags_;
    // The two 60 s limits are far longer than these tests need, so a prompt return comes from the
    // awaited event and not from a time-out.
    client::QuitTimings timings_{.start_settle = 60s, .settle_poll = 5ms, .close_wait = 60s};
};

TEST_F(QuitCompletely, ReturnsAtOnceWhenNoAgentRuns) {
    EXPECT_EQ(client::quit_agent(flags_, std::nullopt, timings_), std::nullopt);
    // The flag goes up even with no agent to quit, which keeps a client sharing it from starting
    // one later.
    EXPECT_TRUE(flags_.quitting.load());
    EXPECT_EQ(client::quit_agent(flags_, socket_, timings_), std::nullopt);
}

TEST_F(QuitCompletely, SendsQuitAndWaitsUntilTheAgentHasGone) {
    StandInAgent agent(socket_);
    std::optional<std::string> said;
    // Declared after `agent` and `said`, so the thread is joined before either is destroyed;
    // `said` is read only after the explicit join.
    std::jthread stand_in([&] {
        if (agent.accept()) {
            agent.write(off_line); // state lines keep coming until it exits; they are read and ignored
            said = agent.line();
            agent.write(connected_line);
            agent.hang_up();
        }
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(client::quit_agent(flags_, socket_, timings_), std::nullopt);
    stand_in.join();
    EXPECT_EQ(said, "\"Quit\"");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(QuitCompletely, SaysSoWhenTheAgentStaysPastTheTimeOut) {
    StandInAgent agent(socket_);
    timings_.close_wait = 200ms;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client::quit_agent(flags_, socket_, timings_), "the agent didn't quit in time");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quit: the agent didn't quit in time\n");
}

TEST_F(QuitCompletely, WaitsForAnAgentBeingStartedAndQuitsIt) {
    flags_.starting.store(true);
    std::optional<std::string> said;
    std::jthread starter([&] {
        // The agent client's start: the socket appears, then the start settles.
        StandInAgent agent(socket_);
        // The flag drops only once the socket is bound. The other way round, `quit_agent` could
        // see a settled start with no socket and return as if no agent ran.
        flags_.starting.store(false);
        // There is no `hang_up` here: the connection ends when `agent` is destroyed at the end of
        // the lambda, and that lets `quit_agent` return.
        if (agent.accept()) {
            said = agent.line();
        }
    });
    EXPECT_EQ(client::quit_agent(flags_, socket_, timings_), std::nullopt);
    starter.join();
    EXPECT_EQ(said, "\"Quit\"");
}

} // namespace
