// The daily usage pass against a local server that proves it holds the token and an account server, both
// scripted on loopback, with the clock in the test's hands: what is asked for, what is uploaded, what
// `usage.json` says after, across days and across a restart of the agent.

#include "account/addresses.hpp"
#include "agent/config/relay_config.hpp"
#include "agent/usage/pass.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace usage = varnel_desktop::agent::usage;
namespace prefs = varnel_desktop::prefs;
using nlohmann::ordered_json;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using usage::Day;
using usage::Outcome;
using varnel_test::RecordedRequest;
using varnel_test::Reply;

// Goes unescaped into an expected JSON text further down, so it must not contain quotes or
// backslashes.
constexpr std::string_view client_text = "Varnel/1.2.3 (45; Debian GNU/Linux 12; Test Box)";

// 2026-03-10, a Tuesday, at the given time of day in UTC.
std::chrono::system_clock::time_point march_10(std::chrono::minutes at) {
    // The offset may run past midnight: 71 hours and 30 minutes give 23:30 on the 12th.
    return std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + at;
}

std::string text_of(Day day) {
    return usage::text_of(day);
}

// The 6 is the length of "since=". All that follows is taken, so it has to be the last parameter;
// a request without it gives an empty string.
std::string since_of(const RecordedRequest& request) {
    const auto at = request.target.find("since=");
    return at == std::string::npos ? std::string() : request.target.substr(at + 6);
}

// Day records as the local server writes them, one for each day from `first` to `last`.
ordered_json day_records(Day first, Day last) {
    ordered_json records = ordered_json::array();
    for (Day day = first; day <= last; day += days{1}) {
        // Counts from 1 on the first day, so each record of an answer differs from the others and
        // a shifted or swapped day shows. A `last` before `first` gives an empty array.
        const auto count = static_cast<int>((day - first).count()) + 1;
        records.push_back({{"day", text_of(day)},
                           {"counts", {{{"metric", "captures"}, {"key", "watch"}, {"count", count}}}}});
    }
    return records;
}

std::vector<std::string> days_in(const ordered_json& records) {
    std::vector<std::string> found;
    for (const auto& record : records) {
        found.push_back(record.at("day").get<std::string>());
    }
    return found;
}

class UsagePass : public ::testing::Test {
protected:
    UsagePass() {
        // A write to a connection the other side has closed then returns an error instead of
        // ending the test process.
        varnel::process::ignore_sigpipe();
        api_test::prove_with(local_, token_);
        // The local server answers every day from the one asked for, through the day in progress: the
        // pass must leave that last one out.
        local_.route("GET", "/usage", [this](const RecordedRequest& request) {
            // A missing or impossible day gets a 400, which makes the pass fail rather than send
            // something by accident.
            const auto since = usage::read_day(since_of(request));
            if (!since) {
                return Reply::json(400, R"({"error":"since must be a day"})");
            }
            // The clock is read for each request, so the answer moves on when a test moves `now_`.
            return Reply::json(200, ordered_json{{"days", day_records(*since, usage::day_of(now_))}}.dump());
        });
        settings_.relay_enabled = true;
        settings_.relay_url = "https://relay.varnel.app";
        // The spaces are there on purpose: the upload is expected to carry the token without them.
        settings_.relay_token = " mac-token ";
        // The slash at the end must not double up when the path is added, as the fake's route is
        // plain `/usage`.
        settings_.server_url = local_.url() + "/";
    }

    // The functions read the fixture's fields when called, so a changed clock or setting holds
    // from the next pass on.
    usage::Sources sources() {
        return {
            .now = [this] { return now_; },
            .load_prefs = [this] { return settings_; },
            .config_of =
                [](const prefs::Prefs& p) { return varnel_desktop::agent::config::config_at_start(p); },
            // The service's account server is the fake; any other relay has none.
            .account_server_of = [this](std::string_view relay_url) -> std::optional<std::string> {
                // The real lookup decides only whether the relay has an account server. Its
                // address is then swapped for the fake's, so no upload leaves the computer.
                if (!varnel_desktop::account::server_for(relay_url)) {
                    return std::nullopt;
                }
                return account_.url();
            },
            .state_file = [this] { return std::optional(state_file()); },
            .client_text = [] { return std::string(client_text); },
            .log = [this](std::string_view line) { log_.emplace_back(line); },
        };
    }

    // A new Pass each time, so whatever one pass has to tell the next must go through the state
    // file.
    Outcome pass() { return usage::Pass(sources()).run_once(); }

    std::filesystem::path state_file() const { return folder_.path() / "usage.json"; }
    // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so
    // the text is on disk before a pass reads it.
    void store(std::string_view text) const { std::ofstream(state_file()) << text; }
    // A missing file gives "(none)", which can't be confused with an empty one.
    std::string stored() const {
        return std::filesystem::exists(state_file()) ? varnel_test::read_file(state_file()) : "(none)";
    }

    // Covers all requests since the fixture was made, not just the last pass, so tests look at the
    // last entry or at the growth.
    std::vector<std::string> asked_since() const {
        std::vector<std::string> found;
        for (const auto& request : local_.requests_to("GET", "/usage")) {
            found.push_back(since_of(request));
        }
        return found;
    }

    Day today() const { return usage::day_of(now_); }

    // Has to stand before the environment override below, which is initialised from it.
    const std::string token_ = api_test::fresh_token();
    varnel_test::ScopedEnv env_token_{"VARNEL_TOKEN", token_};
    // Held unset so that a value in the surrounding environment can't reach the test.
    varnel_test::ScopedEnv env_url_{"VARNEL_URL", std::nullopt};
    varnel_test::FakeHttp local_;
    varnel_test::FakeAccountServer account_{"code", ordered_json::object()};
    varnel_test::TempDir folder_;
    prefs::Prefs settings_;
    std::chrono::system_clock::time_point now_ = march_10(hours(9));
    std::vector<std::string> log_;
};

TEST_F(UsagePass, AsksFromTheDayAfterTheStoredOneButNeverForMoreThanSevenDays) {
    struct Case {
        std::string name;
        std::optional<std::string> file; // usage.json's text, none for no file
        std::chrono::minutes at;         // on 2026-03-10, UTC
        std::string since;
    };
    // On the 10th the earliest day asked for is the 3rd, seven days back. Stored 7 March gives the
    // 8th; stored 8 February would give the 9th of that month, so the limit applies. A file that
    // can't be read properly counts as no file: with `sentThrough` twice, either value alone would
    // have meant nothing was due.
    const std::vector<Case> cases = {
        {"no file yet", std::nullopt, hours(9), "2026-03-03"},
        {"three days ago", R"({"sentThrough":"2026-03-07"})", hours(9), "2026-03-08"},
        {"thirty days ago", R"({"sentThrough":"2026-02-08"})", hours(9), "2026-03-03"},
        {"nothing sent", R"({"sentThrough":null,"other":1})", hours(9), "2026-03-03"},
        {"no sentThrough key", R"({"x":"2026-03-08"})", hours(9), "2026-03-03"},
        {"not JSON", "sent", hours(9), "2026-03-03"},
        {"the wrong shape", R"(["2026-03-08"])", hours(9), "2026-03-03"},
        {"not a day", R"({"sentThrough":"2026-02-30"})", hours(9), "2026-03-03"},
        {"sentThrough twice", R"({"sentThrough":"2026-03-09","sentThrough":"2026-03-09"})", hours(9),
         "2026-03-03"},
        // Just after midnight UTC the new day counts, whatever the local date is.
        {"five past midnight UTC", R"({"sentThrough":"2026-03-08"})", minutes(5), "2026-03-09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state_file());
        if (c.file) {
            store(*c.file);
        }
        now_ = march_10(c.at);
        // The fake keeps its requests from case to case, so the number before the pass is needed
        // to see that exactly one was added.
        const auto asked_before = local_.requests_to("GET", "/usage").size();

        EXPECT_EQ(pass(), Outcome::sent);
        const auto asked = asked_since();
        ASSERT_EQ(asked.size(), asked_before + 1);
        EXPECT_EQ(asked.back(), c.since);
        // The whole text is compared, so other keys in the old file, such as "other", are not
        // carried over. The day in progress, the 10th, isn't marked as sent.
        EXPECT_EQ(stored(), R"({"sentThrough":"2026-03-09"})");
        EXPECT_EQ(log_.back(), "usage: sent the daily summary");
    }
}

TEST_F(UsagePass, UploadsTheLocalDaysWithTheClientTextUnderTheComputersToken) {
    EXPECT_EQ(pass(), Outcome::sent);

    // Two different tokens: the local server gets its own, the account server the relay token from
    // the settings with its spaces removed.
    EXPECT_EQ(local_.requests_to("GET", "/usage").at(0).authorization, "Bearer " + token_);
    const auto uploads = account_.usage_uploads();
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].authorization, "Bearer mac-token");
    EXPECT_EQ(uploads[0].content_type, "application/json");
    // The members in this order, and the local records as they came, but for the day in progress.
    const ordered_json expected = {{"client", client_text},
                                   {"days", day_records(today() - days{7}, today() - days{1})}};
    // Comparing the texts makes the order of the members count. The days are the 3rd to the 9th
    // with counts 1 to 7; the 10th, which the local server also returned, is gone.
    EXPECT_EQ(uploads[0].body.dump(), expected.dump());
}

TEST_F(UsagePass, EachFinishedDayIsUploadedOnceHourAfterHourAcrossDaysAndRestarts) {
    // Three days of hourly passes; each pass is made afresh and knows only the file, as after a restart.
    std::multiset<std::string> uploaded;
    // Kept across the passes, so each upload is looked at once, against the clock of the pass that
    // made it.
    std::size_t seen = 0;
    for (int hour = 0; hour < 72; ++hour) {
        now_ = march_10(hours(hour) + minutes(30));
        // Most passes find nothing due and are skipped, which is fine here; only a failure ends
        // the test.
        ASSERT_NE(pass(), Outcome::failed) << log_.back();
        const auto uploads = account_.usage_uploads();
        for (; seen < uploads.size(); ++seen) {
            for (const auto& day : days_in(uploads[seen].body.at("days"))) {
                // Days are written year first with leading zeros, so comparing them as text orders
                // them by date.
                EXPECT_LT(day, text_of(today())) << "a day not yet over was uploaded";
                // A multiset keeps repeats, so a day uploaded twice would break the comparison at
                // the end.
                uploaded.insert(day);
            }
        }
    }
    // One upload a day, the first one with the seven days before it.
    EXPECT_EQ(seen, 3U);
    std::multiset<std::string> expected;
    // The 3rd to the 11th, nine days: the pass on the 10th sends seven, those on the 11th and 12th
    // one each. The 12th isn't over when the last pass runs at 23:30.
    for (Day day = usage::day_of(march_10(hours(0))) - days{7}; day <= usage::day_of(march_10(hours(24)));
         day += days{1}) {
        expected.insert(text_of(day));
    }
    EXPECT_EQ(uploaded, expected);
    EXPECT_EQ(stored(), R"({"sentThrough":"2026-03-11"})");
    EXPECT_EQ(std::ranges::count(log_, std::string("usage: sent the daily summary")), 3);
}

TEST_F(UsagePass, NothingIsAskedNorLoggedWhenNothingIsDueOrWantedOrPossible) {
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::function<void(prefs::Prefs&)> change;
    };
    // A stored day in the future is left as it is and simply means nothing is due. A token of
    // spaces only counts as no token.
    const std::vector<Case> cases = {
        {"yesterday sent already", R"({"sentThrough":"2026-03-09"})", [](prefs::Prefs&) {}},
        {"a day still to come sent already", R"({"sentThrough":"2026-04-01"})", [](prefs::Prefs&) {}},
        {"usage not shared", std::nullopt, [](prefs::Prefs& p) { p.share_usage = false; }},
        {"the relay off", std::nullopt, [](prefs::Prefs& p) { p.relay_enabled = false; }},
        {"no token", std::nullopt, [](prefs::Prefs& p) { p.relay_token = "  "; }},
        {"a relay of the user's own", std::nullopt,
         [](prefs::Prefs& p) { p.relay_url = "https://relay.example.org"; }},
    };
    // Each case starts again from this copy, so the change made by one doesn't leak into the next.
    const prefs::Prefs signed_in = settings_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state_file());
        if (c.file) {
            store(*c.file);
        }
        settings_ = signed_in;
        c.change(settings_);
        // Three passes on the same day, because a skipped pass must neither write the file nor
        // leave something behind that makes the next one act.
        for (int hour = 0; hour < 3; ++hour) {
            now_ = march_10(hours(9 + hour));
            EXPECT_EQ(pass(), Outcome::skipped);
        }
        EXPECT_EQ(stored(), c.file.value_or("(none)"));
    }
    // Looks at requests of every kind, so the local server isn't even asked to prove itself when
    // there is nothing to do.
    EXPECT_TRUE(local_.requests().empty());
    EXPECT_TRUE(account_.usage_uploads().empty());
    EXPECT_TRUE(log_.empty());
}

TEST_F(UsagePass, AFailedPassSaysWhichSideFailedKeepsTheFileAndTheNextPassTriesAgain) {
    struct Case {
        std::string name;
        std::function<void()> break_it;
        std::string starts;
    };
    // The text after "daily summary:" names the side that failed. Where the rest depends on a
    // parser or on the proof, only the fixed beginning is given.
    const std::vector<Case> cases = {
        {"the account server refuses", [this] { account_.answer_usage(500); },
         "usage: couldn't send the daily summary: account server: http status: 500"},
        {"the account token is revoked", [this] { account_.answer_usage(401); },
         "usage: couldn't send the daily summary: account server: http status: 401"},
        {"the local server fails", [this] { local_.route("GET", "/usage", Reply::json(500, "{}")); },
         "usage: couldn't send the daily summary: varnel-server: http status: 500"},
        {"the local answer isn't JSON", [this] { local_.route("GET", "/usage", Reply::text(200, "days")); },
         "usage: couldn't send the daily summary: varnel-server: "},
        {"the local server can't prove itself",
         [this] { api_test::prove_with(local_, api_test::fresh_token()); },
         "usage: couldn't send the daily summary: varnel-server: server_unverified: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the 6th stored, both the failed pass and the one after it have to ask from the 7th.
        store(R"({"sentThrough":"2026-03-06"})");
        log_.clear();
        // Everything is put in working order before the case breaks its one part, so no fault of
        // the case before remains. The other order would undo the break.
        account_.answer_usage(200);
        api_test::prove_with(local_, token_);
        local_.route("GET", "/usage", Reply::json(200, R"({"days":[]})"));
        c.break_it();

        EXPECT_EQ(pass(), Outcome::failed);
        // One line for each failed pass: the log was emptied above, so a second message would
        // show.
        ASSERT_EQ(log_.size(), 1U);
        EXPECT_TRUE(log_[0].starts_with(c.starts)) << log_[0];
        // The file moves on only after a successful upload. If it moved here, the days from the
        // 7th on would never be sent.
        EXPECT_EQ(stored(), R"({"sentThrough":"2026-03-06"})");

        // An hour later, mended: the same days again.
        account_.answer_usage(200);
        local_.route("GET", "/usage", Reply::json(200, R"({"days":[]})"));
        api_test::prove_with(local_, token_);
        // Still the same day, so the retry has the same days to send.
        now_ += hours(1);
        EXPECT_EQ(pass(), Outcome::sent);
        EXPECT_EQ(asked_since().back(), "2026-03-07");
        // The answer had no records at all, yet the file goes to yesterday: it notes how far was
        // asked and sent, not the last day with counts.
        EXPECT_EQ(stored(), R"({"sentThrough":"2026-03-09"})");
        // Puts the clock back to nine, so each case begins at the same time.
        now_ -= hours(1);
    }
}

TEST_F(UsagePass, AnAnswerWithoutDaysUploadsNullAndStillCountsAsSent) {
    // Valid JSON of an unexpected shape isn't a failure, unlike text that isn't JSON. The upload
    // carries null for the days, and the unknown member isn't passed on.
    local_.route("GET", "/usage", Reply::json(200, R"({"other":[1]})"));

    EXPECT_EQ(pass(), Outcome::sent);
    const auto uploads = account_.usage_uploads();
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].body.dump(), R"({"client":")" + std::string(client_text) + R"(","days":null})");
    EXPECT_EQ(stored(), R"({"sentThrough":"2026-03-09"})");
}

TEST_F(UsagePass, WithoutAServerTokenTheCountsAreAskedForWithoutOne) {
    const varnel_test::TempDir empty_data;
    // Covers the fixture's token for this test. The empty data folder is needed as well, so that a
    // token stored on the computer running the test isn't picked up in its place.
    const varnel_test::ScopedEnv no_token("VARNEL_TOKEN", std::nullopt);
    const varnel_test::ScopedEnv data("VARNEL_DATA_DIR", empty_data.path().string());

    EXPECT_EQ(pass(), Outcome::sent);
    const auto asked = local_.requests_to("GET", "/usage");
    ASSERT_EQ(asked.size(), 1U);
    // The header is left out altogether, not sent with an empty token.
    EXPECT_EQ(asked[0].authorization, std::nullopt);
    EXPECT_TRUE(local_.requests_to("GET", "/health").empty()); // nothing to prove without a token
}

TEST(UsageTarget, OnlyTheServicesRelayWithATokenAndTheRelayOnHasOne) {
    struct Case {
        std::string name;
        varnel_desktop::relay::Config config;
        std::optional<std::string> server;
    };
    const std::string local = "http://127.0.0.1:8787";
    // The first row is the working one, and the failing rows change one thing each: the switch,
    // the token, or the relay's address. A regional relay leads to the same account server as the
    // main one, and the right host over plain http has none.
    const std::vector<Case> cases = {
        {"the service's relay", {"https://relay.varnel.app", "t", true, local}, "https://varnel.app"},
        {"a regional relay", {"https://eu.relay.varnel.app", "t", true, local}, "https://varnel.app"},
        {"the relay off", {"https://relay.varnel.app", "t", false, local}, std::nullopt},
        {"no token", {"https://relay.varnel.app", "", true, local}, std::nullopt},
        {"no relay address", {"", "t", true, local}, std::nullopt},
        {"an own relay", {"https://relay.example.org", "t", true, local}, std::nullopt},
        {"plain http", {"http://relay.varnel.app", "t", true, local}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Uses the real lookup, unlike the fixture, so the addresses in the table are the ones it
        // gives.
        const auto target = usage::target_of(
            c.config, [](std::string_view relay) { return varnel_desktop::account::server_for(relay); });
        // No target is an expected result, and the comparison below would read an empty optional,
        // so the case ends here.
        if (!c.server) {
            EXPECT_EQ(target, std::nullopt) << c.name;
            continue;
        }
        // The target is compared as a whole: the account server, the relay token and the local
        // server's address have to come through together.
        EXPECT_EQ(target, (usage::Target{*c.server, "t", local})) << c.name;
    }
}

} // namespace
