// The identity proof against scripted listeners: what proves, what doesn't, what can't be reached, and that
// nothing of the token travels.

#include "api/proof.hpp"
#include "api/tests/failure_of.hpp"
#include "api/tests/proving_fake.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

namespace api = varnel_desktop::api;
using api_test::failure_of;
using namespace std::chrono_literals;
using api_test::ProvingFake;
using varnel_test::FakeHttp;
using varnel_test::RecordedRequest;
using varnel_test::Reply;
using varnel_test::ScopedEnv;

// The full refusal text. Pass the base without trailing slashes, because the message shows the
// address with them removed.
std::string unverified(const std::string& base) {
    return "server_unverified: what answers at " + base +
           " can't prove it's varnel-server with this computer's token, so nothing is sent to it";
}

using Proofs = ProvingFake;

// Starts from a right and a wrong token, then replaces the answer of /health again and again with
// ones that come close to the right proof. Each must give not_proven, which is a value: the
// listener did answer, it just didn't prove anything.
TEST_F(Proofs, OnlyTheExactProofOfTheTokenProves) {
    EXPECT_EQ(api::check_listener(server_.url(), token_), api::Proof::proven);
    EXPECT_EQ(api::check_listener(server_.url(), api_test::fresh_token()), api::Proof::not_proven);

    const auto answering = [&](std::function<std::string(const RecordedRequest&)> body, int status = 200) {
        // Captured by value, because the route keeps this function and calls it after `answering`
        // has returned and its parameters are gone.
        server_.route("GET", "/health", [body, status](const RecordedRequest& request) {
            return Reply::json(status, body(request));
        });
    };
    // Worked out from the challenge in the request itself, so it is the proof a real holder of the
    // token would give to this very check.
    const auto right = [&](const RecordedRequest& request) {
        return varnel::identity::proof(token_, api_test::challenge_of(request));
    };
    // In order: no proof at all, the right one in upper case, the right one without its first
    // character, a number in place of text, and a body that isn't JSON. None may be accepted as
    // near enough or raise an exception.
    const std::function<std::string(const RecordedRequest&)> not_proving[] = {
        [](const RecordedRequest&) {
            return std::string(R"({"ok":true,"model":"en-us"})");
        }, // an older server
        [&](const RecordedRequest& r) {
            std::string upper = right(r);
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return nlohmann::json{{"proof", upper}}.dump();
        },
        [&](const RecordedRequest& r) {
            return nlohmann::json{{"proof", right(r).substr(1)}}.dump();
        },
        [](const RecordedRequest&) { return std::string(R"({"proof":5})"); },
        [](const RecordedRequest&) { return std::string("not json"); },
    };
    for (const auto& body : not_proving) {
        answering(body);
        EXPECT_EQ(api::check_listener(server_.url(), token_), api::Proof::not_proven);
    }
    // The proof is right this time and only the status is wrong, so the status has to count as
    // well.
    for (const int status : {401, 500}) {
        answering(
            [&](const RecordedRequest& r) {
                return nlohmann::json{{"proof", right(r)}}.dump();
            },
            status);
        EXPECT_EQ(api::check_listener(server_.url(), token_), api::Proof::not_proven) << status;
    }
}

TEST_F(Proofs, EachCheckSendsAFreshChallengeAndNeverTheToken) {
    ASSERT_EQ(api::check_listener(server_.url() + "//", token_), api::Proof::proven);
    ASSERT_EQ(api::check_listener(server_.url(), token_), api::Proof::proven);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Equal challenges would fall together in the set, so a repeated one would leave 1 instead of
    // 2 at the end. A fixed challenge would let an old proof be played back.
    std::set<std::string> challenges;
    for (const auto& request : seen) {
        EXPECT_EQ(request.path, "/health"); // trailing slashes of the address removed
        EXPECT_FALSE(request.authorization);
        // The challenge travels in the target, so that is searched as well as the authorization
        // header.
        EXPECT_EQ(request.target.find(token_), std::string::npos);
        const std::string challenge = api_test::challenge_of(request);
        // 64 hexadecimal digits are 32 bytes.
        EXPECT_EQ(challenge.size(), 64u);
        EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
        challenges.insert(challenge);
    }
    EXPECT_EQ(challenges.size(), 2u);
}

TEST_F(Proofs, ARedirectIsNotFollowed) {
    FakeHttp elsewhere;
    // The target of the redirect could prove the token, so following it would give proven and the
    // check below would fail.
    api_test::prove_with(elsewhere, token_);
    server_.route("GET", "/health", Reply::redirect(302, elsewhere.url() + "/health"));
    EXPECT_EQ(api::check_listener(server_.url(), token_), api::Proof::not_proven);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Proofs, NoAnswerIsTheClientsFailureNotADenial) {
    // The answer is held back for far longer than the 300 ms allowed below, so the limit is what
    // ends the wait.
    server_.route("GET", "/health", Reply::json(200, "{}").delay_head(60s));
    const auto slow = api::check_listener(server_.url(), token_, 300ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text, "timeout: the request took longer than 300 ms");
    // proof_failure keeps the kind and the cause and puts "server_unreachable: " in front, so
    // callers can tell a listener that wasn't reached from one that failed the proof.
    EXPECT_EQ(api::proof_failure(server_.url(), slow),
              (api::Failure{.kind = api::Failure::Kind::unreachable,
                            .text = "server_unreachable: " + slow.error().text}));

    std::string nowhere;
    {
        // Lives only in this block. Its address is kept, and afterwards no one listens there.
        FakeHttp gone;
        nowhere = gone.url();
    }
    const auto refused = api::check_listener(nowhere, token_);
    ASSERT_FALSE(refused);
    // The wording of a refused connection isn't fixed here, only that there is some text.
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_EQ(refused.error().kind, api::Failure::Kind::unreachable);
}

TEST_F(Proofs, TheProvenTokenComesOnlyFromAListenerThatProvesIt) {
    // The space and the line feed around the token are taken off, or the proof would be worked out
    // from a different text and fail.
    const ScopedEnv variable("VARNEL_TOKEN", " " + token_ + "\n");
    EXPECT_EQ(api::proven_token(server_.url() + "/"), token_);

    FakeHttp impostor; // answers /health, but knows another token
    api_test::prove_with(impostor, api_test::fresh_token());
    // Three trailing slashes go in, and the refusal below names the address without them.
    const auto impostors = api::proven_token(impostor.url() + "///");
    EXPECT_EQ(failure_of(impostors), unverified(impostor.url()));
    EXPECT_EQ(impostors.error().kind, api::Failure::Kind::unverified);

    std::string nowhere;
    {
        FakeHttp gone;
        nowhere = gone.url();
    }
    const auto unreachable = api::proven_token(nowhere);
    ASSERT_FALSE(unreachable);
    // On failure the error is streamed with its text, kind and status, through the operator found
    // by argument lookup.
    EXPECT_TRUE(unreachable.error().text.starts_with("server_unreachable: ")) << unreachable.error();
    EXPECT_EQ(unreachable.error().kind, api::Failure::Kind::unreachable);

    // Nothing is proved again from memory: a listener that stops proving is refused at once.
    server_.route("GET", "/health", Reply::json(200, "{}"));
    // The same address proved itself at the start of this test, yet that earlier success doesn't
    // help it now.
    EXPECT_EQ(failure_of(api::proven_token(server_.url())), unverified(server_.url()));
}

TEST_F(Proofs, WithoutATokenNothingIsSent) {
    varnel_test::TempDir empty;
    // The variable is unset and the data directory is empty, so there is no token in either place.
    const ScopedEnv variable("VARNEL_TOKEN", std::nullopt);
    const ScopedEnv dir("VARNEL_DATA_DIR", empty.path().string());
    const auto none = api::proven_token(server_.url());
    // Having no token isn't a failure: the result succeeds and holds nothing, and the caller can
    // go on without authorization.
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);
    // Without a token there is nothing to prove, so not even /health is asked.
    EXPECT_TRUE(server_.requests().empty());
}

TEST(ProvenToken, ThePlainHttpOfAnotherComputerIsRefusedBeforeAnythingIsSent) {
    // A token is set, so the refusals below come from the address and not from having nothing to
    // send.
    const ScopedEnv variable("VARNEL_TOKEN", api_test::fresh_token());
    // 192.0.2.0/24 is reserved for documentation: were anything sent, it would hang or fail differently.
    EXPECT_EQ(failure_of(api::proven_token("http://192.0.2.7:8787")),
              "server_unverified: http://192.0.2.7:8787 is plain http to another computer, so this "
              "computer's token is not sent to it");
    // This one is on the same computer and is refused for its scheme. The next has no scheme or
    // host to judge and is refused too, not passed on as unreachable.
    EXPECT_TRUE(failure_of(api::proven_token("ftp://127.0.0.1/")).starts_with("server_unverified: "));
    EXPECT_TRUE(failure_of(api::proven_token("not an address")).starts_with("server_unverified: "));
    // The same three addresses again, now for the kind, since callers can tell refusals apart by
    // it without reading the text.
    for (const char* base : {"http://192.0.2.7:8787", "ftp://127.0.0.1/", "not an address"}) {
        const auto refused = api::proven_token(base);
        ASSERT_FALSE(refused) << base;
        EXPECT_EQ(refused.error().kind, api::Failure::Kind::unverified) << base;
    }
}

} // namespace
