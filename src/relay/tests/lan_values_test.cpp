// The home listener's fixed texts and small decisions: its error answers, the head it writes, which route a
// method and path go to, the body limit of each path, the port it is told to use and the key a client's
// pairing tries are counted under.

#include "relay/lan/answer.hpp"
#include "relay/lan/peer.hpp"
#include "relay/lan/routes.hpp"

#include <gtest/gtest.h>

namespace {

namespace forward = varnel_desktop::relay::forward;
namespace lan = varnel_desktop::relay::lan;

// Checks the fixed answers and small decisions of the home listener with tables of input and
// expected value, without starting a listener. A failure becomes a status and a JSON body, an
// answer becomes the bytes to be sent, and a method and path become one alternative of a route. A
// path, a port setting and a client address likewise become a body limit, a port and a counting
// key. The tests share no state, so a new case is one more row in its table.
TEST(LanAnswers, EachFailureHasItsStatusAndCode) {
    using Kind = forward::Failure::Kind;
    struct Case {
        forward::Failure failure;
        std::uint16_t status;
        std::string body;
    };
    // Replayed and stale requests get 409, and the other refusals of a request get 400,
    // rate_limited included. The three server kinds share 502 and one body, so the device is not
    // told whether the server was unreachable, unverified or failed while it was read.
    const Case cases[] = {
        {forward::failure(Kind::replayed_request), 409, R"({"error":"replayed_request"})"},
        {forward::failure(Kind::stale_request), 409, R"({"error":"stale_request"})"},
        {forward::failure(Kind::rate_limited), 400, R"({"error":"rate_limited"})"},
        {forward::failure(Kind::cannot_open), 400, R"({"error":"cannot_open"})"},
        {forward::failure(Kind::bad_method), 400, R"({"error":"bad_method"})"},
        {forward::failure(Kind::bad_path), 400, R"({"error":"bad_path"})"},
        {forward::failure(Kind::server_unreachable, "Couldn't connect to server"), 502,
         R"({"error":"server_unreachable"})"},
        {forward::failure(Kind::server_unverified, "the proof did not match"), 502,
         R"({"error":"server_unreachable"})"},
        {forward::failure(Kind::server_read_failed, "closed"), 502, R"({"error":"server_unreachable"})"},
        // The kind decides, whatever the text says.
        {{.kind = Kind::bad_path, .text = "server_unreachable: not so"}, 400, R"({"error":"bad_path"})"},
        {{.kind = Kind::server_read_failed, .text = "bad_path"}, 502, R"({"error":"server_unreachable"})"},
    };
    for (const Case& c : cases) {
        const lan::Answer answer = lan::refused(c.failure);
        EXPECT_EQ(answer.status, c.status) << c.failure.text;
        EXPECT_EQ(answer.content_type, "application/json") << c.failure.text;
        EXPECT_EQ(answer.body, c.body) << c.failure.text;
    }
    // The status here is 400, not 410, so it is the code in the body that tells this answer from
    // the other 400s.
    EXPECT_EQ(lan::gone(), (lan::Answer{400, "application/json", R"({"error":"gone"})"}));
    EXPECT_EQ(lan::busy(), (lan::Answer{503, "application/json", R"({"error":"busy"})"}));
}

// Ties each kind to its code, the code to the start of the failure's text, and the server_ prefix
// to of_server. A kind that is renamed has to keep all three in step.
TEST(ForwardFailures, TheTextBeginsWithTheCodeTheDeviceIsTold) {
    using Kind = forward::Failure::Kind;
    const std::pair<Kind, std::string_view> codes[] = {
        {Kind::cannot_open, "cannot_open"},
        {Kind::stale_request, "stale_request"},
        {Kind::replayed_request, "replayed_request"},
        {Kind::rate_limited, "rate_limited"},
        {Kind::bad_method, "bad_method"},
        {Kind::bad_path, "bad_path"},
        {Kind::server_unverified, "server_unverified"},
        {Kind::server_unreachable, "server_unreachable"},
        {Kind::server_read_failed, "server_read_failed"},
    };
    for (const auto& [kind, code] : codes) {
        EXPECT_EQ(forward::code(kind), code);
        EXPECT_EQ(forward::failure(kind), (forward::Failure{kind, std::string(code)}));
        // A detail is joined on with a colon and a blank, so bad_path with this detail reads
        // "bad_path: why"; without a detail the text is the bare code.
        EXPECT_EQ(forward::failure(kind, "why").text, std::string(code) + ": why");
        // of_server has to agree with the prefix: true for the three server_ codes, false for the
        // other six.
        EXPECT_EQ(forward::of_server(kind), code.starts_with("server_")) << code;
    }
    // The proof's own text travels on as it stands; only its kind is the forward's.
    const auto proof = [](varnel_desktop::api::Failure::Kind kind) {
        // The text begins with none of the codes above, so a prefix added or replaced by of_proof
        // would show in both comparisons.
        return forward::of_proof({.kind = kind, .text = "server_x: as the proof said"});
    };
    EXPECT_EQ(proof(varnel_desktop::api::Failure::Kind::unverified),
              (forward::Failure{Kind::server_unverified, "server_x: as the proof said"}));
    EXPECT_EQ(proof(varnel_desktop::api::Failure::Kind::unreachable),
              (forward::Failure{Kind::server_unreachable, "server_x: as the proof said"}));
}

TEST(LanAnswers, TheHeadIsFourLinesWithTheReasonOfTheStatus) {
    // The length counts the body alone, 2 for "ok", and the body follows the empty line with
    // nothing after it.
    EXPECT_EQ(lan::written({200, "text/plain", "ok"}, lan::KeepAlive::yes),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 2\r\nconnection: "
              "keep-alive\r\n\r\nok");
    // The body has 23 bytes: 10 up to the code, 11 for bad_request and 2 to close. The same JSON
    // body would go with another status, since only the number is passed in.
    EXPECT_EQ(lan::written(lan::bad_request(431), lan::KeepAlive::no),
              "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-type: application/json\r\n"
              "content-length: 23\r\nconnection: close\r\n\r\n{\"error\":\"bad_request\"}");
    // A status without a reason of its own ends its line with the blank after the number.
    EXPECT_EQ(lan::written({500, "application/json", "{}"}, lan::KeepAlive::no).substr(0, 14),
              "HTTP/1.1 500 \r");

    // The last two rows have no reason, so an unlisted status yields an empty text and not a
    // failure.
    const std::pair<std::uint16_t, std::string_view> reasons[] = {
        {200, "OK"},
        {204, "No Content"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Payload Too Large"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {500, ""},
        {302, ""},
    };
    for (const auto& [status, reason] : reasons) {
        EXPECT_EQ(lan::reason(status), reason) << status;
    }
}

// Neither case, a query nor a trailing slash is forgiven: each such variation of a known path ends
// in the last alternative, as does a known path under the wrong method.
TEST(LanRouting, MethodsAndPathsAreComparedExactly) {
    using R = lan::Route;
    struct Case {
        std::string method;
        std::string path;
        std::size_t route; // the alternative's index
        std::string code{};
    };
    // These are the positions of the alternatives in lan::Route, so reordering that variant means
    // renumbering them here.
    constexpr auto health = 0, forward = 1, stream = 2, hello = 3, reveal = 4, result = 5, none = 6;
    // A pairing code has one to eight digits: 12345678 is taken, while 123456789, 12a4 and an
    // empty code are not. Leading zeros stay, since the code is kept as text. The step fixes the
    // method too: POST for hello and reveal, GET for result.
    const Case cases[] = {
        {"GET", "/health", health},
        {"get", "/health", none},
        {"POST", "/health", none},
        {"GET", "/health?x=1", none},
        {"GET", "/health/", none},
        {"POST", "/v1/forward", forward},
        {"GET", "/v1/forward", none},
        {"POST", "/v1/forward?x", none},
        {"POST", "/v1/stream", stream},
        {"PUT", "/v1/stream", none},
        {"POST", "/v1/pair/0427/hello", hello, "0427"},
        {"POST", "/v1/pair/1/reveal", reveal, "1"},
        {"GET", "/v1/pair/12345678/result", result, "12345678"},
        {"POST", "/v1/pair/0427/result", none},
        {"GET", "/v1/pair/0427/hello", none},
        {"POST", "/v1/pair/123456789/hello", none},
        {"POST", "/v1/pair/12a4/hello", none},
        {"POST", "/v1/pair//hello", none},
        {"POST", "/v1/pair/0427", none},
        {"POST", "/v1/pair/0427/hello/", none},
        {"POST", "/v1/pair/0427/Hello", none},
        {"DELETE", "/nowhere", none},
    };
    for (const Case& c : cases) {
        const R route = lan::route_of(c.method, c.path);
        EXPECT_EQ(route.index(), c.route) << c.method << " " << c.path;
        std::visit(
            [&](const auto& step) {
                // Decided at compile time for each alternative, so one visitor serves them all;
                // those without a code member are compared by index alone.
                if constexpr (requires { step.code; }) {
                    EXPECT_EQ(step.code, c.code) << c.path;
                }
            },
            route);
    }
}

TEST(LanRouting, TheBodyLimitGoesByPathAlone) {
    // Any pairing path gets 4,096, even /v1/pair/x, which has no valid code or step; whether a
    // route exists is decided separately. A path outside the table's three groups, or one with a
    // query, gets 0.
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"/v1/forward", 1'048'576},
        {"/v1/stream", 65'536},
        {"/v1/pair/0427/hello", 4'096},
        {"/v1/pair/x", 4'096},
        {"/v1/forward?q", 0},
        {"/health", 0},
        {"/v1/streams", 0},
        {"/", 0},
    };
    for (const auto& [path, limit] : cases) {
        EXPECT_EQ(lan::body_limit(path), limit) << path;
    }
}

TEST(LanSettings, ThePortIsADecimalNumberOrTheDefault) {
    // One leading plus is accepted and two are not. 65535 is the highest port that fits and 65536
    // falls back to the default, while 0 is a valid setting and is kept as 0.
    const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
        {std::nullopt, 8788}, {"", 8788},  {"abc", 8788},    {"65536", 8788},  {"-1", 8788},
        {"90 00", 8788},      {"+", 8788}, {"++9000", 8788}, {"\xff", 8788},   {"9000", 9000},
        {"+9000", 9000},      {"0", 0},    {"65535", 65535}, {"008788", 8788},
    };
    for (const auto& [text, port] : cases) {
        // The view borrows the table's string, which outlives the call; an unset value stays
        // distinct from an empty one.
        const auto value = text ? std::optional<std::string_view>(*text) : std::nullopt;
        EXPECT_EQ(lan::port_from(value), port) << text.value_or("(unset)");
    }
}

TEST(LanSettings, APeerIsCountedByItsIPv4AddressOrItsIPv6Network) {
    // An IPv4 address mapped into IPv6 counts as the plain IPv4 address, so one client has one key
    // on either kind of socket. For other IPv6 addresses the first four groups count, without
    // leading zeros: fd00:0001:0000:00ab::1 gives fd00:1:0:ab::/64.
    const std::pair<std::string, std::string> cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"fd00:1:2:3:4:5:6:7", "fd00:1:2:3::/64"},
        {"fd00:0001:0000:00ab::1", "fd00:1:0:ab::/64"},
        {"::1", "0:0:0:0::/64"},
    };
    for (const auto& [address, key] : cases) {
        EXPECT_EQ(lan::peer_key(boost::asio::ip::make_address(address)), key) << address;
    }
    // Clients whose address can't be told share one key, and so one count.
    EXPECT_EQ(lan::peer_key(std::nullopt), "unknown");
}

} // namespace
