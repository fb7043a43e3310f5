/*
 * Checks the HTTP client for Hermes against a local fake server: how addresses are built, how a
 * session is opened, and how failures turn into error texts. Tests that need a server go through a
 * fixture whose fake records the requests it gets and lets a route be replaced by a prepared
 * reply. The others work on addresses, errors and limits alone and send nothing. The last ones
 * cover the warning about a key sent unencrypted and the destination object that pairs one shared
 * client with a choice of model.
 */
#include "common/process.hpp"
#include "server/hermes/client.hpp"
#include "server/hermes/hermes.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using varnel_server::hermes::Client;
using varnel_server::hermes::Hermes;
using varnel_server::hermes::HermesError;
using varnel_test::FakeHermes;
using varnel_test::Reply;
namespace hermes = varnel_server::hermes;
namespace http = varnel::http_client;

namespace {

using Clock = std::chrono::steady_clock;

class HermesClient : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // Each call makes a new client for the same fake, so tests can vary the key without sharing
    // any client state.
    Client client(std::string key = "k") const { return Client(fake_.url(), std::move(key), 180s, 7200s); }

    FakeHermes fake_;
};

// The fake server is destroyed on return, which leaves a well-formed local address with nobody
// listening. That gives a connection failure without relying on a fixed port being free.
std::string closed_url() {
    varnel_test::FakeHttp gone;
    return gone.url();
}

} // namespace

// The slash and the space inside the last segment must come out as %2F and %20, since a bare slash
// would split the id into two path segments. Trailing slashes on the base are dropped and a path
// prefix is kept.
TEST(HermesEndpoint, AppendsEncodedSegmentsToTheBasePath) {
    struct Case {
        std::string base;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8642///", "http://127.0.0.1:8642/api/sessions/a%2Fb%20c"},
        {"http://127.0.0.1:8642", "http://127.0.0.1:8642/api/sessions/a%2Fb%20c"},
        {"http://127.0.0.1:8642/prefix", "http://127.0.0.1:8642/prefix/api/sessions/a%2Fb%20c"},
        {"https://hermes.example/prefix/", "https://hermes.example/prefix/api/sessions/a%2Fb%20c"},
    };
    for (const auto& c : cases) {
        const Client client(c.base, "", {}, {});
        const auto url = client.endpoint({"api", "sessions", "a/b c"});
        ASSERT_TRUE(url) << c.base << ": " << url.error().text();
        EXPECT_EQ(*url, c.expected) << c.base;
    }
    EXPECT_EQ(Client("http://127.0.0.1:8642///", "", {}, {}).base_address(), "http://127.0.0.1:8642");
    EXPECT_EQ(Client("///", "", {}, {}).base_address(), "");
}

TEST(HermesEndpoint, AnAddressThatTakesNoPathIsRefusedBeforeSending) {
    // These addresses fail in different ways: some don't parse as a URL, and "mailto:" does but
    // has no path to append to. "localhost:8642" lacks a scheme, so the part before the colon can
    // be taken for one.
    for (const std::string base : {"not a url", "mailto:someone@example.com", "localhost:8642", ""}) {
        const Client client(base, "k", {}, {});
        const auto url = client.endpoint({"api", "sessions"});
        ASSERT_FALSE(url) << base;
        EXPECT_EQ(url.error().text(), "Hermes' address \"" + base + "\" isn't an http(s) URL");
        // The request reports the same kind of error that building the address does, so a wrong
        // setting is told apart from a server that can't be reached.
        const auto created = client.create_session("varnel_abc");
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind(), HermesError::Kind::bad_address);
    }
    EXPECT_EQ(HermesError::bad_address("a\"b").text(), "Hermes' address \"a\\\"b\" isn't an http(s) URL");
}

// The error kind picks which of the limits is quoted, and the library's own text appears only for
// a transport failure. Seconds are cut off and not rounded, so 1500 ms reads as "1 s", and a limit
// that was not set reads as "0 s".
TEST(HermesErrors, AFailedRequestIsNamedByTheLimitThatRanOut) {
    using Kind = http::Error::Kind;
    const http::Limits streamed{.overall = 7200s, .per_read = 180s, .receive_response = 60s};
    const http::Limits short_request{.overall = 15s};
    struct Case {
        std::string label;
        Kind kind;
        http::Limits limits;
        std::string text;
    };
    const Case cases[] = {
        {"stop", Kind::overall_limit, short_request, "Hermes stop: timed out after 15 s"},
        {"chat", Kind::overall_limit, streamed, "Hermes chat: timed out after 7200 s"},
        {"chat", Kind::read_limit, streamed, "Hermes chat: no progress for 180 s"},
        {"chat", Kind::response_limit, streamed, "Hermes chat: timed out after 60 s"},
        {"chat", Kind::read_limit, {.overall = 7200s}, "Hermes chat: no progress for 0 s"},
        {"chat", Kind::overall_limit, {.overall = 1500ms}, "Hermes chat: timed out after 1 s"},
        {"run", Kind::transport, short_request, "Hermes run: connection refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hermes::from_http(c.label, http::Error{c.kind, "connection refused"}, c.limits).text(),
                  c.text);
    }
    EXPECT_EQ(HermesError::chat("turn cancelled").text(), "Hermes chat: turn cancelled");
    EXPECT_EQ(HermesError::unexpected("missing field `session_id`").text(),
              "Hermes chat: unexpected reply (missing field `session_id`)");
    EXPECT_EQ(HermesError::pool_task("task was cancelled").text(), "Hermes: task was cancelled");
    // The inner error is quoted whole, so the status and the excerpt of the failed approval
    // request stay visible in the outer message.
    EXPECT_EQ(HermesError::approval_failed(HermesError::http_status("approval", 422, "nope")).text(),
              "Hermes asked for approval and Varnel couldn't answer: Hermes approval: HTTP 422 nope");
}

TEST_F(HermesClient, CreatesASessionWithItsIdAndKey) {
    // The extra slashes are there to show that the target on the wire is still exactly
    // "/api/sessions".
    const Client slashed(fake_.url() + "///", "k", {}, {});
    ASSERT_TRUE(slashed.create_session("varnel_abc"));

    const auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/sessions");
    EXPECT_EQ(sent[0].authorization, "Bearer k");
    EXPECT_EQ(sent[0].content_type, "application/json; charset=utf-8");
    // The body is compared byte for byte, including the two-space indent, so a change of JSON
    // writer or its settings shows up here.
    EXPECT_EQ(sent[0].body, "{\n  \"id\": \"varnel_abc\"\n}");
}

TEST_F(HermesClient, ASessionThatExistsCountsAsOpenedAndOtherStatusesFail) {
    fake_.add_session("varnel_old");
    // The fake answers 409 for an id it already has. Opening a session can therefore be repeated
    // without first asking whether it exists.
    EXPECT_TRUE(client().create_session("varnel_old")); // 409
    EXPECT_TRUE(client().create_session("varnel_new")); // 201

    // The excerpt is the body's first 300 characters, multi-byte ones counted as one.
    const std::string body = std::string(299, 'x') + "\u00e9\u00e9 and more";
    struct Case {
        Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {Reply::json(200, "{}"), ""},
        {Reply::json(401, body), "Hermes create session: HTTP 401 " + std::string(299, 'x') + "\u00e9"},
        {Reply::json(500, ""), "Hermes create session: HTTP 500 "},
        {Reply::json(502, "\xff\xfe not text"), "Hermes create session: HTTP 502 "},
    };
    for (const auto& c : cases) {
        // The prepared reply takes the place of the fake's own session handling, and each pass
        // replaces the one before.
        fake_.http().route("POST", "/api/sessions", c.reply);
        const auto created = client().create_session("varnel_x");
        if (c.text.empty()) {
            EXPECT_TRUE(created) << created.error().text();
        } else {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error().text(), c.text);
        }
    }
}

TEST_F(HermesClient, AnEmptyKeySendsNoAuthorization) {
    ASSERT_TRUE(client("").create_session("varnel_abc"));
    ASSERT_EQ(fake_.requests().size(), 1u);
    // The header is left out altogether, instead of being sent as "Bearer" with nothing behind it.
    EXPECT_EQ(fake_.requests()[0].authorization, std::nullopt);
}

TEST_F(HermesClient, TransportFailuresCarryTheLabelAndTheLibrarysText) {
    const Client nowhere(closed_url(), "k", {}, {});
    const auto created = nowhere.create_session("varnel_abc");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), HermesError::Kind::transport);
    EXPECT_TRUE(created.error().text().starts_with("Hermes create session: ")) << created.error().text();
    // The library's wording differs between platforms, so the test asks only that something
    // follows the label.
    EXPECT_GT(created.error().text().size(), std::string("Hermes create session: ").size());
}

// Any success status will do, even 204 without a body. A 404, a refused connection and an address
// that doesn't parse all count as not reachable and raise no error.
TEST_F(HermesClient, ReachableMeansASuccessStatusWithinTwoSeconds) {
    fake_.http().route("GET", "/no-content", Reply::json(204, ""));
    fake_.http().route("GET", "/slow", Reply::json(200, "{}").delay_head(60s));
    EXPECT_TRUE(hermes::reachable(fake_.url() + "/health"));
    EXPECT_TRUE(hermes::reachable(fake_.url() + "/no-content"));
    EXPECT_FALSE(hermes::reachable(fake_.url() + "/missing")); // 404
    EXPECT_FALSE(hermes::reachable(closed_url() + "/health"));
    EXPECT_FALSE(hermes::reachable("not a url"));

    // Given up once its two seconds are over, long before the head comes.
    const auto started = Clock::now();
    EXPECT_FALSE(hermes::reachable(fake_.url() + "/slow"));
    const auto took = Clock::now() - started;
    // The lower bound shows that the full two seconds were waited. The upper one leaves room for a
    // busy machine but stays well under the 60 s after which the head would arrive.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 30s);
}

TEST(HermesKeyInTheClear, OnlyPlainHttpToAnotherMachineCounts) {
    struct Case {
        std::string base;
        std::string key;
        bool in_clear;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8642", "k", true},
        {"http://hermes.lan:8642/prefix", "k", true},
        {"HTTP://10.0.0.7", "k", true},
        {"http://192.168.1.20:8642", "", false}, // no key to give away
        {"https://192.168.1.20:8642", "k", false},
        {"http://127.0.0.1:8642", "k", false},
        {"http://127.9.9.9:8642", "k", false},
        {"http://localhost:8642", "k", false},
        {"http://LocalHost:8642", "k", false},
        {"http://[::1]:8642", "k", false},
        {"not a url", "k", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hermes::key_goes_in_clear(c.base, c.key), c.in_clear) << c.base;
    }
}

TEST(HermesKeyInTheClear, IsSaidOnceNamingTheAddress) {
    // The capture has to exist before the clients do, because the warning comes from constructing
    // them; no request is sent here.
    const varnel_test::LogCapture log;
    const Client first("http://192.168.1.20:8642/", "secret-key-123", {}, {});
    // Without its trailing slash the address is the same one, so the second client adds no further
    // warning.
    const Client second("http://192.168.1.20:8642", "secret-key-123", {}, {});
    const auto warnings = log.matching("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("[varnel_server::hermes]"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("http://192.168.1.20:8642"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("secret-key-123"), std::string::npos);
}

// Choosing a model yields a new destination instead of changing the one it was called on, which is
// why the results are chained and compared here.
TEST(HermesDestination, AModelIsChosenOrLeftToTheAgent) {
    boost::asio::thread_pool pool(1);
    const auto base = Hermes::make(pool, "http://127.0.0.1:8642/", "k", 180s, {});
    EXPECT_EQ(base.id(), "hermes");
    EXPECT_EQ(base.model(), std::nullopt);
    EXPECT_EQ(base.client()->base_address(), "http://127.0.0.1:8642");
    EXPECT_EQ(base.client()->idle_limit(), 180s);
    EXPECT_EQ(base.client()->overall_limit(), std::nullopt);

    const auto chosen = base.with_model("lab::a");
    EXPECT_EQ(chosen.model(), "lab::a");
    // The clients are compared for identity. Sharing one means that every model choice keeps the
    // same address, key and limits.
    EXPECT_EQ(chosen.client(), base.client()); // one client, shared
    EXPECT_EQ(chosen.with_model("lab::b").model(), "lab::b");
    EXPECT_EQ(chosen.with_model("").model(), std::nullopt);

    // Zero stands for no limit, not for one that runs out at once. Other values are seconds, so
    // 180 becomes 180000 ms.
    EXPECT_EQ(hermes::turn_limit(0), std::nullopt);
    EXPECT_EQ(hermes::turn_limit(180), std::chrono::milliseconds(180s));
    // Turning the largest count of seconds into milliseconds would overflow, and a wrapped value
    // could be negative and end a turn immediately.
    EXPECT_GT(hermes::turn_limit(UINT64_MAX), std::chrono::milliseconds(0)); // saturates, never wraps
}
