/*
 * Checks which process kind the command-line arguments select and the text name of each kind.
 */
#include "diagnostics/process.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace varnel_desktop::diagnostics {
namespace {

TEST(ProcessKind, ComesFromWholeArgumentsAnywhere) {
    // `--server` wins over `--agent` in either order, and `--agents` is not taken for `--agent`.
    // The last case shows that the first argument is examined too, not skipped as the program's
    // name.
    const struct {
        std::vector<std::string_view> args;
        Process kind;
    } cases[] = {
        {{"varnel-desktop"}, Process::app},
        {{"varnel-desktop", "--agent", "--server"}, Process::server},
        {{"varnel-desktop", "--server", "--agent"}, Process::server},
        {{"varnel-desktop", "foo", "--agent"}, Process::agent},
        {{"varnel-desktop", "--agents"}, Process::app},
        {{"--server"}, Process::server},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(process_from_args(c.args), c.kind) << c.args.size();
    }
    EXPECT_EQ(name(Process::app), "app");
    EXPECT_EQ(name(Process::agent), "agent");
    EXPECT_EQ(name(Process::server), "server");
}

} // namespace
} // namespace varnel_desktop::diagnostics
