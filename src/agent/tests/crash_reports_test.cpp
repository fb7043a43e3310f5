// The agent's automatic crash reports, one pass at a time against the account server on loopback, with the
// clock, the preferences and the crash store in the test's hands: what is sent and deleted, what the hourly
// guard holds back, what is only pruned, and what is logged; and the thread's schedule.

#include "agent/crash_reports/automatic.hpp"
#include "diagnostics/report/fit.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::agent::crash_reports {
namespace {

namespace fs = std::filesystem;
namespace report = diagnostics::report;
using diagnostics::crash_record::Crash;
using nlohmann::json;
using varnel_test::Reply;

// A 13-digit number of milliseconds; the guard cases below count on that length when they pad it
// with zeros.
constexpr std::uint64_t start_ms = 1'760'000'000'000;
constexpr std::uint64_t minute_ms = 60'000;

class CrashReports : public ::testing::Test {
protected:
    CrashReports() { settings_.crash_reports_auto = true; }

    // Builds a new sender for each call, so what one pass hands to the next is on disk: the
    // records and the guard. The callbacks read the fixture when called, so a test can move `now_`
    // or change the settings between passes.
    Automatic automatic() {
        return Automatic(Sources{
            .now = [this] { return now_; },
            .load_prefs = [this] { return settings_; },
            .store = [this] { return std::optional(store()); },
            .reports = [this] { return std::optional(temp_.path() / "DiagnosticReports"); },
            .target_of = [this](const prefs::Prefs&) -> std::expected<report::Target, std::string> {
                // The text of this error ends up in the log line that the test without a target
                // compares.
                if (!signed_in_) {
                    return std::unexpected(std::string("Sending needs this computer signed in."));
                }
                return report::Target{.server = account_.url(), .token = "t0k"};
            },
            .known_of = [](const prefs::Prefs&) { return varnel_redaction::Known({"ada-laptop"}); },
            .app =
                [] {
                    return report::AppInfo{.version = "0.1.0", .build = "1027", .os = "Debian", .model = ""};
                },
            .log = [this](std::string_view line) { log_.emplace_back(line); },
        });
    }
    // Made afresh for each use with the fixture's clock, so a look at the store always reflects
    // the files as they are now.
    diagnostics::Store store() const {
        return diagnostics::Store(folder_, [this] { return now_; });
    }

    // A record of `summary_bytes` letters, `minutes` before the start, written as the crash hook would.
    fs::path add_record(std::uint64_t minutes_before, std::string summary = "bad state") {
        Crash crash;
        crash.at = start_ms - minutes_before * minute_ms;
        crash.process = "agent";
        crash.kind = "panic";
        crash.summary = std::move(summary);
        fs::create_directories(folder_);
        // The growing tag keeps file names apart for records with the same time, such as the ones
        // the guard test adds at 5 minutes before the start in every case.
        const fs::path path = folder_ / diagnostics::Store::file_name(crash, tag_++);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a pass can read it.
        std::ofstream(path) << diagnostics::crash_record::to_json(crash);
        return path;
    }
    std::size_t records() const { return store().pending(now_).size(); }
    void write_guard(const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / guard_file) << text;
    }
    std::optional<std::string> guard() const {
        std::ifstream in(folder_ / guard_file);
        // Keeps a missing guard apart from an empty one: the first gives no value, the second an
        // empty string, and the tests expect each in different places.
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t uploads() const { return account_.diagnostics_uploads().size(); }

    varnel_test::TempDir temp_;
    // Not created here. `add_record` and `write_guard` make it, so a test that calls neither
    // starts with no crash folder at all.
    fs::path folder_ = temp_.path() / "Crashes";
    std::uint64_t now_ = start_ms;
    prefs::Prefs settings_;
    bool signed_in_ = true;
    std::uint32_t tag_ = 1;
    std::vector<std::string> log_;
    varnel_test::FakeAccountServer account_{"code", nlohmann::ordered_json::object()};
};

TEST_F(CrashReports, SendsTheRecordsOnceRedactedNewestFirstAndDeletesThem) {
    const fs::path oldest = add_record(30);
    // Holds the name that `known_of` lists, so that redaction has something to replace.
    add_record(20, "lost on ada-laptop");
    add_record(10);
    EXPECT_EQ(automatic().run_once(), Outcome::sent);

    const auto sent = account_.diagnostics_uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authorization, "Bearer t0k");
    const json body = json::parse(sent[0].body);
    EXPECT_EQ(body["kind"], "crash");
    // The time of the pass as the test's clock gives it, not the time of a crash.
    EXPECT_EQ(body["createdAt"], start_ms);
    EXPECT_EQ(body["state"]["crashReports"], "automatic");
    ASSERT_EQ(body["crashes"].size(), 3u);
    EXPECT_EQ(body["crashes"][0]["at"], start_ms - 10 * minute_ms);
    // The known name is replaced by an ellipsis and the rest of the summary stays: "lost on
    // ada-laptop" becomes "lost on …".
    EXPECT_EQ(body["crashes"][1]["summary"], "lost on \u2026");
    EXPECT_EQ(body["crashes"][2]["at"], start_ms - 30 * minute_ms);
    EXPECT_EQ(records(), 0u);
    EXPECT_FALSE(fs::exists(oldest));
    // The guard is the time of the pass in decimal milliseconds, with no line feed after it.
    EXPECT_EQ(guard(), std::to_string(start_ms));
    EXPECT_EQ(log_, (std::vector<std::string>{"diagnostics: sent 3 crash report(s)"}));

    // Nothing is left: the next pass, hours later, sends nothing and logs nothing.
    now_ += 3 * 60 * minute_ms;
    EXPECT_EQ(automatic().run_once(), Outcome::skipped);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(log_.size(), 1u);
}

TEST_F(CrashReports, TheGuardHoldsBackLessThanAnHourAfterItAndNeverFromTheFuture) {
    // Signed, so that negative minutes give times before the start: `at(-59)` is 1,760,000,000,000
    // − 3,540,000 = 1,759,996,460,000.
    const auto at = [](std::int64_t minutes) {
        return std::to_string(static_cast<std::int64_t>(start_ms) +
                              minutes * static_cast<std::int64_t>(minute_ms));
    };
    struct Case {
        std::string guard;
        bool held;
    };
    // A guard holds while its age is at least zero and under 60 minutes: 59 holds, exactly 60 does
    // not, and a time in the future does not. White space around the number and a plus sign are
    // accepted. Padded with zeros to 64 characters it is still read, at 65 it is not. Text that is
    // no number, or one too large for 64 bits, counts as no guard.
    const Case cases[] = {
        {at(-59), true},
        {at(-61), false},
        {at(-60), false},
        {at(0), true},
        {at(-59) + "\n", true},
        {"  +" + at(-59), true},
        {at(1), false},
        {at(600), false},
        {"-" + at(-59), false},
        {"", false},
        {at(-59) + "x", false},
        {std::string(64 - at(-59).size(), '0') + at(-59), true},
        {std::string(65 - at(-59).size(), '0') + at(-59), false},
        {"99999999999999999999999", false},
    };
    std::size_t expected_uploads = 0;
    for (const Case& c : cases) {
        // A new record for every case, so that the guard alone decides between sending and holding
        // back.
        add_record(5);
        write_guard(c.guard);
        const Outcome outcome = automatic().run_once();
        EXPECT_EQ(outcome, c.held ? Outcome::held_back : Outcome::sent) << "guard '" << c.guard << "'";
        // The server keeps the uploads of earlier cases, so the expected number is carried along
        // and grows only when a case sends.
        expected_uploads += c.held ? 0 : 1;
        EXPECT_EQ(uploads(), expected_uploads) << c.guard;
        // Held back, the guard stays as it was; sent, it says now.
        EXPECT_EQ(guard(), c.held ? c.guard : std::to_string(start_ms)) << c.guard;
        EXPECT_EQ(records(), c.held ? 1u : 0u) << c.guard;
        // Removes the record a held-back case leaves, so that the next case again starts from an
        // empty store and its count of 1 or 0 holds.
        for (const auto& [path, crash] : store().pending(now_)) {
            fs::remove(path);
        }
    }
}

TEST_F(CrashReports, SwitchedOffAPassOnlyPrunesTheStore) {
    settings_.crash_reports_auto = false;
    // Records from 1 to 25 minutes old. Five have to go to get down to the 20 checked below.
    for (std::uint64_t i = 0; i < 25; ++i) {
        add_record(i + 1);
    }
    EXPECT_EQ(automatic().run_once(), Outcome::pruned);
    EXPECT_EQ(records(), 20u);
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(log_.empty());
    // A pass that only prunes leaves no guard, so it does not delay sending once the setting is
    // switched on.
    EXPECT_EQ(guard(), std::nullopt);
}

TEST_F(CrashReports, NothingToSendWritesNothingNotEvenTheGuard) {
    EXPECT_EQ(automatic().run_once(), Outcome::skipped);
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(log_.empty());
    // No record was added, so the folder does not exist either; the pass must cope with that.
    EXPECT_FALSE(fs::exists(folder_ / guard_file));
}

TEST_F(CrashReports, WithoutATargetEachPassSaysWhyAndKeepsTheRecordsAndTheGuard) {
    signed_in_ = false;
    add_record(5);
    // The second pass comes at the same moment and is again `no_target`, not `held_back`: a pass
    // that finds no target does not start the hour.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(automatic().run_once(), Outcome::no_target);
    }
    EXPECT_EQ(log_,
              (std::vector<std::string>(
                  2, "diagnostics: couldn't send crash reports: Sending needs this computer signed in.")));
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(guard(), std::nullopt);
    EXPECT_EQ(uploads(), 0u);
}

TEST_F(CrashReports, ARefusedSendKeepsTheRecordsAndWaitsTheHourOut) {
    add_record(5);
    // The server's own text is not what gets logged; the 429 status is turned into the message
    // below.
    account_.answer_diagnostics(Reply::json(429, R"({"error":"slow down"})"));
    EXPECT_EQ(automatic().run_once(), Outcome::failed);
    EXPECT_EQ(log_,
              (std::vector<std::string>{
                  "diagnostics: couldn't send crash reports: That's as many reports as this computer can "
                  "send today. Try again tomorrow, or save the report to a file."}));
    EXPECT_EQ(records(), 1u);
    // The guard is written although the send failed. It marks the attempt, so a server that
    // refuses is not asked again within the hour.
    EXPECT_EQ(guard(), std::to_string(start_ms));

    account_.answer_diagnostics(Reply::json(201, R"({"id":"r"})"));
    // The server would accept by now, but 59 minutes after the attempt the guard still holds. The
    // 2 minutes added next make it 61.
    now_ += 59 * minute_ms;
    EXPECT_EQ(automatic().run_once(), Outcome::held_back);
    now_ += 2 * minute_ms;
    EXPECT_EQ(automatic().run_once(), Outcome::sent);
    // The refused upload counts as well: one refused and one accepted.
    EXPECT_EQ(uploads(), 2u);
    EXPECT_EQ(records(), 0u);
}

TEST_F(CrashReports, WhatTheCapLeavesOutIsSentInALaterPass) {
    // 20 records of 30,000 bytes each: six fit in one report, the other fourteen wait.
    for (std::uint64_t i = 0; i < 20; ++i) {
        add_record(i + 1, std::string(30'000, 'a'));
    }
    EXPECT_EQ(automatic().run_once(), Outcome::sent);
    const json first = json::parse(account_.diagnostics_uploads().at(0).body);
    const std::size_t kept = first["crashes"].size();
    // More than one and fewer than all: the report is filled as far as the cap allows, and
    // something is left for later passes.
    EXPECT_GT(kept, 1u);
    EXPECT_LT(kept, 20u);
    EXPECT_LE(account_.diagnostics_uploads().at(0).body.size(), report::cap);
    EXPECT_EQ(first["crashes"][0]["at"], start_ms - minute_ms) << "the newest go first";
    EXPECT_EQ(log_.back(), "diagnostics: sent " + std::to_string(kept) + " crash report(s)");
    // Just the records that went into the report are deleted; the rest stay in the store.
    EXPECT_EQ(records(), 20u - kept);

    std::size_t passes = 1;
    // With six in each report the store goes from 20 to 14, 8, 2 and 0. The bound on passes ends
    // the loop should a pass stop deleting records, and the check after it then fails.
    while (records() > 0 && passes < 20) {
        // Moves past the hour that the previous pass's guard started; without it the pass would be
        // held back.
        now_ += 61 * minute_ms;
        EXPECT_EQ(automatic().run_once(), Outcome::sent);
        ++passes;
    }
    EXPECT_EQ(records(), 0u);
    std::size_t total = 0;
    for (const auto& upload : account_.diagnostics_uploads()) {
        total += json::parse(upload.body)["crashes"].size();
    }
    // Together with the empty store, a sum of 20 over the uploads shows that no record was dropped
    // or sent twice.
    EXPECT_EQ(total, 20u) << "each record is sent once";
}

TEST_F(CrashReports, TheThreadWaitsThreeMinutesThenAnHourAfterEachPass) {
    // Thrown from the third sleep to get out of `run`.
    struct Stop {};
    std::vector<std::pair<std::chrono::seconds, std::size_t>> waits; // each wait, and the uploads before it
    const Automatic sender = automatic();
    // Does not sleep: it notes the pause asked for and how many uploads came before it, then
    // prepares the next pass. That pass needs both a record to send and a clock beyond the last
    // guard, or the upload count would stand still.
    const Sleep sleep = [&](std::chrono::seconds pause) {
        waits.emplace_back(pause, uploads());
        if (waits.size() == 3) {
            throw Stop{};
        }
        add_record(1);
        now_ += 61 * minute_ms;
    };
    EXPECT_THROW(run(sender, {}, sleep), Stop);
    using std::chrono::seconds;
    // 180 seconds before the first pass, with nothing sent yet, then 3,600 after each pass, with
    // one more upload every time.
    EXPECT_EQ(waits, (std::vector<std::pair<seconds, std::size_t>>{
                         {seconds(180), 0}, {seconds(3600), 1}, {seconds(3600), 2}}));
}

} // namespace
} // namespace varnel_desktop::agent::crash_reports
