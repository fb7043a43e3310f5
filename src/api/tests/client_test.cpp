// The three client configurations against a scripted server: error statuses, the cap on every wait,
// redirects, proxies; and the error texts made of an answer.

#include "api/answer.hpp"
#include "api/client.hpp"
#include "api/tests/failure_of.hpp"
#include "api/token.hpp"
#include "common/process.hpp"
#include "tests/support/fake_http.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;
using api_test::failure_of;
using namespace std::chrono_literals;
using varnel_test::FakeHttp;
using varnel_test::Reply;

// Each test has a scripted server of its own, so the requests it counts are not mixed with another
// test's.
class Clients : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    api::Request get(const std::string& path) {
        api::Request request;
        request.url = server_.url() + path;
        return request;
    }

    FakeHttp server_;
};

// The line lies between 399, which is still an answer, and 400. The one-off and shared clients
// turn an error status into a failure that names only the code; the route client hands over the
// answer with its body, which its callers need for the server's own reason.
TEST_F(Clients, ErrorStatusesFailAsTheirCodeExceptOnTheRouteClient) {
    server_.route("GET", "/gone", Reply::json(404, R"({"error":"not found"})"));
    server_.route("GET", "/broken", Reply::json(500, R"({"error":"broken"})"));
    server_.route("GET", "/fine", Reply::json(399, "{}"));
    const api::Client one_off(api::http_config());
    const api::Client route(api::route_config());
    for (const api::Client* client : {&one_off, &api::shared_client()}) {
        EXPECT_EQ(failure_of(client->fetch(get("/gone"))), "http status: 404");
        EXPECT_EQ(failure_of(client->fetch(get("/broken"))), "http status: 500");
        // A failed fetch would give the default Response here, so it shows up as a wrong status
        // instead of an access to a missing value.
        EXPECT_EQ(client->fetch(get("/fine")).value_or(api::Response{}).status, 399);
        EXPECT_EQ(failure_of(client->stream(get("/broken"), {})), "http status: 500");
    }
    const auto answer = route.fetch(get("/broken"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, R"({"error":"broken"})");
}

TEST_F(Clients, NoWaitForTheServerOutlastsTheCap) {
    server_.route("GET", "/silent", Reply::json(200, "{}").delay_head(60s));
    server_.route("GET", "/stalls", Reply::event_stream().then(": hello\n").keep_open());
    auto alive = Reply::event_stream();
    for (int i = 0; i < 10; ++i) {
        alive.pause(50ms).then(": tick\n");
    }
    server_.route("GET", "/alive", alive);

    // The cap is passed in, so the reply held back for 60 s is given up after about one. The
    // failure reads the same whether the head never comes or the body stops after its first line.
    const api::Client capped(api::shared_config(1s));
    EXPECT_EQ(failure_of(capped.fetch(get("/silent"))), "timeout: receive body");
    EXPECT_EQ(failure_of(capped.fetch(get("/stalls"))), "timeout: receive body");
    // Data at least once per cap keeps a request going as long as it lasts.
    const auto kept = capped.fetch(get("/alive"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->body.size(), 10 * std::string(": tick\n").size());

    // A request's own shorter limit keeps its own text.
    auto own = get("/silent");
    // Shorter than the client's cap of 1 s, so this limit ends the request first, and its text
    // names the limit itself.
    own.limits.overall = 200ms;
    EXPECT_EQ(failure_of(capped.fetch(own)), "timeout: the request took longer than 200 ms");
}

// A redirect is followed by default, but a request with the authorization header gets the 302 back
// as its answer, even when the target is on the same server. That keeps the token from being sent
// on to wherever a redirect points. The last request shows that a caller can turn following off
// without a token too.
TEST_F(Clients, RedirectsAreFollowedOnlyWithoutTheToken) {
    server_.route("GET", "/old", Reply::redirect(302, "/new"));
    server_.route("GET", "/new", Reply::json(200, R"({"moved":true})"));
    const api::Client route(api::route_config());

    const auto followed = route.fetch(get("/old"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200);

    auto carrying = get("/old");
    carrying.headers.push_back(api::bearer("secret"));
    const auto kept = route.fetch(carrying);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(server_.requests_to("GET", "/new").size(), 1u); // only the request without the token got there
    for (const auto& request : server_.requests_to("GET", "/new")) {
        EXPECT_FALSE(request.authorization);
    }

    const auto refused = route.fetch(get("/old"), api::FetchOptions{.follow_redirects = false});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 302);
}

// Every proxy variable points at an address where the server has already been shut down, so a
// client that obeyed one would fail to connect, while a direct request still gets its answer.
TEST_F(Clients, NoneGoesThroughAProxyOfTheEnvironment) {
    server_.route("GET", "/", Reply::json(200, "{}"));
    std::string nowhere;
    {
        FakeHttp gone;
        nowhere = gone.url();
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, nowhere.c_str(), 1);
    }
    // Built after the variables are set, so a client that read them while being made would be
    // caught as well.
    const api::Client one_off(api::http_config());
    const api::Client route(api::route_config());
    for (const api::Client* client : {&one_off, &route, &api::shared_client()}) {
        const auto answer = client->fetch(get("/"));
        EXPECT_TRUE(answer) << failure_of(answer);
    }
    // The environment belongs to the whole process, so variables left set would reach the tests
    // that run later.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
}

// `failed` passes a 399 through untouched and from 400 up makes the failure's text by calling the
// describer with the body: for the same body, `server_error` gives "bad" and `body_as_is` the
// whole JSON. A failure that was there before comes back unchanged.
TEST(Answers, AnErrorStatusBecomesTheTextItsDescriberMakesOfTheBody) {
    const auto answer = [](int status, std::string body) {
        return api::Outcome<api::Response>(api::Response{status, std::move(body)});
    };
    EXPECT_EQ(api::failed(answer(399, "fine"), api::server_error).value_or(api::Response{}).body, "fine");
    EXPECT_EQ(failure_of(api::failed(answer(400, R"({"error":"bad"})"), api::server_error)), "bad");
    EXPECT_EQ(failure_of(api::failed(answer(400, R"({"error":"bad"})"), api::body_as_is)),
              R"({"error":"bad"})");
    // The bytes FF and FE never occur in UTF-8, so this body is not text. The status survives,
    // which lets a caller still tell what happened.
    const auto unreadable = api::failed(answer(500, "\xff\xfe"), api::body_as_is);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text, "");
    EXPECT_EQ(unreadable.error().status, 500);
    EXPECT_EQ(unreadable.error().body, ""); // a body that is not text is not kept either
    const auto refused = api::Failure{.kind = api::Failure::Kind::unreachable, .text = "refused"};
    EXPECT_EQ(api::failed(api::Outcome<api::Response>(std::unexpected(refused)), api::server_error).error(),
              refused);

    struct Case {
        std::string body;
        std::string text;
    };
    // Only an object with a string under `error` is reduced to that string. Any other body is
    // returned whole, so `{"error":5}` stays as it is and an empty body gives an empty text.
    const Case cases[] = {
        {R"({"error":"Thread not found"})", "Thread not found"},
        {R"({"error":"first","other":1})", "first"},
        {R"({"error":5})", R"({"error":5})"},
        {R"({"message":"no"})", R"({"message":"no"})"},
        {R"(["error"])", R"(["error"])"},
        {"Bad Gateway", "Bad Gateway"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::server_error(c.body), c.text) << c.body;
    }
}

} // namespace
