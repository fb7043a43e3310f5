// The rules a T3 address, a typed pairing code and a JSON-RPC answer are read by, without a server: which
// endpoints are allowed, how OAuth addresses are kept on the endpoint's origin, which codes are accepted, and
// which message answers which id.

#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/mcp/fields.hpp"
#include "server/handoff/mcp/rpc_response.hpp"
#include "server/handoff/oauth/pairing_code.hpp"
#include "server/handoff/oauth/random.hpp"
#include "server/handoff/oauth/same_origin_url.hpp"
#include "server/handoff/t3/credentials.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;

constexpr std::string_view rule_text =
    "VARNEL_T3_URL must be HTTPS, or HTTP on loopback, ending in /mcp with no "
    "credentials, query or fragment.";

TEST(EndpointUrl, AcceptsHttpsAnywhereAndPlainHttpOnlyOnThisComputer) {
    const std::pair<std::string_view, std::string_view> accepted[] = {
        {"https://t3.example.com/mcp", "https://t3.example.com/mcp"},
        {"https://T3.Example.COM:443/mcp", "https://t3.example.com/mcp"},
        {"https://t3.example.com:8443/mcp", "https://t3.example.com:8443/mcp"},
        {"http://127.0.0.1:3773/mcp", "http://127.0.0.1:3773/mcp"},
        {"http://127.10.0.1/mcp", "http://127.10.0.1/mcp"},
        {"http://[::1]:3773/mcp", "http://[::1]:3773/mcp"},
        {"http://[0:0:0:0:0:0:0:1]:3773/mcp", "http://[::1]:3773/mcp"},
        {"http://LocalHost:80/mcp", "http://localhost/mcp"},
        {"  http://127.0.0.1:3773/mcp\n", "http://127.0.0.1:3773/mcp"},
        {"http://127.0.0.1:3773/x/../mcp", "http://127.0.0.1:3773/mcp"},
    };
    for (const auto& [text, serialised] : accepted) {
        const auto url = mcp::endpoint_url(text);
        ASSERT_TRUE(url) << text << ": " << url.error();
        EXPECT_EQ(url->text(), serialised) << text;
    }
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"", "Set VARNEL_T3_URL on the Varnel host to T3 Code's external MCP URL (for example "
             "http://127.0.0.1:PORT/mcp), then restart Varnel."},
        {" \t", "Set VARNEL_T3_URL on the Varnel host to T3 Code's external MCP URL (for example "
                "http://127.0.0.1:PORT/mcp), then restart Varnel."},
        {"127.0.0.1:3773/mcp/x y", "VARNEL_T3_URL is not a valid URL."},
        {"/mcp", "VARNEL_T3_URL is not a valid URL."},
        {"https://host:99999/mcp", "VARNEL_T3_URL is not a valid URL."},
        // Plain http anywhere but this computer would carry the token and the pairing code in the clear.
        {"http://192.168.1.20:3773/mcp", rule_text},
        {"http://t3.example.com/mcp", rule_text},
        {"http://[::ffff:127.0.0.1]/mcp", rule_text},
        {"https://t3.example.com/mcp/", rule_text},
        {"https://t3.example.com/", rule_text},
        {"https://user@t3.example.com/mcp", rule_text},
        {"https://user:secret@t3.example.com/mcp", rule_text},
        {"https://t3.example.com/mcp?", rule_text},
        {"https://t3.example.com/mcp#", rule_text},
        {"https://t3.example.com/mcp?a=b", rule_text},
        {"ftp://t3.example.com/mcp", rule_text},
    };
    for (const auto& [text, error] : refused) {
        const auto url = mcp::endpoint_url(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), error) << text;
    }
}

TEST(SameOriginUrl, ResolvesAgainstTheEndpointAndRefusesEveryOtherOrigin) {
    const auto endpoint = mcp::endpoint_url("http://127.0.0.1:3773/mcp").value();
    const std::pair<std::string_view, std::string_view> accepted[] = {
        {"/oauth/token", "http://127.0.0.1:3773/oauth/token"},
        {"http://127.0.0.1:3773/oauth/token", "http://127.0.0.1:3773/oauth/token"},
        {"HTTP://127.0.0.1:3773/", "http://127.0.0.1:3773/"},
    };
    for (const auto& [text, resolved] : accepted) {
        const auto url = oauth::same_origin_url(text, endpoint);
        ASSERT_TRUE(url) << text << ": " << url.error();
        EXPECT_EQ(url->text(), resolved);
    }
    constexpr std::string_view outside =
        "T3's OAuth endpoint is outside the configured server. Varnel will not "
        "send authorization data there.";
    for (const std::string_view text :
         {"http://127.0.0.1:3774/oauth/token", "https://127.0.0.1:3773/oauth/token",
          "http://localhost:3773/t", "http://u:p@127.0.0.1:3773/t", "/oauth/token?client=x", "/oauth/token?",
          "/oauth/token#f"}) {
        const auto url = oauth::same_origin_url(text, endpoint);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), outside) << text;
    }
    const auto invalid = oauth::same_origin_url("http://[bad/x", endpoint);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "T3 returned an invalid OAuth endpoint.");
}

TEST(PairingCode, TakesTheCodeAsPeopleTypeItAndRefusesTheRest) {
    const std::pair<std::string_view, std::string_view> accepted[] = {
        {"ABCD-EFGH-JKLM", "ABCDEFGHJKLM"},
        {"abcd efgh jkmn", "ABCDEFGHJKMN"},
        {" 2345-6789-wxyz\n", "23456789WXYZ"},
        {"a-b-c-d-e-f-g-h-j-k-l-m\t", "ABCDEFGHJKLM"},
    };
    for (const auto& [typed, code] : accepted) {
        const auto normal = oauth::pairing_code(typed);
        ASSERT_TRUE(normal) << typed;
        EXPECT_EQ(*normal, code);
    }
    const std::string long_typed = "ABCD-EFGH-JKLM" + std::string(115, ' ');
    ASSERT_EQ(long_typed.size(), 129u);
    for (const std::string_view typed : std::initializer_list<std::string_view>{
             "ABCD-EFGH-JKL0", "ABCD-EFGH-JKL1", "ABCD-EFGH-JKLI", "ABCD-EFGH-JKLO", "ABCD-EFGH-JKL",
             "ABCD-EFGH-JKLMN", "ABCD_EFGH_JKLM", "ÀBCD-EFGH-JKL", std::string_view(long_typed)}) {
        const auto normal = oauth::pairing_code(typed);
        ASSERT_FALSE(normal) << typed;
        EXPECT_EQ(normal.error(), "Enter the 12-character pairing code from this T3 instance.");
    }
}

TEST(Random, IsFortyThreeUrlSafeCharactersAndNeverRepeats) {
    const auto a = oauth::random().value();
    const auto b = oauth::random().value();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(a, b);
}

TEST(RpcResponse, MatchesOnlyTheIntegerIdInJsonOrInEvents) {
    struct Case {
        std::string_view body;
        bool matches;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"result":{}})", true},
        {R"({"jsonrpc":"2.0","id":"7","result":{}})", false},
        {R"({"jsonrpc":"2.0","id":7.0,"result":{}})", false},
        {R"({"jsonrpc":"2.0","id":-7,"result":{}})", false},
        {R"({"jsonrpc":"2.0","id":6,"result":{}})", false},
        {"data: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n\n", true},
        {"event: message\r\nid: 1\r\ndata: {\"jsonrpc\":\"2.0\",\r\ndata: \"id\":7,\"result\":{}}\r\n\r\n",
         true},
        {"data: not json\n\ndata:{\"id\":6}\n\ndata:{\"id\":7,\"result\":1}", true},
        {"data: {\"id\":6,\"result\":{}}\n\n: comment\n\n", false},
        {"", false},
    };
    for (const auto& [body, matches] : cases) {
        const auto message = mcp::rpc_response(body, 7);
        EXPECT_EQ(message.has_value(), matches) << body;
        if (!matches) {
            EXPECT_EQ(message.error(), "T3 returned no matching MCP response. A launch result may be "
                                       "unknown; keep the same request.");
        }
    }
}

TEST(RequiredAndContains, ReadStringsAndWordListsAsTheyAreGiven) {
    const auto value =
        varnel::json::parse(R"({"a":" text ","blank":" \u00a0","n":5,"list":["S256","plain",1],"s":"S256"})")
            .value();
    EXPECT_EQ(mcp::required(value, "a").value(), " text ");
    for (const std::string_view key : {"blank", "n", "missing"}) {
        EXPECT_EQ(mcp::required(value, key).error(), "T3's response is missing " + std::string(key) + ".");
    }
    EXPECT_TRUE(mcp::contains(value, "list", "S256"));
    EXPECT_FALSE(mcp::contains(value, "list", "s256"));
    EXPECT_FALSE(mcp::contains(value, "s", "S256"));
    EXPECT_FALSE(mcp::contains(value, "missing", "S256"));
}

TEST(Credentials, AreWrittenInTheirOrderAndReadInAnyShapeTheyWereKeptIn) {
    const t3::Credentials credentials{"https://t3.example.com/mcp", "token-1", 1'800'000'000};
    EXPECT_EQ(
        t3::write_credentials(credentials).value(),
        R"({"endpoint":"https://t3.example.com/mcp","access_token":"token-1","expires_at":1800000000})");
    for (
        const std::string_view stored :
        {R"({"expires_at":1800000000,"access_token":"token-1","endpoint":"https://t3.example.com/mcp","x":1})",
         R"(["https://t3.example.com/mcp","token-1",1800000000])"}) {
        EXPECT_EQ(t3::read_credentials(stored), credentials) << stored;
    }
    for (const std::string_view stored :
         {R"({"endpoint":"e","access_token":"t"})",
          R"({"endpoint":"e","endpoint":"e","access_token":"t","expires_at":1})", R"(["e","t"])",
          R"({"endpoint":"e","access_token":"t","expires_at":-1})", "not json"}) {
        EXPECT_EQ(t3::read_credentials(stored), std::nullopt) << stored;
    }
    EXPECT_EQ(t3::write_credentials({"e", "\xff", 1}), std::nullopt);
}

} // namespace
