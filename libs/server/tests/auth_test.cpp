/*
 * Tests the bearer token's whole life: load_token makes it or reads it from a "token" file in a
 * data folder, authorized checks a request against it, and health_proof answers a challenge with
 * it. The file tests work on a real temporary folder and check text and mode bits after each call,
 * since load_token may change both. The authorization tests are tables of cases that vary the
 * header with no peer address, then the peer with trust in loopback on and off. The health proof
 * tests check the limits on a challenge and that the answer depends on the token.
 */
#include "server/auth.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace varnel_server::auth;
namespace fs = std::filesystem;

namespace {

// Masks out the file type bits that st_mode also carries, so the result compares directly with a
// value such as 0600.
unsigned mode_of(const fs::path& path) {
    // Zeroed first, so a path that stat cannot read gives mode 0 and fails a comparison with 0600.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The temporary stream is closed at the end of its statement, so the text is in the file before
// the mode changes. The explicit chmod gives the exact mode, which the umask would otherwise
// narrow for a new file.
void write(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
}

} // namespace

TEST(LoadToken, CreatesAPrivateFileOnceAndReadsItBack) {
    varnel_test::TempDir dir;
    // Neither folder exists yet, so load_token has to create both levels before it can write the
    // file.
    const fs::path data = dir.path() / "new" / "data";
    const auto first = load_token(data, "");
    ASSERT_TRUE(first);
    // regex_match must match the whole string, so the newline that ends the file's text may not be
    // part of the token.
    EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(varnel_test::read_file(data / "token"), first->token + "\n");
    EXPECT_EQ(mode_of(data / "token"), 0600u);
    const auto second = load_token(data, "");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->token, first->token);
}

TEST(LoadToken, FileContentCases) {
    varnel_test::TempDir dir;
    // A token with white space around it is trimmed and the file's text left alone; a file others could read
    // is made the owner's only, and that is logged.
    {
        const varnel_test::LogCapture log;
        write(dir.path() / "token", "  abc123 \n\n", 0644);
        EXPECT_EQ(load_token(dir.path(), "")->token, "abc123");
        EXPECT_EQ(varnel_test::read_file(dir.path() / "token"), "  abc123 \n\n");
        EXPECT_EQ(mode_of(dir.path() / "token"), 0600u);
        EXPECT_EQ(log.matching("could be read by others (mode 644); it is now 0600").size(), 1u);
    }

    // An empty file gets a new token and becomes private even though it existed with a wider mode.
    write(dir.path() / "token", " \n", 0644);
    // The file holds a space and a newline, which trim to nothing, so it counts as empty and a
    // 64-character token is made.
    const auto made = load_token(dir.path(), "");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->token.size(), 64u);
    EXPECT_EQ(mode_of(dir.path() / "token"), 0600u);

    // A configured token wins and the file is not touched, even when missing.
    fs::remove(dir.path() / "token");
    EXPECT_EQ(load_token(dir.path(), "configured")->token, "configured");
    EXPECT_FALSE(fs::exists(dir.path() / "token"));

    // A folder where the file should be is an error.
    fs::create_directory(dir.path() / "token");
    EXPECT_FALSE(load_token(dir.path(), ""));
}

TEST(Authorized, BearerRules) {
    const std::string token = "0123456789abcdef";
    struct Case {
        std::optional<std::string> header;
        bool ok;
    };
    // The scheme matches in any case and white space around the credential is dropped, but the
    // token itself must match exactly: one character more, one fewer, or a final F for f is
    // refused. Without a space after the scheme, nothing is accepted.
    const Case cases[] = {
        {"Bearer " + token, true},
        {"bearer " + token, true},
        {"BEARER " + token, true},
        {"BeArEr " + token, true},
        {"Bearer  \t" + token + " \r\n", true},
        {"Basic " + token, false},
        {token, false},
        {"Bearer", false},
        {"Bearer" + token, false},
        {"Bearer " + token + "x", false},
        {"Bearer " + token.substr(1), false},
        {"Bearer 0123456789abcdeF", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The view points into the string held by cases, which outlives the call.
        const std::optional<std::string_view> header =
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(authorized(nullptr, header, token, false), c.ok) << c.header.value_or("(none)");
    }
    // An empty token never authorizes, even an empty credential.
    EXPECT_FALSE(authorized(nullptr, std::string_view("Bearer "), "", false));
    EXPECT_FALSE(authorized(nullptr, std::nullopt, "", false));
}

TEST(Authorized, TrustedLoopbackPeers) {
    struct Case {
        const char* peer;
        bool loopback;
    };
    const Case cases[] = {{"127.0.0.1", true},        {"127.0.0.5", true},        {"::1", true},
                          {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", false}, {"::2", false},
                          {"10.0.0.1", false},        {"128.0.0.1", false}};
    for (const auto& c : cases) {
        const auto address = boost::asio::ip::make_address(c.peer);
        EXPECT_EQ(authorized(&address, std::nullopt, "t", true), c.loopback) << c.peer;
        EXPECT_FALSE(authorized(&address, std::nullopt, "t", false)) << c.peer;
        EXPECT_TRUE(authorized(&address, std::string_view("Bearer t"), "t", false)) << c.peer;
    }
    // Trust in loopback needs a known peer: without an address, a request with no header is
    // refused.
    EXPECT_FALSE(authorized(nullptr, std::nullopt, "t", true));
}

TEST(HealthProof, ChallengeRules) {
    // Lengths 32 and 128 are the accepted ends of the range; 31 and 129 fall just outside it.
    EXPECT_TRUE(health_proof("t", std::string(32, 'a')));
    EXPECT_TRUE(health_proof("t", std::string(128, '0')));
    EXPECT_FALSE(health_proof("t", std::string(31, 'a')));
    EXPECT_FALSE(health_proof("t", std::string(129, 'a')));
    // With 63 + 1 = 64 characters the length is valid, so the refusal here and below comes from
    // the last character: only lowercase hex digits pass.
    EXPECT_FALSE(health_proof("t", std::string(63, 'a') + "A"));
    EXPECT_FALSE(health_proof("t", std::string(63, 'a') + "g"));
    const std::string challenge(64, 'c');
    EXPECT_EQ(health_proof("one", challenge), health_proof("one", challenge));
    EXPECT_NE(health_proof("one", challenge), health_proof("two", challenge));
    EXPECT_EQ(health_proof("one", challenge)->size(), 64u);
}
