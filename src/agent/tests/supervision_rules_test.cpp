// The rules of supervision that need no process: which addresses are supervised, the child's environment,
// and how the running program's app folder is found.

#include "supervision_fixture.hpp"

namespace {

using namespace agent_test;

TEST(LocalPort, IsThePortOfPlainHttpToThisComputerOnly) {
    struct Case {
        std::string address;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"http://127.0.0.1:8787", 8787},
        {"http://localhost:8790", 8790},
        {"http://127.0.0.1:8787/", 8787},
        {"http://127.0.0.1:8787///", 8787},
        {"http://127.0.0.1", 80},
        {"http://localhost/", 80},
        {"http://127.0.0.1:+8787", 8787},
        {"http://127.0.0.1:0", 0},
        {"http://127.0.0.1:65535", 65535},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1:99999999999999999999", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:-1", std::nullopt},
        {"http://127.0.0.1:87a", std::nullopt},
        {"https://127.0.0.1:8787", std::nullopt},
        {"HTTP://127.0.0.1:8787", std::nullopt},
        {"http://127.0.0.1:8787/path", std::nullopt},
        {"http://127.0.0.1:8787?x=1", std::nullopt},
        {"http://[::1]:8787", std::nullopt},
        {"http://192.168.1.2:8787", std::nullopt},
        {"http://127.0.0.2:8787", std::nullopt},
        {"http://localhost.example:8787", std::nullopt},
        {"", std::nullopt},
    };
    // The address is printed on failure, since the loop would otherwise not show which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(server::local_port(c.address), c.port) << c.address;
    }
}

TEST(ChildEnvironment, AddsThePortDestinationTrustAndHelpersOverTheAgentsOwn) {
    const std::filesystem::path helpers = "/opt/varnel/libexec/varnel";
    const Lines helper_entries = {"VARNEL_STT_BIN=/opt/varnel/libexec/varnel/varnel-stt",
                                  "VARNEL_TITLE_BIN=/opt/varnel/libexec/varnel/varnel-title",
                                  "VARNEL_CLEAN_BIN=/opt/varnel/libexec/varnel/varnel-clean"};
    // Builds the whole list in the order child_environment must give: the kept entries in their
    // own order, then port, destination, trust and helpers. The lists are compared as vectors, so
    // a changed order fails too.
    const auto expected = [&](Lines kept, std::string destination) {
        kept.push_back("VARNEL_PORT=8790");
        // An unset destination becomes "hermes", but one set to nothing stays empty, so being set
        // is told apart from having a value. An inherited destination moves behind the kept
        // entries: in the second case it comes first in the base and after HOME in the child.
        kept.push_back("VARNEL_DESTINATION=" + destination);
        kept.push_back("VARNEL_TRUST_LOOPBACK=false");
        kept.insert(kept.end(), helper_entries.begin(), helper_entries.end());
        return kept;
    };
    // VARNEL_DESTINATIONS in the last case begins like VARNEL_DESTINATION and must survive, so
    // names have to be matched up to the equals sign.
    struct Case {
        Lines base;
        Lines child;
    } cases[] = {
        {{"HOME=/home/u", "PATH=/usr/bin"}, expected({"HOME=/home/u", "PATH=/usr/bin"}, "hermes")},
        {{"VARNEL_DESTINATION=", "HOME=/home/u"}, expected({"HOME=/home/u"}, "")},
        {{"VARNEL_DESTINATION=echo"}, expected({}, "echo")},
        // The agent's own values of what the server is given are replaced, never doubled.
        {{"VARNEL_PORT=1", "VARNEL_TRUST_LOOPBACK=true", "VARNEL_STT_BIN=/elsewhere", "VARNEL_DESTINATIONS=x",
          "VARNEL_LOG=debug"},
         expected({"VARNEL_DESTINATIONS=x", "VARNEL_LOG=debug"}, "hermes")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::child_environment(c.base, 8790, helpers), c.child);
    }
}

// Each locate call looks at the disk afresh, so one app folder goes through four states of the
// helper: a regular file, missing, a link to a file, and a directory. Only the first and third
// make a bundle.
TEST(Bundles, AreAppFoldersFoundByTheSpeechHelperInLibexec) {
    agent_test::CopiedAppFolder app(agent_test::CopiedAppFolder::Script{"#!/bin/sh\n"});
    const auto found = server::Bundle::locate(app.exe());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->exe, app.exe());
    EXPECT_EQ(found->helpers, app.helpers());

    const auto stt = app.helpers() / "varnel-stt";
    // The helper is moved within the app folder rather than deleted, so that the link made below
    // has a regular file to point to.
    const auto real_stt = app.folder() / "stt";
    std::filesystem::rename(stt, real_stt);
    EXPECT_FALSE(server::Bundle::locate(app.exe()));
    std::filesystem::create_symlink(real_stt, stt);
    EXPECT_TRUE(server::Bundle::locate(app.exe())); // a link to a regular file counts
    // This removes the link and not its target, which frees the name for a directory.
    std::filesystem::remove(stt);
    std::filesystem::create_directory(stt);
    EXPECT_FALSE(server::Bundle::locate(app.exe()));

    // The test program runs from the build folder, outside any app folder: nothing would be supervised.
    EXPECT_FALSE(server::Settings::for_running_program([] { return std::string("http://127.0.0.1:8787"); }));
}

} // namespace
