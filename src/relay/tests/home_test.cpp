// The home pairing record: the request limits of its routes, the forms of its code, secret and device id, the
// claim of an open pairing, and its fixed error answers.

#include "relay/home/answer.hpp"
#include "relay/home/home.hpp"
#include "relay/pairing/ids.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace {

namespace home = varnel_desktop::relay::home;
using namespace std::chrono_literals;

// Checks the building blocks of a home pairing directly, without a device or a listener. The limit
// tests share a Home whose clock is the fixture's now_, so they move time by setting that field,
// and calls made earlier in a test count towards later ones. The other tests need no fixture: they
// check the form of the random values, when an open pairing is live and which code and secret
// claim it, and the exact status and body of the refusals.
class HomeLimits : public testing::Test {
protected:
    home::Instant now_{};
    // Reads now_ through `this` whenever it asks for the time, so a test only has to change the
    // field. now_ is declared first and so is set before home_ is built.
    home::Home home_{[this] { return now_; }, [] { return std::optional<std::string>("192.168.1.20"); }};
};

TEST_F(HomeLimits, CountEachRouteAndClientPerWindow) {
    struct Step {
        std::chrono::milliseconds at;
        std::string route;
        std::string client;
        std::uint32_t limit;
        int calls;
        int allowed;
    };
    const Step steps[] = {
        {0ms, "hello", "10.0.0.2", home::hello_limit, 11, 10},      // the eleventh in the window is refused
        {1ms, "hello", "10.0.0.3", home::hello_limit, 1, 1},        // another client has its own count
        {2ms, "reveal", "10.0.0.2", home::reveal_limit, 31, 30},    // another route too
        {59'999ms, "hello", "10.0.0.2", home::hello_limit, 1, 0},   // still the same window
        {60'000ms, "hello", "10.0.0.2", home::hello_limit, 10, 10}, // 60 s after its first call: a new one
        {60'001ms, "hello", "10.0.0.2", home::hello_limit, 1, 0},
        {60'001ms, "result", "10.0.0.2", home::result_limit, 121, 120},
    };
    for (const auto& step : steps) {
        // Set from the start and not added to the last time, because `at` is an offset from zero.
        now_ = home::Instant{} + step.at;
        int allowed = 0;
        for (int i = 0; i < step.calls; ++i) {
            allowed += home_.allow(step.route, step.client, step.limit) ? 1 : 0;
        }
        EXPECT_EQ(allowed, step.allowed) << step.route << " " << step.client << " at " << step.at.count();
    }
}

TEST_F(HomeLimits, AFullTableRefusesNewClientsUntilOldWindowsEnd) {
    // Each client makes one call at time zero, which fills the table with windows that all end
    // together.
    for (std::size_t i = 0; i < home::route_table_limit; ++i) {
        ASSERT_TRUE(home_.allow("hello", "client-" + std::to_string(i), home::hello_limit));
    }
    now_ += 59s;
    // The newcomer has made no call yet. It is refused because the table has no room, not because
    // of its own count.
    EXPECT_FALSE(home_.allow("hello", "newcomer", home::hello_limit)) << "every window is younger than 60 s";
    EXPECT_TRUE(home_.allow("hello", "client-7", home::hello_limit)) << "a known client is counted as before";
    // 59 s + 1 s reach the 60 s at which the first windows end.
    now_ += 1s;
    EXPECT_TRUE(home_.allow("hello", "newcomer", home::hello_limit)) << "the old windows are pruned";
    EXPECT_TRUE(home_.allow("reveal", "another", home::reveal_limit));
}

TEST(HomeValues, HaveTheirForms) {
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        std::string code;
    };
    // The four bytes are read as one number, highest byte first, and its last four decimal digits
    // are the code, with leading zeros kept. 0x2710 is 10 000 and gives "0000"; 4 294 967 295
    // gives "7295".
    const Case cases[] = {
        {{0, 0, 0, 7}, "0007"},
        {{0, 0, 0x27, 0x10}, "0000"},       // 10 000
        {{0xff, 0xff, 0xff, 0xff}, "7295"}, // 4 294 967 295
        {{0, 0, 0x27, 0x0f}, "9999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home::code_from(c.bytes), c.code);
    }
    // The values are random, so one draw would show little about their form.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(home::new_code(), std::regex("[0-9]{4}")));
        const std::string secret = home::new_secret();
        // 32 base64 characters of 6 bits carry 24 bytes, which needs no "=" at the end.
        EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9+/]{32}"))) << secret;
        const std::string id = home::new_device_id();
        EXPECT_TRUE(std::regex_match(id, std::regex("lan_[0-9a-f]{16}"))) << id;
        // The id must also pass the check that pairing has for ids, not just the pattern above.
        EXPECT_TRUE(varnel_desktop::relay::pairing::well_formed_id(id));
    }
    EXPECT_NE(home::new_device_id(), home::new_device_id());
}

TEST(HomeOpen, LastsFiveMinutesAndIsClaimedByCodeAndSecret) {
    std::optional<home::Open> current = home::open_pairing(1'000);
    // Opened at 1'000 ms with 300'000 ms to live: 300'999 is the last live millisecond, and
    // 301'000 is already too late.
    EXPECT_TRUE(current->live(300'999));
    EXPECT_FALSE(current->live(301'000));
    EXPECT_EQ(current->stage, home::Stage::waiting_for_hello);
    const std::string code = current->session.code();

    // Both the stored and the sent secret are missing here, and that must not count as equal.
    EXPECT_EQ(home::claimed(current, code, std::nullopt), nullptr) << "no secret handed out yet";
    current->pairing_secret = home::new_secret();
    const std::string secret = *current->pairing_secret;
    // The result points into `current` and is valid only while that optional keeps its value.
    EXPECT_EQ(home::claimed(current, code, secret), &*current);
    EXPECT_EQ(home::claimed(current, code, std::nullopt), nullptr);
    EXPECT_EQ(home::claimed(current, code, ""), nullptr);
    // The right secret without its first character: a part of it doesn't claim the pairing.
    EXPECT_EQ(home::claimed(current, code, secret.substr(1)), nullptr);
    EXPECT_EQ(home::claimed(current, code == "0000" ? "0001" : "0000", secret), nullptr);
    std::optional<home::Open> none;
    EXPECT_EQ(home::claimed(none, code, secret), nullptr);
}

TEST(HomeAnswers, AreTheFixedErrorObjects) {
    struct Case {
        home::Refusal refusal;
        std::uint16_t status;
        std::string body;
    };
    // The bodies are compared as text, so a space or another key would fail even where the JSON
    // means the same.
    const Case cases[] = {
        {home::Refusal::rate_limited, 429, R"({"error":"rate_limited"})"},
        {home::Refusal::bad_request, 400, R"({"error":"bad_request"})"},
        {home::Refusal::no_such_code, 404, R"({"error":"no_such_code"})"},
        {home::Refusal::already_claimed, 409, R"({"error":"already_claimed"})"},
        {home::Refusal::pairing_ended, 410, R"({"error":"pairing_ended"})"},
        {home::Refusal::wrong_step, 409, R"({"error":"wrong_step"})"},
        {home::Refusal::pairing_refused, 409, R"({"error":"pairing_refused"})"},
        {home::Refusal::internal, 500, R"({"error":"internal"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home::refused(c.refusal), (home::Answer{c.status, c.body})) << c.body;
    }
    // The two shortcuts must give the same answers as the general function.
    EXPECT_EQ(home::rate_limited(), home::refused(home::Refusal::rate_limited));
    EXPECT_EQ(home::ended(), home::refused(home::Refusal::pairing_ended));
}

} // namespace
