/*
 * Checks the wording and state of the setup card's lines. A server answer is read leniently into a
 * `state::Speech`, which `speech_line` turns into a line together with the time left, if known.
 * That time comes from `DownloadClock`, which remembers the first sample of a download and has to
 * be updated as samples arrive. The relay, pairing, capture, background and crash report lines are
 * computed from their arguments alone, so tables of inputs and whole lines cover them.
 */
#include "api/server_status.hpp"
#include "common/json_reader.hpp"
#include "view/model/setup/setup_lines.hpp"
#include "view/model/state/download_clock.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::setup {
namespace {

using namespace std::chrono_literals;

// Runs both steps, from JSON to the server's status and from there to the view's state. The parse
// result is dereferenced unchecked, so a body must be well-formed JSON.
state::Speech status(std::string_view json) {
    return state::Speech::from_status(api::read_speech_status(*varnel::json::parse(json)));
}

// A download without an error. Callers wrap it in braces to make a `state::Speech` of it.
state::Speech::Loading downloading(double fraction, std::optional<std::uint64_t> total = std::nullopt) {
    return {.fraction = fraction, .total_bytes = total, .error = std::nullopt, .downloading = true};
}

TEST(SpeechStatus, IsReadLenientlyFromTheServersAnswer) {
    struct Case {
        std::string_view body;
        state::Speech read;
    };
    // Nothing in a body makes the reading fail. An absent, unknown or mistyped `state` means
    // loading. A fraction is held to 0 to 1, so 1.7 reads as 1.0 and -0.2 as 0.0, while the string
    // "0.5" is dropped. A total counts only as a non-negative integer: 1.5e9 and -5 are both
    // dropped. Model and error survive where the resulting state has a place for them.
    const Case cases[] = {
        {R"({"state":"ready","model":"small.en"})", {state::Speech::Ready{"small.en"}}},
        {R"({"state":"ready"})", {state::Speech::Ready{""}}},
        {R"({"state":"stopped"})", {state::Speech::Stopped{""}}},
        {R"({"state":"stopped","error":"helper crashed"})", {state::Speech::Stopped{"helper crashed"}}},
        {R"({})", {state::Speech::Loading{}}},
        {R"({"state":"loading","phase":"downloading","fraction":1.7})", {downloading(1.0)}},
        {R"({"phase":"downloading","fraction":-0.2})", {downloading(0.0)}},
        {R"({"phase":"downloading","fraction":"0.5"})",
         {state::Speech::Loading{.fraction = {}, .total_bytes = {}, .error = {}, .downloading = true}}},
        {R"({"phase":"downloading","fraction":0,"totalBytes":1.5e9})", {downloading(0.0)}},
        {R"({"phase":"downloading","fraction":0.25,"totalBytes":1200000000})",
         {downloading(0.25, 1200000000)}},
        {R"({"phase":"preparing","totalBytes":-5,"error":"disk full"})",
         {state::Speech::Loading{
             .fraction = {}, .total_bytes = {}, .error = "disk full", .downloading = false}}},
        {R"({"state":7})", {state::Speech::Loading{}}},
        {R"({"state":"paused","phase":"preparing","model":"m"})", {state::Speech::Loading{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.body), c.read) << c.body;
    }
}

TEST(SetupWords, DurationsAndSizes) {
    // Minutes are rounded up, so 61 s is already 2 minutes and 150 s is 3. Minutes are used up to
    // 5400 s, which is 90 minutes; one second more switches to hours. The pairs sit on both sides
    // of these limits.
    const std::pair<std::uint64_t, std::string_view> durations[] = {
        {0, "less than a minute left"}, {59, "less than a minute left"}, {60, "about a minute left"},
        {61, "about 2 minutes left"},   {150, "about 3 minutes left"},   {5400, "about 90 minutes left"},
        {5401, "about 2 hours left"},   {36000, "about 10 hours left"},
    };
    for (const auto& [seconds, words] : durations) {
        EXPECT_EQ(left_words(seconds), words) << seconds;
    }
    // Units are decimal, with 1 MB as 1'000'000 bytes. Megabytes are rounded to the nearest whole
    // number but not below 1, so 0 and 400'000 both give 1 MB. From 1'000'000'000 bytes on the
    // size is in GB with one decimal.
    const std::pair<std::uint64_t, std::string_view> sizes[] = {
        {0, "about 1 MB"},
        {400'000, "about 1 MB"},
        {1'500'000, "about 2 MB"},
        {999'499'999, "about 999 MB"},
        {1'000'000'000, "about 1.0 GB"},
        {1'200'000'000, "about 1.2 GB"},
    };
    for (const auto& [bytes, words] : sizes) {
        EXPECT_EQ(size_words(bytes), words) << bytes;
    }
}

TEST(SetupLines, SpeechLineForEveryState) {
    struct Case {
        state::Speech speech;
        std::optional<state::Seconds> left;
        Line line;
    };
    // An error outranks progress: the case at 0.5 with an error shows no percentage. Trailing dots
    // and blanks are trimmed from a stop or loading error before the sentence goes on, so "it
    // crashed.. " ends in one full stop; the unreachable reason is kept as it came. The percentage
    // is cut, so 0.999 shows 99% and not a finished download. A total of 0 is left out like a
    // missing one. A fraction of 1.0 reads "Downloaded" whatever the `downloading` flag says.
    const Case cases[] = {
        {{state::Speech::Ready{"m"}},
         {},
         {"Ready. What you say is transcribed on this computer.", State::done}},
        {{state::Speech::Checking{}}, {}, {"Checking\u2026", State::not_yet}},
        {{state::Speech::Unreachable{"connection refused. "}},
         {},
         {"Can't reach Varnel's server on this computer: connection refused. ", State::needs_attention}},
        {{state::Speech::Stopped{"it crashed.. "}},
         {},
         {"It stopped: it crashed. Quit Varnel completely and open it again.", State::needs_attention}},
        {{state::Speech::Stopped{""}},
         {},
         {"It stopped: . Quit Varnel completely and open it again.", State::needs_attention}},
        {{state::Speech::Loading{
             .fraction = 0.5, .total_bytes = {}, .error = "no space left.", .downloading = true}},
         {},
         {"Couldn't get it ready: no space left. Varnel is trying again, and a download picks up where it "
          "stopped.",
          State::needs_attention}},
        {{downloading(0.42, 1'200'000'000)},
         150s,
         {"Downloading: 42% of about 1.2 GB, about 3 minutes left.", State::not_yet}},
        {{downloading(0.999, 0)}, {}, {"Downloading: 99%.", State::not_yet}},
        {{downloading(0.1)}, 30s, {"Downloading: 10%, less than a minute left.", State::not_yet}},
        {{downloading(1.0)}, {}, {"Downloaded. Getting it ready\u2026", State::not_yet}},
        {{state::Speech::Loading{.fraction = {}, .total_bytes = {}, .error = {}, .downloading = true}},
         {},
         {"Downloading\u2026", State::not_yet}},
        {{state::Speech::Loading{.fraction = 1.0, .total_bytes = {}, .error = {}, .downloading = false}},
         {},
         {"Downloaded. Getting it ready\u2026", State::not_yet}},
        {{state::Speech::Loading{.fraction = 0.3, .total_bytes = {}, .error = {}, .downloading = false}},
         {},
         {"Getting it ready\u2026", State::not_yet}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speech_line(c.speech, c.left), c.line) << c.line.detail;
    }
}

TEST(SetupLines, DownloadClockTimesFromTheFirstSample) {
    // Times are passed in, so the clock runs on made-up moments and the test needs no waiting.
    const state::Moment t0{};
    state::DownloadClock clock;
    clock.update({downloading(0.10)}, t0);
    // `first` is dereferenced further down, so the test must stop here if the sample wasn't
    // stored.
    ASSERT_TRUE(clock.first);
    // Not before three whole seconds, nor before half a per cent of progress.
    EXPECT_FALSE(clock.left({downloading(0.20)}, t0 + 2900ms));
    // From 0.10 to 0.103 is 0.3 per cent, too little to give a rate even after ten seconds.
    EXPECT_FALSE(clock.left({downloading(0.103)}, t0 + 10s));
    // 0.1 in 10 s: the 0.8 left takes 80 s.
    clock.update({downloading(0.20)}, t0 + 10s);
    // Keeping the first sample means the rate is the average since then, not the speed between the
    // last two updates.
    EXPECT_EQ(clock.first->second, 0.10); // the first sample is kept
    const auto left = clock.left({downloading(0.20)}, t0 + 10s);
    ASSERT_TRUE(left);
    // Compared with a tolerance, because 0.20 - 0.10 isn't exact in binary floating point.
    EXPECT_NEAR(left->count(), 80.0, 1e-9);
    // A complete download has nothing left to time, so there is no estimate rather than one of
    // zero.
    EXPECT_FALSE(clock.left({downloading(1.0)}, t0 + 10s));
    // A fraction that falls is a restarted download.
    clock.update({downloading(0.05)}, t0 + 20s);
    // The new sample replaces both the time and the fraction; with the old start, progress would
    // come out negative.
    EXPECT_EQ(clock.first, std::make_pair(t0 + 20s, 0.05));
    // An error, or any other state, stops timing.
    clock.update(
        {state::Speech::Loading{.fraction = 0.3, .total_bytes = {}, .error = "x", .downloading = true}},
        t0 + 21s);
    EXPECT_FALSE(clock.first);
    // Starts the timing again, so that the next check shows `Ready` clearing it and not a clock
    // that was already empty.
    clock.update({downloading(0.3)}, t0 + 22s);
    clock.update({state::Speech::Ready{}}, t0 + 23s);
    EXPECT_FALSE(clock.first);
}

TEST(SetupLines, RelayLine) {
    using S = relay::Status;
    // Three kinds of account: none, one with an address, and one whose address is unknown.
    const std::optional<SignedIn> out;
    const std::optional<SignedIn> in{SignedIn{"a@b.c"}};
    const std::optional<SignedIn> anonymous{SignedIn{}};
    const std::string optional_text =
        "Not needed at home. The secure relay lets your watch and iPhone reach this computer from anywhere, "
        "end-to-end encrypted, and tells them when your agent replies. It's a subscription, monthly or "
        "yearly: your account page shows the price before you pay.";
    struct Case {
        std::optional<SignedIn> account;
        S status;
        Line line;
    };
    // Connected and the inactive plan are decided before the account is looked at, so both show
    // even when signed out. The inactive plan is recognised by the text of the error. After that,
    // no account gives the optional text whatever the status; with an account, another error is
    // "Reconnecting", and off or connecting is "Connecting…", with the address if there is one.
    const Case cases[] = {
        {out,
         {S::Connected{}},
         {"Connected: your watch and iPhone reach this computer anywhere, and hear when your agent replies.",
          State::done}},
        {out,
         {S::Error{"The relay account isn't active"}},
         {"This account has no active plan, so the relay won't connect yet. Subscribe on the account page "
          "and it connects by itself.",
          State::needs_attention}},
        {in, {S::Error{"timed out"}}, {"Reconnecting: timed out", State::needs_attention}},
        {in, {S::Off{}}, {"Signed in as a@b.c. Connecting\u2026", State::not_yet}},
        {anonymous, {S::Connecting{}}, {"Signed in. Connecting\u2026", State::not_yet}},
        {out, {S::Off{}}, {optional_text, State::optional}},
        {out, {S::Connecting{}}, {optional_text, State::optional}},
        {out, {S::Error{"timed out"}}, {optional_text, State::optional}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relay_line(c.account, c.status), c.line) << c.line.detail;
    }
}

TEST(SetupLines, PairLine) {
    using P = relay::Pairing;
    // An arbitrary present moment; the cases place the expiry just before, at and after it.
    const std::uint64_t now = 1'000'000;
    const std::vector<relay::PairedWatch> none;
    const std::vector<relay::PairedWatch> two{{"d1", "Watch", "", true}, {"d2", "iPhone", "", false}};
    const Line expired{"The code expired before your watch or iPhone paired. Get a new code and try again.",
                       State::needs_attention};
    const Line pairing{"Pairing\u2026", State::not_yet};
    struct Case {
        P pairing;
        // A pointer lets the cases share the two lists above, which outlive the table.
        const std::vector<relay::PairedWatch>* devices;
        Line line;
    };
    // A code's expiry counts both while it is shown and while it is being exchanged: `now` and
    // `now - 1` are expired, `now + 1` is not. The later steps carry no expiry and simply read
    // "Pairing…". For `Paired`, the flag picks the home-only wording over the home-and-away one.
    // The device list decides the line when pairing is idle: empty means not paired yet, otherwise
    // the names are joined in order.
    const Case cases[] = {
        {{P::ShowCode{"123", now, std::nullopt}}, &none, expired}, // expiring exactly now counts
        {{P::ShowCode{"123", now + 1, std::nullopt}}, &none, pairing},
        {{P::Exchanging{"123", now - 1, "Watch"}}, &none, expired},
        {{P::Exchanging{"123", now + 5, "Watch"}}, &none, pairing},
        {{P::Opening{}}, &none, pairing},
        {{P::CompareCodes{"Watch", "123456"}}, &none, pairing},
        {{P::Completing{"Watch"}}, &none, pairing},
        {{P::Paired{"Watch", true}},
         &none,
         {"Watch is paired. It can reach this computer on your home network.", State::done}},
        {{P::Paired{"Watch", false}},
         &two,
         {"Watch is paired. It can reach this computer at home and away.", State::done}},
        {{P::Failed{"The codes didn't match."}}, &none, {"The codes didn't match.", State::needs_attention}},
        {{P::TooManyGuesses{}},
         &none,
         {"Someone on your network tried too many wrong codes, so this code was withdrawn. Start again with "
          "a "
          "new code.",
          State::needs_attention}},
        {{P::Idle{}},
         &none,
         {"Not paired yet. Varnel goes on your watch or iPhone first: the Quickstart at " + docs_page() +
              " says how.",
          State::not_yet}},
        {{P::Idle{}}, &two, {"Paired: Watch, iPhone.", State::done}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pair_line(c.pairing, *c.devices, now), c.line) << c.line.detail;
    }
}

TEST(SetupLines, CaptureBackgroundAndCrashReportLines) {
    EXPECT_EQ(capture_line(true, true), (Line{"Your first capture arrived.", State::done}));
    // Once a capture has arrived the step is done even with no watch paired, so the first argument
    // affects only the instructions given before that.
    EXPECT_EQ(capture_line(false, true).state, State::done);
    EXPECT_EQ(
        capture_line(true, false),
        (Line{"On your watch: Settings \u2192 Action Button \u2192 Talk to Varnel. Then press it and say "
              "something to your agent. This ticks itself off when it arrives.",
              State::not_yet}));
    EXPECT_EQ(
        capture_line(false, false),
        (Line{"Once a watch is paired: on it, Settings \u2192 Action Button \u2192 Talk to Varnel. Then "
              "press it and say something to your agent.",
              State::not_yet}));

    using prefs::login_item::Status;
    // Shared by two cases below: the explanation is the same whether the login item is still to be
    // registered or already enabled, and the state alone differs.
    const std::string b = "Varnel starts at login, without this window, so your watch and iPhone can reach "
                          "this computer after a restart.";
    struct Background {
        Status status;
        bool start_at_login;
        std::optional<Line> line;
    };
    // The preference matters only for an item that isn't registered: wanted, it is "not yet";
    // unwanted, it is optional and says where to turn it on. An enabled item is done even with the
    // preference off. With the login item unavailable or run as a separate job there is no line at
    // all, hence the optional.
    const Background backgrounds[] = {
        {Status::unavailable, true, std::nullopt},
        {Status::separate_job, false, std::nullopt},
        {Status::not_registered, true, Line{b, State::not_yet}},
        {Status::not_registered, false,
         Line{"Off. Turn it on in Settings \u2192 Secure Relay \u2192 Start Varnel at login.",
              State::optional}},
        {Status::enabled, false, Line{b, State::done}},
        {Status::requires_approval, true,
         Line{"Varnel is switched off in your session's startup applications: turn it on there.",
              State::needs_attention}},
    };
    for (const auto& c : backgrounds) {
        EXPECT_EQ(background_line(c.status, c.start_at_login), c.line)
            << prefs::login_item::to_string(c.status);
    }

    // Automatic sending decides first: the line is "On" although the first argument, whether the
    // user was asked, is false.
    EXPECT_EQ(crash_reports_line(false, true),
              (Line{"On: crash reports are sent to Varnel by themselves. Settings \u2192 About turns it off.",
                    State::done}));
    // Asked and declined gives a short reminder; the last case, not asked yet, gives the full
    // explanation of what would be sent. Both stay optional.
    EXPECT_EQ(
        crash_reports_line(true, false),
        (Line{
            "Off: crash reports stay on this computer. Settings \u2192 About shows them and sends them when "
            "you ask, or turns this on.",
            State::optional}));
    EXPECT_EQ(
        crash_reports_line(false, false),
        (Line{"Varnel can send its crash reports to Varnel by itself: where in its code it crashed, and "
              "its version. Never what you said, your audio, transcripts or threads. Off unless you "
              "turn it on.",
              State::optional}));
}

} // namespace
} // namespace varnel_desktop::view::model::setup
