// The HTTP API of the real program started with --server: the public health check, the token rules, the
// fallbacks, HEAD and the request log.
#include "common/identity.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

using varnel_test::HttpClient;
using varnel_test::ServerProcess;
using varnel_test::TempDir;

namespace {

const std::filesystem::path program = varnel_test::built::desktop_bin;
const std::string token = "5f0c4b7f2a9e6d1c3b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c";

// Each test starts its own server with its own data directory, so no settings, log lines or
// request numbers carry over.
struct Server {
    explicit Server(ServerProcess::Env extra = {}) : process(program, environment(std::move(extra))) {
        const auto found = process.wait_for_port();
        // An ASSERT cannot be used in a constructor, so a failed start is thrown, with what the
        // server wrote to its error output.
        if (!found) {
            throw std::runtime_error("the server did not start: " + process.err());
        }
        port = *found;
    }

    ServerProcess::Env environment(ServerProcess::Env extra) const {
        // Port 0 has the system pick a free one, which wait_for_port then finds out.
        ServerProcess::Env env{
            {"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.path().string()}, {"VARNEL_TOKEN", token}};
        for (auto& [name, value] : extra) {
            // Assigned after the defaults, so a test can replace one of them as well as add to
            // them.
            env[name] = value;
        }
        return varnel_test::with_fake_stt(std::move(env));
    }

    // An error status is returned like any other answer; only a request without an answer throws.
    varnel_test::HttpResponse get(const std::string& target, const varnel_test::Headers& headers = {},
                                  const std::string& method = "GET") const {
        auto response = varnel_test::http_request(port, method, target, headers);
        if (!response) {
            throw std::runtime_error("no answer to " + method + " " + target);
        }
        return *response;
    }

    // The order matters: members are built from top to bottom, and the environment for process is
    // made from data's path. Going down in reverse, the process ends before its directory is
    // removed.
    TempDir data;
    ServerProcess process;
    int port = 0;
};

const varnel_test::Headers bearer{{"Authorization", "Bearer " + token}};

} // namespace

TEST(HttpServer, HealthIsPublicAndProvesTheToken) {
    Server server;
    const auto plain = server.get("/health");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("content-type"), "application/json");
    const auto body = nlohmann::json::parse(plain.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_TRUE(body["model"].is_string());
    // Nobody asked for a proof, so none is given.
    EXPECT_FALSE(body.contains("proof"));

    const std::string challenge(64, 'a');
    // Other parameters are passed over, and of two challenges the first counts: the proof below is
    // for the 64 letters, not for "00".
    const auto proven =
        nlohmann::json::parse(server.get("/health?x=1&challenge=" + challenge + "&challenge=00").body);
    // The caller can work out the same value from the token it holds, so the server shows that it
    // knows the token without sending it.
    EXPECT_EQ(proven["proof"], varnel::identity::proof(token, challenge));

    // One is too short at 31, one has a fitting length of 64 but a capital letter, and one is too
    // long at 129. All still get a JSON answer, just without a proof.
    for (const std::string& bad : {std::string(31, 'a'), std::string(63, 'a') + "A", std::string(129, 'b')}) {
        EXPECT_FALSE(nlohmann::json::parse(server.get("/health?challenge=" + bad).body).contains("proof"))
            << bad;
    }
}

TEST(HttpServer, ProtectedPathsNeedTheBearerToken) {
    Server server;
    // The path asked for does not exist, so the status tells the two outcomes apart: 404 means the
    // token check was passed, 401 that it was not.
    struct Case {
        std::string what;
        varnel_test::Headers headers;
        int status;
    };
    const std::vector<Case> cases{
        {"no token", {}, 401},
        {"the token", bearer, 404},
        {"scheme in lower case", {{"Authorization", "bearer " + token}}, 404},
        {"blanks around the token", {{"Authorization", "Bearer   " + token + " \t"}}, 404},
        {"another scheme", {{"Authorization", "Basic " + token}}, 401},
        {"no scheme", {{"Authorization", token}}, 401},
        {"another token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
        {"a local request, not trusted by default", {{"Host", "localhost"}}, 401},
    };
    for (const Case& c : cases) {
        const auto response = server.get("/no/such/path", c.headers);
        EXPECT_EQ(response.status, c.status) << c.what;
        // Without the token, the answer does not even tell that the path is unknown.
        EXPECT_EQ(response.body, c.status == 401 ? R"({"error":"unauthorized"})" : R"({"error":"not found"})")
            << c.what;
    }
}

TEST(HttpServer, TrustedLoopbackLetsPlainLocalRequestsIn) {
    // None of the requests here carries a token, so each 404 below was let in for being local.
    Server server(ServerProcess::Env{{"VARNEL_TRUST_LOOPBACK", "true"}});
    const std::string here = "localhost:" + std::to_string(server.port);
    EXPECT_EQ(server.get("/no/such/path", {{"Host", here}}).status, 404);
    // An Origin from elsewhere marks a request made by a web page, which is refused although its
    // Host is right.
    EXPECT_EQ(server.get("/no/such/path", {{"Host", here}, {"Origin", "http://evil.example"}}).status, 401);
    // Coming from this computer is not enough; the Host must name it too.
    EXPECT_EQ(server.get("/no/such/path", {{"Host", "evil.example"}}).status, 401);
    // Two hosts are no request at all: refused before anyone reads them.
    EXPECT_EQ(server.get("/no/such/path", {{"Host", here}, {"Host", here}}).status, 400);
    // A full address as the target brings a host of its own. The next request shows that it
    // counts: a foreign host there is refused despite a local Host header.
    EXPECT_EQ(server.get("http://" + here + "/no/such/path", {{"Host", here}}).status, 404);
    EXPECT_EQ(server.get("http://evil.example/no/such/path", {{"Host", here}}).status, 401);

    Server v6(ServerProcess::Env{{"VARNEL_TRUST_LOOPBACK", "true"}, {"VARNEL_HOST", "::1"}});
    // Server::get gives no address to connect to, so the client for the IPv6 loopback is made
    // here.
    HttpClient client(v6.port, "::1");
    const auto response =
        client.request("GET", "/no/such/path", {{"Host", "[::1]:" + std::to_string(v6.port)}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    // The IPv4 loopback address written in IPv6 form is refused, unlike the plain [::1] above.
    const auto mapped = client.request("GET", "/no/such/path", {{"Host", "[::ffff:127.0.0.1]"}});
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->status, 401);
}

TEST(HttpServer, UnservedMethodsAndHead) {
    Server server;
    // A known path with a method it does not serve is answered as not found, and the allow header
    // tells which methods would do.
    const auto deleted = server.get("/health", {}, "DELETE");
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(deleted.body, R"({"error":"not found"})");
    EXPECT_EQ(deleted.header("allow"), "GET,HEAD");

    const auto options = server.get("/health", {}, "OPTIONS");
    EXPECT_EQ(options.status, 404);
    EXPECT_EQ(options.header("allow"), "GET,HEAD");

    // The speech model may become ready between two requests, which changes the answer's length once; the
    // HEAD answer matches the GET before it or the one after it.
    const auto before = server.get("/health");
    const auto head = server.get("/health", {}, "HEAD");
    const auto after = server.get("/health");
    EXPECT_EQ(head.status, 200);
    // HEAD sends the headers of a GET, the length among them, but no body.
    EXPECT_EQ(head.body, "");
    EXPECT_TRUE(head.header("content-length") == before.header("content-length") ||
                head.header("content-length") == after.header("content-length"));
    EXPECT_EQ(head.header("content-type"), after.header("content-type"));
    EXPECT_TRUE(head.header("date"));
}

TEST(HttpServer, OneLogLinePerRequest) {
    {
        Server server;
        server.get("/health");
        server.get("/no/such/path", {}, "POST");
        // The later request's line is waited for, so that the missing line for /health below is
        // not just one that has yet to come.
        ASSERT_TRUE(server.process.wait_for_output("POST /no/such/path → 401 ("));
        const std::string out = server.process.out();
        // The Z is the end of the time stamp in front of the level. The duration varies, so any
        // number of milliseconds will do.
        EXPECT_TRUE(
            std::regex_search(out, std::regex(R"(Z INFO \[http\] POST /no/such/path → 401 \(\d+ ms\)\n)")))
            << out;
        EXPECT_EQ(out.find("GET /health"), std::string::npos) << out;
    }
    {
        // A fresh server, so its request numbers start at 1 again.
        Server server(ServerProcess::Env{{"VARNEL_LOG", "debug"}});
        server.get("/health?challenge=ab");
        server.get("/health");
        // This text fits only the second request, as the first has its query between the path and
        // the arrow. Both lines are therefore there when the output is read.
        ASSERT_TRUE(server.process.wait_for_output("GET /health → 200"));
        const std::string out = server.process.out();
        EXPECT_TRUE(std::regex_search(
            out, std::regex(R"(Z DEBUG \[http\] req=1 GET /health\?challenge=ab → 200 \(\d+ ms\)\n)")))
            << out;
        EXPECT_TRUE(
            std::regex_search(out, std::regex(R"(Z DEBUG \[http\] req=2 GET /health → 200 \(\d+ ms\)\n)")))
            << out;
    }
}
