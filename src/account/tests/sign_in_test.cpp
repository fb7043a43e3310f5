// The browser sign-in against the account-server double, the test being the browser: the callback's
// refusals and their pages, the exchange's failures and their sentences, revocation, and keeping.

#include "account/callback.hpp"
#include "account/sign_in.hpp"
#include "account/tests/browser_flow.hpp"
#include "account/tests/fake_keychain.hpp"
#include "common/process.hpp"
#include "tests/support/fake_account_server.hpp"

#include <future>
#include <gtest/gtest.h>

namespace {

namespace account = varnel_desktop::account;
namespace store = varnel_desktop::account::store;
using account_test::browse;
using account_test::FakeKeychain;
using varnel_test::FakeAccountServer;
using varnel_test::HttpResponse;
using varnel_test::Reply;
using namespace std::chrono_literals;

// The prefix and 43 characters make a code of the accepted shape. The double is built with it, and
// the tests that play the browser by hand send the same one.
const std::string code = std::string(account::code_prefix) + std::string(43, 'A');

// An exchange answer that passes the checks when `relay` is a plain loopback address. Tests spoil
// one field at a time, so a failure can be traced to that field.
nlohmann::ordered_json grant(const std::string& relay) {
    return {{"token", "vrnm_t0ken"},
            {"mac", {{"id", "mac-7"}, {"name", "ignored"}}},
            {"relayUrl", relay},
            {"email", "ann@example.com"},
            {"active", true}};
}

// The headers every page of the listener carries, and a length that frames its body.
void expect_careful_headers(const HttpResponse& page) {
    const std::pair<const char*, const char*> expected[] = {
        {"content-type", "text/html; charset=utf-8"},
        {"cache-control", "no-store"},
        {"connection", "close"},
        {"content-security-policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
        {"referrer-policy", "no-referrer"},
        {"x-content-type-options", "nosniff"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(page.header(name), value) << name;
    }
    // The length is compared with the body as received, so a page whose header and body disagree
    // fails here.
    EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));
}

// Each test follows one order: set the waits, start, act as the browser, then take the outcome.
// Finishing blocks until a callback, a cancel or a timeout, so it runs on its own thread while the
// test thread makes the requests.
class SignIn : public ::testing::Test {
protected:
    // A write to a connection the other end has closed raises SIGPIPE, which would end the whole
    // test program.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // Starts the sign-in against `server` and waits for the browser on another thread.
    void start(FakeAccountServer& server) { start_at(server.url()); }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. The server is
    // taken as text so that a test can also name one that no longer exists.
    void start_at(const std::string& server) {
        auto pending = account::begin(server, "Ann's Mac");
        // The streamed text is built only when the assertion fails, so error() isn't called on a
        // success.
        ASSERT_TRUE(pending) << pending.error().message("x");
        // The URL and port are copied out now, because the pending sign-in is moved into the
        // thread below.
        url_ = pending->url();
        port_ = pending->port();
        // launch::async forces a real thread. A deferred task would run only inside get(), and the
        // browser's requests before that would find nobody serving them.
        finished_ = std::async(std::launch::async, [this, p = std::move(*pending)]() mutable {
            return std::move(p).finish(cancel_, waits_);
        });
    }
    // A future gives its result once, so a test may call this, or sentence(), just once for each
    // start.
    std::expected<account::SignedIn, account::Failure> outcome() { return finished_.get(); }
    // For sign-ins that must fail: it takes the outcome and reads its error without checking for
    // success.
    std::string sentence(const std::string& server) {
        return outcome().error().message(account::host_of(server));
    }

    // One raw request to the listener and its answer.
    std::optional<HttpResponse> send(const std::string& bytes) {
        // Each call opens a new connection, so one refused request can't affect the next.
        varnel_test::HttpClient client(port_);
        EXPECT_TRUE(client.send_raw(bytes));
        return client.read_response();
    }
    std::optional<HttpResponse> get(const std::string& target, const varnel_test::Headers& headers = {}) {
        return varnel_test::http_request(port_, "GET", target, headers);
    }
    std::string state() const {
        // The 6 skips "state=" itself. Were the state the last parameter, find would give npos and
        // substr would take the rest of the URL.
        const auto at = url_.find("state=") + 6;
        return url_.substr(at, url_.find('&', at) - at);
    }

    // Atomic because the test thread sets it while the finishing thread is watching it.
    std::atomic<bool> cancel_{false};
    // Read on the finishing thread, so a test changes it before start and not after.
    account::Waits waits_;
    std::string url_;
    std::uint16_t port_ = 0;
    // Declared last, so it is destroyed first. The destructor of a future from std::async waits
    // for its thread, which still uses cancel_ and waits_; both must outlive it.
    std::future<std::expected<account::SignedIn, account::Failure>> finished_;
};

TEST_F(SignIn, TheBrowserHearsSuccessOnlyOnceTheCodeIsExchanged) {
    // The trailing slash is deliberate input: the credentials below must hold the address without
    // it.
    FakeAccountServer server(code, grant("http://127.0.0.1:9/"));
    start(server);
    const auto page = browse(url_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>Go back to Varnel</h1>"), std::string::npos) << page->body;
    expect_careful_headers(*page);
    // Counted as soon as the page is read and before the outcome is taken, so the exchange can't
    // have followed the page.
    EXPECT_EQ(server.exchanges(), 1U) << "the exchange came before the page";
    const auto signed_in = outcome();
    ASSERT_TRUE(signed_in) << signed_in.error().message("x");
    EXPECT_EQ(signed_in->mac_id, "mac-7");
    // Besides the token and the trimmed relay, the credentials carry the server's own URL, which a
    // later sign-out needs to find it.
    EXPECT_EQ(signed_in->credentials,
              (store::Credentials{
                  .token = "vrnm_t0ken", .relay_url = "http://127.0.0.1:9", .account_url = server.url()}));
    EXPECT_EQ(signed_in->email, "ann@example.com");
    EXPECT_TRUE(signed_in->active);
    // What the add-mac page was asked with, as the double recorded it: the listener's port, the
    // computer's name, the state and the challenge.
    const auto given = server.add_mac().value();
    EXPECT_EQ(given.port, std::to_string(port_));
    EXPECT_EQ(given.name, "Ann's Mac");
    // 43 characters is the length of 32 bytes in unpadded base64url, for the state as for the
    // challenge.
    EXPECT_EQ(given.state.size(), 43U);
    EXPECT_EQ(given.challenge.size(), 43U);
    EXPECT_TRUE(url_.starts_with(server.url() + "/account/add-mac/?challenge=")) << url_;
}

TEST_F(SignIn, AFailedExchangeIsWhatTheBrowserShows) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    // Replaces the double's grant with a refusal, so the code is good but the exchange fails.
    server.answer_exchange(Reply::json(400, R"({"error":"invalid_code"})"));
    start(server);
    const auto page = browse(url_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("That sign-in ran out or was already used. Click Sign in to try again."),
              std::string::npos)
        << page->body;
    // The success heading must be absent too: a page with both texts would tell the user to go
    // back as if signed in.
    EXPECT_EQ(page->body.find("Go back to Varnel"), std::string::npos);
    expect_careful_headers(*page);
    // The app gets the same sentence as the browser, without its page around it.
    EXPECT_EQ(sentence(server.url()),
              "That sign-in ran out or was already used. Click Sign in to try again.");
}

TEST_F(SignIn, EveryRefusedExchangeHasItsSentence) {
    struct Case {
        Reply answer;
        std::string sentence; // "{host}" stands for the server's host
    };
    // Known error codes pick their own sentence. A body that isn't JSON has no code to offer and
    // falls to the status, while a 404 whose error is a number still gets the sentence about
    // adding the computer by hand. The redirect is reported as HTTP 302, not followed.
    const Case cases[] = {
        {Reply::json(429, R"({"error":"rate_limited"})"),
         "Too many sign-ins from here. Wait a few minutes and try again."},
        {Reply::json(403, R"({"error":"too_many_macs"})"),
         "Your account has the most computers it can. Remove one at {host}/account, then sign in again."},
        {Reply::json(409, R"({"error":"no_relay"})"), "The relay isn't open yet. Try again later."},
        {Reply::text(503, "<html>down</html>"),
         "{host} couldn't sign this computer in (HTTP 503). Try again in a minute."},
        {Reply::json(404, R"({"error":42})"),
         "{host} can't sign a computer in this way yet. Add this computer by hand "
         "at {host}/account, and paste its token "
         "under Use a different relay."},
        {Reply::redirect(302, "https://elsewhere.example/"),
         "{host} couldn't sign this computer in (HTTP 302). Try again in a minute."},
    };
    for (const auto& c : cases) {
        // A new double for each case, so the previous case's answer and counts don't carry over.
        FakeAccountServer server(code, grant("http://127.0.0.1:9"));
        server.answer_exchange(c.answer);
        start(server);
        ASSERT_TRUE(browse(url_));
        std::string expected = c.sentence;
        const std::string host = account::host_of(server.url());
        // Some sentences name the host twice, so the loop replaces until none is left. 6 is the
        // length of "{host}", and a host doesn't contain that text, so the loop ends.
        for (auto at = expected.find("{host}"); at != std::string::npos; at = expected.find("{host}")) {
            expected.replace(at, 6, host);
        }
        EXPECT_EQ(sentence(server.url()), expected);
    }
}

// Once the server has issued a usable token, rejecting the rest of the answer must also revoke it,
// or it would stay valid with no computer holding it. Where the answer can't be read as a sign-in,
// or its token lacks the right form, nothing is sent back.
TEST_F(SignIn, UnusableAnswersAreUnexpectedAndAnIssuedTokenIsRevoked) {
    struct Case {
        nlohmann::ordered_json answer;
        std::string reason;
        bool revoked;
    };
    // A missing field spoils the whole answer, so its token isn't revoked although it looks right.
    auto without_active = grant("http://127.0.0.1:9");
    without_active.erase("active");
    auto bad_token = grant("http://127.0.0.1:9");
    bad_token["token"] = "abcde_no_prefix";
    auto no_mac = grant("http://127.0.0.1:9");
    no_mac["mac"]["id"] = "";
    // An id can be too long as well as empty; 129 characters is refused with the same reason.
    auto long_mac = grant("http://127.0.0.1:9");
    long_mac["mac"]["id"] = std::string(129, 'm');
    const Case cases[] = {
        {without_active, "not a sign-in", false},
        {bad_token, "no token", false},
        {grant("https://relay.evil.com"), "a relay that isn't its own", true},
        {grant("http://127.0.0.1:9/v1/tunnel"), "a relay that isn't its own", true},
        {grant("http://localhost:9"), "a relay that isn't its own", true},
        {no_mac, "no computer", true},
        {long_mac, "no computer", true},
    };
    for (const auto& c : cases) {
        FakeAccountServer server(code, c.answer);
        start(server);
        ASSERT_TRUE(browse(url_));
        EXPECT_EQ(sentence(server.url()),
                  account::host_of(server.url()) + " answered something unexpected (" + c.reason + ").");
        // Read after sentence(), which waits for the finishing thread, so a revocation made while
        // finishing is already recorded.
        const auto revoked = server.signed_out();
        EXPECT_EQ(revoked,
                  c.revoked ? std::vector<std::string>{c.answer["token"]} : std::vector<std::string>{})
            << c.answer.dump();
    }
}

TEST_F(SignIn, AnAnswerWithARepeatedKeyIsNoSignIn) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    // Parsers commonly keep one of two equal keys in silence. Here the repeat voids the answer,
    // and neither token is revoked.
    server.answer_exchange(Reply::json(200, R"({"token":"vrnm_a","token":"vrnm_b","mac":{"id":"m"},)"
                                            R"("relayUrl":"http://127.0.0.1:9","active":true})"));
    start(server);
    ASSERT_TRUE(browse(url_));
    EXPECT_EQ(sentence(server.url()),
              account::host_of(server.url()) + " answered something unexpected (not a sign-in).");
    EXPECT_TRUE(server.signed_out().empty());
}

TEST_F(SignIn, AnEmailIsKeptOnlyWhenItFits) {
    // Null, 255 characters and an empty text each leave the email out, yet the sign-in still
    // succeeds: the email is optional, unlike the token, relay and computer id.
    for (const nlohmann::ordered_json& email :
         {nlohmann::ordered_json(nullptr), nlohmann::ordered_json(std::string(255, 'e')),
          nlohmann::ordered_json("")}) {
        auto answer = grant("http://127.0.0.1:9");
        answer["email"] = email;
        FakeAccountServer server(code, answer);
        start(server);
        ASSERT_TRUE(browse(url_));
        const auto signed_in = outcome();
        ASSERT_TRUE(signed_in) << signed_in.error().message("x");
        EXPECT_EQ(signed_in->email, std::nullopt) << email.dump();
    }
}

TEST_F(SignIn, AnUnreachableServerIsNamedWithTheClientsText) {
    std::string closed;
    {
        // The double lives just for this block. Its URL stays behind, well formed but with no
        // server listening at its port.
        FakeAccountServer gone(code, grant("http://127.0.0.1:9"));
        closed = gone.url();
    }
    // Starting succeeds even so: the account server is first needed for the exchange, which comes
    // after the callback.
    start_at(closed);
    // With no add-mac page to send the browser back, the test makes the callback itself with the
    // right state and a well-formed code.
    const auto page = get("/callback?state=" + state() + "&code=" + code);
    ASSERT_TRUE(page);
    const auto message = sentence(closed);
    EXPECT_TRUE(message.starts_with("Couldn't reach " + account::host_of(closed) + ": ")) << message;
    // The reason comes from the HTTP client and may vary, so the test asks only that some text
    // follows the colon.
    EXPECT_GT(message.size(), ("Couldn't reach " + account::host_of(closed) + ": ").size());
}

TEST_F(SignIn, RequestsThatAreNoSignInAreAnsweredAndTheSignInWaitsOn) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    // The requests that stop short, such as the empty one, are answered when this time runs out; a
    // short wait keeps the test quick.
    waits_.connection = 300ms;
    start(server);
    // The account server hears of the challenge; the browser then comes back by the test's hand.
    const auto page = account_test::place_of(url_);
    // The redirect is read but not followed, so the code isn't delivered yet and the sign-in stays
    // open for the bad requests.
    ASSERT_EQ(varnel_test::http_request(page.port, "GET", page.target)->status, 302);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const std::string good = "state=" + state() + "&code=" + code;
    struct Case {
        std::string raw;
        int status;
    };
    // Nearly all of these start from a good callback and break one thing: the method, the Host, a
    // repeated state, a state or code one character short, a body sent or promised, or 8193
    // characters with no line end. A wrong path or method gives 404 even with a good query; the
    // rest give 400.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 404},
        {"POST /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n", 404},
        {"GET /callback?" + good + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 400},
        {"GET /callback?" + good + " HTTP/1.1\r\n\r\n", 400},
        {"GET /callback?" + good + "&state=" + state() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET /callback?state=" + state().substr(1) + "&code=" + code + " HTTP/1.1\r\nHost: " + host +
             "\r\n\r\n",
         400},
        {"GET /callback?state=" + state() + "&code=" + code.substr(1) + " HTTP/1.1\r\nHost: " + host +
             "\r\n\r\n",
         400},
        {"GET /callback?state=" + state() + "&code=" + std::string(50, 'A') + " HTTP/1.1\r\nHost: " + host +
             "\r\n\r\n",
         400},
        {"GET /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"GET /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 1\r\n\r\n", 400},
        {"GET /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\n" + std::string(8193, 'x'), 400},
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {"", 400}, // nothing at all: answered once the connection's time is over
    };
    // Sent one after another to the same listener, so each answer also shows that the request
    // before it didn't end the sign-in.
    for (const auto& c : cases) {
        const auto answer = send(c.raw);
        ASSERT_TRUE(answer) << c.raw.substr(0, 80);
        EXPECT_EQ(answer->status, c.status) << c.raw.substr(0, 80);
        EXPECT_NE(answer->body.find("<h1>Not a sign-in</h1>"), std::string::npos);
        expect_careful_headers(*answer);
    }
    std::string many = "GET /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // 48 headers here and the Host make 49, which is too many although each one is valid.
    for (int i = 0; i < 48; ++i) {
        many += "X-" + std::to_string(i) + ": y\r\n";
    }
    EXPECT_EQ(send(many + "\r\n")->status, 400) << "49 headers";
    // None of the refused requests reached the exchange, so the single code is still unspent.
    EXPECT_EQ(server.exchanges(), 0U);
    // "00" is still a length of zero, so this callback has no body and is accepted. It also shows
    // the sign-in outlived the fourteen refusals before it.
    const auto served =
        send("GET /callback?" + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 00\r\n\r\n");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    const auto signed_in = outcome();
    EXPECT_TRUE(signed_in) << signed_in.error().message("x");
}

TEST_F(SignIn, APageIsASmallEnglishDocument) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    start(server);
    const auto page = get("/elsewhere");
    ASSERT_TRUE(page);
    expect_careful_headers(*page);
    EXPECT_TRUE(page->body.starts_with("<!DOCTYPE html>")) << page->body;
    EXPECT_NE(page->body.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Varnel</title>"), std::string::npos);
    // A wrong path doesn't end the sign-in, so the test must cancel it; otherwise taking the
    // outcome would wait for the callback's full time.
    cancel_ = true;
    EXPECT_TRUE(std::holds_alternative<account::Cancelled>(outcome().error().kind));
}

TEST_F(SignIn, AnErrorFromTheBrowserDeclinesWhateverElseItCarries) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    start(server);
    // The state and code are both good, so nothing but the error can be what stops the exchange.
    const auto page = get("/callback?state=" + state() + "&error=whatever&code=" + code,
                          {{"Host", "127.0.0.1:" + std::to_string(port_)}});
    ASSERT_TRUE(page);
    // A decline is a valid answer to this sign-in, so it gets 200 and ends the wait, unlike the
    // requests that are no sign-in.
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>Cancelled</h1>"), std::string::npos);
    expect_careful_headers(*page);
    EXPECT_TRUE(std::holds_alternative<account::Declined>(outcome().error().kind));
    EXPECT_EQ(server.exchanges(), 0U);
}

TEST_F(SignIn, TheAccountServersDeclineComesBackAsDeclined) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    // Here the error comes from the double's own redirect, which tests the whole way round rather
    // than a callback written by hand.
    server.decline();
    start(server);
    ASSERT_TRUE(browse(url_));
    EXPECT_EQ(sentence(server.url()), "Sign-in was cancelled in the browser. Nothing was added.");
}

TEST_F(SignIn, ACancelWhileNothingConnectsEndsTheWaitAndNothingIsKept) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    start(server);
    // Nothing ever connects, so the wait has to notice the flag by itself and not just between
    // connections.
    cancel_ = true;
    EXPECT_TRUE(std::holds_alternative<account::Cancelled>(outcome().error().kind));
    // Checked after the outcome is taken, when finishing has returned; before that the port could
    // still be open.
    EXPECT_ANY_THROW(varnel_test::HttpClient closed(port_)) << "the listener is closed";
}

TEST_F(SignIn, NoCallbackInTimeIsATimeOut) {
    FakeAccountServer server(code, grant("http://127.0.0.1:9"));
    // Must be set before start, as the finishing thread reads it. No browser is played, so the
    // time is bound to run out.
    waits_.callback = 100ms;
    start(server);
    EXPECT_EQ(sentence(server.url()),
              "Sign-in timed out waiting for the browser. Click Sign in to try again.");
}

TEST(SignInStart, RefusesAServerThatIsNotHttps) {
    // Plain HTTP is refused, also for localhost by name, and so are an HTTPS address with its own
    // port or a path: the server must be a bare origin.
    for (const auto* server : {"http://varnel.app", "http://localhost:8080", "https://varnel.app:8443",
                               "https://varnel.app/path"}) {
        const auto pending = account::begin(server, "Mac");
        ASSERT_FALSE(pending);
        EXPECT_EQ(pending.error().message("h"),
                  "h answered something unexpected (the account server isn't https).");
    }
}

class KeepAndSignOut : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // Built afresh on each call, so moving from one copy leaves the next intact. Its account URL
    // is the double's, so revocations arrive where the tests can count them.
    account::SignedIn signed_in() const {
        return {.mac_id = "mac-7",
                .credentials = {.token = "vrnm_t0ken",
                                .relay_url = "http://127.0.0.1:9",
                                .account_url = server_.url()},
                .email = std::nullopt,
                .active = true};
    }

    // The keychain and cache come before the store that is built on them, as members are
    // initialised in this order.
    FakeAccountServer server_{code, grant("http://127.0.0.1:9")};
    FakeKeychain keychain_;
    store::Cache cache_;
    store::Store store_{keychain_, cache_};
};

TEST_F(KeepAndSignOut, KeepingStoresTheCredentialsUnderTheMacId) {
    const std::atomic<bool> cancel{false};
    ASSERT_TRUE(account::keep(signed_in(), cancel, store_));
    // The item's name is the computer's id and its text is the credentials' JSON, the form the
    // store reads back.
    EXPECT_EQ(keychain_.item("mac-7"), store::to_json(signed_in().credentials));
    EXPECT_TRUE(server_.signed_out().empty());
}

TEST_F(KeepAndSignOut, ACancelOrAFailedStoreRevokesTheToken) {
    // Cancelled before keeping starts: the token is already issued, so it must be revoked, and the
    // keychain stays untouched.
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(account::keep(signed_in(), cancelled, store_).error().message("h"), "Sign-in cancelled.");
    EXPECT_EQ(keychain_.item("mac-7"), std::nullopt);
    // The keychain's own words end up inside the sentence, so the user sees why the token wasn't
    // kept.
    keychain_.fail_with("the keyring didn't keep it");
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(
        account::keep(signed_in(), cancel, store_).error().message("h"),
        "Signed in, but the token couldn't be kept on this computer: the keyring didn't keep it. Nothing "
        "was added.");
    // One revocation for the cancel and one for the failed store, both of the same token.
    EXPECT_EQ(server_.signed_out(), (std::vector<std::string>{"vrnm_t0ken", "vrnm_t0ken"}));
}

TEST_F(KeepAndSignOut, SignOutCounts401AsDoneAndNamesAnyOtherStatus) {
    const auto credentials = signed_in().credentials;
    EXPECT_TRUE(account::sign_out(credentials));
    // A 401 means the server no longer accepts the token, which is what signing out is for.
    server_.answer_sign_out(401);
    EXPECT_TRUE(account::sign_out(credentials));
    server_.answer_sign_out(500);
    EXPECT_EQ(account::sign_out(credentials).error(), "HTTP 500");
    // The double counts a request whatever it answers, so the failed attempt is in the list as
    // well.
    EXPECT_EQ(server_.signed_out(), (std::vector<std::string>{"vrnm_t0ken", "vrnm_t0ken", "vrnm_t0ken"}));
    auto elsewhere = credentials;
    // The address rule holds for stored credentials too, not just when a sign-in begins.
    elsewhere.account_url = "http://varnel.app";
    EXPECT_EQ(account::sign_out(elsewhere).error(), "the account server isn't https");
}

TEST_F(KeepAndSignOut, AFinishedSignInRecordsTheAccountAndSwitchesTheRelayOn) {
    varnel_desktop::prefs::Prefs settings;
    // Switched off first, so that the true below can only come from the call.
    settings.relay_enabled = false;
    auto with_email = signed_in();
    with_email.email = "ann@example.com";
    account::signed_in_settings(settings, with_email);
    EXPECT_TRUE(settings.relay_enabled);
    EXPECT_EQ(settings.relay_account,
              (varnel_desktop::prefs::RelayAccount{
                  .mac_id = "mac-7", .email = "ann@example.com", .account_url = server_.url()}));
}

} // namespace
