/*
 * Feeds fixed command lines to choose_mode and compares the ModeChoice it returns with the answer
 * in the same row. The first test covers the process kind, the self-check and the crash hook; the
 * second covers requests for help and version, which override the last two. Both walk a table in a
 * loop and attach the joined arguments to the expectations, so a failing row can be told from its
 * neighbours.
 */
#include "mode_switch.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace varnel_desktop;

TEST(ModeSwitch, DecidesInOrder) {
    struct Case {
        std::vector<std::string_view> args;
        bool self_check;
        bool crash_hook;
        ProcessKind kind;
    };
    // Position matters for some options and not for others. --self-check right after the program
    // name wins over a later --server, yet behind --server it is ignored. --fixture likewise turns
    // the crash hook off in second place but not behind x, while --server also counts further back
    // and beats an earlier --agent.
    const Case cases[] = {
        {{"varnel-desktop"}, false, true, ProcessKind::app},
        {{"varnel-desktop", "--fixture", "--server"}, false, false, ProcessKind::server},
        {{"varnel-desktop", "--ui-automation"}, false, false, ProcessKind::app},
        {{"varnel-desktop", "--server", "--self-check"}, false, true, ProcessKind::server},
        {{"varnel-desktop", "foo", "--agent", "--server"}, false, true, ProcessKind::server},
        {{"varnel-desktop", "--agent"}, false, true, ProcessKind::agent},
        {{"varnel-desktop", "--SERVER"}, false, true, ProcessKind::app},
        {{"varnel-desktop", "--server=1"}, false, true, ProcessKind::app},
        {{"varnel-desktop", "-server"}, false, true, ProcessKind::app},
        {{"--server"}, false, true, ProcessKind::server}, // the program name counts too
        {{"varnel-desktop", "--self-check", "--self-check"}, true, false, ProcessKind::app},
        {{"varnel-desktop", "--self-check", "--server"}, true, false, ProcessKind::app},
        {{"varnel-desktop", "x", "--fixture"}, false, true, ProcessKind::app},
    };
    for (const auto& c : cases) {
        const ModeChoice choice = choose_mode(c.args);
        std::string shown;
        for (auto a : c.args) {
            shown += std::string(a) + " ";
        }
        EXPECT_EQ(choice.self_check, c.self_check) << shown;
        // With a self-check chosen the other two fields aren't compared, so their values in those
        // rows bind choose_mode to nothing.
        if (!c.self_check) {
            EXPECT_EQ(choice.crash_hook, c.crash_hook) << shown;
            EXPECT_EQ(choice.kind, c.kind) << shown;
        }
    }
}

TEST(ModeSwitch, HelpAndVersionWinInEveryMode) {
    struct Case {
        std::vector<std::string_view> args;
        Asked asked;
    };
    const Case cases[] = {
        {{"varnel-desktop", "--help"}, Asked::help},
        {{"varnel-desktop", "--version"}, Asked::version},
        {{"varnel-desktop", "--server", "--help"}, Asked::help},
        {{"varnel-desktop", "--agent", "--version"}, Asked::version},
        {{"varnel-desktop", "--agent", "--login-item", "--help"}, Asked::help},
        {{"varnel-desktop", "--ui-automation", "--help"}, Asked::help},
        {{"varnel-desktop", "--fixture", "--version"}, Asked::version},
        {{"varnel-desktop", "--self-check", "--version"}, Asked::version},
        {{"varnel-desktop", "--version", "--help"}, Asked::version}, // the first one asked
        {{"varnel-desktop", "--help", "--version"}, Asked::help},
        {{"--help"}, Asked::nothing}, // the program name is no option here
        {{"varnel-desktop", "--HELP", "-h", "--help=1", "-version"}, Asked::nothing},
        {{"varnel-desktop", "--agent", "--login-item"}, Asked::nothing},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto a : c.args) {
            shown += std::string(a) + " ";
        }
        const ModeChoice choice = choose_mode(c.args);
        EXPECT_EQ(choice.asked, c.asked) << shown;
        // A request for help or version must also switch off the self-check and the crash hook,
        // even behind --self-check. Rows that expect nothing leave both open.
        if (c.asked != Asked::nothing) {
            EXPECT_FALSE(choice.self_check) << shown;
            EXPECT_FALSE(choice.crash_hook) << shown;
        }
    }
    // The table compares only the request, so the agent kind next to --login-item is tested here.
    EXPECT_EQ(choose_mode(std::vector<std::string_view>{"varnel-desktop", "--agent", "--login-item"}).kind,
              ProcessKind::agent);
}
