// The handoff drawer's requests against a scripted server: the token goes only to a listener that proved it
// holds it, never along a redirect, every status comes back as an answer, and an endless body is cut off.

#include "api/handoff_calls.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;
using api_test::ProvingFake;
using varnel_test::FakeHttp;
using varnel_test::Reply;
using varnel_test::ScopedEnv;

// Already percent-encoded, with the space of the id as %20. The calls must send it exactly so,
// which the test of the sent targets checks.
const std::string path = "/conversations/a%20b/handoff";

// The calls take only a base address and no token, so the fixture puts the token of the scripted
// server into the environment, where they look for it. The server and the token come from the base
// class.
class HandoffCalls : public ProvingFake {
protected:
    // Writing to a socket that the other side has closed would otherwise raise SIGPIPE and end the
    // whole test process.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    std::string base() const { return server_.url(); }

    // The base class is built before this member, so token_ already has its value here.
    const ScopedEnv token_variable_{"VARNEL_TOKEN", token_};
};

TEST_F(HandoffCalls, EachRequestCarriesTheProvenTokenAndHandsBackErrorStatuses) {
    server_.route("GET", "/conversations/*/handoff", Reply::json(404, R"({"error":"No such thread."})"));
    server_.route("POST", "/conversations/*/handoff", Reply::json(409, R"({"error":"Busy."})"));
    server_.route("POST", "/handoff/targets/recent", Reply::json(200, R"({"ok":true})"));

    // A 404 is still a value of the outcome, and so is the 409 below. The error side is for
    // requests that brought back no usable answer.
    const auto loaded = api::load_handoff(base(), path);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->status, 404);
    const auto launched = api::launch_handoff(base(), path, R"({"requestId":"r"})");
    ASSERT_TRUE(launched) << launched.error().text;
    EXPECT_EQ(launched->status, 409);
    // The quotes in the id show that the body is written as JSON with escapes, not pasted
    // together: the last check expects them as \" in what was sent.
    ASSERT_TRUE(api::remember_handoff_target(base(), "copy-\"markdown\""));

    // Only the three route calls are expected here. The proof requests carry no authorization and
    // would fail the loop below.
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& call : sent) {
        EXPECT_EQ(call.authorization, "Bearer " + token_) << call.target;
    }
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, path);
    EXPECT_EQ(sent[1].body, R"({"requestId":"r"})");
    EXPECT_EQ(sent[1].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(sent[2].target, "/handoff/targets/recent");
    EXPECT_EQ(sent[2].body, R"({"targetId":"copy-\"markdown\""})");
}

TEST_F(HandoffCalls, NothingGoesToAListenerThatCannotProveItHoldsTheToken) {
    FakeHttp impostor;
    // The impostor answers the proof request, but from another token, so the proof it gives is
    // wrong for this one.
    api_test::prove_with(impostor, api_test::fresh_token());
    // Were the launch sent in spite of that, it would succeed with 200 and the test would notice.
    impostor.route("POST", "/conversations/*/handoff", Reply::json(200, "{}"));
    const auto refused = api::launch_handoff(impostor.url(), path, "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, api::Failure::Kind::unverified);
    EXPECT_TRUE(refused.error().text.starts_with("server_unverified: ")) << refused.error().text;
    ASSERT_EQ(impostor.requests().size(), 1u); // the proof alone
    EXPECT_FALSE(impostor.requests()[0].authorization);
}

TEST_F(HandoffCalls, ARedirectIsNeverFollowedWithTheToken) {
    FakeHttp elsewhere;
    // The other server can prove the same token, so a refusal can't be put down to a missing
    // proof: the redirect itself has to be what stops the call.
    api_test::prove_with(elsewhere, token_);
    elsewhere.route("GET", "/conversations/*/handoff", Reply::json(200, "{}"));
    elsewhere.route("POST", "/conversations/*/handoff", Reply::json(200, "{}"));
    elsewhere.route("POST", "/x", Reply::json(200, "{}"));
    // 307 and 308 ask the client to repeat the same method and body at the new address, so
    // following them would carry everything along. 302 is tried with the third call.
    server_.route("GET", "/conversations/*/handoff", Reply::redirect(307, elsewhere.url() + path));
    server_.route("POST", "/conversations/*/handoff", Reply::redirect(308, elsewhere.url() + path));
    server_.route("POST", "/handoff/targets/recent", Reply::redirect(302, elsewhere.url() + "/x"));
    const api::Outcome<api::Response> outcomes[] = {api::load_handoff(base(), path),
                                                    api::launch_handoff(base(), path, "{}"),
                                                    api::remember_handoff_target(base(), "t")};
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, api::Failure::Kind::redirect) << outcome.error().text;
    }
    // Not even a proof request may reach the target of the redirect.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HandoffCalls, WithoutATokenTheRequestsGoWithoutAuthorization) {
    varnel_test::TempDir data;
    // This hides the variable the fixture has set. The data directory set next is empty, so no
    // token is found there either.
    const ScopedEnv no_variable("VARNEL_TOKEN", std::nullopt);
    const ScopedEnv no_file("VARNEL_DATA_DIR", data.path().string());
    server_.route("GET", "/conversations/*/handoff", Reply::json(401, R"({"error":"unauthorized"})"));
    const auto refused = api::load_handoff(base(), path);
    ASSERT_TRUE(refused) << refused.error().text;
    EXPECT_EQ(refused->status, 401);
    // With a token there would be two requests, the proof and the call. Here the call goes alone.
    ASSERT_EQ(server_.requests().size(), 1u) << "nothing to prove without a token";
    EXPECT_FALSE(server_.requests()[0].authorization);
}

TEST_F(HandoffCalls, ABodyPastTenMebibytesFailsTheRead) {
    // The two quotes take the body just past the limit: 10485760 + 2 = 10485762 bytes.
    server_.route("GET", "/conversations/*/handoff",
                  Reply::json(200, "\"" + std::string(10 * 1024 * 1024, 'x') + "\""));
    const auto read = api::load_handoff(base(), path);
    ASSERT_FALSE(read);
    // The status was 200, but a body cut off partway isn't handed back as an answer.
    EXPECT_EQ(read.error().kind, api::Failure::Kind::read_failed) << read.error().text;
}

} // namespace
