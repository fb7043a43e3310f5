// Sealed device requests forwarded to a scripted local server: what reaches the server, what the device
// gets back, every refusal with its code, the identity proof before the token, and the relay's frames.

#include "common/text.hpp"
#include "relay/forward/forward.hpp"
#include "relay/tests/forward_fixture.hpp"
#include "relay/tunnel/forward_worker.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
namespace tunnel = varnel_desktop::relay::tunnel;
using Request = varnel_test::DeviceSim::Request;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Works on its own copy, in place. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which a plain char above 0x7f can be.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The fields the HTTP client adds on its own are left out.
Headers sent_by_us(const varnel_test::RecordedRequest& request) {
    Headers kept;
    // Names are compared in lower case, but each pair is kept with its own spelling and in its
    // original order. A comparison with the result therefore also checks case, order and
    // duplicates.
    for (const auto& [name, value] : request.headers) {
        const auto low = lower(name);
        // An accept header passed on from the device would be dropped here too, so a test that
        // cares about accept must look at the raw headers.
        if (low != "host" && low != "accept" && low != "content-length") {
            kept.emplace_back(name, value);
        }
    }
    return kept;
}

// False for a forwarded request as well as for a different error. It serves the errors whose code
// is followed by a description, where comparing the whole text would tie a test to its wording.
bool starts_with(const std::expected<varnel_test::DeviceSim::Answer, std::string>& answer,
                 std::string_view prefix) {
    return !answer && answer.error().starts_with(prefix);
}

using Forwarding = ForwardFixture;

// The device sends seven headers, among them its own authorization and x-varnel-route, to show
// that neither reaches the server in place of the values set on this side.
TEST_F(Forwarding, PassesOnOnlyTheDevicesThreeHeadersBesideTheTokenAndTheRoute) {
    server_.route("POST", "/messages", varnel_test::Reply::json(201, R"({"conversationId":"c1"})"));
    const auto answer = forward_request({.method = "POST",
                                         .path = "/messages",
                                         .headers = {{"Content-Type", "application/json"},
                                                     {"X-Varnel-Client", "watchOS 11"},
                                                     {"x-varnel-client-route", "direct"},
                                                     {"accept", "text/html"},
                                                     {"cookie", "session=1"},
                                                     {"authorization", "Bearer not-this-one"},
                                                     {"x-varnel-route", "direct"}},
                                         .body = R"({"text":"hello"})"});
    ASSERT_TRUE(answer) << answer.error();
    const auto sent = calls();
    // The identity proof goes to /health, which calls() leaves out, so the count covers the
    // forwarded request alone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"text":"hello"})");
    // The device's three come first, in the device's order and spelling, then the token and the
    // route. The route is "relay" because forward_request defaults to it, whatever the device
    // claimed.
    const Headers expected{{"Content-Type", "application/json"},
                           {"X-Varnel-Client", "watchOS 11"},
                           {"x-varnel-client-route", "direct"},
                           {"authorization", "Bearer " + token_},
                           {"x-varnel-route", "relay"}};
    EXPECT_EQ(sent_by_us(sent[0]), expected);
    EXPECT_NE(std::ranges::find(sent[0].headers, std::pair<std::string, std::string>{"Accept", "*/*"}),
              sent[0].headers.end())
        << "the device's accept is not passed on";

    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, R"({"conversationId":"c1"})");
    // The whole map is compared, so an extra header in the sealed answer fails the test. The
    // content type comes from the server's reply and the relay URL from target().
    const std::map<std::string, std::string> reply{{"content-type", "application/json"},
                                                   {"x-varnel-host-name", "Studio"},
                                                   {"x-varnel-lan-url", "http://192.168.1.20:8788"},
                                                   {"x-varnel-relay-url", "https://relay.example"}};
    EXPECT_EQ(answer->headers, reply);
}

TEST_F(Forwarding, ServerErrorsAreSealedAnswersAndOnlyHealthAsksForAFreshHomeAddress) {
    server_.route("GET", "/captures", varnel_test::Reply::json(404, R"({"error":"not_found"})"));
    // Cleared before the first request, so the answer has no home address to report while the
    // relay URL is still there.
    lan_url_.reset();
    const auto missing = forward_request({.method = "GET", .path = "/captures"});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"not_found"})");
    EXPECT_EQ(missing->headers.at("x-varnel-relay-url"), "https://relay.example");
    EXPECT_FALSE(missing->headers.contains("x-varnel-lan-url")) << "none without a home address";

    // Three near variants of one request: the plain GET, the same path with a query, and another
    // method. Each has to be answered, but the status is not looked at.
    ASSERT_TRUE(forward_request({.method = "GET", .path = "/health"}));
    ASSERT_TRUE(forward_request({.method = "GET", .path = "/health?challenge=ab"}));
    ASSERT_TRUE(forward_request({.method = "POST", .path = "/health"}));
    const std::lock_guard lock(mutex_);
    // One entry per forwarded request, in order: /captures, GET /health, GET /health with a query,
    // POST /health. The second alone is true, so both the method and the full path, query
    // included, decide it.
    EXPECT_EQ(lan_asks_, (std::vector<bool>{false, true, false, false}));
}

TEST_F(Forwarding, EveryRefusalHasItsCode) {
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "{}"));
    // Read from the clock that also stamps the device's requests, so the offsets below are exact.
    // The value is unsigned, so the clock must stand at least 120,001 ms after the epoch for the
    // subtraction not to wrap.
    const std::uint64_t now = relay::unix_ms(clock_->wall());
    struct Case {
        std::string what;
        Request request;
        std::string code; // empty: forwarded
    };
    // The paths mark where the check stops. A ".." is refused as a whole segment, in the middle or
    // at the end, but "..x" and "a..b" pass, and so does "a/../b" after the question mark. For the
    // time stamp, 120,001 ms off is refused on either side, while exactly 120,000 ms ahead is
    // accepted.
    const Case cases[] = {
        {"a lower-case method", {.method = "get", .path = "/captures"}, "bad_method"},
        {"HEAD", {.method = "HEAD", .path = "/captures"}, "bad_method"},
        {"OPTIONS", {.method = "OPTIONS", .path = "/captures"}, "bad_method"},
        {"no leading slash", {.method = "GET", .path = "captures"}, "bad_path"},
        {"an empty path", {.method = "GET", .path = ""}, "bad_path"},
        {"a space", {.method = "GET", .path = "/cap tures"}, "bad_path"},
        {"a control byte", {.method = "GET", .path = "/cap\x01"}, "bad_path"},
        {"DEL", {.method = "GET", .path = "/cap\x7f"}, "bad_path"},
        {"a fragment", {.method = "GET", .path = "/captures#x"}, "bad_path"},
        {"a dot-dot segment", {.method = "GET", .path = "/captures/../token"}, "bad_path"},
        {"a final dot-dot", {.method = "GET", .path = "/captures/.."}, "bad_path"},
        {"UTF-8 letters", {.method = "GET", .path = "/caf\xc3\xa9"}, "bad_path"},
        {"a query", {.method = "GET", .path = "/captures?limit=5&q=a/../b"}, ""},
        {"dots inside a segment", {.method = "GET", .path = "/captures/..x/a..b"}, ""},
        {"stamped too early", {.method = "GET", .path = "/captures", .ts = now - 120'001}, "stale_request"},
        {"stamped too late", {.method = "GET", .path = "/captures", .ts = now + 120'001}, "stale_request"},
        {"at the edge of its window", {.method = "GET", .path = "/captures", .ts = now + 120'000}, ""},
    };
    for (const auto& c : cases) {
        const auto answer = forward_request(c.request);
        if (c.code.empty()) {
            // The message is built only when the check fails, so error() is not read from a
            // successful answer.
            EXPECT_TRUE(answer) << c.what << ": " << answer.error();
        } else {
            // Compared in full: these refusals are the bare code with no description after it. A
            // request that was forwarded by mistake gives the empty string, which matches no code.
            EXPECT_EQ(error_of(answer, ""), c.code) << c.what;
        }
    }
    // Three of the seventeen cases have an empty code: the query, the dots inside a segment and
    // the edge of the window. A refused request that still reached the server would raise the
    // count.
    EXPECT_EQ(calls().size(), 3u) << "nothing refused reached the server";
}

TEST_F(Forwarding, ARequestIsRefusedWhenReplayedOrSealedForAnother) {
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "{}"));
    // Seals and forwards the same request twice, giving both outcomes, with an empty string for a
    // first success. Each call seals afresh, so the fixed id is what ties the second request to
    // the first.
    const auto again = [&](const Request& request) {
        const auto first = forward_request(request);
        return std::pair{first.has_value() ? std::string() : first.error(),
                         error_of(forward_request(request), "forwarded")};
    };
    EXPECT_EQ(again({.method = "GET", .path = "/captures", .id = "r-1"}),
              std::pair(std::string(), std::string("replayed_request")));
    // The second try gets replayed_request rather than bad_method again, so the id is looked up
    // before the method is judged. A refused request can't be sent again under the same id.
    EXPECT_EQ(again({.method = "HEAD", .path = "/captures", .id = "r-2"}),
              std::pair(std::string("bad_method"), std::string("replayed_request")))
        << "a request refused for its method was recorded as seen";
    EXPECT_EQ(again({.method = "GET", .path = "nope", .id = "r-3"}),
              std::pair(std::string("bad_path"), std::string("replayed_request")));

    // One envelope serves both mismatches below: first the right device id with another device's
    // keys, then the right keys under another id. Either one alone is enough to stop it from
    // opening.
    const auto sealed = device_.seal_request({.method = "GET", .path = "/captures"});
    const auto other_keys = *store::keys(device_with("dev-other", 5));
    EXPECT_EQ(error_of(forward::handle_with(*shared_, target(), device_id, other_keys, sealed.envelope), ""),
              "cannot_open");
    EXPECT_EQ(error_of(forward::handle_with(*shared_, target(), "dev-other", keys_, sealed.envelope), ""),
              "cannot_open")
        << "bound to its device";
    // Input too short to be a real envelope ends in the same error as a wrong key, not in a crash
    // or a code of its own.
    const std::uint8_t garbage[] = {1, 2, 3};
    EXPECT_EQ(error_of(forward::handle_with(*shared_, target(), device_id, keys_, garbage), ""),
              "cannot_open");
}

TEST_F(Forwarding, AListenerThatFailsTheProofGetsNothingButItsHealth) {
    varnel_test::FakeHttp impostor;
    // The impostor answers the challenge properly, but from a different token than the one in
    // VARNEL_TOKEN, so the proof itself fails rather than the connection.
    api_test::prove_with(impostor, api_test::fresh_token());
    impostor.route("POST", "/messages", varnel_test::Reply::json(201, "{}"));
    const auto sealed = device_.seal_request({.method = "POST", .path = "/messages", .body = "{}"});
    // The URL is given a trailing slash, yet the error text expected below names it without one.
    const forward::Target to_impostor{
        .server_url = impostor.url() + "/", .relay_url = "", .route = forward::Route::relay};
    const auto answer = forward::handle_with(*shared_, to_impostor, device_id, keys_, sealed.envelope);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, forward::Failure::Kind::server_unverified);
    EXPECT_EQ(answer.error().text,
              "server_unverified: what answers at " + impostor.url() +
                  " can't prove it's varnel-server with this computer's token, so nothing is sent to it");
    const auto seen = impostor.requests();
    // The raw request list is used so that the proof is counted. The one request is the challenge
    // and carries no authorization, so neither the token nor the device's message was sent before
    // the proof was judged.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/health");
    EXPECT_FALSE(seen[0].authorization);
}

TEST_F(Forwarding, WithoutAServerTokenRequestsGoWithoutAuthorizationOrProof) {
    // Hides the token the fixture put in the environment. The data directory is moved as well, to
    // a path this test never creates, so that no token is found there. Both settings last until
    // the test ends.
    const varnel_test::ScopedEnv no_token("VARNEL_TOKEN", std::nullopt);
    const varnel_test::ScopedEnv no_file("VARNEL_DATA_DIR", (dir_.path() / "no-server").string());
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "[]"));
    const auto answer = forward_request({.method = "GET", .path = "/captures"});
    ASSERT_TRUE(answer) << answer.error();
    // Uses requests() instead of calls(), because calls() would hide the very /health request that
    // must not happen here.
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u) << "no proof without a token";
    EXPECT_FALSE(seen[0].authorization);
}

TEST_F(Forwarding, AHeaderValueWithAControlByteIsNotSent) {
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "[]"));
    // The first value tries to smuggle in a second header line. The last is built with an explicit
    // length of 3, since a plain literal would end at the zero byte and leave just "a".
    for (const std::string& value : std::vector<std::string>{"watch\r\nx-varnel-route: direct", "a\tb",
                                                             "a\x7f", std::string("a\0b", 3)}) {
        const auto answer =
            forward_request({.method = "GET", .path = "/captures", .headers = {{"x-varnel-client", value}}});
        // The whole request fails; the bad header is not dropped with the rest sent on. The value
        // is quoted in the message so that its control bytes can be read.
        EXPECT_TRUE(starts_with(answer, "server_unreachable: ")) << varnel::text::quoted(value);
    }
    // Proofs are not counted by calls(), so this says that no /captures request arrived, not that
    // the server was never contacted.
    EXPECT_TRUE(calls().empty());
}

TEST_F(Forwarding, AnUnreachableServerAndAnOverlongAnswer) {
    const auto sealed = device_.seal_request({.method = "GET", .path = "/captures"});
    // The fake server is destroyed when the lambda returns, which leaves a port number that was
    // just in use and that nothing listens on now.
    const int closed_port = [] {
        varnel_test::FakeHttp gone;
        return gone.port();
    }();
    const forward::Target nowhere{.server_url = "http://127.0.0.1:" + std::to_string(closed_port),
                                  .relay_url = "",
                                  .route = forward::Route::relay};
    const auto unreachable = forward::handle_with(*shared_, nowhere, device_id, keys_, sealed.envelope);
    EXPECT_TRUE(!unreachable && unreachable.error().text.starts_with("server_unreachable: "))
        << error_of(unreachable, "forwarded");
    EXPECT_EQ(kind_of(unreachable), forward::Failure::Kind::server_unreachable);

    server_.route("GET", "/big", varnel_test::Reply::text(200, std::string(2'000, 'x')));
    const auto big = device_.seal_request({.method = "GET", .path = "/big"});
    // The body is 2,000 bytes. A limit of 1,999 fails the request, and the limit of 2,000 below
    // lets it through, so the limit is inclusive.
    const auto cut =
        forward::handle_with(*shared_, target(), device_id, keys_, big.envelope, {.body = 1'999});
    EXPECT_TRUE(!cut && cut.error().text.starts_with("server_read_failed: ")) << "not passed on cut short";
    EXPECT_EQ(kind_of(cut), forward::Failure::Kind::server_read_failed);
    // Sealed again, because sending the earlier envelope a second time would be refused as a
    // replay before its size mattered.
    const auto whole = forward::handle_with(*shared_, target(), device_id, keys_,
                                            device_.seal_request({.method = "GET", .path = "/big"}).envelope,
                                            {.body = 2'000});
    ASSERT_TRUE(whole);
    // Sealing another request yields a different id. The answer to /big must not open under it,
    // though the device and keys are the same.
    EXPECT_EQ(device_.open_response(device_.seal_request({}).id, *whole), std::nullopt)
        << "bound to its request";
}

TEST_F(Forwarding, FromTheHomeNetworkTheRelayTokenIsHandedOverUntilTheDeviceShowsItsMark) {
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "[]"));
    // Relies on the fixture having added the device to the store already, since the result of find
    // is used directly.
    shared_->with_store([](store::Store& s) {
        s.find(device_id)->relay =
            store::RelayDevice{.id = "relay-1", .account = "acct", .token = "vdt1_abc"};
        return true;
    });
    const auto first = forward_request({.method = "GET", .path = "/captures"}, forward::Route::direct);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->headers.at("x-varnel-relay-token"), "vdt1_abc");
    // The route header is appended last, so it is the final header of the latest request, and it
    // follows the route in the target.
    EXPECT_EQ(server_.requests().back().headers.back(),
              (std::pair<std::string, std::string>{"x-varnel-route", "direct"}));

    // Must come before the device shows its mark: at this point the token would still be handed
    // over on the direct route, so its absence is due to the route alone.
    const auto relayed = forward_request({.method = "GET", .path = "/captures"});
    EXPECT_FALSE(relayed->headers.contains("x-varnel-relay-token")) << "only on the home network";

    // The device sends a mark derived from the token, not the token itself. The answer to that
    // same request already leaves the token out.
    const auto shown =
        forward_request({.method = "GET",
                         .path = "/captures",
                         .headers = {{"x-varnel-relay-have", proto::relay_token_mark("vdt1_abc")}}},
                        forward::Route::direct);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->headers.contains("x-varnel-relay-token"));
    // This request carries no mark, so the token stays away because the earlier one was
    // remembered.
    EXPECT_FALSE(forward_request({.method = "GET", .path = "/captures"}, forward::Route::direct)
                     ->headers.contains("x-varnel-relay-token"));
}

TEST_F(Forwarding, TheRelayWorkerAnswersWithResOrWithTheErrorsCodeAlone) {
    server_.route("GET", "/captures", varnel_test::Reply::json(200, "[]"));
    std::vector<proto::Frame> frames;
    std::vector<std::uint64_t> permits_held; // as each answer was queued
    // Each job takes a permit when it is built and owns it from then on. The frame callback stands
    // in for the relay connection and records what it is given.
    const auto job = [&](std::string server_url, std::uint64_t rid, const proto::Bytes& envelope) {
        return tunnel::ForwardJob{.permit = shared_->forward_permits.hold(),
                                  .shared = shared_,
                                  .frames =
                                      [this, &frames, &permits_held](proto::Frame frame) {
                                          // The jobs run one after another on this thread, so a
                                          // count of 0 here means the job's own permit was
                                          // returned before its frame was handed over.
                                          permits_held.push_back(shared_->forward_permits.count());
                                          frames.push_back(std::move(frame));
                                          return true;
                                      },
                                  .server_url = std::move(server_url),
                                  .relay_url = "https://relay.example",
                                  .device_id = std::string(device_id),
                                  .keys = keys_,
                                  .envelope = envelope,
                                  .rid = rid};
    };
    const auto sealed = device_.seal_request({.method = "GET", .path = "/captures"});
    tunnel::forward_worker(job(server_.url(), 7, sealed.envelope));
    tunnel::forward_worker(job("http://127.0.0.1:1", 8, device_.seal_request({}).envelope));
    // The same envelope as the first job under a new rid. The rid is not part of what is sealed,
    // so it is still recognised as a replay.
    tunnel::forward_worker(job(server_.url(), 9, sealed.envelope));
    EXPECT_EQ(shared_->forward_permits.count(), 0u) << "every permit given back";
    // Round brackets give three zeros, one for each frame; braces would make a list of the two
    // numbers 3 and 0.
    EXPECT_EQ(permits_held, std::vector<std::uint64_t>(3, 0))
        << "before the answer can reach the relay, whose next request may follow at once";

    ASSERT_EQ(frames.size(), 3u);
    // The rid of the job comes back in the frame, which is how an answer is matched to its
    // request. The body is the sealed answer and opens with the id of the sealed request, not with
    // the rid.
    EXPECT_EQ(frames[0].header.kind, proto::Header::Kind(proto::Header::Res{.rid = 7}));
    const auto opened = device_.open_response(sealed.id, frames[0].body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->body, "[]");
    // The failure's text goes on after the code with a colon and a description, as the tests above
    // show. The frame carries just the part before it, and its body is empty.
    EXPECT_EQ(frames[1].header.kind,
              proto::Header::Kind(proto::Header::Err{.rid = 8, .error = "server_unreachable"}))
        << "no local address or description goes to the relay";
    EXPECT_TRUE(frames[1].body.empty());
    EXPECT_EQ(frames[2].header.kind,
              proto::Header::Kind(proto::Header::Err{.rid = 9, .error = "replayed_request"}));

    // A connection gone: the frame is dropped and the permit still given back.
    auto dropped = job(server_.url(), 10, device_.seal_request({}).envelope);
    // Replaces the recording callback, so frames and permits_held stay as checked above. Returning
    // false tells the worker that the frame was not taken.
    dropped.frames = [](proto::Frame) { return false; };
    tunnel::forward_worker(std::move(dropped));
    EXPECT_EQ(shared_->forward_permits.count(), 0u);
}

} // namespace
