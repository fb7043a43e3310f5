// The T3 client's authorization against the T3 Code double: which stored credentials it uses and what it
// tells the user otherwise, pairing one server with a typed code (one attempt at a time, its failure
// remembered), and an endpoint that breaks the rule failing every operation with the rule's text.

#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/t3/credential_texts.hpp"
#include "t3_client_fixture.hpp"
#include "tests/support/eventually.hpp"

#include <algorithm>

namespace {

using namespace varnel_server::handoff;
using varnel_test::eventually;
using varnel_test::T3ClientTest;

// Feeds the client stored credentials or pairing codes and checks the answer its caller gets. The
// table tests write bytes straight into the credential store, while the pairing tests run attempts
// on the fixture's runtime thread and look at the result through credentials(). Where an attempt
// has to be caught midway, the double's decision step is paused, the test waits until that request
// has arrived, and a release lets it go on. The last test needs no double, since its client is
// built around an endpoint that the rule refuses.
const std::string prompt(t3_client::pairing_prompt);
// Unlike the prompt, this text is for credentials that match the endpoint and carry a token but
// have run out or are about to.
const std::string expired =
    "Varnel's T3 authorization expired. Connect again; an uncertain earlier handoff must "
    "be reconciled in T3 before making another.";

// Lower-cases the code, turns its dashes into spaces, adds a leading space and puts a dash back in
// an odd place: "2345-6789-ABCD" becomes " 2345 -6789 abcd". The code needs at least five
// characters, or the second substr throws.
std::string typed_as_people_do(std::string code) {
    std::ranges::transform(code, code.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::ranges::replace(code, '-', ' ');
    return " " + code.substr(0, 5) + "-" + code.substr(5);
}

// One row of the table: what the store holds before the calls, and the single answer that both
// calls must give.
struct Stored {
    // Becomes the suffix of the test's name, so it must be unique and made of characters that
    // gtest accepts there.
    std::string name;
    // The stored bytes for an endpoint and the current time; none stores nothing.
    std::function<std::optional<std::string>(const std::string& endpoint, std::uint64_t now)> bytes;
    std::string answer; // "usable", or the text the user is given
};

// The rows go through the same writer and change one field at a time, so a refusal can be put down
// to that field and not to malformed bytes.
std::optional<std::string> credentials_of(std::string endpoint, std::string token, std::uint64_t expires_at) {
    return t3::write_credentials(
        {.endpoint = std::move(endpoint), .access_token = std::move(token), .expires_at = expires_at});
}

class T3Credentials : public T3ClientTest, public ::testing::WithParamInterface<Stored> {};

// Both calls are checked against the same answer, because a grant namespace taken from credentials
// that credentials() refuses would tie a launch to an authorization that cannot be used.
TEST_P(T3Credentials, AreUsedOnlyWhenTheyFitThisEndpointAndOutliveTheMargin) {
    // The bytes are made here and not in the table, because the endpoint is known once the double
    // is up and the expiries count from the current time.
    if (const auto bytes = GetParam().bytes(t3_.endpoint(), oauth::now())) {
        ASSERT_TRUE(client_.store().value().set(*bytes));
    }
    const auto found = client_.credentials();
    EXPECT_EQ(found ? std::string("usable") : found.error(), GetParam().answer);
    const auto grant = client_.grant_namespace();
    EXPECT_EQ(grant ? std::string("usable") : grant.error(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, T3Credentials,
    ::testing::Values(
        Stored{"Nothing", [](const std::string&, std::uint64_t) { return std::nullopt; }, prompt},
        Stored{"Unreadable", [](const std::string&, std::uint64_t) { return std::string("{\"endpoint\":"); },
               prompt},
        Stored{"AnotherEndpoint",
               [](const std::string& endpoint, std::uint64_t now) {
                   // For an endpoint ending in /mcp this gives the same address with a trailing
                   // slash; even that difference makes the credentials belong to another endpoint.
                   return credentials_of(endpoint.substr(0, endpoint.size() - 4) + "/mcp/", "token",
                                         now + 3600);
               },
               prompt},
        Stored{"EndpointInOtherCase",
               [](const std::string& endpoint, std::uint64_t now) {
                   // The stored endpoint is compared with its case, so an upper-cased copy does
                   // not match.
                   std::string upper = endpoint;
                   std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
                   return credentials_of(upper, "token", now + 3600);
               },
               prompt},
        Stored{"EmptyToken",
               [](const std::string& endpoint, std::uint64_t now) {
                   // The expiry is an hour away, so the empty token alone has to lead to the
                   // prompt.
                   return credentials_of(endpoint, "", now + 3600);
               },
               prompt},
        Stored{"ExpiringWithinTheMargin",
               [](const std::string& endpoint, std::uint64_t now) {
                   // Sits exactly on the boundary. The client reads its clock at this moment or
                   // later, so at most the margin is left, and that already counts as expired.
                   return credentials_of(endpoint, "token", now + t3_client::expiry_margin_seconds);
               },
               expired},
        Stored{"Expired",
               [](const std::string& endpoint, std::uint64_t now) {
                   return credentials_of(endpoint, "token", now - 5);
               },
               expired},
        Stored{"Valid",
               [](const std::string& endpoint, std::uint64_t now) {
                   return credentials_of(endpoint, "token", now + 3600);
               },
               "usable"},
        Stored{"NeverExpiring",
               [](const std::string& endpoint, std::uint64_t) {
                   // The largest value the type holds: adding the margin to it would wrap round to
                   // a small number and make these credentials look expired.
                   return credentials_of(endpoint, "token", std::numeric_limits<std::uint64_t>::max());
               },
               "usable"}),
    [](const auto& info) { return info.param.name; });

// A failed read must not pass for an empty store, or the user would be told to pair again when the
// keyring is what needs attention.
TEST_F(T3ClientTest, ALockedKeyringIsReportedAsItself) {
    keyring_->fail_get = true;
    const auto found = client_.credentials();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), t3::storage_unavailable);
}

using T3Pairing = T3ClientTest;

TEST_F(T3Pairing, PairsWithACodeTypedAsPeopleTypeItAndThenHasCredentials) {
    EXPECT_EQ(client_.credentials().error(), prompt);
    const auto paired = run(client_.pair(typed_as_people_do(t3_.mint_code())));
    ASSERT_TRUE(paired) << paired.error();

    const auto found = client_.credentials();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->endpoint.text(), t3_.endpoint());
    EXPECT_EQ(found->credentials.endpoint, t3_.endpoint());
    // Asks for more than 50 minutes from now, which leaves room for the time the test itself
    // takes.
    EXPECT_GT(found->credentials.expires_at, oauth::now() + 3000);
    EXPECT_TRUE(t3_.requests_to("/oauth/token").size() == 1);
}

// Without its dash this code has eight characters, so it is refused on its shape before the double
// sees a request.
TEST_F(T3Pairing, ACodeOfTheWrongShapeSendsNothing) {
    const auto paired = run(client_.pair("ABCD-EFGH"));
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error(), "Enter the 12-character pairing code from this T3 instance.");
    EXPECT_TRUE(t3_.requests().empty());
}

TEST_F(T3Pairing, AFailedAttemptIsWhatTheUserIsToldUntilOneSucceeds) {
    const auto refused = run(client_.pair("2345-6789-ABCD")); // never minted
    ASSERT_FALSE(refused);
    // The store is still empty, but the remembered refusal now takes the place of the general
    // prompt.
    EXPECT_EQ(client_.credentials().error(), refused.error());

    ASSERT_TRUE(run(client_.pair(t3_.mint_code())));
    ASSERT_TRUE(client_.credentials());
    // With credentials stored, a remembered failure would stay hidden. Removing them makes
    // credentials() choose a text again, which shows whether the failure was dropped.
    ASSERT_TRUE(client_.store().value().remove());
    EXPECT_EQ(client_.credentials().error(), prompt) << "a success forgets the earlier failure";
}

TEST_F(T3Pairing, ASecondAttemptWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    // Holds one decision request; without the limit the later attempt in this test would be held
    // as well.
    t3_.fault({{"at", "decision"}, {"pause", true}, {"times", 1}});
    auto first = start(client_.pair(t3_.mint_code()));
    // Once the decision request has arrived, the first attempt is surely under way; without this
    // wait the second could start before it.
    ASSERT_TRUE(eventually([&] { return t3_.requests_to("/oauth/mcp/decision").size() == 1; }));

    // This code is freshly minted, so the refusal can come from the running attempt and not from
    // the code.
    const auto second = run(client_.pair(t3_.mint_code()));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A connection attempt is already in progress for this T3 instance. Wait, then "
                              "refresh.");
    EXPECT_EQ(client_.credentials().error(), prompt) << "the refusal is not recorded as a pairing failure";

    t3_.release();
    const auto paired = first.get();
    ASSERT_TRUE(paired) << paired.error();
    EXPECT_TRUE(client_.credentials());
    EXPECT_TRUE(run(client_.pair(t3_.mint_code()))) << "the lock is free again";
}

TEST_F(T3Pairing, AnAttemptWhoseCallerStoppedWaitingStillFinishes) {
    t3_.fault({{"at", "decision"}, {"pause", true}, {"times", 1}});
    boost::asio::cancellation_signal stop;
    auto abandoned = start_cancellable(client_.pair(t3_.mint_code()), stop);
    ASSERT_TRUE(eventually([&] { return t3_.requests_to("/oauth/mcp/decision").size() == 1; }));
    // Returns after the signal has been emitted on the runtime thread, where the coroutine runs,
    // so the wait is already cancelled when the future is read.
    cancel(stop);
    EXPECT_THROW(abandoned.get(), boost::system::system_error) << "the caller stopped waiting";

    // The attempt is still held, so nothing is stored yet, and the caller's leaving has not been
    // recorded as a failure.
    EXPECT_TRUE(client_.credentials().error() == prompt);
    t3_.release();
    // The future is used up, so the stored credentials are the sign that the attempt finished, and
    // they have to be polled for.
    EXPECT_TRUE(eventually([&] { return client_.credentials().has_value(); })) << "the attempt went on";
}

TEST(T3WithABadEndpoint, EveryOperationGivesTheEndpointRulesText) {
    varnel_test::CredentialFiles files;
    boost::asio::thread_pool blocking(1);
    // Construction goes through even with a refused endpoint; the error comes out of the
    // operations instead.
    const t3_client::T3 client(blocking, "http://example.com/mcp", files.file,
                               {.keyring = std::make_shared<varnel_test::MemoryKeyring>(), .wait = {}});
    // Taken from the rule itself, so a change of its wording does not break this test.
    const std::string rule = mcp::endpoint_url("http://example.com/mcp").error();
    ASSERT_FALSE(rule.empty());

    EXPECT_EQ(client.url().error(), rule);
    EXPECT_EQ(client.store().error(), rule);
    EXPECT_EQ(client.credentials().error(), rule);
    EXPECT_EQ(client.grant_namespace().error(), rule);

    boost::asio::io_context io;
    auto paired = boost::asio::co_spawn(io, client.pair("2345-6789-ABCD"), boost::asio::use_future);
    auto projects = boost::asio::co_spawn(io, client.projects_with_budget(std::chrono::seconds(12)),
                                          boost::asio::use_future);
    // The null guard and made-up namespace play no part: the endpoint's error is expected, marked
    // as not uncertain because nothing can have been sent.
    auto launched = boost::asio::co_spawn(
        io,
        client.launch_guarded({.request_id = "t", .project_id = "p", .title = "t", .prompt = "p"},
                              {.id = "p", .name = "p"}, "namespace", nullptr),
        boost::asio::use_future);
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    EXPECT_EQ(paired.get().error(), rule);
    EXPECT_EQ(projects.get().error(), rule);
    EXPECT_EQ(launched.get().error(), (LaunchError{false, rule}));
    // The guard has to go before the join, since run() does not return while it is held and the
    // join would wait forever.
    work.reset();
    runner.join();
}

} // namespace
