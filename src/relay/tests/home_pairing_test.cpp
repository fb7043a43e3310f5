// A pairing over the home network driven step by step with the device simulator: the code and secret
// checks, the counted tries and requests, the user's answer, the result polls, and the relay token's
// hand-over to a home-paired device.

#include "platform/files/file_text.hpp"
#include "relay-proto/seal.hpp"
#include "relay/tests/shared_fixture.hpp"
#include "tests/support/device/device_sim.hpp"

#include <nlohmann/json.hpp>
#include <regex>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
using P = relay::Pairing;
using varnel_test::bytes;
using varnel_test::DeviceSim;

// Plays a pairing over the home network call by call against the shared state and checks the HTTP
// answers, the published pairing state, the log and the stored device. The calls follow a fixed
// order: hello with the code, reveal with the secret, the user's answer, then the result. The
// first fixture opens a pairing and keeps its code, and greet stores the secret that reveals and
// polls must send, so a test has to greet before those can succeed. Tests move the time with
// advance and let waiting polls finish with settle. The second fixture skips pairing and starts
// from a stored device, to check when its relay token is handed out and dropped.
home::Answer error(std::uint16_t status, std::string_view code) {
    return {status, nlohmann::json{{"error", code}}.dump()};
}

const home::Answer rate_limited = error(429, "rate_limited");
const home::Answer ended = error(410, "pairing_ended");
const home::Answer no_such_code = error(404, "no_such_code");
// Ends a poll that has no result yet, after its wait or when a newer poll takes over. It differs
// from `ended`, which says that there is nothing left to poll for.
const home::Answer no_content{204, ""};
constexpr std::string_view server_url = "http://127.0.0.1:8787";

class HomePairing : public SharedFixture {
protected:
    // Uses EXPECT and a fallback code because a fatal ASSERT returns from its function and can't
    // be used in a constructor.
    HomePairing() {
        shared_->open_home_pairing();
        // Has to be kept in a variable: `shown` points into it.
        const auto state = last();
        const auto* shown = std::get_if<P::ShowCode>(&state.pairing.value);
        EXPECT_NE(shown, nullptr);
        code_ = shown ? shown->code : "";
    }

    // Sends the open pairing's code. Tests of wrong codes call home_hello themselves, and `client`
    // sets the address that the limits count.
    home::Answer hello(const DeviceSim& device, std::string_view client = "10.0.0.2") {
        return shared_->home_hello(client, code_, bytes(device.hello()));
    }
    // The Hello accepted: the device has the Mac's reply and the secret.
    void greet(DeviceSim& device) {
        const auto answer = hello(device);
        // A fatal failure here leaves greet but not the test that called it, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_TRUE(device.take_hello_reply(answer.body));
        secret_ = nlohmann::json::parse(answer.body).at("pairingSecret").get<std::string>();
    }
    // Takes the secret as an argument so that a test can leave it out or send a wrong one.
    home::Answer reveal(const DeviceSim& device, std::optional<std::string> secret) {
        return shared_->home_reveal("10.0.0.2", code_, secret, bytes(device.reveal()));
    }
    // The returned optional stays empty while the poll waits, so check `*poll` before reading
    // `**poll`. Uses the current code_ and secret_.
    std::shared_ptr<std::optional<home::Answer>> poll(std::string client = "10.0.0.2") {
        return start(shared_->home_result(std::move(client), code_, secret_));
    }
    // A client without an entry counts as 0, the same as one whose tries were handed back.
    std::uint32_t tries_of(const std::string& client) const {
        const auto counts = shared_->home_pairing.guesses.counts();
        const auto found = counts.clients.find(client);
        return found == counts.clients.end() ? 0 : found->second.count;
    }
    bool logged(std::string_view line) const {
        const auto all = logs();
        return std::ranges::find(all, line) != all.end();
    }

    // Set for the first pairing. A test that opens another must read the new code from the
    // ShowCode state, or its hellos carry the old one.
    std::string code_;
    // Empty until a hello was accepted. Opening a new pairing doesn't clear it, so greet again
    // before using it.
    std::optional<std::string> secret_;
};

TEST_F(HomePairing, EndsPairedWithTheDeviceStoredAsLocal) {
    const auto opened = last();
    const auto* shown = std::get_if<P::ShowCode>(&opened.pairing.value);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(std::regex_match(shown->code, std::regex("[0-9]{4}")));
    // 300'000 ms are the five minutes that a code lasts, counted from the clock's present time.
    EXPECT_EQ(shown->expires_at, relay::unix_ms(clock_->wall()) + 300'000);
    EXPECT_EQ(shown->home, "192.168.1.20");

    DeviceSim watch("Ada's Watch");
    const auto answer = hello(watch);
    ASSERT_EQ(answer.status, 200);
    // An ordered parse keeps the keys as they were sent. Plain json sorts them and would put
    // macNonce before macPublicKey, hiding the order checked below.
    const auto reply = nlohmann::ordered_json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"macPublicKey", "macNonce", "pairingSecret"}));
    EXPECT_EQ(reply.at("pairingSecret").get<std::string>().size(), 32u);
    EXPECT_EQ(last().pairing, (P{P::Exchanging{code_, shown->expires_at, "Ada's Watch"}}));
    ASSERT_TRUE(watch.take_hello_reply(answer.body));
    secret_ = reply.at("pairingSecret").get<std::string>();

    // Starts before the reveal, so that one poll is seen to wait through both the reveal and the
    // user's answer.
    auto waiting = poll();
    EXPECT_FALSE(*waiting);
    // The reveal is answered at once and doesn't wait for the user; the outcome comes through the
    // poll.
    EXPECT_EQ(reveal(watch, secret_), (home::Answer{200, "{}"}));
    EXPECT_EQ(last().pairing, (P{P::CompareCodes{"Ada's Watch", *watch.check_code()}}));
    EXPECT_FALSE(*waiting) << "the result waits for the user";

    EXPECT_TRUE(shared_->home_codes_match(true, server_url));
    EXPECT_EQ(last().pairing, (P{P::Paired{"Ada's Watch", true}}));
    // Lets the waiting poll pick up the outcome. Its answer is read only after this.
    settle();
    ASSERT_TRUE(*waiting);
    ASSERT_EQ((*waiting)->status, 200);
    const auto result = watch.open_pair_result((*waiting)->body);
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::regex_match(result->device_id, std::regex("lan_[0-9a-f]{16}"))) << result->device_id;
    // The device gets the home address that was shown with the code. The loopback address passed
    // to home_codes_match would point the device at itself.
    EXPECT_EQ(result->server_url, "http://192.168.1.20:8787");
    EXPECT_EQ(result->host_name, "Studio");
    EXPECT_EQ(result->device_token, std::nullopt);
    EXPECT_EQ(result->relay_url, std::nullopt);
    EXPECT_EQ(result->server_token, std::nullopt);
    EXPECT_TRUE(logged("home pairing: paired " + result->device_id));

    ASSERT_EQ(last().devices.size(), 1u);
    EXPECT_EQ(last().devices[0].device_id, result->device_id);
    EXPECT_TRUE(last().devices[0].home_only);
    const auto file = varnel_desktop::platform::files::file_text(dir_.path() / "relay.json");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find(R"("local": true)"), std::string::npos) << *file;
    // Reads the file afresh, so the device and its key are checked as saved and not as held in
    // memory. The stored key must equal the one the device derived on its side.
    const auto stored = store::Store::load_from(dir_.path() / "relay.json", [](std::string_view) {});
    ASSERT_EQ(stored.devices().size(), 1u);
    EXPECT_TRUE(store::keys(stored.devices()[0])->kW2M == watch.keys()->kW2M);

    // The result can be fetched again while the record stays, also after its expiry.
    advance(301s);
    auto again = poll();
    ASSERT_TRUE(*again);
    EXPECT_EQ((*again)->status, 200);
    EXPECT_FALSE(shared_->home_codes_match(true, server_url)) << "paired already";
    shared_->cancel_home_pairing();
    // The cancel removes the record, so the code and secret that fetched the result a moment ago
    // now get `ended`.
    EXPECT_EQ(**poll(), ended);
}

TEST_F(HomePairing, TheSixthWrongCodeFromOneClientIsRefused) {
    DeviceSim watch;
    // The code is random, so a fixed wrong code would now and then be the right one. With code
    // "0000" this gives "0001", otherwise "0000".
    const std::string wrong = code_ == "0000" ? "0001" : "0000";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shared_->home_hello("10.0.0.9", wrong, bytes(watch.hello())), no_such_code);
    }
    // This is the client's sixth hello, still under the ten requests allowed per window, so the
    // refusal comes from the count of wrong codes.
    EXPECT_EQ(shared_->home_hello("10.0.0.9", wrong, bytes(watch.hello())), rate_limited) << "the sixth";
    EXPECT_TRUE(logged("home pairing: hello refused, too many wrong codes"));
    // Even the right code is refused here, so a client over its limit can't learn from the answer
    // whether it has found the code.
    EXPECT_EQ(hello(watch, "10.0.0.9"), rate_limited) << "counted before the code is compared";
    EXPECT_EQ(hello(watch, "10.0.0.10").status, 200) << "another address";
}

TEST_F(HomePairing, ARightCodeHandsItsTryBack) {
    DeviceSim watch;
    const std::string wrong = code_ == "0000" ? "0001" : "0000";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shared_->home_hello("10.0.0.2", wrong, bytes(watch.hello())), no_such_code);
    }
    EXPECT_EQ(hello(watch).status, 200);
    // The right hello raised the count from 3 to 4 and took its own try back. The three wrong
    // tries before it stay counted.
    EXPECT_EQ(tries_of("10.0.0.2"), 3u);
    DeviceSim late;
    // The code is right but another device holds it. The answer is 409, and the try is handed back
    // all the same.
    EXPECT_EQ(hello(late, "10.0.0.3"), error(409, "already_claimed"));
    EXPECT_EQ(tries_of("10.0.0.3"), 0u) << "a right code is no try";
}

TEST_F(HomePairing, TenWrongCodesWithdrawTheCodeUntilTheUserStartsAgain) {
    DeviceSim stranger;
    const std::string wrong = code_ == "0000" ? "0001" : "0000";
    // With one try per address the limit of five per client is never reached, so the total over
    // all clients is what stops the pairing.
    const auto from = [](int i) { return "10.0.1." + std::to_string(i); }; // fresh addresses, one try each
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(shared_->home_hello(from(i), wrong, bytes(stranger.hello())), no_such_code);
    }
    EXPECT_TRUE(std::holds_alternative<P::ShowCode>(last().pairing.value)) << "nine end nothing";
    // The tenth wrong code gets the same answer as the nine before it. The withdrawal shows in the
    // published state and in the answer to the next hello.
    EXPECT_EQ(shared_->home_hello(from(9), wrong, bytes(stranger.hello())), no_such_code);
    EXPECT_EQ(last().pairing, (P{P::TooManyGuesses{}}));
    EXPECT_TRUE(logged("home pairing: stopped (too many wrong codes)"));

    DeviceSim watch;
    EXPECT_EQ(hello(watch), ended) << "the right code, withdrawn";
    EXPECT_FALSE(shared_->home_codes_match(true, server_url)) << "nothing left to confirm";

    // A new pairing counts from nothing again; a cancel forgets the withdrawal.
    shared_->open_home_pairing();
    code_ = std::get<P::ShowCode>(last().pairing.value).code;
    EXPECT_EQ(hello(watch).status, 200);
    shared_->cancel_home_pairing();
    EXPECT_EQ(hello(watch), no_such_code);
}

TEST_F(HomePairing, WrongCodesAfterADeviceClaimedTheCodeEndNothing) {
    DeviceSim watch;
    greet(watch);
    DeviceSim stranger;
    const std::string wrong = code_ == "0000" ? "0001" : "0000";
    // Twelve is more than the ten that withdraw an unclaimed code. Once a device has claimed it,
    // wrong codes from others must not break off its exchange, and the reveal below still
    // succeeds.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(shared_->home_hello("10.0.2." + std::to_string(i), wrong, bytes(stranger.hello())),
                  no_such_code);
    }
    EXPECT_TRUE(std::holds_alternative<P::Exchanging>(last().pairing.value));
    EXPECT_EQ(reveal(watch, secret_).status, 200);
}

TEST_F(HomePairing, HelloRequestsAreCountedBeforeAnythingElse) {
    DeviceSim watch;
    for (int i = 0; i < 10; ++i) {
        // The code is right and the body unreadable: each call uses up one of the ten requests but
        // none of the tries.
        EXPECT_EQ(shared_->home_hello("10.0.0.2", code_, bytes("not json")), error(400, "bad_request"));
    }
    EXPECT_EQ(tries_of("10.0.0.2"), 0u) << "an unreadable body is no try";
    // A well-formed hello with the right code is refused as well, since the request count is
    // checked first.
    EXPECT_EQ(hello(watch), rate_limited) << "the eleventh";
    for (int i = 0; i < 120; ++i) {
        // With no device greeted there is no secret, so the poll is answered at once and needs no
        // settle. These refused polls still count towards the 120.
        EXPECT_EQ(**poll("10.0.0.4"), ended) << "nothing claimed yet";
    }
    EXPECT_EQ(**poll("10.0.0.4"), rate_limited) << "the hundred-and-twenty-first";
}

TEST_F(HomePairing, AHelloTheSessionRefusesKeepsThePairingOpen) {
    const std::string bad_commit = R"({"commit":"AAAA","deviceName":"x"})";
    // The code is right and the JSON can be read, but the session refuses the content. The pairing
    // must go on waiting for a hello, which the greet below shows.
    EXPECT_EQ(shared_->home_hello("10.0.0.2", code_, bytes(bad_commit)), error(400, "bad_request"));
    DeviceSim watch;
    ASSERT_NO_FATAL_FAILURE(greet(watch));

    DeviceSim other;
    shared_->cancel_home_pairing();
    EXPECT_EQ(hello(other), no_such_code) << "none open";
    shared_->open_home_pairing();
    code_ = std::get<P::ShowCode>(last().pairing.value).code;
    // Exactly the lifetime: the code is already dead at its expiry time, not one millisecond
    // later.
    advance(300s);
    EXPECT_EQ(hello(other), no_such_code) << "expired";
}

TEST_F(HomePairing, ARevealNeedsTheSecretAndComesOnce) {
    DeviceSim watch;
    // No secret exists yet and none is sent. Two missing secrets must not count as a match.
    EXPECT_EQ(reveal(watch, std::nullopt), ended) << "before any secret";
    ASSERT_NO_FATAL_FAILURE(greet(watch));
    EXPECT_EQ(reveal(watch, std::nullopt), ended);
    // Has the 32 characters of a real secret, so it is refused for its content and not for its
    // length.
    EXPECT_EQ(reveal(watch, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), ended);
    EXPECT_EQ(reveal(watch, secret_).status, 200);
    // The secret is right, so the answer names the step. The pairing isn't reported as ended.
    EXPECT_EQ(reveal(watch, secret_), error(409, "wrong_step"));
}

TEST_F(HomePairing, ARevealTheSessionRefusesClosesThePairing) {
    struct Case {
        std::string reason;
        std::string text;
        bool other_device; // reveals another key than committed
    };
    const Case cases[] = {
        {"commit_mismatch",
         "The device's key didn't match the one it committed to, so pairing was stopped. Something between "
         "it "
         "and this computer may be interfering.",
         true},
        {"bad_reveal",
         "The device sent something this computer couldn't read, so pairing was stopped. Start again.",
         false},
    };
    for (const auto& c : cases) {
        // A refused reveal closes the pairing for good, so each case needs a new pairing with its
        // own code and secret.
        shared_->open_home_pairing();
        code_ = std::get<P::ShowCode>(last().pairing.value).code;
        DeviceSim watch;
        ASSERT_NO_FATAL_FAILURE(greet(watch));
        auto waiting = poll();
        DeviceSim other;
        // The other device's reveal is well formed but doesn't fit the commitment that `watch`
        // sent in its hello. The second body has a number where the key belongs and can't be read.
        const std::string body = c.other_device ? other.reveal() : std::string(R"({"watchPublicKey":1})");
        EXPECT_EQ(shared_->home_reveal("10.0.0.2", code_, secret_, bytes(body)),
                  error(409, "pairing_refused"));
        EXPECT_EQ(last().pairing, (P{P::Failed{c.text}}));
        EXPECT_TRUE(logged("home pairing: stopped (" + c.reason + ")"));
        settle();
        ASSERT_TRUE(*waiting);
        EXPECT_EQ(**waiting, ended) << "the waiting poll ends";
        // The device's own correct reveal comes too late: the refusal can't be made good with a
        // second try.
        EXPECT_EQ(reveal(watch, secret_), ended);
    }
}

TEST_F(HomePairing, TheUsersAnswerCountsOnlyOnceTheDeviceRevealed) {
    // The return value says that a home pairing was open, not that the answer had an effect. It is
    // true here, and also below when the answer stops the pairing or comes after the expiry.
    EXPECT_TRUE(shared_->home_codes_match(true, server_url)) << "stage 0: taken, nothing done";
    DeviceSim watch;
    ASSERT_NO_FATAL_FAILURE(greet(watch));
    // Counts the published states, to show that an answer given too early publishes nothing.
    const auto count = published().size();
    EXPECT_TRUE(shared_->home_codes_match(false, server_url)) << "stage 1: taken, nothing done";
    EXPECT_EQ(published().size(), count);

    ASSERT_EQ(reveal(watch, secret_).status, 200);
    EXPECT_TRUE(shared_->home_codes_match(false, server_url));
    EXPECT_EQ(
        last().pairing,
        (P{P::Failed{"The codes didn't match, so pairing was stopped and nothing was saved. Start again, and "
                     "if it happens twice, something on this network is interfering: don't pair on it."}}));
    EXPECT_TRUE(logged("home pairing: stopped (the codes didn't match)"));
    EXPECT_FALSE(shared_->home_codes_match(true, server_url)) << "no home pairing open";
    EXPECT_TRUE(last().devices.empty());

    shared_->open_home_pairing();
    code_ = std::get<P::ShowCode>(last().pairing.value).code;
    DeviceSim late;
    ASSERT_NO_FATAL_FAILURE(greet(late));
    ASSERT_EQ(reveal(late, secret_).status, 200);
    // The code expires between the reveal and the user's yes. The yes must then store no device.
    advance(300s);
    EXPECT_TRUE(shared_->home_codes_match(true, server_url));
    EXPECT_EQ(last().pairing, (P{P::Failed{"The pairing code expired. Start again."}}));
    EXPECT_TRUE(logged("home pairing: stopped (expired)"));
    EXPECT_TRUE(last().devices.empty());
}

TEST_F(HomePairing, ANewerPollSupersedesTheOlder) {
    DeviceSim watch;
    ASSERT_NO_FATAL_FAILURE(greet(watch));
    auto first = poll();
    EXPECT_FALSE(*first);
    auto second = poll();
    // Read without settle on purpose: starting the second poll must itself finish the first.
    ASSERT_TRUE(*first);
    EXPECT_EQ(**first, no_content) << "as soon as the second began";
    EXPECT_FALSE(*second);

    ASSERT_EQ(reveal(watch, secret_).status, 200);
    ASSERT_TRUE(shared_->home_codes_match(true, server_url));
    settle();
    // The result goes to the newer poll, the one still open.
    ASSERT_TRUE(*second);
    EXPECT_EQ((*second)->status, 200);
    EXPECT_TRUE(watch.open_pair_result((*second)->body));
}

TEST_F(HomePairing, APollWithoutAResultEndsAfterTwentyFiveSeconds) {
    DeviceSim watch;
    ASSERT_NO_FATAL_FAILURE(greet(watch));
    auto waiting = poll();
    // 24'999 ms + 1 ms make the 25 s, so both sides of the limit are checked.
    advance(24'999ms);
    EXPECT_FALSE(*waiting);
    advance(1ms);
    ASSERT_TRUE(*waiting);
    EXPECT_EQ(**waiting, no_content);
    // The pairing is now 325 s old, past its 300 s. Without a result the record ends with its
    // expiry, while a finished pairing can still be fetched after it.
    advance(300s);
    EXPECT_EQ(**poll(), ended) << "expired without a result";
}

class RelayHandover : public SharedFixture {
protected:
    // Stores a device that has a relay record. With nullopt the record is there but holds no
    // token.
    void add_home_device(std::optional<std::string> token) {
        auto device = device_with("lan_00000000000000aa", 1, true);
        device.relay = store::RelayDevice{.id = "r-1", .account = "acct", .token = std::move(token)};
        add(device);
    }
    // Loads relay.json anew, so it sees what was saved. It needs a stored device with a relay
    // record: dropping the token must leave that record in place.
    std::optional<std::string> stored_token() {
        const auto kept = store::Store::load_from(dir_.path() / "relay.json", [](std::string_view) {});
        return kept.devices().at(0).relay->token;
    }
};

TEST_F(RelayHandover, WithoutATokenThereIsNothingToHand) {
    add_home_device(std::nullopt);
    // A device without a token and an unknown device get the same empty answer.
    EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", std::nullopt), std::nullopt);
    EXPECT_EQ(shared_->relay_handover("lan_unknown", std::nullopt), std::nullopt);
}

TEST_F(RelayHandover, TheTokenGoesWithEveryAnswerUntilTheDeviceShowsItsMark) {
    add_home_device("rt-secret");
    // Asks twice, because handing the token out doesn't use it up. If an answer is lost, the next
    // one carries the token again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", std::nullopt), "rt-secret");
    }
    const std::string mark = varnel_relay_proto::relay_token_mark("rt-secret");
    const std::string wrong = varnel_relay_proto::relay_token_mark("rt-other");
    // A mark made from another token proves nothing, so the token is sent again and stays stored.
    EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", wrong), "rt-secret");
    EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", mark.substr(0, 15)), "rt-secret") << "a prefix";
    EXPECT_EQ(stored_token(), "rt-secret");

    // The right mark shows that the device has the token. Nothing is handed over, and the stored
    // copy is dropped.
    EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", mark), std::nullopt);
    EXPECT_EQ(stored_token(), std::nullopt) << "gone from relay.json";
    const auto all = logs();
    EXPECT_NE(std::ranges::find(all, "relay: lan_00000000000000aa has its relay token"), all.end());
    // Without the mark this call got the token before. Now there is none left to hand out.
    EXPECT_EQ(shared_->relay_handover("lan_00000000000000aa", std::nullopt), std::nullopt);
}

} // namespace
