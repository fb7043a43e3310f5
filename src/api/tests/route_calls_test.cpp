// The route calls against a scripted server: what each sends, how each reads the answer and its special
// statuses, and where the token may go.

#include "api/get.hpp"
#include "api/routes.hpp"
#include "api/tests/failure_of.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;
using api_test::failure_of;
using api_test::ProvingFake;
using nlohmann::json;
using varnel_test::FakeHttp;
using varnel_test::Reply;
using varnel_test::ScopedEnv;

// Both ids have the hexadecimal 8-4-4-4-12 form that the calls accept. They differ, so a call that
// put the capture's id where the thread's belongs would show in the paths and bodies compared
// below.
const std::string capture_id = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string thread_id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// A capture record as the server writes it.
json capture_record(const std::string& id) {
    // Each record belongs to `thread_id` whatever its own id, which is why the first test can
    // expect that value back as `conversation_id`.
    return {{"id", id},
            {"conversationId", thread_id},
            {"startedAt", "2026-03-01T10:00:00.000Z"},
            {"status", "done"},
            {"partial", ""},
            {"replyStatus", "done"},
            {"audioSeconds", 0.0}};
}

// Every test gets a fixture of its own, hence a new server and a new token. No proof remembered
// from another test applies, so the counts of `/health` requests below start from nothing.
class Routes : public ProvingFake {
protected:
    // Writing to a socket the other side has closed raises SIGPIPE, which by default ends the
    // whole process; ignored, it becomes an ordinary write error.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    const std::string& base() const { return base_; }
    api::Token token() const { return token_; }

    // `server_` is a member of the base class, so it is already constructed when this initialiser
    // asks for its address.
    std::string base_ = server_.url();
};

TEST_F(Routes, EachCallSendsItsRequestWithTheToken) {
    server_.route("POST", "/messages", Reply::json(201, capture_record(capture_id).dump()));
    server_.route("POST", "/conversations/*/approval", Reply::json(200, "{}"));
    server_.route("POST", "/conversations/*/read", Reply::json(200, "{}"));
    server_.route("PATCH", "/conversations/*", Reply::json(200, "{}"));

    // With no thread and no place given, the body must hold `text` alone: the absent values are
    // left out, not sent as null.
    const auto sent = api::send_message(base(), token(), std::nullopt, "hello\nthere", std::nullopt);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->conversation_id, thread_id);
    ASSERT_TRUE(api::send_message(base(), token(), thread_id, "again",
                                  api::SentFrom{.place = "Lisbon", .at = "2026-03-01T10:00:00Z"}));
    ASSERT_TRUE(api::answer_approval(base(), token(), thread_id, "ap-1", "always"));
    ASSERT_TRUE(api::mark_read(base(), token(), thread_id, {}, false));
    ASSERT_TRUE(api::mark_read(base(), token(), thread_id, {capture_id, "b"}, true));
    ASSERT_TRUE(api::rename_conversation(base(), token(), thread_id, "Trip \"plans\""));

    const auto seen = calls();
    ASSERT_EQ(seen.size(), 6u);
    // The bodies are compared as text, so the order of the keys counts as well as their values. In
    // these raw strings `\n` and `\"` are two characters each, the JSON escapes of the line feed
    // and quotes passed in above.
    const std::string bodies[] = {
        R"({"text":"hello\nthere"})",
        R"({"text":"again","conversationId":")" + thread_id +
            R"(","location":{"place":"Lisbon","at":"2026-03-01T10:00:00Z"}})",
        R"({"id":"ap-1","choice":"always","device":"desktop"})",
        R"({"captureIds":[],"read":false})",
        R"({"captureIds":[")" + capture_id + R"(","b"],"read":true})",
        R"({"title":"Trip \"plans\""})",
    };
    // `calls()` leaves out the `/health` proof and keeps the order of arrival, so request i
    // belongs to body i; the size asserted above keeps the index inside the array.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].body, bodies[i]);
        EXPECT_EQ(seen[i].authorization, "Bearer " + token_);
        EXPECT_EQ(seen[i].content_type, "application/json; charset=utf-8");
    }
    EXPECT_EQ(seen[2].path, "/conversations/" + thread_id + "/approval");
    EXPECT_EQ(seen[5].method, "PATCH");
}

TEST_F(Routes, ThreadActionsAndDraftsGoToTheirRoutes) {
    server_.route("POST", "/conversations/*/archive", Reply::json(200, "{}"));
    server_.route("POST", "/conversations/*/unarchive", Reply::json(200, "{}"));
    server_.route("DELETE", "/conversations/*", Reply::json(200, "{}"));
    server_.route("POST", "/captures/*/send", Reply::json(200, "{}"));
    server_.route("DELETE", "/captures/*", Reply::json(200, "{}"));
    server_.route("POST", "/captures/*/cancel", Reply::json(200, "{}"));
    server_.route("POST", "/captures/*/retranscribe", Reply::json(202, "{}"));

    for (const auto action : {api::ConversationAction::Archive, api::ConversationAction::Unarchive,
                              api::ConversationAction::Delete}) {
        EXPECT_TRUE(api::conversation_action(base(), token(), thread_id, action));
    }
    // The flag picks the route: true posts to `/send`, false deletes the capture itself.
    EXPECT_TRUE(api::draft_action(base(), token(), capture_id, true));
    EXPECT_TRUE(api::draft_action(base(), token(), capture_id, false));
    EXPECT_TRUE(api::cancel_capture(base(), token(), capture_id));
    EXPECT_TRUE(api::retranscribe(base(), token(), capture_id));

    std::vector<std::string> routes;
    for (const auto& request : calls()) {
        // The body goes between brackets so that an empty one is visible: each expected entry ends
        // in `[]`, which proves these calls send no body.
        routes.push_back(request.method + " " + request.path + " [" + request.body + "]");
    }
    const std::string c = "/conversations/" + thread_id;
    const std::string k = "/captures/" + capture_id;
    // Comparing the whole list checks the number and order of the requests too, so a call that
    // sent two requests would fail here.
    EXPECT_EQ(routes, (std::vector<std::string>{"POST " + c + "/archive []", "POST " + c + "/unarchive []",
                                                "DELETE " + c + " []", "POST " + k + "/send []",
                                                "DELETE " + k + " []", "POST " + k + "/cancel []",
                                                "POST " + k + "/retranscribe []"}));
}

TEST_F(Routes, ErrorAnswersGiveTheServersSentenceOrTheBodyAsItCame) {
    // The archive and rename calls hand back this text whole, JSON wrapper included, while the
    // approval and activity calls below take the sentence out of `error`. A change to how one call
    // reads its errors must not be carried over to the others unnoticed.
    const std::string refusal = R"({"error":"Thread not found"})";
    server_.route("POST", "/conversations/*/archive", Reply::json(404, refusal));
    server_.route("PATCH", "/conversations/*", Reply::json(400, refusal));
    server_.route("POST", "/conversations/*/read", Reply::text(500, "broken"));
    server_.route("POST", "/conversations/*/approval", Reply::json(409, R"({"error":"Already answered"})"));
    server_.route("POST", "/messages", Reply::json(400, R"({"error":"text: too long"})"));
    server_.route("GET", "/captures/*/activity", Reply::json(500, R"({"error":"database is locked"})"));

    EXPECT_EQ(
        failure_of(api::conversation_action(base(), token(), thread_id, api::ConversationAction::Archive)),
        refusal);
    EXPECT_EQ(failure_of(api::rename_conversation(base(), token(), thread_id, "x")), refusal);
    EXPECT_EQ(failure_of(api::mark_read(base(), token(), thread_id, {}, true)), "broken");
    EXPECT_EQ(failure_of(api::answer_approval(base(), token(), thread_id, "a", "once")), "Already answered");
    // Sending a message reports the status alone; the server's own sentence, "text: too long",
    // does not reach the caller.
    EXPECT_EQ(failure_of(api::send_message(base(), token(), std::nullopt, "x", std::nullopt)),
              "http status: 400");
    EXPECT_EQ(failure_of(api::turn_activity(base(), token(), capture_id)), "database is locked");
}

TEST_F(Routes, RetranscribeTellsAnOlderServerApart) {
    server_.route("POST", "/captures/*/retranscribe", Reply::json(404, R"({"error":"not found"})"));
    EXPECT_EQ(failure_of(api::retranscribe(base(), token(), capture_id)),
              "this Varnel server is older than this app and can't do that yet");
    server_.route("POST", "/captures/*/retranscribe",
                  Reply::json(409, R"({"error":"no audio to transcribe"})"));
    EXPECT_EQ(failure_of(api::retranscribe(base(), token(), capture_id)), "no audio to transcribe");

    // Only a 404 whose error is "not found" is the older server's; the same words under another status, or
    // another error under 404, are the server's own to show.
    struct Case {
        int status;
        std::string body;
        std::string shown;
    };
    // The third body is bare text and no JSON, yet counts as the older server's answer. The fourth
    // shows that a further field beside `error` makes no difference.
    const std::vector<Case> cases{
        {404, R"({"error":"unknown capture"})", "unknown capture"},
        {409, R"({"error":"not found"})", "not found"},
        {404, "not found", "this Varnel server is older than this app and can't do that yet"},
        {404, R"({"error":"not found","detail":"x"})",
         "this Varnel server is older than this app and can't do that yet"},
    };
    for (const auto& c : cases) {
        // Registering a route again has to replace its earlier answer; this loop and several tests
        // below depend on that.
        server_.route("POST", "/captures/*/retranscribe", Reply::json(c.status, c.body));
        EXPECT_EQ(failure_of(api::retranscribe(base(), token(), capture_id)), c.shown) << c.status << c.body;
    }
}

TEST_F(Routes, TheListsAndTheirSpecialStatuses) {
    const json list = json::array({capture_record(capture_id)});
    // `/captures/unheard` has the shape of this pattern too, so the call for it must be answered
    // by its own route: this one gives a single object where a list is read.
    server_.route("GET", "/captures/*", Reply::json(200, capture_record(capture_id).dump()));
    server_.route("GET", "/captures", Reply::json(200, list.dump()));
    server_.route("GET", "/captures/unheard", Reply::json(200, list.dump()));
    server_.route("GET", "/approvals", Reply::json(200, R"({"approvals":[{"id":"a"},{"id":"b"}]})"));

    // The fallbacks in these checks are chosen to miss the expected value, so a failed call can't
    // pass as a good one. Here a failure would give size 0 against 1. The two slashes at the end
    // must not reach the path.
    EXPECT_EQ(api::captures(base_ + "//", token()).value_or(std::vector<api::Capture>{}).size(), 1u);
    EXPECT_EQ(api::listed(base(), token(), "/captures/unheard").value_or(std::vector<api::Capture>{}).size(),
              1u);
    // No route is set for this path, and the call must still succeed with an empty list. The
    // fallback holds one default capture, so a failure would give 1 and not 0.
    EXPECT_EQ(api::listed(base(), token(), "/nothing/here").value_or(std::vector<api::Capture>{{}}).size(),
              0u);
    // Two layers are undone here: the outer fallback turns a failure into no capture, the inner
    // one turns no capture into a default one, whose id doesn't match.
    EXPECT_EQ(api::capture(base(), token(), capture_id).value_or(std::nullopt).value_or(api::Capture{}).id,
              capture_id);
    EXPECT_EQ(api::approvals_waiting(base_ + "/", token()).value_or(0), 2u);

    server_.route("GET", "/captures/*", Reply::json(404, R"({"error":"not found"})"));
    server_.route("GET", "/captures", Reply::json(204, ""));
    server_.route("GET", "/approvals", Reply::json(204, ""));
    // A 404 is a successful answer that holds no capture. A failure would not compare equal to
    // `nullopt`, so the two can't be mistaken for each other.
    EXPECT_EQ(api::capture(base(), token(), capture_id), std::nullopt);
    // 204 is in the range of success, but it brings no list, so both calls must fail on it instead
    // of reporting an empty one.
    EXPECT_EQ(failure_of(api::captures(base(), token())), "HTTP 204");
    EXPECT_EQ(failure_of(api::approvals_waiting(base(), token())), "HTTP 204");

    // Valid JSON of the wrong shape has a message of its own; for text that isn't JSON the next
    // check asks just for some message.
    server_.route("GET", "/approvals", Reply::json(200, R"({"approvals":3})"));
    EXPECT_EQ(failure_of(api::approvals_waiting(base(), token())), "not the list of approvals");
    server_.route("GET", "/approvals", Reply::json(200, "not json"));
    EXPECT_FALSE(failure_of(api::approvals_waiting(base(), token())).empty());
    // A server without the route has no approvals waiting, so a 404 counts as 0; the fallback of 9
    // would give a failure away.
    server_.route("GET", "/approvals", Reply::json(404, R"({"error":"not found"})"));
    EXPECT_EQ(api::approvals_waiting(base(), token()).value_or(9), 0u);
    server_.route("GET", "/captures", Reply::json(200, R"([{"id":5}])"));
    EXPECT_FALSE(failure_of(api::captures(base(), token())).empty()); // the reader's failure
}

TEST_F(Routes, TheSpeechStatusOfAServerWithAndWithoutItsRoute) {
    server_.route("GET", "/speech", Reply::json(200, R"({"state":"ready","model":"en-us"})"));
    const auto status = api::speech(base(), token());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->state, api::SpeechState::ready);
    EXPECT_EQ(status->model, "en-us");

    // From here on `/speech` is missing, and the status has to be worked out from the `model`
    // field of `/health`.
    server_.route("GET", "/speech", Reply::json(404, R"({"error":"not found"})"));
    struct Case {
        std::string health;
        std::optional<std::string> model; // none: no state at all, still preparing
    };
    // A missing model, "loading" and a model that isn't a string all give the default status. Any
    // other string means ready, even the empty one, which is kept as the model's name.
    const Case cases[] = {
        {R"({"ok":true})", std::nullopt},           {R"({"ok":true,"model":"loading"})", std::nullopt},
        {R"({"ok":true,"model":7})", std::nullopt}, {R"({"ok":true,"model":"en-us"})", "en-us"},
        {R"({"ok":true,"model":""})", ""},
    };
    for (const auto& c : cases) {
        server_.route("GET", "/health", Reply::json(200, c.health)); // an older server proves nothing
        // Without a token no proof is asked for, so these `/health` answers can be read although
        // they carry none.
        const auto older = api::speech(base(), std::nullopt);
        ASSERT_TRUE(older) << older.error();
        if (!c.model) {
            EXPECT_EQ(*older, api::SpeechStatus{}) << c.health;
            continue;
        }
        EXPECT_EQ(*older, (api::SpeechStatus{.state = api::SpeechState::ready, .model = *c.model}))
            << c.health;
    }
    // The last request is the one made for the final case; with no token passed it must carry no
    // authorization header at all.
    EXPECT_FALSE(server_.requests_to("GET", "/health").back().authorization);
}

TEST_F(Routes, AnAudioBodyIsReadWhole) {
    // The body is 10,004 bytes, all but the first four of them zero. A reader that treated it as a
    // C string would stop after "RIFF".
    const std::string wav = "RIFF" + std::string(10000, '\0');
    server_.route("GET", "/captures/*/audio",
                  Reply{.status = 200, .content_type = "audio/wav", .pieces = {{{}, wav}}});
    EXPECT_EQ(api::capture_audio(base(), token(), capture_id).value_or(""), wav);
}

TEST_F(Routes, AnIdIsCheckedBeforeAnyPathIsBuilt) {
    // In order: a climb to another route, a good id with a path after it, an encoded slash, a last
    // digit that isn't hexadecimal, hyphens out of place, and nothing at all. Each would otherwise
    // become part of a path, some of them under DELETE.
    const std::string bad[] = {"../approvals",
                               "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b/../x",
                               "0f8e1c2a%2F3b4d",
                               "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5g",
                               "0f8e1c2a3b4d4e5f8a9b0c1d2e3f4a5b--",
                               ""};
    for (const auto& id : bad) {
        EXPECT_FALSE(api::capture(base(), token(), id)) << id;
        EXPECT_FALSE(api::draft_action(base(), token(), id, false)) << id;
        EXPECT_FALSE(api::mark_read(base(), token(), id, {}, true)) << id;
        EXPECT_FALSE(api::conversation_action(base(), token(), id, api::ConversationAction::Delete)) << id;
    }
    // This looks at `requests()` and not `calls()`, so it also shows that no `/health` proof was
    // asked for: the id is checked before anything is sent.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Routes, TheTokenGoesOnlyWhereItWasProvedAndOnceProvedStaysProved) {
    server_.route("GET", "/captures", Reply::json(200, "[]"));
    ASSERT_TRUE(api::captures(base(), token()));
    // The slash at the end is removed before the address is looked up among the proofs, so all
    // three calls share one entry and `/health` is asked once.
    ASSERT_TRUE(api::captures(base() + "/", token()));
    ASSERT_TRUE(api::captures(base(), token()));
    EXPECT_EQ(server_.requests_to("GET", "/health").size(), 1u);
    EXPECT_EQ(calls().size(), 3u);

    FakeHttp impostor;
    // The impostor answers `/health` in the right form but with the proof of another token, so the
    // refusal comes from the proof's value and not from a missing route.
    api_test::prove_with(impostor, api_test::fresh_token());
    impostor.route("GET", "/captures", Reply::json(200, "[]"));
    const auto refused = api::captures(impostor.url(), token());
    EXPECT_TRUE(failure_of(refused).starts_with("server_unverified: ")) << failure_of(refused);
    ASSERT_EQ(impostor.requests().size(), 1u); // the proof alone
    EXPECT_FALSE(impostor.requests()[0].authorization);

    // Without a token there is nothing to prove and nothing secret to send.
    ASSERT_TRUE(api::captures(impostor.url(), std::nullopt));
    // One proof from the refused call and one list from this call make two; a proof asked for
    // without a token would make three.
    EXPECT_EQ(impostor.requests().size(), 2u);

    // Plain http to another computer is turned down by `token_may_go_to` on the address alone, so
    // the test doesn't depend on anything answering there.
    EXPECT_TRUE(
        failure_of(api::captures("http://192.0.2.7:8787", token())).starts_with("server_unverified: "));
}

TEST_F(Routes, ARedirectIsNotFollowedWithTheToken) {
    FakeHttp elsewhere;
    // The second server can prove the very same token, so a failure below can't be put down to its
    // proof: the redirect itself is what stops the call.
    api_test::prove_with(elsewhere, token_);
    elsewhere.route("POST", "/captures/*/send", Reply::json(200, "{}"));
    // A 307 asks for the same method again at the new address, so a client that followed it would
    // repeat the POST there.
    server_.route("POST", "/captures/*/send",
                  Reply::redirect(307, elsewhere.url() + "/captures/" + capture_id + "/send"));
    const auto moved = api::draft_action(base(), token(), capture_id, true);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("redirect"), std::string::npos) << moved.error();
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Routes, AfterARefusalTheTokenIsReadAgainOnce) {
    const auto accepting = [](const std::string& accepted) {
        // The accepted token is captured by value because the handler runs long after this call
        // has returned.
        return [accepted](const varnel_test::RecordedRequest& request) {
            return request.authorization == "Bearer " + accepted
                       ? Reply::json(200, "{}")
                       : Reply::json(401, R"({"error":"unauthorized"})");
        };
    };
    server_.route("POST", "/captures/*/cancel", accepting(token_));
    ASSERT_TRUE(api::cancel_capture(base(), token(), capture_id)); // proved, and remembered

    // The server has started again with a token of its own, written where the token is looked up.
    const std::string fresh = api_test::fresh_token();
    api_test::prove_with(server_, fresh);
    server_.route("POST", "/captures/*/cancel", accepting(fresh));
    {
        const ScopedEnv variable("VARNEL_TOKEN", "  " + fresh + "\n");
        // The old token is still remembered as proved, so it is sent without a new proof and gets
        // a 401. The token is then read again, proved, and sent once more.
        const auto stale = api::cancel_capture(base(), token(), capture_id);
        EXPECT_TRUE(stale) << failure_of(stale);
        // A caller with no token goes the same way: the first try carries no header, is refused,
        // and the second carries the token found in the variable.
        const auto none = api::cancel_capture(base(), std::nullopt, capture_id);
        EXPECT_TRUE(none) << failure_of(none);
    }
    std::vector<std::optional<std::string>> sent;
    for (const auto& request : calls()) {
        sent.push_back(request.authorization);
    }
    const std::string old_bearer = "Bearer " + token_;
    const std::string new_bearer = "Bearer " + fresh;
    // The first call sent the old token once, the stale call the old and then the new, and the
    // call without a token nothing and then the new: five requests.
    EXPECT_EQ(sent, (std::vector<std::optional<std::string>>{old_bearer, old_bearer, new_bearer, std::nullopt,
                                                             new_bearer}));
    EXPECT_EQ(server_.requests_to("GET", "/health").size(), 2u); // each token proved once

    // Reading the same token again is not worth a second try.
    const ScopedEnv variable("VARNEL_TOKEN", token_);
    // The server now accepts `fresh` alone, so `token_` is refused, and reading the variable gives
    // `token_` again. One request is added to the five, and the server's own error is shown.
    EXPECT_EQ(failure_of(api::cancel_capture(base(), token(), capture_id)), "unauthorized");
    EXPECT_EQ(calls().size(), 6u);
}

TEST_F(Routes, GetCarriesTheTokenOnlyToAProvedOrigin) {
    const auto request = api::get(base() + "/events?hours=24", token());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->url, base() + "/events?hours=24");
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0].value, "Bearer " + token_);
    // The proof is asked for at the root of the address, not below `/events`, or this count would
    // be 0.
    EXPECT_EQ(server_.requests_to("GET", "/health").size(), 1u);

    // The same address passes without a token and is refused with one: the check guards the token,
    // not the request.
    const auto bare = api::get("http://192.0.2.7:8787/events", std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->headers.empty());
    const auto refused = api::get("http://192.0.2.7:8787/events", token());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, api::Failure::Kind::unverified);
    // Text that is no address at all fails with the same kind as a server that isn't proved, so a
    // caller needs no separate case for it.
    const auto no_address = api::get("not an address", token());
    ASSERT_FALSE(no_address);
    EXPECT_EQ(no_address.error().kind, api::Failure::Kind::unverified);
}

} // namespace
