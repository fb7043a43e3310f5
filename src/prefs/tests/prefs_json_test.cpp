// The text of preferences.json: the exact layout written, and what reading accepts and refuses.

#include "prefs/prefs_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace prefs = varnel_desktop::prefs;
using Json = nlohmann::ordered_json;

namespace {

// Pins the text in both directions: `prefs_text` turns a record into JSON or into nothing, and
// `read_prefs` turns a text into a record or an error. Written text is compared byte for byte, so
// the order of the keys, the two-space indent and the missing newline at the end all count. A new
// or moved field therefore changes this string and the longer expected text below together.
// Unknown top-level keys travel both ways in `other_keys`.
const std::string default_text = R"({
  "appearance": "system",
  "theme": "varnel",
  "server_url": "http://127.0.0.1:8787",
  "relay_enabled": false,
  "relay_url": "",
  "relay_token": "",
  "relay_account": null,
  "keep_awake": "on_ac",
  "share_usage": true,
  "share_location": false,
  "start_at_login": true,
  "auto_update": true,
  "crash_reports_auto": false,
  "crash_reports_asked": false,
  "sidebar_hidden": false,
  "sidebar_width": 300.0,
  "handoff_width": 420.0,
  "window": null,
  "setup_hidden": false,
  "login_item_explained": false
})";

TEST(PrefsText, TheDefaultsAreWrittenExactly) {
    EXPECT_EQ(prefs::prefs_text(prefs::Prefs()), default_text);
}

TEST(PrefsText, NestedRecordsShortestFloatsAndKeptKeysFollowTheLayout) {
    prefs::Prefs p;
    p.appearance = prefs::Appearance::dark;
    p.keep_awake = prefs::KeepAwake::never;
    p.relay_account = prefs::RelayAccount{"mac-1", std::nullopt, "https://varnel.app"};
    // Written as 0.1 because the digits are the shortest that give the same 32-bit value; widened
    // to a double it would be 0.10000000149011612.
    p.sidebar_width = 0.1F;
    p.window = prefs::SavedWindow{-20.5F, 1e-7F, 1280.0F, 800.25F, "0f8e4a52-9a35-4c1e-8d6a-2b7f3c9d1e00"};
    // The blank after the second byte of the é also ends the hex escape, which would otherwise
    // take in any hex digits that follow. The é is written as itself, not as an escape.
    p.theme = "caf\xC3\xA9 \"ocean\"";
    *p.other_keys = Json::parse(R"({"zeta": {"b": 1, "a": []}, "alpha": {}, "list": [1.5, null, "x"]})");
    const std::string expected = R"({
  "appearance": "dark",
  "theme": "café \"ocean\"",
  "server_url": "http://127.0.0.1:8787",
  "relay_enabled": false,
  "relay_url": "",
  "relay_token": "",
  "relay_account": {
    "mac_id": "mac-1",
    "email": null,
    "account_url": "https://varnel.app"
  },
  "keep_awake": "never",
  "share_usage": true,
  "share_location": false,
  "start_at_login": true,
  "auto_update": true,
  "crash_reports_auto": false,
  "crash_reports_asked": false,
  "sidebar_hidden": false,
  "sidebar_width": 0.1,
  "handoff_width": 420.0,
  "window": {
    "x": -20.5,
    "y": 1e-07,
    "width": 1280.0,
    "height": 800.25,
    "display": "0f8e4a52-9a35-4c1e-8d6a-2b7f3c9d1e00"
  },
  "setup_hidden": false,
  "login_item_explained": false,
  "zeta": {
    "b": 1,
    "a": []
  },
  "alpha": {},
  "list": [
    1.5,
    null,
    "x"
  ]
})";
    EXPECT_EQ(prefs::prefs_text(p), expected);
    p.handoff_width = 16777217.0F; // the nearest 32-bit value is 16777216

    EXPECT_NE(prefs::prefs_text(p)->find(R"("handoff_width": 16777216.0,)"), std::string::npos);
}

TEST(PrefsText, ATextThatIsNotUtf8CannotBeWritten) {
    prefs::Prefs p;
    // The byte 0xFF occurs in no valid UTF-8. One such field gives no text at all, rather than a
    // text with a replaced character.
    p.relay_token = "\xff";
    EXPECT_EQ(prefs::prefs_text(p), std::nullopt);
}

TEST(ReadPrefs, AnythingWrongRefusesTheWholeFile) {
    // A known key is refused when it comes twice, while a repeated unknown key is accepted, as the
    // last test shows. In `relay_account` the `email` may be missing but not a number, and
    // `mac_id` has to be there.
    const char* refused[] = {
        R"({"appearance": "Dark"})",
        R"({"keep_awake": "sometimes"})",
        R"({"sidebar_width": "300"})",
        R"({"theme": null})",
        R"({"relay_enabled": true, "theme": "ocean", "relay_enabled": false})",
        R"({"window": {"x": 1, "y": 2, "width": 3}})",
        R"({"window": {"x": 1, "y": 2, "width": 3, "height": null}})",
        R"({"relay_account": {"email": "ann@example.com", "account_url": "https://varnel.app"}})",
        R"({"relay_account": {"mac_id": "m", "email": 5, "account_url": "https://varnel.app"}})",
        R"({"relay_account": "m"})",
        R"({"share_usage": 1})",
        // Beyond the 32-bit range: it could only be written back as null.
        R"({"sidebar_width": 1e39})",
        R"({} {})",
        R"({}x)",
        "{\"theme\": \"\xff\"}",
        "{}\xff",
        R"([])",
        R"("preferences")",
        "",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(prefs::read_prefs(text)) << text;
    }
    // Lines and columns count from 1 and point at the value's opening quote: two blanks, twelve
    // characters of quoted key, a colon and a blank put it at column 17.
    const auto why = prefs::read_prefs("{\n  \"appearance\": \"Dark\"\n}");
    ASSERT_FALSE(why);
    EXPECT_EQ(
        why.error(),
        "appearance: unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 2 column 17");
}

TEST(ReadPrefs, MissingKeysTakeTheirDefaultsButTwoReadAsTrue) {
    prefs::Prefs expected;
    // `prefs::Prefs()` has both as false, so an existing file without these keys reads differently
    // from no file at all. An explicit false for both brings back the plain defaults.
    expected.setup_hidden = true;
    expected.login_item_explained = true;
    for (const char* text : {"{}", " {} \n\t", R"({"relay_account": null, "window": null})"}) {
        EXPECT_EQ(prefs::read_prefs(text), expected) << text;
    }
    const auto explicit_false =
        prefs::read_prefs(R"({"setup_hidden": false, "login_item_explained": false})");
    EXPECT_EQ(explicit_false, prefs::Prefs());
}

TEST(ReadPrefs, NumbersOfAnyFormAndNestedRecordsAreRead) {
    const auto read = prefs::read_prefs(R"({
  "appearance": "light", "keep_awake": "always", "sidebar_width": 250, "handoff_width": 4.5e2,
  "relay_account": {"mac_id": "mac-1", "account_url": "https://varnel.app", "plan": "pro"},
  "window": {"x": -3, "y": 0.1, "width": 1280, "height": 800.000001, "display": null, "screen": 2}
})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->appearance, prefs::Appearance::light);
    EXPECT_EQ(read->keep_awake, prefs::KeepAwake::always);
    EXPECT_EQ(read->sidebar_width, 250.0F);
    EXPECT_EQ(read->handoff_width, 450.0F);
    EXPECT_EQ(read->relay_account, (prefs::RelayAccount{"mac-1", std::nullopt, "https://varnel.app"}));
    // Near 800, neighbouring 32-bit floats are about 0.00006 apart, so 800.000001 reads as exactly
    // 800.
    EXPECT_EQ(read->window, (prefs::SavedWindow{-3.0F, 0.1F, 1280.0F, 800.0F, std::nullopt}));
    EXPECT_TRUE(read->other_keys->empty()) << "keys inside the nested records are dropped";
}

TEST(ReadPrefs, UnknownKeysAreKeptInTheirOrderAndWrittenLast) {
    const auto read = prefs::read_prefs(
        R"({"zeta": 1, "theme": "ocean", "alpha": {"b": 1, "a": [true, {"y": 0, "x": -1}]}, "zeta": {"new": 2}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->theme, "ocean");
    // The repeated `zeta` keeps its first place but takes its last value. Nested keys stay in
    // their order too, `b` before `a`, which a JSON type that sorts its keys would lose.
    EXPECT_EQ(read->other_keys->dump(), R"({"zeta":{"new":2},"alpha":{"b":1,"a":[true,{"y":0,"x":-1}]}})");
    const auto text = prefs::prefs_text(*read);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(R"(  "login_item_explained": true,
  "zeta": {
    "new": 2
  },
  "alpha": {
    "b": 1,
    "a": [
      true,
      {
        "y": 0,
        "x": -1
      }
    ]
  }
})")) << *text;
    EXPECT_EQ(prefs::read_prefs(*text), read) << "what is written reads back the same";
}

} // namespace
