// Pairing with a one-time code against the T3 Code double on loopback: the whole pairing with the code as a
// person types it, what each request carries (and that none carries an Authorization header), the stored
// credentials, and the text of every way T3's metadata, decision, redirect target and token can be wrong.

#include "common/form.hpp"
#include "credential_files.hpp"
#include "memory_keyring.hpp"
#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/mcp/mcp.hpp"
#include "server/handoff/oauth/oauth.hpp"
#include "server/handoff/oauth/pairing_code.hpp"
#include "server/handoff/oauth/random.hpp"
#include "server/handoff/oauth/store_credentials.hpp"
#include "server/handoff/t3/credentials.hpp"
#include "tests/support/fake_t3.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace varnel_server::handoff;
using nlohmann::ordered_json;
using varnel_test::FakeT3;

// Each test runs a real pairing against a local T3 double and checks the error text, the requests
// that arrived and the credentials left in the store. A pairing goes through two metadata reads, a
// registration, the decision that carries the code, and the token exchange. Most failures are made
// by changing one answer of the double for one request, so the steps before it run as usual. The
// fixture's store writes to a temporary file location and an in-memory keyring, and lives as long
// as one test.
constexpr std::string_view invalid_response =
    "T3 returned an invalid pairing response. No credentials were saved.";

// Holds one double, one store and one redirect address for a test. Pairings made within a test
// share them, so requests pile up in the double and a later success replaces or keeps what an
// earlier one stored.
class Pairing : public ::testing::Test {
protected:
    // Runs the three stages in order and returns the first error. The code's form is checked
    // before begin, so a mistyped code costs no request. What begin returns is moved into the last
    // stage, so every call starts again from discovery.
    oauth::Paired<void> pair(std::string_view typed) {
        auto code = oauth::pairing_code(typed);
        if (!code) {
            return std::unexpected(code.error());
        }
        auto begun = oauth::OAuth::begin(endpoint_, redirect_uri_, callback_path_);
        if (!begun) {
            return std::unexpected(begun.error());
        }
        return oauth::OAuth::pair(std::move(*begun), *code, store_);
    }

    // A pairing with a fresh code, expected to fail with `text`.
    void expect_refused(std::string_view text, const ordered_json& fault = nullptr) {
        // A null fault means the double answers as usual. Otherwise the fault is copied, to leave
        // the caller's table row alone, and limited to one use, so that it cannot spill over into
        // the next row's pairing.
        if (!fault.is_null()) {
            ordered_json once = fault;
            once["times"] = 1;
            t3_.fault(once);
        }
        // A new code for every call matters: a used code is refused on its own account, which
        // would hide the refusal under test.
        const auto paired = pair(t3_.mint_code());
        // ASSERT leaves only this helper, before error() is read from a pairing that succeeded.
        // The calling test goes on with its next row.
        ASSERT_FALSE(paired) << (fault.is_null() ? "" : fault.dump());
        EXPECT_EQ(paired.error(), text) << (fault.is_null() ? "" : fault.dump());
    }

    // Gives nothing both when the store is empty and when the stored text cannot be read as
    // credentials. A store that fails to answer throws from value() instead.
    std::optional<t3::Credentials> stored() const {
        const auto value = store_.get().value();
        return value ? t3::read_credentials(*value) : std::nullopt;
    }

    // Static, because it runs in a member initializer while the fixture is still being built. A
    // store that cannot be created throws from value(), which fails the test before its body
    // starts.
    static t3::CredentialStore make_store(const std::filesystem::path& file, const mcp::Url& endpoint,
                                          std::shared_ptr<const t3::Keyring> keyring) {
        return t3::CredentialStore::create(file, endpoint.text(), std::move(keyring)).value();
    }

    // Members are built in the order they are declared, and later ones read earlier ones: the
    // endpoint needs the double, the store needs the files, endpoint and keyring, and the redirect
    // address needs the callback path. Moving one above what it reads would use an object not yet
    // built.
    FakeT3 t3_;
    mcp::Url endpoint_ = mcp::endpoint_url(t3_.endpoint()).value();
    varnel_test::CredentialFiles files_;
    std::shared_ptr<varnel_test::MemoryKeyring> keyring_ = std::make_shared<varnel_test::MemoryKeyring>();
    t3::CredentialStore store_ = make_store(files_.file, endpoint_, keyring_);
    // The random part gives each test its own callback path.
    std::string callback_path_ = "/varnel-t3-connect/" + oauth::random().value();
    // No port is written, so http's default of 80 applies. The test of redirect targets relies on
    // this when it writes ":80" out.
    std::string redirect_uri_ = "http://127.0.0.1" + callback_path_;
};

// Returns the keys in document order, as ordered_json keeps them. Comparing the result with a list
// therefore checks order as well as presence, and an extra key fails too.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// Turns "ABCD-EFGH-JKLM" into "  abcd - efgh jklm" with a line break at the end: lower case,
// spaces for hyphens, a stray hyphen after the first group and white space around it all. The code
// must have at least five characters, or substr throws.
std::string typed_as_people_do(std::string code) {
    std::ranges::transform(code, code.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::ranges::replace(code, '-', ' ');
    return "  " + code.substr(0, 5) + "- " + code.substr(5) + "\n";
}

TEST_F(Pairing, PairsWithAMintedCodeTypedAsPeopleTypeIt) {
    const std::string code = t3_.mint_code();
    // The expiry is worked out somewhere between the two clock readings, so it must lie from
    // before + 3600 to after + 3600. A single reading would fail whenever a second ticked over
    // during the pairing.
    const auto before = oauth::now();
    const auto paired = pair(typed_as_people_do(code));
    ASSERT_TRUE(paired) << paired.error();
    const auto after = oauth::now();

    const auto credentials = stored();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->endpoint, t3_.endpoint());
    EXPECT_FALSE(credentials->access_token.empty());
    EXPECT_GE(credentials->expires_at, before + 3600);
    EXPECT_LE(credentials->expires_at, after + 3600);
    // Writing the parsed credentials again must give the stored text exactly, which rules out
    // extra fields, spacing or another key order.
    EXPECT_EQ(store_.get().value(), t3::write_credentials(*credentials))
        << "one compact object, keys in order";

    // The stored token is one T3 takes.
    auto session = mcp::Mcp::open_until(endpoint_, credentials->access_token,
                                        mcp::Mcp::Clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE(session->check_tools());
}

TEST_F(Pairing, SendsWhatEachStepNeedsAndNoAuthorization) {
    const std::string code = t3_.mint_code();
    ASSERT_TRUE(pair(code));
    const auto requests = t3_.requests();
    std::vector<std::string> steps;
    for (const auto& request : requests) {
        steps.push_back(request.method + " " + request.path);
        EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.path;
    }
    // The whole list is compared, so a repeated, missing or reordered request fails. The indexes
    // below rest on this order: 2 is the registration, 3 the decision and 4 the token exchange.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"GET /.well-known/oauth-protected-resource/mcp",
                                        "GET /.well-known/oauth-authorization-server", "POST /oauth/register",
                                        "POST /oauth/mcp/decision", "POST /oauth/token"}));

    const auto registration = ordered_json::parse(requests[2].body);
    // Comparing the dumped text checks values, key order and the absence of other keys at once.
    EXPECT_EQ(registration.dump(), R"({"client_name":"Varnel","redirect_uris":[")" + redirect_uri_ +
                                       R"("],"token_endpoint_auth_method":"none",)"
                                       R"("grant_types":["authorization_code"],"response_types":["code"]})");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");

    const auto decision = ordered_json::parse(requests[3].body);
    EXPECT_EQ(keys_of(decision), (std::vector<std::string>{"authorization", "decision"}));
    EXPECT_EQ(keys_of(decision["authorization"]),
              (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "code_challenge",
                                        "code_challenge_method", "state", "resource"}));
    EXPECT_EQ(decision["authorization"]["resource"], t3_.endpoint());
    // An S256 challenge is a 32-byte SHA-256 digest in base64url without padding: 256 bits at 6
    // bits a character take 43 characters.
    EXPECT_EQ(decision["authorization"]["code_challenge"].get<std::string>().size(), 43u);
    // The code is sent in the form pairing_code gives it, not as it was typed.
    EXPECT_EQ(decision["decision"].dump(), R"({"_tag":"pairing-code","access":"approval-required","code":")" +
                                               oauth::pairing_code(code).value() + R"("})");

    EXPECT_EQ(requests[4].header("Content-Type"), "application/x-www-form-urlencoded");
    std::vector<std::string> names;
    for (const auto& pair : varnel::form::parse(requests[4].body)) {
        names.push_back(pair.key);
    }
    // Only the names and their order are compared, since values such as the verifier differ from
    // run to run.
    EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id",
                                               "code_verifier", "resource"}));
}

TEST_F(Pairing, RefusesAUsedOrAWrongCodeAndKeepsWhatWasStored) {
    const std::string code = t3_.mint_code();
    ASSERT_TRUE(pair(code));
    // Taken after the one success, to show below that the refusals neither erase nor overwrite it.
    const auto first = stored();
    constexpr std::string_view rejected =
        "T3 rejected that pairing code or its permissions. Create a fresh code in "
        "this T3 instance's Settings → Sharing & access with Supervised access, "
        "then try again.";
    // The first code is already used and the second is well formed but wrong. Both must give the
    // same text.
    for (const std::string_view again : {std::string_view(code), std::string_view("ZZZZ-ZZZZ-ZZZZ")}) {
        const auto paired = pair(again);
        ASSERT_FALSE(paired) << again;
        EXPECT_EQ(paired.error(), rejected);
    }
    EXPECT_EQ(stored(), first);

    const auto before = t3_.requests().size();
    // This has twelve characters, so it is refused for what it contains and not for its length.
    const auto typo = pair("ABCD-EFGH-JKL0");
    ASSERT_FALSE(typo);
    EXPECT_EQ(typo.error(), "Enter the 12-character pairing code from this T3 instance.");
    EXPECT_EQ(t3_.requests().size(), before) << "nothing is sent for a code of the wrong form";
}

TEST_F(Pairing, ReportsEveryDecisionStatus) {
    constexpr std::string_view in_app =
        "This T3 version does not support in-app pairing. Update T3 Code and try again.";
    constexpr std::string_view rejected =
        "T3 rejected that pairing code or its permissions. Create a fresh code in "
        "this T3 instance's Settings → Sharing & access with Supervised access, "
        "then try again.";
    constexpr std::string_view incomplete =
        "T3 could not complete pairing. Check this T3 instance, then try a fresh pairing code.";
    // 501 belongs with 404 and 405, as a sign that the route is not supported, and not with the
    // other 5xx answers. Code that tested for 5xx first would give it the wrong text.
    const std::pair<int, std::string_view> statuses[] = {
        {404, in_app},   {405, in_app},   {501, in_app},     {400, rejected},   {401, rejected},
        {403, rejected}, {429, rejected}, {500, incomplete}, {502, incomplete}, {503, incomplete},
    };
    for (const auto& [status, text] : statuses) {
        expect_refused(text, {{"at", "decision"}, {"status", status}});
    }
    // The target is on T3's own origin, so this shows that even a redirect within the same server
    // is not followed. The check after it confirms that no request arrived there.
    expect_refused(
        "T3 redirected the pairing request. Use its direct MCP address; Varnel never forwards pairing "
        "codes through redirects.",
        {{"at", "decision"}, {"status", 302}, {"location", t3_.origin() + "/elsewhere"}});
    EXPECT_TRUE(t3_.requests_to("/elsewhere").empty());
    expect_refused(
        "Could not reach this T3 instance to pair. Check its address and try a fresh pairing code.",
        {{"at", "decision"}, {"drop", true}});
    // The decision succeeds here, but its answer lacks the one field that carries the
    // authorization code.
    expect_refused("T3's response is missing redirectTo.", {{"at", "decision"}, {"remove", {"redirectTo"}}});
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(Pairing, TakesTheCodeOnlyFromARedirectTargetForThisPairing) {
    // "localhost" is refused although it usually means the same machine, as the host must match
    // the redirect address. An error with a wrong state counts as an invalid response, and only
    // with the right state as a declined authorization, so a reply that belongs to another pairing
    // cannot report a refusal. The sizes lie one above 4096 and 16384. The last two rows expect a
    // shorter text than invalid_response.
    const std::pair<ordered_json, std::string_view> cases[] = {
        {{{"host", "127.0.0.2"}},
         "T3 returned a pairing response for a different destination. No credentials "
         "were saved."},
        {{{"host", "localhost"}},
         "T3 returned a pairing response for a different destination. No credentials "
         "were saved."},
        {{{"state", "wrong"}}, invalid_response},
        {{{"state", "twice"}}, invalid_response},
        {{{"iss", "wrong"}}, invalid_response},
        {{{"error", "access_denied"}, {"state", "wrong"}}, invalid_response},
        {{{"code_bytes", 4097}}, invalid_response},
        {{{"error", "access_denied"}},
         "T3 authorization was declined. Connect again if you'd like to allow task handoffs."},
        {{{"pad_to", 16385}}, "T3 returned an invalid pairing response."},
        {{{"raw", "not an address"}}, "T3 returned an invalid pairing response."},
    };
    for (const auto& [change, text] : cases) {
        expect_refused(text, {{"at", "decision"}, {"redirect", change}});
    }
    // Requests pile up over the loop, so one look afterwards covers every row.
    EXPECT_TRUE(t3_.requests_to("/oauth/token").empty()) << "no code was exchanged";
    EXPECT_EQ(stored(), std::nullopt);

    // The default port written out is still the redirect address.
    t3_.fault({{"at", "decision"}, {"redirect", {{"host", "127.0.0.1:80"}}}, {"times", 1}});
    const auto paired = pair(t3_.mint_code());
    EXPECT_TRUE(paired) << paired.error();
}

TEST_F(Pairing, AcceptsOnlyABearerTokenWithOperateAccessAndASaneExpiry) {
    struct Case {
        ordered_json change;
        // Empty when the changed token answer must still be accepted.
        std::optional<std::string_view> error;
    };
    constexpr std::string_view expiry = "T3 returned an invalid authorization expiry.";
    // The token type is accepted in lower case, but not with a space in front. The scope is a list
    // in which operate access must appear, whatever else does. An expiry must be a whole number
    // from 1 to 2678400, which is 31 days of 86400 seconds; one second more, zero, a fraction or a
    // number in quotes is refused. An access token of one space counts as missing.
    const Case cases[] = {
        {{{"set", {{"token_type", "bearer"}}}}, std::nullopt},
        {{{"set", {{"scope", "orchestration:operate extra orchestration:read"}}}}, std::nullopt},
        {{{"set", {{"expires_in", 2678400}}}}, std::nullopt},
        {{{"set", {{"expires_in", 1}}}}, std::nullopt},
        {{{"set", {{"token_type", "mac"}}}}, "T3 returned an unsupported authorization token."},
        {{{"set", {{"token_type", " Bearer"}}}}, "T3 returned an unsupported authorization token."},
        {{{"set", {{"scope", "orchestration:read"}}}},
         "T3 granted read-only access. Connect again and choose Supervised (approval-required) access to "
         "start "
         "tasks."},
        {{{"set", {{"expires_in", 2678401}}}}, expiry},
        {{{"set", {{"expires_in", 0}}}}, expiry},
        {{{"set", {{"expires_in", -5}}}}, expiry},
        {{{"set", {{"expires_in", 3600.5}}}}, expiry},
        {{{"set", {{"expires_in", "3600"}}}}, expiry},
        {{{"remove", {"expires_in"}}}, expiry},
        {{{"remove", {"scope"}}}, "T3's response is missing scope."},
        {{{"set", {{"access_token", " "}}}}, "T3's response is missing access_token."},
        {{{"drop", true}}, "Could not exchange T3's authorization code. Connect again."},
        {{{"status", 400}}, "T3 returned HTTP 400. Check T3 Code and retry with the same handoff request."},
    };
    for (const auto& [change, error] : cases) {
        // The rows leave out the step, as all of them concern the token answer; it is added to a
        // copy here.
        ordered_json fault = change;
        fault["at"] = "token";
        if (error) {
            expect_refused(*error, fault);
        } else {
            // expect_refused sets this limit itself, but the accepted rows do not pass through it.
            fault["times"] = 1;
            t3_.fault(fault);
            const auto paired = pair(t3_.mint_code());
            EXPECT_TRUE(paired) << change.dump() << ": " << paired.error();
        }
    }
}

TEST_F(Pairing, FollowsTheMetadataOnlyWithinTheConfiguredServer) {
    // The same host with the next port up is a different origin, so it tests that the port counts
    // as part of the configured server.
    const std::string other_port = "http://127.0.0.1:" + std::to_string(endpoint_.effective_port() + 1);
    constexpr std::string_view outside =
        "T3's OAuth endpoint is outside the configured server. Varnel will not send "
        "authorization data there.";
    constexpr std::string_view no_issuer = "T3 did not advertise an OAuth issuer.";
    constexpr std::string_view pkce = "T3 OAuth does not support Varnel's secure PKCE flow.";
    // The rows change one answer each, at discovery, server metadata or registration. The resource
    // must match exactly, so one added slash is refused. An issuer with a path on T3's own origin
    // is unsupported rather than outside, and a token endpoint there with a query is outside. In
    // these braces a list such as {5} becomes a JSON array of one element, which here holds no
    // usable issuer.
    const std::pair<ordered_json, std::string_view> cases[] = {
        {{{"at", "resource_metadata"}, {"set", {{"resource", t3_.endpoint() + "/"}}}},
         "T3 OAuth metadata describes a different MCP resource."},
        {{{"at", "resource_metadata"}, {"remove", {"resource"}}}, "T3's response is missing resource."},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", ordered_json::array()}}}},
         no_issuer},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", {5}}}}}, no_issuer},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", "x"}}}}, no_issuer},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", {other_port}}}}}, outside},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", {t3_.origin() + "/tenant"}}}}},
         "T3 advertised an unsupported OAuth issuer."},
        {{{"at", "resource_metadata"}, {"set", {{"authorization_servers", {"http://[x"}}}}},
         "T3 returned an invalid OAuth endpoint."},
        {{{"at", "server_metadata"}, {"set", {{"issuer", other_port}}}},
         "T3's OAuth issuer does not match its resource metadata."},
        {{{"at", "server_metadata"}, {"set", {{"code_challenge_methods_supported", {"plain"}}}}}, pkce},
        {{{"at", "server_metadata"},
          {"set", {{"token_endpoint_auth_methods_supported", {"client_secret_basic"}}}}},
         pkce},
        {{{"at", "server_metadata"}, {"set", {{"token_endpoint", t3_.origin() + "/oauth/token?tenant=1"}}}},
         outside},
        {{{"at", "server_metadata"}, {"set", {{"registration_endpoint", other_port + "/oauth/register"}}}},
         outside},
        {{{"at", "server_metadata"}, {"remove", {"authorization_endpoint"}}},
         "T3's response is missing authorization_endpoint."},
        {{{"at", "register"}, {"remove", {"client_id"}}}, "T3's response is missing client_id."},
        {{{"at", "resource_metadata"}, {"drop", true}},
         "Could not discover T3 OAuth. Check T3 Code's external MCP URL."},
        {{{"at", "server_metadata"}, {"drop", true}}, "Could not read T3's OAuth metadata."},
        {{{"at", "register"}, {"drop", true}}, "Could not register Varnel with T3 OAuth."},
        {{{"at", "server_metadata"}, {"reply", {{"body", {"{"}}}}}, "T3 returned invalid JSON."},
        {{{"at", "resource_metadata"}, {"status", 307}, {"location", t3_.origin() + "/elsewhere"}},
         "T3 redirected the request. Use its direct external MCP URL; credentials are never forwarded "
         "through "
         "redirects."},
    };
    for (const auto& [fault, text] : cases) {
        expect_refused(text, fault);
    }
    EXPECT_TRUE(t3_.requests_to("/elsewhere").empty());
    // Every row fails before the decision step, so the pairing code must never have left, although
    // each pairing was given a valid one.
    EXPECT_TRUE(t3_.requests_to("/oauth/mcp/decision").empty()) << "no code went anywhere";

    // An issuer written with its trailing slash, or without it, is the same issuer.
    for (const std::string& issuer : {t3_.origin() + "/", t3_.origin()}) {
        // Only the server metadata changes, while the resource metadata keeps its own spelling.
        // Whichever form that has, one of the two rounds differs from it by the slash alone.
        t3_.fault({{"at", "server_metadata"}, {"set", {{"issuer", issuer}}}, {"times", 1}});
        const auto paired = pair(t3_.mint_code());
        EXPECT_TRUE(paired) << issuer << ": " << paired.error();
    }
}

TEST_F(Pairing, ReadsOnlyACallbackRequestForThisPairing) {
    // Discovery and registration run against the double here, since the state and issuer that a
    // callback must repeat come from them. No code is sent; the callbacks below are only text.
    auto begun = oauth::OAuth::begin(endpoint_, redirect_uri_, callback_path_);
    ASSERT_TRUE(begun) << begun.error();
    const auto& pairing = *begun;
    // Encoding the issuer under the one-letter name "x" gives "x=" and the escaped value, and
    // substr(2) drops those two characters.
    const std::string query = "?code=abc&state=" + pairing.state() +
                              "&iss=" + varnel::form::encode({{"x", pairing.issuer()}}).substr(2);
    EXPECT_EQ(pairing.callback("GET " + callback_path_ + query + " HTTP/1.1\r\n\r\n").value(), "abc");
    // HTTP/1.0 and a bare line feed are accepted too.
    EXPECT_EQ(pairing.callback("GET " + callback_path_ + query + " HTTP/1.0\n").value(), "abc");
    for (const std::string& refused :
         {"POST " + callback_path_ + query + " HTTP/1.1\r\n\r\n",
          "GET " + callback_path_ + query + "\r\n\r\n",
          "GET " + callback_path_ + query + " HTTP/1.1 extra\r\n", "GET /other" + query + " HTTP/1.1\r\n",
          "GET " + callback_path_ + "?code=abc&state=" + pairing.state() + " HTTP/1.1\r\n",
          "GET " + callback_path_ + query + " HTTP/1.1\r\n" + std::string(16384, 'x'),
          "GET " + callback_path_ + query + "&code=def HTTP/1.1\r\n"}) {
        // A refusal is a successful result holding no code, not an error, so value() does not
        // throw. The text shown is cut at 120 characters because one request is padded with 16384.
        EXPECT_EQ(pairing.callback(refused).value(), std::nullopt) << refused.substr(0, 120);
    }
}

} // namespace
