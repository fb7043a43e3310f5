// The build's identification texts.

#include "platform/build_info.hpp"
#include "platform/network/computer.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/server_process.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace build_info = varnel_desktop::platform::build_info;

namespace {

TEST(BuildInfo, NamesTheBuildNumberAndTheSourceRevision) {
    EXPECT_EQ(build_info::version(), "0.1.0");
    EXPECT_EQ(build_info::build_number(), "1027");
    // The whole text has to match, so a longer hash or a suffix after the eight digits fails.
    EXPECT_THAT(std::string(build_info::revision()), testing::MatchesRegex("[0-9a-f]{8}"));
    EXPECT_EQ(build_info::build(), "Build 1027 (" + std::string(build_info::revision()) + ")");
}

TEST(BuildInfo, ABuildOutsideAGitCheckoutHasTheRevisionOfZeros) {
    varnel_test::TempDir dir;
    const auto header = dir.path() / "build_info_values.hpp";
    // Runs the build's own CMake script in script mode on an empty folder, which has no revision
    // to read. The definitions stand before -P because CMake takes them into account only there,
    // and the quotes keep paths with blanks in one piece.
    const std::string command =
        fmt::format("'{}' -DSOURCE_DIR='{}' -DOUTPUT='{}' -DVERSION=0.1.0 -DBUILD_NUMBER=1027 "
                    "-P '{}' >/dev/null 2>&1",
                    VARNEL_CMAKE, dir.path().string(), header.string(), varnel_test::built::write_build_info);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Eight zeros still fit the pattern of eight hex digits, so the texts built from the revision
    // keep their form.
    EXPECT_NE(varnel_test::read_file(header).find("#define VARNEL_REVISION \"00000000\""), std::string::npos);
}

TEST(BuildInfo, TheClientTextPutsAQuestionMarkForWhatIsMissing) {
    struct Case {
        std::optional<std::string> os;
        std::optional<std::string> model;
        const char* text;
    };
    // Each missing part is replaced on its own, so the number of fields between the brackets stays
    // three.
    const Case cases[] = {
        {"Debian GNU/Linux 12", "20XW0055GE", "Varnel/0.1.0 (1027; Debian GNU/Linux 12; 20XW0055GE)"},
        {"Debian GNU/Linux 12", std::nullopt, "Varnel/0.1.0 (1027; Debian GNU/Linux 12; ?)"},
        {std::nullopt, std::nullopt, "Varnel/0.1.0 (1027; ?; ?)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_info::client_text(c.os, c.model), c.text);
    }
    // The real values differ from one computer to the next, so this compares with the text made
    // from the same two sources, not with a fixed one.
    EXPECT_EQ(build_info::client(), build_info::client_text(varnel_desktop::platform::network::os(),
                                                            varnel_desktop::platform::network::model()));
}

} // namespace
