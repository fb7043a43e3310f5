// The routes that only read the store, against the real program over a database filled beforehand.
#include "common/time.hpp"
#include "server/store/store.hpp"
#include "server_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sqlite3.h>

using varnel_test::ServerProcess;
namespace store = varnel_server::store;
using nlohmann::json;

namespace {

// Pads the number to twelve digits, so 13 gives an id ending in 000000000013. Ids of this form
// sort as text in the order of their numbers.
std::string capture_id(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// A larger number gives an older time.
std::string hours_ago(int hours) {
    return varnel::time::iso(varnel::time::Clock::now() - std::chrono::hours(hours));
}

// A data directory with captures stored before the server starts, and the server on it.
class StoreRoutes : public server_test::ServerTest {
protected:
    // Each test calls this at its own moment: the capture tests fill the store first, while others
    // start the server and then write to its database through a second connection.
    void start(const ServerProcess::Env& extra = {}) { start_server(extra); }

    // Returned by value, so the block of the caller decides how long the store lives. The tests
    // put it in an inner block that ends before the server starts.
    store::Store open_store() { return store::Store::open(data_.path()).value(); }

    // Takes the target first and the method second, the reverse of request(), so that GET can be
    // left out.
    varnel_test::HttpResponse get(const std::string& target, const std::string& method = "GET") {
        return request(method, target);
    }
};

} // namespace

TEST_F(StoreRoutes, CaptureListsAreNewestFirstAndCapped) {
    {
        auto s = open_store();
        for (int i = 0; i < 60; ++i) {
            // Higher numbers are newer: note 0 is 100 hours old and note 59 is 41 hours old. The
            // three captures below, one to three hours old, are therefore newer than all the
            // notes.
            ASSERT_TRUE(s.create(capture_id(i), "watch", hours_ago(100 - i), std::nullopt, false));
            ASSERT_TRUE(s.finish(capture_id(i), "note " + std::to_string(i)));
        }
        ASSERT_TRUE(s.create(capture_id(100), "watch", hours_ago(1), std::nullopt, false));
        ASSERT_TRUE(s.finish_unheard(capture_id(100)));
        ASSERT_TRUE(s.create(capture_id(101), "watch", hours_ago(2), std::nullopt, false));
        // This chunk of audio is what sets the capture apart from 102, and what brings it into the
        // list of failed ones.
        ASSERT_TRUE(s.add_chunk(capture_id(101), 3200));
        ASSERT_TRUE(s.fail(capture_id(101), "no speech helper"));
        ASSERT_TRUE(s.create(capture_id(102), "watch", hours_ago(3), std::nullopt, false));
        ASSERT_TRUE(s.fail(capture_id(102), "no audio either")); // failed without audio: not listed
    }
    start();

    const auto all = json::parse(get("/captures").body);
    // Of the 63 captures stored, 50 come back: the three newest and 47 notes, from 59 down to 13.
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all[0]["id"], capture_id(100));
    EXPECT_EQ(all[1]["id"], capture_id(101));
    // The full list does hold the capture that failed without audio; only /captures/failed leaves
    // it out.
    EXPECT_EQ(all[2]["id"], capture_id(102));
    EXPECT_EQ(all[3]["id"], capture_id(59));
    EXPECT_EQ(all[49]["id"], capture_id(13));

    const auto unheard = get("/captures/unheard");
    EXPECT_EQ(unheard.status, 200);
    const auto unheard_list = json::parse(unheard.body);
    ASSERT_EQ(unheard_list.size(), 1u);
    EXPECT_EQ(unheard_list[0]["id"], capture_id(100));

    const auto failed = json::parse(get("/captures/failed").body);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["id"], capture_id(101));

    const auto head = get("/captures", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    const auto deleted = get("/captures", "DELETE");
    // A method the path does not have gives 404, with the methods it does have in the Allow
    // header.
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(deleted.header("allow"), "GET,HEAD,POST");
    // The same request without the token gives 401 instead of 404, so the token is checked before
    // the method matters.
    EXPECT_EQ(varnel_test::http_request(port_, "DELETE", "/captures")->status, 401);
}

TEST_F(StoreRoutes, OneCaptureAndItsActivity) {
    {
        auto s = open_store();
        ASSERT_TRUE(s.create(capture_id(1), "watch", hours_ago(1), std::nullopt, false));
        ASSERT_TRUE(s.finish(capture_id(1), "buy milk"));
    }
    start();
    const auto found = get("/captures/" + capture_id(1));
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(json::parse(found.body)["transcript"], "buy milk");
    // The hex digits of an id may come percent-encoded; the id reaches the handler decoded.
    EXPECT_EQ(get("/captures/" + capture_id(1).substr(0, 35) + "%31").status, 200);

    const auto activity = get("/captures/" + capture_id(1) + "/activity");
    EXPECT_EQ(activity.status, 200);
    // A capture without activity has an empty list and status 200, while an unknown id below gives
    // 404.
    EXPECT_EQ(json::parse(activity.body)["steps"], json::array());

    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // %E2%82%AC decodes to valid UTF-8 and is just an id nobody has, hence 404. The byte FF cannot
    // occur in UTF-8, so decoding itself fails with 400. An empty id and an extra path segment
    // both end in the ordinary 404.
    const std::vector<Case> cases{
        {"/captures/" + capture_id(2), 404, R"({"error":"not found"})"},
        {"/captures/" + capture_id(2) + "/activity", 404, R"({"error":"not found"})"},
        {"/captures/%E2%82%AC", 404, R"({"error":"not found"})"},
        {"/captures/%FF", 400, R"({"error":"Invalid URL: Invalid UTF-8 in `id`"})"},
        {"/captures/", 404, R"({"error":"not found"})"},
        {"/captures/a/b", 404, R"({"error":"not found"})"},
    };
    for (const Case& c : cases) {
        const auto response = get(c.target);
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_EQ(response.body, c.body) << c.target;
    }
}

TEST_F(StoreRoutes, ConversationsByAgeAndArchiveMark) {
    {
        auto s = open_store();
        ASSERT_TRUE(s.create(capture_id(1), "watch", hours_ago(1), std::nullopt, false));
        ASSERT_TRUE(s.finish(capture_id(1), "recent"));
        ASSERT_TRUE(s.create(capture_id(2), "watch", hours_ago(72), std::nullopt, false));
        ASSERT_TRUE(s.finish(capture_id(2), "three days old"));
        ASSERT_TRUE(s.create(capture_id(3), "watch", hours_ago(2), std::nullopt, false));
        ASSERT_TRUE(s.finish(capture_id(3), "put away"));
        ASSERT_TRUE(s.set_archived(capture_id(3), true));
    }
    start();
    // Sorts the ids before they are compared, so these checks cover which conversations are listed
    // and not their order.
    const auto ids = [&](const std::string& target) {
        const auto response = get(target);
        EXPECT_EQ(response.status, 200) << target << ": " << response.body;
        std::vector<std::string> found;
        for (const auto& conversation : json::parse(response.body)) {
            found.push_back(conversation["id"]);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // With no parameters the list leaves out both the capture of 72 hours ago and the archived
    // one. Each of the next requests lifts one of these limits.
    EXPECT_EQ(ids("/conversations"), (std::vector<std::string>{capture_id(1)}));
    EXPECT_EQ(ids("/conversations?hours=100"), (std::vector<std::string>{capture_id(1), capture_id(2)}));
    EXPECT_EQ(ids("/conversations?archived=archived"), (std::vector<std::string>{capture_id(3)}));
    // "all" brings back the archived capture, but the age still counts: the one of 72 hours ago
    // lies outside the 24.
    EXPECT_EQ(ids("/conversations?hours=24&archived=all"),
              (std::vector<std::string>{capture_id(1), capture_id(3)}));

    const auto bad = get("/conversations?hours=soon");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(json::parse(bad.body)["error"].get<std::string>().starts_with("hours: ")) << bad.body;

    // Asked for by its id, the old conversation is found although the list without parameters
    // omits it.
    const auto one = get("/conversations/" + capture_id(2));
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(json::parse(one.body)["id"], capture_id(2));
    const auto none = get("/conversations/" + capture_id(9));
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"error":"no such conversation"})");
}

TEST_F(StoreRoutes, UsageCountsEveryDayBeforeToday) {
    // The server has to start first here, because the insert below needs the table to exist.
    start();
    {
        // The server holds the database open; a second connection writes the counts as another day would.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data_.path() / "varnel.db").c_str(), &db), SQLITE_OK);
        // Lets the insert wait up to a second for a lock held by the server, where it would
        // otherwise fail at once as busy.
        sqlite3_busy_timeout(db, 1000);
        const std::string today = varnel::time::today();
        // The row for today must be missing from the answers; its count is still open.
        const std::string insert = "INSERT INTO usage_daily (day, metric, key, count) VALUES "
                                   "('2026-01-02', 'messages', '', 3), ('2026-01-05', 'sends', 'echo', 2), "
                                   "('" +
                                   today + "', 'messages', '', 9)";
        EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    const auto days = [&](const std::string& target) {
        std::vector<std::string> found;
        const auto answer = json::parse(get(target).body);
        for (const auto& day : answer["days"]) {
            found.push_back(day["day"]);
        }
        return found;
    };
    EXPECT_EQ(days("/usage"), (std::vector<std::string>{"2026-01-02", "2026-01-05"}));
    // The given day needs no row of its own: the list begins with the next day that has one.
    EXPECT_EQ(days("/usage?since=2026-01-03"), (std::vector<std::string>{"2026-01-05"}));
    // Has the form of a date but names no day of the calendar, so it is refused.
    const auto bad = get("/usage?since=2026-02-30");
    EXPECT_EQ(bad.status, 400);
}

// Far from UTC the local date is another day for half of each day: in one of the two zones below it differs
// from the UTC date at any time, so a server that took its day from the local clock would show it.
TEST_F(StoreRoutes, UsageDaysAreUtcDaysWhateverTheLocalZone) {
    const auto now = varnel::time::Clock::now();
    const std::string today = varnel::time::today();
    const std::string yesterday = varnel::time::day(now - std::chrono::hours(24));
    const std::string tomorrow = varnel::time::day(now + std::chrono::hours(24));
    {
        auto s = open_store(); // makes the tables
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_.path() / "varnel.db").c_str(), &db), SQLITE_OK);
    // The counts 1, 2 and 3 tell the days apart in the answer, where only yesterday's 1 may
    // appear.
    const std::string insert = fmt::format("INSERT INTO usage_daily (day, metric, key, count) VALUES "
                                           "('{}', 'messages', '', 1), ('{}', 'messages', '', 2), "
                                           "('{}', 'messages', '', 3)",
                                           yesterday, today, tomorrow);
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    // POSIX zone strings count westwards, so "<+14>-14" is fourteen hours ahead of UTC and
    // "<-12>+12" twelve behind. At 05:00 UTC the first still has the same date and the second has
    // the day before; at 11:00 the first is already in the next day.
    for (const std::string zone : {"<+14>-14", "<-12>+12"}) {
        start({{"TZ", zone}});
        const auto answer = get("/usage");
        // Checked after the answer has come, so that a midnight passing since `today` was taken
        // skips the test instead of failing it.
        if (varnel::time::today() != today) {
            GTEST_SKIP() << "the UTC day changed while the test ran";
        }
        EXPECT_EQ(answer.status, 200) << zone;
        // Doubled braces are how fmt writes a single one, so the text begins with
        // {"days":[{"day":.
        EXPECT_EQ(answer.body, fmt::format(R"({{"days":[{{"day":"{}","counts":[)"
                                           R"({{"metric":"messages","key":"","count":1}}]}}]}})",
                                           yesterday))
            << zone;
        // Ends this server before the next zone starts another on the same data folder.
        server_.reset();
    }
}

TEST_F(StoreRoutes, AStoreFailureAnswers500AndLogsAtError) {
    start();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_.path() / "varnel.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 1000);
    // The table is dropped under the running server, so its next query for the usage fails inside
    // SQLite.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE usage_daily", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    const auto response = get("/usage");
    EXPECT_EQ(response.status, 500);
    const std::string text = json::parse(response.body)["error"];
    EXPECT_TRUE(text.starts_with("the store: ")) << text;
    // The log line may arrive later than the response, so the test waits for it before searching
    // the output.
    ASSERT_TRUE(server_->wait_for_error("GET /usage → 500"));
    // A pattern, because the duration differs from run to run; a search, because the line is only
    // part of the whole output.
    EXPECT_TRUE(std::regex_search(server_->err(),
                                  std::regex(R"(Z ERROR \[http\] GET /usage → 500 \(\d+ ms\): the store: )")))
        << server_->err();
}
