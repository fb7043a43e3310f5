// The text of relay.json: its exact layout, what reading lets pass and what makes the whole file unreadable.

#include "relay/store/store_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace store = varnel_desktop::relay::store;

// The device that exercises the layout in full: its name holds quotes, which have to come out
// escaped in the text, and relay and relayAsked carry different accounts and tokens, so mixing up
// the two would show.
store::Device full_device() {
    return {.device_id = "lan_0011223344556677",
            .name = "Ada's \"Watch\"",
            .k_w2m = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
            .k_m2w = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
            .paired_at = "2026-12-17T06:00:00Z",
            .local = true,
            .relay = store::RelayDevice{"dev-9", "acct-1", "vdt1_ab"},
            .relay_asked = store::RelayAsk{"acct-2", "vdt1_cd"}};
}

// contents_text has to match this byte for byte: two-space indents, no newline after the last
// brace, and letters outside ASCII written as they are. The second device shows what gets no key
// at all: local when false, relayAsked when absent, and the token inside a relay that has none.
constexpr std::string_view full_text = R"({
  "devices": [
    {
      "deviceId": "lan_0011223344556677",
      "name": "Ada's \"Watch\"",
      "kW2M": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
      "kM2W": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
      "pairedAt": "2026-12-17T06:00:00Z",
      "local": true,
      "relay": {
        "id": "dev-9",
        "account": "acct-1",
        "token": "vdt1_ab"
      },
      "relayAsked": {
        "account": "acct-2",
        "token": "vdt1_cd"
      }
    },
    {
      "deviceId": "dev-1",
      "name": "Büro ⌚",
      "kW2M": "k1",
      "kM2W": "k2",
      "pairedAt": "t",
      "relay": {
        "id": "r",
        "account": "a"
      }
    }
  ],
  "pendingRevokes": [
    "dev-3",
    "dev-4"
  ]
})";

// The same data as full_text, in the same order. The two are compared in both directions, so
// change them together.
store::Contents full_contents() {
    return {.devices = {full_device(),
                        {.device_id = "dev-1",
                         .name = "Büro ⌚",
                         .k_w2m = "k1",
                         .k_m2w = "k2",
                         .paired_at = "t",
                         .relay = store::RelayDevice{"r", "a", std::nullopt}}},
            .pending_revokes = {"dev-3", "dev-4"}};
}

TEST(StoreFile, WritesItsExactLayoutAndReadsItBack) {
    // With nothing stored both keys are still written, and an empty list stays on one line as [].
    EXPECT_EQ(store::contents_text({}), "{\n  \"devices\": [],\n  \"pendingRevokes\": []\n}");
    EXPECT_EQ(store::read_contents(store::contents_text({})), store::Contents{});

    EXPECT_EQ(store::contents_text(full_contents()), full_text);
    EXPECT_EQ(store::read_contents(full_text), full_contents());
}

TEST(StoreFile, WritesKeysInItsOwnOrderAndLeavesOutWhatIsAbsentOrFalse) {
    // The keys come in a foreign order, with two unknown ones, a null relay and a false local.
    // Reading accepts them all, but the unknown keys are not carried along, so the next save drops
    // them.
    const auto read = store::read_contents(
        R"({"pendingRevokes": ["x"], "future": {"a": [1, 2]},
            "devices": [{"relay": null, "local": false, "pairedAt": "t", "kM2W": "b", "kW2M": "a",
                         "name": "n", "deviceId": "d", "colour": "red"}]})");
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->devices.size(), 1u);
    EXPECT_FALSE(read->devices[0].local);
    EXPECT_EQ(store::contents_text(*read), R"({
  "devices": [
    {
      "deviceId": "d",
      "name": "n",
      "kW2M": "a",
      "kM2W": "b",
      "pairedAt": "t"
    }
  ],
  "pendingRevokes": [
    "x"
  ]
})");
}

TEST(StoreFile, EitherPartMayBeMissing) {
    EXPECT_EQ(store::read_contents("{}"), store::Contents{});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(store::read_contents(R"({"pendingRevokes": ["a"]})"), (store::Contents{{}, {"a"}}));
}

TEST(StoreFile, AnyFaultMakesTheWholeFileUnreadableWithoutQuotingIt) {
    // Fields shared by the cases, 63 characters long. pairedAt is left out so that the first case
    // can miss it, and the key's value is the word no error may repeat.
    const std::string_view device = R"("deviceId": "d", "name": "n", "kW2M": "secret-key", "kM2W": "b")";
    struct Case {
        std::string text;
        std::string error;
    };
    // Doubled braces are fmt's escape for single ones. A missing or duplicate field is reported at
    // the opening brace of its object, here column 14. A wrong value is reported where it starts:
    // 14 columns, 63 of shared fields, 17 of pairedAt and 11 of the local key put it at column
    // 106.
    const Case cases[] = {
        {fmt::format(R"({{"devices": [{{{}}}]}})", device),
         "devices[0]: missing field `pairedAt` at line 1 column 14"},
        {fmt::format(R"({{"devices": [{{{}, "pairedAt": "t", "local": "yes"}}]}})", device),
         "devices[0].local: invalid type: string, expected a boolean at line 1 column 106"},
        {fmt::format(R"({{"devices": [{{{}, "pairedAt": "t", "kW2M": "again"}}]}})", device),
         "devices[0]: duplicate field `kW2M` at line 1 column 14"},
        {fmt::format(R"({{"devices": [{{{}, "pairedAt": "t", "relay": {{"id": "r"}}}}]}})", device),
         "devices[0].relay: missing field `account` at line 1 column 106"},
        {fmt::format(R"({{"devices": [{{{}, "pairedAt": "t", "relayAsked": {{"account": "a"}}}}]}})", device),
         "devices[0].relayAsked: missing field `token` at line 1 column 111"},
        {R"({"pendingRevokes": [5]})",
         "pendingRevokes[0]: invalid type: integer, expected a string at line 1 "
         "column 21"},
        {R"({"devices": {}})", "devices: invalid type: map, expected a sequence at line 1 column 13"},
        {R"(["secret-key"])", "invalid type: sequence, expected struct Store at line 1 column 1"},
        {R"({"devices": [] "secret-key")", ""},
    };
    for (const auto& c : cases) {
        const auto read = store::read_contents(c.text);
        ASSERT_FALSE(read) << c.text;
        // The last case leaves its error empty: the wording of a syntax error is not fixed here,
        // only that it occurs and doesn't quote the text.
        if (!c.error.empty()) {
            EXPECT_EQ(read.error().text, c.error) << c.text;
        }
        EXPECT_EQ(read.error().text.find("secret-key"), std::string::npos) << read.error().text;
    }
}

} // namespace
