/*
 * Checks the models behind the relay connection, the agent destinations and the paired devices in
 * the settings. Status rows are computed from plain values and compared whole: title, status, tone
 * and detail. Destinations are first read from JSON, where one bad entry fails the whole answer.
 * Device rows depend on a confirmation id that the caller keeps between clicks and passes to both
 * `device_rows` and `press_remove`.
 */
#include "view/model/settings/paired_devices.hpp"
#include "view/model/settings/status_row.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

using S = relay::Status;

// `account` decides only whether an account is present; its fields stay at their defaults.
prefs::Prefs relay_prefs(bool enabled, bool account, std::string token) {
    prefs::Prefs prefs;
    prefs.relay_enabled = enabled;
    if (account) {
        prefs.relay_account = prefs::RelayAccount{};
    }
    prefs.relay_token = std::move(token);
    return prefs;
}

TEST(ConnectionRow, SaysWhyARelayIsOffAndWhatTheAgentReports) {
    struct Case {
        S status;
        prefs::Prefs prefs;
        StatusRow shown;
    };
    // The preferences explain a relay that is off. Switched off by the user, it is plainly "Off",
    // whatever account or token is stored. Switched on, an account with no token is "Not
    // connected", and neither account nor token is "Not signed in"; a token of blanks, " \t ",
    // counts as none. The other statuses are shown as reported: Connected stays "Connected" even
    // with the relay disabled in the preferences.
    const Case cases[] = {
        {{S::Off{}}, relay_prefs(false, true, "tok"), {"Connection", "Off", Tone::muted}},
        {{S::Off{}},
         relay_prefs(true, true, ""),
         {"Connection", "Not connected", Tone::warning,
          "Varnel is reading this computer's sign-in. If this doesn't change, sign out and sign in again."}},
        {{S::Off{}},
         relay_prefs(true, false, " \t "),
         {"Connection", "Not signed in", Tone::warning,
          "Sign in, or enter a token under Use a different relay."}},
        {{S::Off{}}, relay_prefs(true, false, "vm_abc"), {"Connection", "Off", Tone::muted}},
        {{S::Connecting{}},
         relay_prefs(true, false, "vm_abc"),
         {"Connection", "Connecting\u2026", Tone::warning}},
        {{S::Connected{}}, relay_prefs(false, false, ""), {"Connection", "Connected", Tone::success}},
        {{S::Error{"The relay refused the token."}},
         relay_prefs(true, true, ""),
         {"Connection", "Reconnecting", Tone::danger, "The relay refused the token."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connection_row(c.status, c.prefs), c.shown) << c.shown.status;
    }
}

TEST(DestinationRow, StatusFollowsSetUpThenAnswersAndTheDetailTakesTheAddress) {
    struct Case {
        Destination destination;
        StatusRow shown;
    };
    // Set-up is looked at before reachability, so Codex is "Not set up" although it is marked
    // reachable. The separating dot needs an address: without one the detail stands alone.
    const Case cases[] = {
        {{"Hermes", true, true, "http://127.0.0.1:8642", "Answers"},
         {"Hermes", "Connected", Tone::success, "http://127.0.0.1:8642 \u00b7 Answers"}},
        {{"Hermes", true, false, std::nullopt, "No answer"},
         {"Hermes", "Not responding", Tone::warning, "No answer"}},
        {{"Codex", false, true, std::nullopt, ""}, {"Codex", "Not set up", Tone::muted, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(destination_row(c.destination), c.shown) << c.destination.name;
    }
}

TEST(Destinations, TheAnswerIsReadInOrderAndAMissingKeySpoilsIt) {
    // A null `url` is valid and reads as no address. The result keeps the order of the array.
    const auto read = read_destinations(
        R"([{"id":"hermes","name":"Hermes","configured":true,"reachable":false,"url":null,"detail":"down"},)"
        R"({"id":"echo","name":"Echo","configured":true,"reachable":true,"url":"local","detail":"ok"}])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::vector<Destination>{{"Hermes", true, false, std::nullopt, "down"},
                                               {"Echo", true, true, "local", "ok"}}));
    // `ASSERT_FALSE` must come before `error()` is read, which holds a value only when reading
    // failed. The message has to name the missing key.
    const auto broken = read_destinations(R"([{"name":"Hermes","configured":true,"detail":"x"}])");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("reachable"), std::string::npos) << broken.error();
    // Valid JSON of the wrong shape, an object in place of the array, fails just as malformed text
    // does.
    EXPECT_FALSE(read_destinations("{}"));
    EXPECT_FALSE(read_destinations("not json"));
}

// A reader two hours ahead of UTC, writing the month by its number.
std::string day_of(std::chrono::system_clock::time_point when) {
    // The shift must come before the cut to whole days: 22:30 UTC on 5 March becomes 00:30 on 6
    // March, so the local date differs from the UTC one.
    const std::chrono::year_month_day day{
        std::chrono::floor<std::chrono::days>(when + std::chrono::hours(2))};
    return std::to_string(static_cast<unsigned>(day.month())) + "/" +
           std::to_string(static_cast<unsigned>(day.day())) + "/" +
           std::to_string(static_cast<int>(day.year()));
}

TEST(PairedDevices, DetailLineTakesTheLocalDayAndTheHomeOnlyNote) {
    const relay::PairedWatch away{"w1", "Ada's Watch", "2026-03-05T22:30:00Z", false};
    // The fraction of a second must not stop the time from being read.
    const relay::PairedWatch home{"w2", "Ada's iPhone", "2026-03-05T22:30:00.000Z", true};
    // A date that can't be read drops the "Paired" part together with the separator, so what
    // remains is the note by itself, or an empty line if there is no note either.
    const relay::PairedWatch garbled{"w3", "Old", "yesterday", true};
    const relay::PairedWatch garbled_away{"w4", "Older", "", false};
    EXPECT_EQ(device_detail(away, day_of), "Paired 3/6/2026");
    EXPECT_EQ(device_detail(home, day_of), "Paired 3/6/2026 \u00b7 Home network only");
    EXPECT_EQ(device_detail(garbled, day_of), "Home network only");
    EXPECT_EQ(device_detail(garbled_away, day_of), "");
}

TEST(PairedDevices, RemoveAsksFirstMovesTheQuestionAndRemovesOnlyOnTheSecondClick) {
    const std::vector<relay::PairedWatch> devices{{"w1", "Watch", "", false}, {"W1", "Phone", "", false}};
    // Reduces the rows to their `armed` flags, in device order, by building them afresh from the
    // present confirmation.
    const auto armed = [&](const std::optional<std::string>& confirm) {
        std::vector<bool> out;
        for (const auto& row : device_rows(devices, confirm, day_of)) {
            out.push_back(row.armed);
        }
        return out;
    };
    // One optional id holds the question for the whole list, so asking about a second device
    // withdraws the question from the first.
    std::optional<std::string> confirm;
    EXPECT_EQ(armed(confirm), (std::vector<bool>{false, false}));
    // The first press stores the id in `confirm` and returns nothing to remove.
    EXPECT_EQ(press_remove(confirm, "w1"), std::nullopt);
    EXPECT_EQ(armed(confirm), (std::vector<bool>{true, false}));
    // Ids are compared exactly: "W1" is another device, and takes the question.
    EXPECT_EQ(press_remove(confirm, "W1"), std::nullopt);
    EXPECT_EQ(armed(confirm), (std::vector<bool>{false, true}));
    // The second press on the same id returns it for removal and clears `confirm`, so a later
    // press has to ask again.
    EXPECT_EQ(press_remove(confirm, "W1"), "W1");
    EXPECT_EQ(confirm, std::nullopt);
    EXPECT_EQ(armed(confirm), (std::vector<bool>{false, false}));
}

} // namespace
} // namespace varnel_desktop::view::model::settings
