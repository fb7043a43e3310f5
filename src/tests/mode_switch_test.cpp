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
        if (!c.self_check) {
            EXPECT_EQ(choice.crash_hook, c.crash_hook) << shown;
            EXPECT_EQ(choice.kind, c.kind) << shown;
        }
    }
}
