// The diagnostics report: both JSON forms byte for byte, the redaction it applies when it is made, the
// settings block, the size cap measured on what is sent, where it can go, the upload against the account
// server on loopback with every answer it may give, and the saved file with its suggested name.

#include "account/addresses.hpp"
#include "diagnostics/report/fit.hpp"
#include "diagnostics/report/saving.hpp"
#include "diagnostics/report/send.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace varnel_desktop::diagnostics::report {
namespace {

namespace fs = std::filesystem;
using crash_record::Crash;
using varnel_test::Reply;

// What redaction puts in place of a hidden word, kept apart so that the expected texts can be
// joined around it.
const std::string ellipsis = "\u2026";

AppInfo app() {
    return {.name = "Varnel",
            .version = "0.1.0",
            .build = "1027",
            .os = "Debian GNU/Linux 12",
            .model = "ThinkPad X1"};
}

// The signal is empty and the summary holds quotation marks, so the JSON tests see both an omitted
// field and escaping.
Crash panic_in_agent() {
    return Crash{.at = 1'759'999'000'000,
                 .process = "agent",
                 .kind = "panic",
                 .app_version = "0.1.0 (1027)",
                 .signal = "",
                 .location = "src/agent/x.cpp:4:2",
                 .summary = "bad \"state\"",
                 .frames = {"varnel::a()", "varnel::b()"}};
}

// The counterpart to the panic: nearly everything is empty, which leaves four keys in the JSON.
Crash system_crash() {
    return Crash{.at = 1,
                 .process = "mac",
                 .kind = "crash",
                 .app_version = "",
                 .signal = "SIGSEGV",
                 .location = "",
                 .summary = "",
                 .frames = {}};
}

Report two_crashes() {
    return Report{.kind = Kind::manual,
                  .created_at = 1'760'000'000'123,
                  .app = app(),
                  .crashes = {panic_in_agent(), system_crash()},
                  .state = state_of(prefs::Prefs{})};
}

// The tail shared by the expected pretty texts. It starts inside the report object and also closes
// it, so it must be joined on last. The values are those of default-made settings, with the keys
// in alphabetical order.
const std::string defaults_state = R"j(  "state": {
    "autoUpdate": "on",
    "crashReports": "manual",
    "keepAwake": "on_ac",
    "relay": "none",
    "relayOn": "off",
    "shareLocation": "off",
    "shareUsage": "on",
    "startAtLogin": "on"
  }
})j";

TEST(ReportJson, BothFormsAreExactWithTheKeysInOrderAndTheEmptyFieldsLeftOut) {
    const std::string app_block = R"j(  "app": {
    "name": "Varnel",
    "version": "0.1.0",
    "build": "1027",
    "os": "Debian GNU/Linux 12",
    "model": "ThinkPad X1"
  },
)j";
    // Empty crash fields lose their key altogether: the panic has no `signal`, and the system
    // crash has neither `appVersion` nor `frames`. There is no newline at the end; saving to a
    // file adds one.
    EXPECT_EQ(pretty(two_crashes()), R"j({
  "format": 1,
  "kind": "manual",
  "createdAt": 1760000000123,
)j" + app_block + R"j(  "crashes": [
    {
      "at": 1759999000000,
      "process": "agent",
      "kind": "panic",
      "appVersion": "0.1.0 (1027)",
      "location": "src/agent/x.cpp:4:2",
      "summary": "bad \"state\"",
      "frames": [
        "varnel::a()",
        "varnel::b()"
      ]
    },
    {
      "at": 1,
      "process": "mac",
      "kind": "crash",
      "signal": "SIGSEGV"
    }
  ],
  "events": [],
)j" + defaults_state);
    // The same keys, order and values as above with no whitespace between them, so a field added
    // to one form has to be added here as well.
    EXPECT_EQ(
        compact(two_crashes()),
        R"j({"format":1,"kind":"manual","createdAt":1760000000123,"app":{"name":"Varnel","version":"0.1.0",)j"
        R"j("build":"1027","os":"Debian GNU/Linux 12","model":"ThinkPad X1"},"crashes":[{"at":1759999000000,)j"
        R"j("process":"agent","kind":"panic","appVersion":"0.1.0 (1027)","location":"src/agent/x.cpp:4:2",)j"
        R"j("summary":"bad \"state\"","frames":["varnel::a()","varnel::b()"]},{"at":1,"process":"mac",)j"
        R"j("kind":"crash","signal":"SIGSEGV"}],"events":[],"state":{"autoUpdate":"on",)j"
        R"j("crashReports":"manual","keepAwake":"on_ac","relay":"none","relayOn":"off",)j"
        R"j("shareLocation":"off","shareUsage":"on","startAtLogin":"on"}})j");

    // Without crashes and with an app block the system told nothing of: empty lists, every key still there.
    Report empty;
    // The app's name is not set here, yet `Varnel` is expected below: it is the default of the app
    // block. The other app fields stay as empty strings, unlike empty crash fields.
    empty.kind = Kind::crash;
    empty.created_at = 5;
    empty.app.version = "0.1.0";
    empty.app.build = "7";
    empty.state = state_of(prefs::Prefs{});
    EXPECT_EQ(pretty(empty), R"j({
  "format": 1,
  "kind": "crash",
  "createdAt": 5,
  "app": {
    "name": "Varnel",
    "version": "0.1.0",
    "build": "7",
    "os": "",
    "model": ""
  },
  "crashes": [],
  "events": [],
)j" + defaults_state);
}

TEST(ReportJson, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    Report report = two_crashes();
    // The byte 0xFF cannot occur in UTF-8. It has to come out as EF BF BD, the encoding of U+FFFD,
    // with the text on both sides untouched and no exception thrown.
    report.crashes[0].summary = "bad \xff byte";
    EXPECT_NE(compact(report).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(ReportBuild, KnownWordsAreHiddenAndAVersionTheyWouldChangeIsLeftOutWhole) {
    const varnel_redaction::Known known({"ada-laptop", "s3cr3t-token"});
    Crash crash = panic_in_agent();
    crash.app_version = "0.1.0 (ada-laptop)";
    crash.signal = "SIGSEGV on ada-laptop";
    crash.summary = "lost s3cr3t-token";
    // The known word is in lower case, so this frame checks that matching ignores case.
    crash.frames = {"varnel::on(ADA-LAPTOP)", "varnel::b()"};
    AppInfo info = app();
    info.model = "ada-laptop board";
    info.build = "ada-laptop";
    const Report made = build(Kind::crash, info, {crash}, state_of(prefs::Prefs{}), known, 42);

    EXPECT_EQ(made.kind, Kind::crash);
    EXPECT_EQ(made.created_at, 42u);
    ASSERT_EQ(made.crashes.size(), 1u);
    const Crash& shown = made.crashes[0];
    // Version and signal are all or nothing: one hidden word empties the field. Summary and frames
    // are free text and keep what surrounds the hidden word.
    EXPECT_EQ(shown.app_version, "");
    EXPECT_EQ(shown.signal, "");
    EXPECT_EQ(shown.summary, "lost " + ellipsis);
    EXPECT_EQ(shown.frames, (std::vector<std::string>{"varnel::on(" + ellipsis + ")", "varnel::b()"}));
    EXPECT_EQ(shown.location, "src/agent/x.cpp:4:2");
    EXPECT_EQ(made.app.version, "0.1.0");
    // The app block follows the same split: the build is emptied, while the model keeps its
    // remaining words. The version has no known word and is unchanged.
    EXPECT_EQ(made.app.build, "");
    EXPECT_EQ(made.app.model, ellipsis + " board");
    EXPECT_EQ(made.app.os, "Debian GNU/Linux 12");
    // A last search over the finished text, which also covers fields not compared one by one
    // above.
    EXPECT_EQ(pretty(made).find("ada-laptop"), std::string::npos);
}

TEST(ReportState, TheRelayWordFollowsTheAccountTheTokenAndTheAddress) {
    struct Case {
        const char* name;
        bool account;
        std::string token;
        std::string url;
        const char* relay;
    };
    // The account wins over a token and an address. Whitespace counts as empty: an address of
    // spaces turns `own_relay` into `token`, and a token of spaces gives `none` even beside a real
    // address.
    const Case cases[] = {
        {"signed in", true, "", "", "account"},
        {"signed in, a token too", true, "t0k", "https://r.example", "account"},
        {"a token and an address", false, "t0k", "https://r.example", "own_relay"},
        {"a token alone", false, "t0k", "  ", "token"},
        {"a token of spaces", false, " \t ", "https://r.example", "none"},
        {"nothing", false, "", "", "none"},
    };
    for (const Case& c : cases) {
        prefs::Prefs settings;
        if (c.account) {
            // Only the presence of an account decides the relay word, so its contents can be
            // arbitrary.
            settings.relay_account = prefs::RelayAccount{.mac_id = "m", .email = "a@b.c", .account_url = "x"};
        }
        settings.relay_token = c.token;
        settings.relay_url = c.url;
        EXPECT_EQ(state_of(settings).at("relay"), c.relay) << c.name;
    }

    prefs::Prefs flipped;
    flipped.auto_update = false;
    flipped.crash_reports_auto = true;
    flipped.keep_awake = prefs::KeepAwake::never;
    flipped.relay_enabled = true;
    flipped.share_location = true;
    flipped.share_usage = false;
    flipped.start_at_login = false;
    // Every setting here is the opposite of, or at least different from, its default, so a value
    // that ignored its setting would show. `relay` stays `none` while `relayOn` is on: the switch
    // and the means of connecting are reported separately.
    EXPECT_EQ(state_of(flipped), (State{{"autoUpdate", "off"},
                                        {"crashReports", "automatic"},
                                        {"keepAwake", "never"},
                                        {"relay", "none"},
                                        {"relayOn", "on"},
                                        {"shareLocation", "on"},
                                        {"shareUsage", "off"},
                                        {"startAtLogin", "off"}}));
}

// The summary alone sets the size, and `at` serves as a label to tell which crashes remain.
Crash sized(std::size_t summary_bytes, std::uint64_t at) {
    Crash crash;
    crash.at = at;
    crash.process = "app";
    crash.kind = "panic";
    crash.summary = std::string(summary_bytes, 'x');
    return crash;
}

// Numbered from 0 and never opened. `paths_for(2)` is the beginning of `paths_for(3)`, so
// comparing the two proves that paths were removed from the end.
std::vector<fs::path> paths_for(std::size_t count) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back("/crashes/" + std::to_string(i) + ".json");
    }
    return paths;
}

TEST(ReportFit, DropsTheOldestCrashesUntilWhatIsSentFitsAndKeepsThePathsInStep) {
    // Three crashes of 100,000 bytes each: the third goes, two fit under the cap.
    Report report = two_crashes();
    report.crashes = {sized(100'000, 3), sized(100'000, 2), sized(100'000, 1)};
    auto paths = paths_for(3);
    // Without a third argument the limit is `cap`. Crashes go from the back of the list, so the
    // caller has to pass them newest first, with `paths` in the same order.
    fit(report, paths);
    ASSERT_EQ(report.crashes.size(), 2u);
    EXPECT_EQ(report.crashes[0].at, 3u);
    EXPECT_EQ(report.crashes[1].at, 2u);
    // The paths must keep matching the crashes by position; otherwise a path could stand for a
    // crash that is not in the report.
    EXPECT_EQ(paths, paths_for(2));
    EXPECT_LE(pretty(report).size(), cap);

    // One crash alone is never cut, whatever its size.
    report.crashes = {sized(400'000, 9)};
    paths = paths_for(1);
    fit(report, paths);
    EXPECT_EQ(report.crashes.size(), 1u);
    EXPECT_EQ(paths.size(), 1u);

    // Of many, the newest one stays even when it alone is over the cap.
    report.crashes = {sized(300'000, 9), sized(10, 8), sized(10, 7)};
    paths = paths_for(3);
    fit(report, paths);
    EXPECT_EQ(report.crashes.size(), 1u);
    EXPECT_EQ(paths, paths_for(1));
}

TEST(ReportFit, TheLimitIsMeasuredOnThePrettyFormThatIsSent) {
    Report report = two_crashes();
    const std::size_t sent = pretty(report).size();
    // The rest of the test depends on this gap: a limit just under the pretty size still has room
    // for the compact form, so the two ways of measuring give different results.
    ASSERT_LT(compact(report).size(), sent);
    auto paths = paths_for(2);
    fit(report, paths, sent);
    EXPECT_EQ(report.crashes.size(), 2u) << "exactly at the limit is kept whole";

    // Its compact form would fit one byte under: what goes out would not, so a crash goes.
    fit(report, paths, sent - 1);
    // One byte too many costs a whole crash, as crashes are dropped and not shortened.
    EXPECT_EQ(report.crashes.size(), 1u);
    EXPECT_EQ(paths, paths_for(1));
}

TEST(ReportTarget, NeedsATokenAndTheServicesRelay) {
    // The lookup from relay address to account server is handed in as a function, so the target's
    // rules can be tested without a network.
    const AccountServerOf service = [](std::string_view relay) { return account::server_for(relay); };
    // The relay is the service's own, so the refusal can only come from the token, which is
    // nothing but whitespace.
    const auto no_token = target_of({.relay_url = "https://relay.varnel.app", .token = "  \t"}, service);
    ASSERT_FALSE(no_token);
    EXPECT_EQ(
        no_token.error(),
        "Sending needs this computer signed in to a Varnel relay account (Settings \u2192 Secure Relay). "
        "You can save the report to a file instead and email it to " +
            std::string(contact_address()) + ".");
    // Here the token is fine and the relay is a foreign one, which gives a different sentence:
    // signing in is not suggested.
    const auto own = target_of({.relay_url = "https://relay.example.org", .token = "t0k"}, service);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(),
              "This computer uses its own relay, so there's no Varnel account to send to. Save the "
              "report to a file instead and email it to " +
                  std::string(contact_address()) + " if you like.");
    const auto ready = target_of({.relay_url = "https://eu.relay.varnel.app", .token = " t0k\n"}, service);
    ASSERT_TRUE(ready) << ready.error();
    // The space and newline around the token are stripped before it is used, and the regional
    // relay leads to the main account server.
    EXPECT_EQ(*ready, (Target{.server = "https://varnel.app", .token = "t0k"}));
}

class ReportSend : public ::testing::Test {
protected:
    // Must stay the first member, since the target and the host name below are made from its
    // address. GoogleTest builds the fixture anew for each test, so uploads do not carry over from
    // one to the next.
    varnel_test::FakeAccountServer account_{"code", nlohmann::ordered_json::object()};
    Target target_{.server = account_.url(), .token = "t0k-123"};
    std::string host_ = account::host_of(account_.url());
};

TEST_F(ReportSend, PostsThePrettyJsonWithTheTokenAndGivesTheId) {
    const auto sent = send(two_crashes(), target_);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, "report-1");
    const auto uploads = account_.diagnostics_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The body has to be the pretty form byte for byte, because that is the form the size limit is
    // measured on.
    EXPECT_EQ(uploads[0].body, pretty(two_crashes()));
    EXPECT_EQ(uploads[0].authorization, "Bearer t0k-123");
    EXPECT_EQ(uploads[0].content_type, "application/json; charset=utf-8");
}

TEST_F(ReportSend, EachAnswerGivesItsSentence) {
    struct Case {
        int status;
        std::string body;
        std::expected<std::string, std::string> result;
    };
    const std::string h = host_;
    // A success status is not enough: the answer must hold a string `id`, though an empty one will
    // do. For 401, 404, 405 and 429 the sentence is fixed and the server's own words are ignored.
    // Other statuses quote a non-empty `error`, as in `refused it (disk full).`, and otherwise
    // give just the number, also when the body is HTML.
    const Case cases[] = {
        {201, R"j({"id":"r-9"})j", "r-9"},
        {200, R"j({"id":""})j", ""},
        {200, "", std::unexpected(h + " didn't say it got it.")},
        {200, R"j({"id":7})j", std::unexpected(h + " didn't say it got it.")},
        {401, R"j({"error":"who?"})j",
         std::unexpected(
             h + " doesn't know this computer any more: sign in again in Settings \u2192 Secure Relay.")},
        {404, "", std::unexpected(h + " doesn't take diagnostics yet. Save the report to a file instead.")},
        {405, R"j({"error":"no"})j",
         std::unexpected(h + " doesn't take diagnostics yet. Save the report to a file instead.")},
        {429, R"j({"error":"slow down"})j",
         std::unexpected(std::string("That's as many reports as this computer can send today. Try again "
                                     "tomorrow, or save the report to a file."))},
        {500, R"j({"error":"disk full"})j", std::unexpected(h + " refused it (disk full).")},
        {500, R"j({"error":""})j", std::unexpected(h + " answered 500.")},
        {503, "<html>busy</html>", std::unexpected(h + " answered 503.")},
        {302, "", std::unexpected(h + " answered 302.")},
    };
    for (const Case& c : cases) {
        // The same server is used for all the cases, so its answer is replaced before each send.
        account_.answer_diagnostics(Reply::json(c.status, c.body));
        // Comparing the whole `expected` checks in one step whether it succeeded and which id or
        // sentence it holds.
        EXPECT_EQ(send(two_crashes(), target_), c.result) << c.status << " " << c.body;
    }
}

TEST_F(ReportSend, NothingAnsweringIsCouldNotReach) {
    // Nothing is started on this port, so the connection should fail at once instead of meeting a
    // server.
    const auto port = varnel_test::free_port();
    const Target nowhere{.server = "http://127.0.0.1:" + std::to_string(port), .token = "t"};
    const auto sent = send(two_crashes(), nowhere);
    ASSERT_FALSE(sent);
    const std::string start = "Couldn't reach 127.0.0.1:" + std::to_string(port) + ": ";
    // The reason in the middle depends on the system, so only its surroundings are fixed. The
    // start plus the final dot is `start.size() + 1` long; anything above that means a reason was
    // given.
    EXPECT_TRUE(sent.error().starts_with(start) && sent.error().size() > start.size() + 1 &&
                sent.error().ends_with("."))
        << sent.error();
}

TEST(ReportSaving, TheFileHoldsThePrettyJsonAndTheNameIsTheTimeInUtc) {
    varnel_test::TempDir temp;
    const fs::path file = temp.path() / "report.json";
    // The temporary stream closes at the end of the statement, so this text is on disk before
    // saving begins. The save has to replace it, not add to it.
    std::ofstream(file) << "something much longer that was there before the report was saved over it";
    ASSERT_TRUE(save_to(two_crashes(), file));
    std::stringstream read;
    read << std::ifstream(file).rdbuf();
    EXPECT_EQ(read.str(), pretty(two_crashes()) + "\n");

    // The parent folder does not exist, and saving is expected to report that and not create it.
    const auto refused = save_to(two_crashes(), temp.path() / "missing" / "report.json");
    ASSERT_FALSE(refused);
    // Comparing with `std::errc` tests the portable meaning of the code, not a number belonging to
    // one platform.
    EXPECT_EQ(refused.error(), std::errc::no_such_file_or_directory);

    // The minutes are cut, not rounded: 1,773,151,559,000 is 14:05:59 UTC and gives `1405`. The
    // time has no colon, and zero is treated as an ordinary moment, the start of 1970.
    const std::pair<std::uint64_t, const char*> names[] = {
        {0, "Varnel diagnostics 1970-01-01 0000.json"},
        {1'773'151'559'000, "Varnel diagnostics 2026-03-10 1405.json"},
        {1'760'000'000'123, "Varnel diagnostics 2025-10-09 0853.json"},
    };
    for (const auto& [at, name] : names) {
        EXPECT_EQ(file_name(at), name) << at;
    }
}

} // namespace
} // namespace varnel_desktop::diagnostics::report
