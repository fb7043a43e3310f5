// The real program started with --server.

#include "server/store/store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

using varnel_test::ServerProcess;
using varnel_test::TempDir;
using varnel_test::with_fake_stt;

namespace {

const std::filesystem::path program = varnel_test::built::desktop_bin;

} // namespace

TEST(ServerStartup, BadVariablesAreAllReported) {
    // No speech helper is given here, because the configuration is checked before the helper is
    // looked for. Each value fails in its own way: 80800 is above 65535, the capital in Echo makes
    // it an unknown word, and the quote in the URL must come out escaped.
    ServerProcess server(
        program, {{"VARNEL_PORT", "80800"}, {"VARNEL_DESTINATION", "Echo"}, {"VARNEL_HERMES_URL", "a\"b"}});
    EXPECT_EQ(server.wait_exit(), 1);
    // Comparing the whole text proves that one run reports all three variables, in this order, and
    // does not stop at the first bad one.
    EXPECT_EQ(server.err(), "invalid configuration:\n"
                            "  VARNEL_PORT=\"80800\": expected a port number (0 to 65535)\n"
                            "  VARNEL_DESTINATION=\"Echo\": expected hermes, echo, none or no-agent\n"
                            "  VARNEL_HERMES_URL=\"a\\\"b\": expected a URL\n");
    EXPECT_EQ(server.out(), "");
}

TEST(ServerStartup, FirstStartMakesTheTokenAndLogsItsLines) {
    TempDir dir;
    // Neither of the two folders exists, so the server has to create the data directory together
    // with its parent.
    const auto data = dir.path() / "not" / "yet";
    std::string token;
    {
        // The inner block ends this server before the second one opens the same data directory.
        ServerProcess server(program,
                             with_fake_stt({{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.string()}}));
        // Port 0 lets the system pick a free port, so the real number is known only from the
        // running server; the expected log line and the connection below both use it.
        const auto port = server.wait_for_port();
        ASSERT_TRUE(port) << server.err();
        // With nothing left unfinished, the restart recovery only says the speech model is ready.
        ASSERT_TRUE(server.wait_for_output("ready: fake-en-us"));
        // The match has to cover the whole output, so it checks the order of the four lines and
        // also that nothing else was logged. Only the timestamps are left open.
        const std::regex lines(
            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z INFO \\[server\\] VARNEL_DESTINATION=none; "
            "captures stay local\n"
            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z INFO \\[server\\] varnel-server on "
            "http://127\\.0\\.0\\.1:" +
            std::to_string(*port) +
            "\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z INFO \\[server\\] token required \\(" +
            (data / "token").string() +
            "\\)\n"
            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z INFO \\[stt\\] ready: fake-en-us\n");
        EXPECT_TRUE(std::regex_match(server.out(), lines)) << server.out();

        token = varnel_test::read_file(data / "token");
        // The file holds 64 lowercase hex digits, which is 32 bytes, and a closing newline.
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}\n")));
        struct stat info {};
        ::stat((data / "token").c_str(), &info);
        // The mask drops the file type bits and leaves the permissions: the owner may read and
        // write the token, and nobody else may do either.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // The listener is bound.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        // With an error code passed in, a refused connection becomes a failed expectation with its
        // message instead of an exception.
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(*port)}, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    // The second start finds the token file of the first and must keep it, or clients that were
    // given the old token would be locked out by a restart.
    ServerProcess again(program, with_fake_stt({{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.string()}}));
    ASSERT_TRUE(again.wait_for_port());
    EXPECT_EQ(varnel_test::read_file(data / "token"), token);
}

TEST(ServerStartup, ConfiguredTokenAndTrustAreNamed) {
    TempDir dir;
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", "0"},
                                                 {"VARNEL_DATA_DIR", dir.path().string()},
                                                 {"VARNEL_TOKEN", "secret"},
                                                 {"VARNEL_TRUST_LOOPBACK", "true"}}));
    ASSERT_TRUE(
        server.wait_for_output("token required (VARNEL_TOKEN); requests from this computer are trusted\n"))
        << server.out();
    // A token from the environment is used as it is and not written to disk, so no file may appear
    // beside the data.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "token"));
}

TEST(ServerStartup, PortInUse) {
    boost::asio::io_context io;
    // Constructing the acceptor with an endpoint also binds it and starts listening. Port 0 gives
    // a free port, which stays taken for as long as this object lives, so it must outlast the
    // server below.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = taken.local_endpoint().port();
    TempDir dir;
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", std::to_string(port)},
                                                 {"VARNEL_DATA_DIR", dir.path().string()}}));
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_EQ(server.err(), "Error: listen 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");
}

TEST(ServerStartup, UnresolvableHostAndUnwritableToken) {
    TempDir dir;
    // The .invalid domain is reserved and does not resolve, so the failure does not depend on the
    // network the test runs in.
    ServerProcess bad_host(program, with_fake_stt({{"VARNEL_PORT", "0"},
                                                   {"VARNEL_HOST", "no-such-host.invalid"},
                                                   {"VARNEL_DATA_DIR", dir.path().string()}}));
    EXPECT_EQ(bad_host.wait_exit(), 1);
    // Only the beginning is compared, since the reason after it comes from the system's resolver
    // and its wording differs between systems.
    EXPECT_TRUE(bad_host.err().starts_with("Error: listen no-such-host.invalid:0: ")) << bad_host.err();

    TempDir other;
    // A folder in the place of the token file makes writing it fail for every user, even for root,
    // whom file permissions would not stop.
    std::filesystem::create_directory(other.path() / "token");
    ServerProcess bad_token(
        program, with_fake_stt({{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", other.path().string()}}));
    EXPECT_EQ(bad_token.wait_exit(), 1);
    EXPECT_TRUE(bad_token.err().starts_with("Error: the token file: ")) << bad_token.err();
}

TEST(ServerStartup, BadLogFilterFallsBackToInfoWithOneWarning) {
    TempDir dir;
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", "0"},
                                                 {"VARNEL_DATA_DIR", dir.path().string()},
                                                 {"VARNEL_LOG", " server=loud"}}));
    // A port shows that the bad filter did not stop the start.
    ASSERT_TRUE(server.wait_for_port());
    // A dot in the pattern does not match a line break, so the match over the whole error output
    // allows exactly one line. The value is quoted with its leading space, just as it was set.
    EXPECT_TRUE(std::regex_match(server.err(),
                                 std::regex("\\S+Z WARN \\[server\\] VARNEL_LOG=\" server=loud\" isn't a "
                                            "filter \\(.+\\); logging at info\n")))
        << server.err();
}

TEST(ServerStartup, DoesNotStartWithoutItsSpeechHelper) {
    TempDir dir;
    const auto missing = dir.path() / "no" / "varnel-stt";
    struct Case {
        ServerProcess::Env env;
        std::string error;
    };
    // The first case leaves the variable unset and the second names a file in a folder that does
    // not exist; each has its own message. The fake helper is left out of both, as it would supply
    // what is meant to be missing.
    const Case cases[] = {
        {{},
         "Error: VARNEL_STT_BIN isn't set: point it at varnel-stt (cmake --build build --target varnel-stt "
         "makes build/helpers/varnel-stt)\n"},
        {{{"VARNEL_STT_BIN", missing.string()}},
         "Error: varnel-stt not built at " + missing.string() +
             ". Run: cmake --build build --target varnel-stt\n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own data directory, so the check below that something was written
        // speaks for this run alone.
        TempDir data;
        auto env = c.env;
        env["VARNEL_PORT"] = "0";
        env["VARNEL_DATA_DIR"] = data.path().string();
        ServerProcess server(program, env);
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_EQ(server.err(), c.error);
        EXPECT_EQ(server.out(), "");
        // The store was opened; nothing after the speech helper ran.
        EXPECT_FALSE(std::filesystem::is_empty(data.path()));
        EXPECT_FALSE(std::filesystem::exists(data.path() / "token"));
    }
}

TEST(ServerStartup, TheSpeechHelperRunsBesideTheServerAndDiesWithIt) {
    TempDir dir;
    // The fake helper leaves its process id in this folder, kept apart from the server's data, and
    // the test reads it from there.
    TempDir state;
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", "0"},
                                                 {"VARNEL_DATA_DIR", dir.path().string()},
                                                 {"VARNEL_FAKE_STT_DIR", state.path().string()},
                                                 {"VARNEL_FAKE_STT_STDERR", "fake stt says hello\n"}}));
    ASSERT_TRUE(server.wait_for_port()) << server.err();
    // The helper's diagnostics reach the server's standard error as they are.
    EXPECT_TRUE(server.wait_for_error("fake stt says hello\n")) << server.err();
    const int helper = varnel_test::fake_stt_pid(state.path());
    // Zero or a negative number names no single process, so the checks after this would say
    // nothing about the helper.
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(varnel_test::process_running(helper));
    // The test ends only the server and never signals the helper, so the helper's end has to
    // follow from the server's.
    server.kill_hard();
    EXPECT_TRUE(varnel_test::wait_process_gone(helper));
}

TEST(ServerStartup, RepairsWhatTheLastRunLeftAndPrunesOldAudio) {
    TempDir dir;
    const auto data = dir.path() / "data";
    {
        // The store is written directly, as an earlier run would have left it, and is closed at
        // the end of this block before the server opens the same directory.
        auto store = varnel_server::store::Store::open(data);
        ASSERT_TRUE(store) << store.error().text();
        const std::string empty = "00000000-0000-4000-8000-000000000001";
        const std::string pending = "00000000-0000-4000-8000-000000000002";
        const std::string old = "00000000-0000-4000-8000-000000000003";
        ASSERT_TRUE(store->create(empty, "watch", "2026-01-01T00:00:00.000Z", std::nullopt, false));
        // A transcript of one space counts as empty, which makes this the capture to be discarded.
        ASSERT_TRUE(store->finish(empty, " "));
        ASSERT_TRUE(store->create(pending, "watch", "2026-01-01T00:00:00.000Z", std::nullopt, false));
        // A reply still pending with no server running can only be one that was interrupted.
        ASSERT_TRUE(store->set_reply_status(pending, varnel_server::wire::ReplyStatus::pending));
        ASSERT_TRUE(store->create(old, "watch", "2001-01-01T00:00:00.000Z", std::nullopt, false));
        // The text keeps this capture from being discarded as empty, so its age alone decides and
        // it falls under the pruning. No audio file is written for it: the logged number counts
        // captures, not files.
        ASSERT_TRUE(store->finish(old, "long ago"));
    }
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.string()}}));
    ASSERT_TRUE(server.wait_for_port()) << server.err();
    // The output is read once, as soon as the port is known, so the repairs must have logged their
    // lines by then.
    const auto out = server.out();
    EXPECT_NE(out.find("INFO [server] discarded 1 empty capture(s)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO [server] marked 1 interrupted replies as failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO [server] pruned audio for 1 captures\n"), std::string::npos) << out;
}

TEST(ServerStartup, AStoreThatCannotOpenStopsTheStart) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    // The bytes lack the header that SQLite expects, so opening the database fails. The temporary
    // stream is closed at the end of this statement, and the file is complete before the server
    // starts.
    std::ofstream(data / "varnel.db") << std::string(4096, 'x');
    // No speech helper is needed, because the store is opened before the helper is looked for.
    ServerProcess server(program, {{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.string()}});
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_EQ(server.err(), "Error: the store: database: file is not a database\n");
    EXPECT_FALSE(std::filesystem::exists(data / "token"));
}

TEST(ServerStartup, TheChosenDestinationIsLogged) {
    struct Case {
        ServerProcess::Env env;
        std::string line;
    };
    TempDir home;
    // Two home folders come out of one: with-key holds a key file, while its parent has no .hermes
    // folder and stands for a computer without a key.
    std::filesystem::create_directories(home.path() / "with-key" / ".hermes");
    std::ofstream(home.path() / "with-key" / ".hermes" / ".env") << "API_SERVER_KEY=from-file\n";
    // The start succeeds in all four cases. A missing Hermes key is only logged, and nothing in
    // this test answers at the Hermes address, which the server names all the same.
    const std::vector<Case> cases{
        {{{"VARNEL_DESTINATION", "echo"}},
         "dispatching captures to the echo agent (VARNEL_DESTINATION=echo)"},
        {{{"VARNEL_DESTINATION", "no-agent"}},
         "VARNEL_DESTINATION=no-agent; captures are saved until an agent is connected"},
        {{{"VARNEL_DESTINATION", "hermes"}, {"HOME", home.path().string()}},
         "no Hermes API key yet (VARNEL_HERMES_KEY or API_SERVER_KEY in ~/.hermes/.env)"},
        {{{"VARNEL_DESTINATION", "hermes"},
          {"HOME", (home.path() / "with-key").string()},
          {"VARNEL_HERMES_URL", "http://127.0.0.1:9"}},
         "Hermes is at http://127.0.0.1:9"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto env = c.env;
        env["VARNEL_PORT"] = "0";
        env["VARNEL_DATA_DIR"] = dir.path().string();
        ServerProcess server(program, with_fake_stt(env));
        ASSERT_TRUE(server.wait_for_port()) << server.err();
        // The prefix and the newline make this a comparison of the whole message, so a line that
        // merely begins like the expected one does not pass.
        EXPECT_NE(server.out().find("INFO [server] " + c.line + "\n"), std::string::npos) << server.out();
    }
}

TEST(ServerStartup, AHermesKeyFileThatCannotBeReadStopsTheStart) {
    TempDir home;
    // A folder where the key file should be cannot be read as a file.
    std::filesystem::create_directories(home.path() / ".hermes" / ".env");
    TempDir dir;
    ServerProcess server(program, with_fake_stt({{"VARNEL_PORT", "0"},
                                                 {"VARNEL_DATA_DIR", dir.path().string()},
                                                 {"VARNEL_DESTINATION", "hermes"},
                                                 {"HOME", home.path().string()}}));
    EXPECT_EQ(server.wait_exit(), 1);
    // The path must be named in the message; the system's own reason follows it and is left open.
    EXPECT_TRUE(server.err().starts_with(
        "Error: reading the Hermes API key: " + (home.path() / ".hermes" / ".env").string() + ": "))
        << server.err();
    // The key is read before the token is made, so a start that fails here leaves no token behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "token"));
}
