// server.log, which the supervised child appends to through its own descriptor: bounded at the checks by a
// copy to server.log.1 and an emptying, and never a link.

#include "supervision_fixture.hpp"

#include <fstream>

namespace {

using namespace agent_test;

TEST_F(Supervision, AServerLogPastItsLimitIsCopiedAsideAndEmptiedAtTheNextCheck) {
    // The script holds back its second line until this file exists, so the line can't be written
    // before the log has been copied and emptied.
    const auto go = state_.path() / "go";
    agent_test::CopiedAppFolder bundle(
        agent_test::CopiedAppFolder::Script{"#!/bin/sh\n"
                                            "echo first\n"
                                            "while [ ! -e \"$GO_FILE\" ]; do sleep 0.01; done\n"
                                            "echo second\n"
                                            "exec sleep 600\n"});
    auto settings = settings_for(bundle);
    settings.environment->push_back("GO_FILE=" + go.string());
    // "first\n" is six bytes, so one line is enough to pass a limit of 3.
    settings.log_limit = 3;
    server::Supervisor supervisor(std::move(settings));
    supervisor.check();
    const auto child = supervisor.child();
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return log_text() == "first\n"; })) << log_text();

    supervisor.check();
    EXPECT_EQ(supervisor.child(), child); // the same server writes on
    EXPECT_EQ(varnel_test::read_file(logs_ / "server.log.1"), "first\n");
    EXPECT_EQ(log_text(), "");

    // Its next line lands at the start of the emptied file.
    std::ofstream(go).put('\n');
    // The exact comparison below also covers the child's write position: a write at the old offset
    // of 6 would leave six zero bytes before "second".
    ASSERT_TRUE(eventually([&] { return !log_text().empty(); }));
    EXPECT_EQ(log_text(), "second\n");
    // Bounding the log adds no line of its own; the start is all that was told.
    EXPECT_EQ(lines(), Lines{started_line(*child)});
}

TEST_F(Supervision, ALinkInPlaceOfTheServerLogIsRefusedAndToldOnce) {
    agent_test::CopiedAppFolder bundle(agent_test::CopiedAppFolder::Script{"#!/bin/sh\nexec sleep 600\n"});
    std::filesystem::create_directories(logs_);
    const auto target = state_.path() / "elsewhere";
    // A hundred bytes is past the limit of 3, so the first check tries to bound the log and meets
    // the link.
    std::ofstream(target) << std::string(100, 'x');
    std::filesystem::create_symlink(target, logs_ / "server.log");
    auto settings = settings_for(bundle);
    settings.log_limit = 3;
    server::Supervisor supervisor(std::move(settings));
    supervisor.check();
    // Ten seconds lets the second check try a start again, which shows which refusals repeat.
    advance(10s);
    supervisor.check();
    EXPECT_FALSE(supervisor.child());
    const auto refusal =
        fmt::format("{} is a symbolic link; it isn't written", (logs_ / "server.log").string());
    // Two checks give three lines: the failed bounding is told at the first check alone, the
    // failed start at both.
    EXPECT_EQ(lines(), (Lines{"server: can't bound server.log: " + refusal, "server: not started: " + refusal,
                              "server: not started: " + refusal}));
    EXPECT_EQ(varnel_test::read_file(target), std::string(100, 'x'));
    EXPECT_FALSE(std::filesystem::exists(logs_ / "server.log.1"));
}

} // namespace
