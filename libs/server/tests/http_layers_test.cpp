// The router, the token and log layers, the extractors and the error answers, driven with requests built in
// memory.
#include "server/captures/captures.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/middleware.hpp"
#include "server/http/router.hpp"
#include "server/http/routes/arrival_headers.hpp"
#include "server/http/routes/routes.hpp"
#include "server/runtime.hpp"
#include "server/store/store.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <mutex>

namespace asio = boost::asio;
using namespace varnel_server::http;
using namespace varnel_server::http::api;
using namespace varnel_server::http::routes;

namespace {

// Drives one coroutine to its end on a private io_context, so a test can call asynchronous code
// like a plain function. The optional lets T do without a default constructor. `work` has to
// finish with a value, because the optional is read unconditionally, and whatever it refers to,
// such as a Request, must live until this returns.
template <typename T> T run(asio::awaitable<T> work) {
    asio::io_context io;
    std::optional<T> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); }, asio::detached);
    io.run();
    return std::move(*result);
}

Request request(std::string method, std::string path, std::vector<Header> headers = {}) {
    Request r;
    r.method = std::move(method);
    // Copied here and moved on the next line, so the order matters. Both fields end up the same; a
    // test that wants a query sets path_and_query afterwards.
    r.path = path;
    r.path_and_query = std::move(path);
    r.headers = std::move(headers);
    return r;
}

// Answers with its own name followed by the path parameters, so the body shows both which route
// was chosen and what it captured: "get abc" for /captures/abc.
Handler named(std::string name) {
    return [name](Request& r) -> asio::awaitable<Response> {
        std::string body = name;
        for (const auto& p : r.params) {
            body += " " + p;
        }
        co_return Response::json(200, body);
    };
}

// With `failure` set, the response also carries a ServerFailure. That mark, and not the status, is
// what the log layer goes by when it chooses the error level.
Handler answering(int status, std::optional<std::string> failure = {}) {
    return [status, failure](Request&) -> asio::awaitable<Response> {
        Response response;
        response.status = status;
        if (failure) {
            response.failure = ServerFailure{*failure};
        }
        co_return response;
    };
}

// The App of a server with an empty store and the fake speech helper, for as long as the object lives.
struct TestApp {
    // runtime and dir are declared before app: they are ready when this body uses them, and they
    // are destroyed after app, which relies on both. A store or helper that cannot be opened makes
    // value() throw and fails the test.
    TestApp(std::string token, bool trust_loopback) {
        auto store = varnel_server::store::Store::open(dir.path()).value();
        std::shared_ptr<varnel_server::stt::Stt> stt =
            varnel_server::stt::Stt::create(runtime.io().get_executor(), varnel_test::fake_stt_program(),
                                            std::chrono::seconds(20))
                .value();
        app = std::make_shared<App>(App{
            std::move(token), trust_loopback,
            std::make_shared<const varnel_server::captures::Captures>(
                varnel_server::captures::Captures::create({runtime.io().get_executor(), &runtime.blocking()},
                                                          std::move(store), stt, nullptr, nullptr, nullptr,
                                                          {})),
            stt, varnel_server::destinations::Chosen(varnel_server::destinations::Chosen::None{})});
    }
    varnel_server::Runtime runtime{1};
    varnel_test::TempDir dir;
    std::shared_ptr<App> app;
};

// A body that hands out fixed bytes, or a fixed failure.
class FixedBody : public Body {
public:
    explicit FixedBody(std::expected<std::string, BodyFailure> content) : content_(std::move(content)) {}
    asio::awaitable<std::expected<std::string, BodyFailure>> read(std::size_t limit) override {
        // The limit is inclusive: content of exactly `limit` bytes passes and one more is
        // too_large. A fixed failure is handed out whatever the limit.
        if (content_ && content_->size() > limit) {
            co_return std::unexpected(BodyFailure::too_large);
        }
        co_return content_;
    }

private:
    std::expected<std::string, BodyFailure> content_;
};

} // namespace

TEST(Router, MatchesPathsThenMethodsAndNamesTheServedMethods) {
    // The fallback answers both for an unknown path and for a known path with a method it does not
    // serve. The Allow header tells the two apart.
    Router router(named("fallback"));
    router.add("GET", "/captures", named("list"))
        .add("POST", "/captures", named("create"))
        .add("GET", "/captures/unheard", named("unheard"))
        .add("GET", "/captures/{id}", named("get"))
        .add("DELETE", "/captures/{id}", named("remove"))
        .add("GET", "/captures/{id}/activity", named("activity"));

    struct Case {
        std::string method, path, body;
        std::optional<std::string> allow;
    };
    // GET routes also serve HEAD, and Allow lists it without being told. Methods and paths are
    // compared with case, an empty segment does not match {id}, and a trailing slash makes another
    // path. Parameters reach the handler still encoded, as %41b shows; decoding is left to the
    // extractors.
    const std::vector<Case> cases{
        {"GET", "/captures", "list", {}},
        {"POST", "/captures", "create", {}},
        {"GET", "/captures/unheard", "unheard", {}},
        {"GET", "/captures/abc", "get abc", {}},
        {"HEAD", "/captures/abc", "get abc", {}},
        {"DELETE", "/captures/abc", "remove abc", {}},
        {"GET", "/captures/%41b/activity", "activity %41b", {}},
        // The literal route wins for the path, so its methods decide, not those of /captures/{id}.
        {"DELETE", "/captures/unheard", "fallback", "GET,HEAD"},
        {"PATCH", "/captures", "fallback", "GET,HEAD,POST"},
        {"OPTIONS", "/captures/x/activity", "fallback", "GET,HEAD"},
        {"get", "/captures", "fallback", "GET,HEAD,POST"},
        {"GET", "/captures/", "fallback", {}},
        {"GET", "/captures//activity", "fallback", {}},
        {"GET", "/Captures", "fallback", {}},
        {"GET", "/", "fallback", {}},
        {"GET", "*", "fallback", {}},
    };
    for (const Case& c : cases) {
        auto r = request(c.method, c.path);
        const Response response = run(router(r));
        EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
        // Compares optionals, so the cases without a value also check that no Allow header is
        // sent.
        EXPECT_EQ(response.header("allow"), c.allow) << c.method << " " << c.path;
    }
}

TEST(Router, TheTableKeepsHealthPublicAndPutsEverythingElseBehindTheToken) {
    TestApp test("secret", false);
    const Handler handler = router(test.app);
    struct Case {
        std::string method, path;
        std::vector<Header> headers;
        int status;
    };
    // Without a token /nothing gives 401 and with it 404, so the token is judged before the path
    // is looked up. /health is public as an exact path: another method on it is a 404, while
    // /health/ is a different path and needs the token.
    const std::vector<Case> cases{
        {"GET", "/health", {}, 200},
        {"HEAD", "/health", {}, 200},
        {"DELETE", "/health", {}, 404},
        {"GET", "/nothing", {}, 401},
        {"GET", "/nothing", {{"Authorization", "Bearer secret"}}, 404},
        {"GET", "/nothing", {{"Authorization", "Bearer wrong!"}}, 401},
        {"GET", "/health/", {}, 401},
    };
    for (const Case& c : cases) {
        auto r = request(c.method, c.path, c.headers);
        EXPECT_EQ(run(handler(r)).status, c.status) << c.method << " " << c.path;
    }
}

TEST(TokenLayer, TrustedLoopbackNeedsAPlainRequestNamingThisMachine) {
    TestApp test("secret", true);
    const auto& app = test.app;
    // The inner handler answers 200 to whatever reaches it, so 200 below means let through and 401
    // means stopped by the layer.
    const Handler layer = require_token(app, answering(200));
    const auto loopback = asio::ip::make_address("127.0.0.1");
    const auto v6_loopback = asio::ip::make_address("::1");
    const auto other = asio::ip::make_address("192.168.1.20");
    struct Case {
        std::string what;
        std::optional<asio::ip::address> peer;
        std::vector<Header> headers;
        std::optional<std::string> authority;
        int status;
    };
    // A request passes either with the token, from whatever peer, or without it when the peer is
    // loopback and the request is plain. Origin, Referer and sec-fetch-site spoil the second way
    // by being present, even when empty. A Host may be absent, but if given it must be a single
    // one naming loopback: two equal ones are refused. The word Bearer is taken in either case,
    // and spaces around the token are dropped.
    const std::vector<Case> cases{
        {"plain local request", loopback, {{"Host", "localhost:8787"}}, {}, 200},
        {"no host header", loopback, {}, {}, 200},
        {"IPv6 loopback", v6_loopback, {{"Host", "[::1]:8787"}}, {}, 200},
        {"absolute-form target naming loopback", loopback, {}, "127.0.0.1:8787", 200},
        {"Origin", loopback, {{"Host", "localhost:8787"}, {"Origin", "http://localhost"}}, {}, 401},
        {"empty sec-fetch-site", loopback, {{"Host", "localhost:8787"}, {"sec-fetch-site", ""}}, {}, 401},
        {"Referer", loopback, {{"Host", "localhost:8787"}, {"Referer", "x"}}, {}, 401},
        {"empty port", loopback, {{"Host", "127.0.0.1:"}}, {}, 401},
        {"userinfo", loopback, {{"Host", "user@127.0.0.1"}}, {}, 401},
        {"another machine named", loopback, {{"Host", "example.com"}}, {}, 401},
        {"mapped IPv4 named", loopback, {{"Host", "[::ffff:127.0.0.1]"}}, {}, 401},
        {"two hosts", loopback, {{"Host", "localhost"}, {"Host", "localhost"}}, {}, 401},
        {"host with a byte above 126", loopback, {{"Host", "localhost\xc3\xa9"}}, {}, 401},
        {"absolute-form target naming another machine", loopback, {}, "example.com", 401},
        {"peer elsewhere", other, {{"Host", "localhost:8787"}}, {}, 401},
        {"no peer", std::nullopt, {{"Host", "localhost:8787"}}, {}, 401},
        {"peer elsewhere with the token", other, {{"Authorization", "bearer secret"}}, {}, 200},
        {"web page with the token",
         loopback,
         {{"Origin", "x"}, {"Authorization", "Bearer  secret "}},
         {},
         200},
        {"the first Authorization counts",
         other,
         {{"Authorization", "Bearer nope"}, {"Authorization", "Bearer secret"}},
         {},
         401},
    };
    for (const Case& c : cases) {
        auto r = request("GET", "/captures", c.headers);
        // Peer and authority are not headers, so they are set by hand. The authority stands for
        // the host in an absolute-form target.
        r.peer = c.peer;
        r.authority = c.authority;
        EXPECT_EQ(run(layer(r)).status, c.status) << c.what;
    }

    // Changes a copy, since `layer` shares the first App. The request is the same as the first
    // case above, so the flag alone turns its 200 into 401.
    auto untrusting = std::make_shared<App>(*app);
    untrusting->trust_loopback = false;
    auto plain = request("GET", "/captures", {{"Host", "localhost:8787"}});
    plain.peer = loopback;
    EXPECT_EQ(run(require_token(untrusting, answering(200))(plain)).status, 401);
}

TEST(TokenLayer, LoopbackAuthorities) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"localhost", true},
        {"LocalHost:8787", true},
        {"localhost:00008787", true},
        {"127.0.0.1", true},
        {"127.5.6.7:1", true},
        {"[::1]", true},
        {"[::1]:65535", true},
        {"[0:0:0:0:0:0:0:1]:80", true},
        {"", false},
        {"localhost:", false},
        {"localhost:65536", false},
        {"localhost:80a", false},
        {"user@localhost", false},
        {"localhost.", false},
        {"127.1", false},
        {"128.0.0.1", false},
        {"[::ffff:127.0.0.1]", false},
        {"[::2]", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"local host", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trusted_loopback_authority(text), expected) << text;
    }
}

TEST(LogLayer, OneLinePerRequestAtTheLevelItsOutcomeGives) {
    // A handler that throws is answered 500, and what it threw is in the line.
    const Handler throwing = [](Request&) -> boost::asio::awaitable<Response> {
        throw std::runtime_error("boom");
        // Never reached, but co_return is what makes this lambda a coroutine. Without it the
        // exception would leave the call itself instead of coming out when the layer awaits the
        // result.
        co_return Response::json(200, "{}");
    };
    std::mutex mutex;
    std::vector<std::pair<varnel::log::Level, std::string>> lines;
    // The logger serves the whole process, so this sink receives what the layer writes. It keeps
    // references to mutex and lines and must be replaced before they go out of scope.
    varnel::log::install(varnel::log::Filter::at(varnel::log::Level::debug),
                         [&](varnel::log::Level level, std::string_view line) {
                             std::lock_guard lock(mutex);
                             lines.emplace_back(level, std::string(line));
                         });
    using varnel::log::Level;
    struct Case {
        std::string method, target;
        Handler inner;
        Level level;
        std::string ending;
    };
    // A response marked with a failure is logged as an error with the reason after the duration; a
    // bare 503 stays at info. Of the unmarked ones, successful GETs and successful chunk uploads
    // are debug, and the other cases are info, including a chunk refused with 413. The query is
    // kept in the line.
    const std::vector<Case> cases{
        {"GET", "/captures", answering(200), Level::debug, "GET /captures → 200 ("},
        {"GET", "/events?hours=168", answering(200), Level::debug, "GET /events?hours=168 → 200 ("},
        {"POST", "/messages", answering(201), Level::info, "POST /messages → 201 ("},
        {"POST", "/captures/abc/chunks?seq=1", answering(200), Level::debug,
         "POST /captures/abc/chunks?seq=1 → 200 ("},
        {"POST", "/captures/abc/chunks", answering(413), Level::info, "POST /captures/abc/chunks → 413 ("},
        {"POST", "/captures/abc/chunks", answering(503, "still transcribing; retry /end"), Level::error,
         " ms): still transcribing; retry /end\n"},
        {"GET", "/usage", answering(500, "the store: disk I/O error"), Level::error,
         " ms): the store: disk I/O error\n"},
        {"POST", "/x", answering(503), Level::info, "POST /x → 503 ("},
        {"POST", "/messages", throwing, Level::error, " ms): stopped unexpectedly: boom\n"},
    };
    for (const Case& c : cases) {
        lines.clear();
        // Without a '?' find gives npos and substr keeps the whole target, so /events?hours=168
        // becomes /events and /captures stays as it is.
        Request r = request(c.method, c.target.substr(0, c.target.find('?')));
        r.path_and_query = c.target;
        // The layer is a temporary, but it lives to the end of this statement, and so until run
        // has finished the coroutine that uses it.
        run(log_requests(c.inner)(r));
        ASSERT_EQ(lines.size(), 1u) << c.target;
        EXPECT_EQ(lines[0].first, c.level) << lines[0].second;
        // Searched for as a part of the line, because the request number and the milliseconds
        // vary.
        EXPECT_NE(lines[0].second.find(c.ending), std::string::npos) << lines[0].second;
        EXPECT_NE(lines[0].second.find("[http] req="), std::string::npos) << lines[0].second;
    }

    // At info no span is opened: lines carry no request number and debug lines are not written.
    varnel::log::install(varnel::log::Filter::at(Level::info), [&](Level level, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, std::string(line));
    });
    lines.clear();
    auto get = request("GET", "/captures");
    run(log_requests(answering(200))(get));
    auto post = request("POST", "/messages");
    run(log_requests(answering(201))(post));
    // The GET with 200 is a debug line and is filtered out, so the one line left belongs to the
    // POST.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second.find("req="), std::string::npos) << lines[0].second;
    // Takes the sink with its references to this test's locals out of use before they are
    // destroyed, so later tests can log.
    varnel::log::install(varnel::log::Filter::at(Level::info));
}

TEST(Extract, JsonContentTypes) {
    // Case, outer spaces and whatever follows a semicolon do not count. The type has to be
    // application, and the subtype either json itself or a name ending in +json with something
    // before the plus, so application/+json is refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {" application/json ;x", true},
        {"application/problem+json", true},
        {"text/plain", false},
        {"application/+json", false},
        {"application/jsonx", false},
        {"text/json", false},
        {"", false},
    };
    for (const auto& [type, expected] : cases) {
        EXPECT_EQ(is_json(type), expected) << type;
    }
}

TEST(Extract, JsonBodyIsReadBeforeItsTypeIsJudged) {
    struct Case {
        std::string what;
        std::optional<std::string> content_type;
        std::expected<std::string, BodyFailure> body;
        std::variant<std::string, int> outcome; // the text to decode, or the status of the refusal
    };
    // Spaces will do, because json_body_text returns the text without parsing it.
    const std::string exactly(json_body_limit, ' ');
    // Reading comes first, so a failed or oversized body gives 408, 400 or 413 even under
    // text/plain. Then an empty body is accepted whatever its type, and only a body with content
    // can be refused with 415. A body of exactly json_body_limit bytes passes; one byte more does
    // not.
    const std::vector<Case> cases{
        {"json", "application/json", "{}", std::string("{}")},
        {"plain text", "text/plain", "{}", 415},
        {"plain text, empty", "text/plain", "", std::string()},
        {"no type", std::nullopt, "{}", 415},
        {"type with a byte above 126", "application/json\xff", "{}", 415},
        {"at the limit", "application/json", exactly, exactly},
        {"over the limit whatever the type", "text/plain", exactly + " ", 413},
        {"stalled", "text/plain", std::unexpected(BodyFailure::stopped), 408},
        {"cut short", "application/json", std::unexpected(BodyFailure::cut_short), 400},
    };
    for (const Case& c : cases) {
        Request r = request("POST", "/messages");
        if (c.content_type) {
            r.headers.push_back({"Content-Type", *c.content_type});
        }
        FixedBody body(c.body);
        r.body = &body;
        const auto got = run(json_body_text(r));
        if (std::holds_alternative<std::string>(c.outcome)) {
            ASSERT_TRUE(got) << c.what << ": " << got.error().text();
            EXPECT_EQ(*got, std::get<std::string>(c.outcome)) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().status(), std::get<int>(c.outcome)) << c.what;
        }
    }
}

TEST(Extract, PcmBodies) {
    // A 0 stands for accepted, not for a status. Empty input is fine. The body of pcm_body_limit
    // bytes passes, so that limit is even and limit + 1 is odd; it still gets 413 rather than 400,
    // which shows that size is judged before parity.
    const std::vector<std::pair<std::string, int>> cases{{"", 0},
                                                         {"\x01\x02", 0},
                                                         {"abc", 400},
                                                         {std::string(pcm_body_limit, 'x'), 0},
                                                         {std::string(pcm_body_limit + 1, 'x'), 413}};
    for (const auto& [bytes, status] : cases) {
        Request r = request("POST", "/captures/a/chunks");
        FixedBody body(bytes);
        r.body = &body;
        const auto got = run(Pcm::from(r));
        if (status == 0) {
            ASSERT_TRUE(got) << bytes.size();
            EXPECT_EQ(got->bytes, bytes);
        } else {
            ASSERT_FALSE(got) << bytes.size();
            EXPECT_EQ(got.error().status(), status);
            if (status == 400) {
                EXPECT_EQ(got.error().text(), "PCM16 body must have even length");
            }
        }
    }
}

TEST(Extract, PathIdsArePercentDecodedText) {
    // Decoding happens inside one segment, so %2F becomes a slash in the id without splitting the
    // path. Escapes that are not two hex digits stay as written. %FF is a proper escape, but the
    // byte it gives is not UTF-8, which is a 400.
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases{
        {"abc", "abc"},
        {"%E2%82%AC", "€"},
        {"a%2Fb", "a/b"},
        {"%zz%4", "%zz%4"},
        {"%FF", std::unexpected("Invalid URL: Invalid UTF-8 in `id`")},
    };
    for (const auto& [segment, expected] : cases) {
        Request r = request("GET", "/captures/" + segment);
        // The router is not involved here, so the segment it would have captured is put in by
        // hand.
        r.params = {segment};
        const auto got = IdParam::from(r);
        if (expected) {
            ASSERT_TRUE(got) << segment;
            EXPECT_EQ(got->id, *expected);
        } else {
            ASSERT_FALSE(got) << segment;
            EXPECT_EQ(got.error().status(), 400);
            EXPECT_EQ(got.error().text(), expected.error());
        }
    }
}

TEST(Extract, RouteHeadersAreJoinedOnlyWhenAllAreText) {
    // Header names match without regard to case, so the two route headers are joined in the order
    // they came. The client name holds bytes above 126, and it then reads as if the header were
    // absent.
    Request r = request(
        "POST", "/messages",
        {{"x-varnel-route", "relay"}, {"X-Varnel-Route", "direct"}, {"x-varnel-client", "w\xc3\xa4tch"}});
    EXPECT_EQ(header_text(r, "x-varnel-route"), "relay, direct");
    EXPECT_EQ(header_text(r, "x-varnel-client"), std::nullopt);
    EXPECT_EQ(header_text(r, "x-varnel-client-route"), std::nullopt);
}

TEST(ErrorAnswers, StatusBodyAndMark) {
    struct Case {
        ApiError error;
        int status;
        std::string body;
    };
    // Bodies are compared as text. In the last case the quotes and the line break of the message
    // must come out as JSON escapes, two characters each.
    const std::vector<Case> cases{
        {ApiError::unauthorized(), 401, R"({"error":"unauthorized"})"},
        {ApiError::not_found("no such conversation"), 404, R"({"error":"no such conversation"})"},
        {ApiError::too_large(), 413, R"({"error":"body too large"})"},
        {ApiError::not_json(), 415, R"({"error":"the body must be JSON: content-type: application/json"})"},
        {ApiError::body_timeout(), 408, R"({"error":"the request body stopped coming in"})"},
        {ApiError::cut_short(), 400, R"({"error":"the request body was cut short"})"},
        {ApiError::bad_request("say \"why\"\n"), 400, R"({"error":"say \"why\"\n"})"},
    };
    for (const Case& c : cases) {
        const Response response = to_response(c.error);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("content-type"), "application/json");
        // These are refusals of the request, not failures of the server, so they carry no mark and
        // the log layer does not raise them to errors.
        EXPECT_FALSE(response.failure);
    }
}

TEST(Extract, JsonBodiesDecodeIntoTheirRecords) {
    // The record type travels in as an empty std::type_identity value, because a generic lambda is
    // awkward to call with an explicit template argument; `Record` takes it back out.
    const auto decode = [](auto type, std::optional<std::string> content_type, std::string bytes) {
        using Record = typename decltype(type)::type;
        Request r = request("POST", "/x");
        if (content_type) {
            r.headers.push_back({"Content-Type", *content_type});
        }
        FixedBody body(std::move(bytes));
        r.body = &body;
        return run(JsonBody<Record>::from(r));
    };
    using varnel_server::http::api::MarkReadRequest;
    using varnel_server::http::api::SendMessageRequest;

    // An empty body of any type reaches the decoder as an empty object.
    EXPECT_TRUE(decode(std::type_identity<MarkReadRequest>{}, "text/plain", ""));
    // The same empty body again, but this record has a required field, so decoding {} fails with
    // 400 and not with 415.
    const auto missing = decode(std::type_identity<SendMessageRequest>{}, "text/plain", "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status(), 400);
    EXPECT_EQ(missing.error().text(), "missing field `text`");

    const auto typed =
        decode(std::type_identity<SendMessageRequest>{}, "application/json", R"({"text":" hi "})");
    ASSERT_TRUE(typed) << typed.error().text();

    // Two bytes of content are enough for the type to matter, unlike the empty text/plain body
    // above.
    const auto not_json = decode(std::type_identity<MarkReadRequest>{}, "text/plain", "{}");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().status(), 415);

    const auto malformed = decode(std::type_identity<MarkReadRequest>{}, "application/json", "{");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().status(), 400);
    // Checks just the beginning, since the rest of the message is the parser's own detail.
    EXPECT_TRUE(malformed.error().text().starts_with("malformed JSON")) << malformed.error().text();
}

// A pipeline made without the named T3 connections: every connection route says so, after the path and the
// body were read, which are answered as always.
TEST(Router, TheT3ConnectionRoutesOfAPipelineWithoutConnectionsSaySo) {
    TestApp test("secret", false);
    const Handler handler = router(test.app);
    const std::string id = "/handoff/t3/connections/0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90";
    struct Case {
        std::string method, path, body;
        int status;
        std::string answer;
    };
    const std::string unconfigured = R"({"error":"T3 is not configured on this host."})";
    // The first six are well formed and get as far as the connections, hence 502. The last two
    // have a body that does not decode, and their 400 shows that this is checked before the lack
    // of connections is noticed.
    const std::vector<Case> cases{
        {"POST", "/handoff/t3/connect", "", 502, unconfigured},
        {"GET", "/handoff/t3/connections", "", 502, unconfigured},
        {"POST", "/handoff/t3/connections", R"({"name":"A","endpoint":"https://a.example"})", 502,
         unconfigured},
        {"PATCH", id, R"({"name":"A"})", 502, unconfigured},
        {"DELETE", id, "", 502, unconfigured},
        {"POST", id + "/pair", R"({"code":"ABCD-EFGH-JKLM"})", 502, unconfigured},
        {"POST", "/handoff/t3/connections", R"({"name":"A"})", 400,
         R"({"error":"missing field `endpoint`"})"},
        {"POST", id + "/pair", R"([])", 400, R"({"error":"the body must be a JSON object"})"},
    };
    for (const Case& c : cases) {
        // The token is needed because these routes sit behind the token layer, and the content
        // type because a body with content is refused with 415 otherwise.
        auto r = request(c.method, c.path,
                         {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}});
        FixedBody body(c.body);
        r.body = &body;
        const Response response = run(handler(r));
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(response.body, c.answer) << c.method << " " << c.path << " " << c.body;
    }
}
