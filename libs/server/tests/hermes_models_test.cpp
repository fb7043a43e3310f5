/*
 * Checks how model discovery asks a fake Hermes over HTTP and turns its JSON into pairs of id and
 * label. The provider options are asked first, and the plain model list fills in when they yield
 * no model; only when that fails too does the caller get an error sentence. The fixture runs the
 * coroutine to its end inside one call, so the tests handle a plain result.
 */
#include "common/process.hpp"
#include "server/hermes/models.hpp"
#include "tests/support/fake_hermes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <thread>

namespace asio = boost::asio;
namespace hermes = varnel_server::hermes;
using namespace std::chrono_literals;
using varnel_server::Model;
using varnel_test::Reply;

namespace {

using Models = std::vector<Model>;

class HermesModels : public ::testing::Test {
protected:
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the whole
    // test process instead of failing one call.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // A base URL ending in a slash must still give the exact path /api/model/options that the
    // first test checks.
    hermes::ModelList options(std::string key = "k") {
        asio::io_context io;
        auto result = asio::co_spawn(io, hermes::model_options(pool_, fake_.url() + "/", std::move(key)),
                                     asio::use_future);
        // Nothing of the coroutine runs before this call, and it returns once the coroutine has
        // ended, so the future is ready below. get() rethrows what the coroutine threw.
        io.run();
        return result.get();
    }

    varnel_test::FakeHermes fake_;
    // Declared after the fake and thus destroyed first: its threads are joined while the server
    // they may be talking to still exists.
    asio::thread_pool pool_{2};
};

constexpr std::string_view unreachable =
    "Cannot reach Hermes model discovery. Start or update its API server on the host.";

} // namespace

TEST_F(HermesModels, ModelOptionsListEveryProvidersStringModels) {
    // The number 7 is dropped while its neighbours stay, and a missing or non-string name falls
    // back to the slug. A provider without a slug, or whose models are not an array, adds nothing.
    fake_.model_options(Reply::json(200, R"({"providers": [
        {"slug": "lab", "name": "Lab", "models": ["a", 7, "b"]},
        {"slug": "plain", "models": ["m"]},
        {"slug": "nameless", "name": 5, "models": ["x"]},
        {"name": "no slug", "models": ["skipped"]},
        {"slug": "no models", "models": "m"}
    ]})"));
    const auto found = options();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (Models{{"lab::a", "Lab \u00b7 a"},
                              {"lab::b", "Lab \u00b7 b"},
                              {"plain::m", "plain \u00b7 m"},
                              {"nameless::x", "nameless \u00b7 x"}}));

    const auto sent = fake_.requests_to("GET", "/api/model/options");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/model/options?include_unconfigured=false");
    EXPECT_EQ(sent[0].authorization, "Bearer k");
    EXPECT_TRUE(fake_.requests_to("GET", "/v1/models").empty()); // the first source was enough
}

TEST_F(HermesModels, TheModelListStandsInWhenTheOptionsGiveNone) {
    const std::string list =
        R"({"data": [{"id": "base", "parent": null}, {"id": "tuned", "parent": "base"}, {"id": 3}, {"object": "x"},
                     {"id": "plain"}]})";
    // Without a parent the id is empty and the name shows only in the label; tuned has the parent
    // base and keeps its own id. Entries whose id is missing or not a string are dropped.
    const Models expected{{"", "base"}, {"tuned", "tuned"}, {"", "plain"}};
    const Reply no_options[] = {
        Reply::text(404, "not found"),
        Reply::json(200, R"({"providers": []})"),
        Reply::json(200, R"({"providers": {"slug": "lab"}})"),
        Reply::json(200, R"({"providers": [{"slug": "lab", "models": []}]})"),
        Reply::text(200, "not json"),
    };
    fake_.models(Reply::json(200, list));
    for (const auto& reply : no_options) {
        fake_.model_options(reply);
        const auto found = options();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, expected) << reply.pieces.front().bytes;
    }
}

TEST_F(HermesModels, EachFailureOfTheModelListHasItsSentence) {
    struct Case {
        Reply reply;
        std::optional<std::string> error; // none: an empty list
    };
    // An empty data array is a valid answer, while a missing one or an object is an error. The 401
    // carries a valid body, so the status alone must decide.
    const Case cases[] = {
        {Reply::json(200, R"({"data": []})"), std::nullopt},
        {Reply::json(200, R"({"object": "list"})"), "Hermes returned no models"},
        {Reply::json(200, R"({"data": {}})"), "Hermes returned no models"},
        {Reply::text(200, "<html>"), "Hermes returned an invalid model catalog"},
        {Reply::json(401, R"({"data": []})"), std::string(unreachable)},
        {Reply::json(500, ""), std::string(unreachable)},
        {Reply::json(200, "{}").delay_head(60s), std::string(unreachable)},
    };
    for (const auto& c : cases) {
        fake_.models(c.reply);
        const auto started = std::chrono::steady_clock::now();
        const auto found = options();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s); // bounded, not waiting for a slow head
        if (c.error) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), *c.error);
        } else {
            ASSERT_TRUE(found) << found.error();
            EXPECT_TRUE(found->empty());
        }
    }
}

TEST_F(HermesModels, NothingIsAskedWithoutAKey) {
    const auto found = options("");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Set up Hermes and its API key on the host.");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST(HermesModelsUnreachable, NoHermesAtAllIsUnreachable) {
    // Only the URL outlives the block; the server behind it is destroyed, which leaves an address
    // where nobody answers.
    std::string url;
    {
        varnel_test::FakeHttp gone;
        url = gone.url();
    }
    const auto found = hermes::discover_models(url, "k");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), unreachable);
}
