// `update.json`: its exact bytes, its reading rules (anything ill-formed reads as the empty state), saving
// as a private file, a failed save logged or returned, and the list of rolled-back versions.

#include "tests/support/file_modes.hpp"
#include "tests/support/server_process.hpp"
#include "upkeep/install/state.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace install = varnel_desktop::upkeep::install;
namespace release = varnel_desktop::upkeep::release;
namespace fs = std::filesystem;
using install::State;

namespace {

release::Version v(const char* text) {
    return *release::Version::parse(text);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

const std::string empty_file = "{\n  \"pending\": null,\n  \"failed\": [],\n  \"staging\": null\n}";

const std::string full_file = R"({
  "pending": {
    "version": "0.2.0-1100",
    "from": "0.1.0-1027",
    "backup": "/home/ana/.local/opt/.varnel-staging-1",
    "starts": 2,
    "healthyBefore": false
  },
  "failed": [
    {
      "version": "0.1.5-1090",
      "at": "2026-12-01T08:00:00+00:00",
      "why": "it kept stopping"
    },
    {
      "version": "0.1.6-1095",
      "at": "2026-12-02T09:30:15.250+00:00",
      "why": "its server didn't come up"
    }
  ],
  "staging": "/home/ana/.local/opt/.varnel-staging-2 \u00e9t\u00e9"
})";

class UpdateFile : public testing::Test {
protected:
    fs::path file() const { return settings_ / install::file_name; }

    varnel_test::TempDir dir_;
    fs::path settings_ = dir_.path() / "config" / "Varnel";
};

TEST_F(UpdateFile, NoFileIsTheEmptyStateWhichSavesAsNothingPendingOrFailed) {
    const auto state = State::load(settings_);
    EXPECT_EQ(state, State{});

    ASSERT_TRUE(state.save(settings_));
    EXPECT_EQ(read_file(file()), empty_file);
    EXPECT_EQ(varnel_test::mode_of(file()), 0600);
    EXPECT_EQ(varnel_test::mode_of(settings_), 0700);
}

TEST_F(UpdateFile, RoundTripsByteForByte) {
    // The texts are written as the file writes them: non-ASCII characters as they are, not escaped.
    const auto written = State::read(full_file).text();
    ASSERT_TRUE(written);
    const std::string file_text = *written;
    EXPECT_NE(file_text.find("\"/home/ana/.local/opt/.varnel-staging-2 \xc3\xa9t\xc3\xa9\""),
              std::string::npos);

    for (const auto& text : {empty_file, file_text}) {
        write_file(file(), text);
        const auto state = State::load(settings_);
        ASSERT_TRUE(state.save(settings_));
        EXPECT_EQ(read_file(file()), text);
    }

    const auto state = State::load(settings_);
    ASSERT_TRUE(state.pending);
    EXPECT_EQ(state.pending->version.text(), "0.2.0-1100");
    EXPECT_EQ(state.pending->from.text(), "0.1.0-1027");
    EXPECT_EQ(state.pending->backup, "/home/ana/.local/opt/.varnel-staging-1");
    EXPECT_EQ(state.pending->starts, 2u);
    EXPECT_FALSE(state.pending->healthy_before);
    ASSERT_EQ(state.failed.size(), 2u);
    EXPECT_EQ(state.failed[1].at, "2026-12-02T09:30:15.250+00:00");
    EXPECT_EQ(state.failed[1].why, "its server didn't come up");
    ASSERT_TRUE(state.staging);
}

TEST_F(UpdateFile, FollowsItsReadingRules) {
    const std::string pending =
        R"("pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b", "starts": 1})";
    struct Case {
        const char* name;
        std::string text;
        bool empty; // read as the empty state
    };
    const Case cases[] = {
        {"an empty object", "{}", true},
        {"nulls", R"({"pending": null, "staging": null})", true},
        {"a pending entry without healthyBefore", "{" + pending + "}", false},
        {"unknown keys", "{\"next\": [1, 2], " + pending + ", \"x\": {}}", false},
        {"not JSON", "pending", true},
        {"empty", "", true},
        {"an array", "[]", true},
        {"two pending keys", "{" + pending + ", " + pending + "}", true},
        {"a pending entry without starts",
         R"({"pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b"}})", true},
        {"a pending entry without backup",
         R"({"pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "starts": 0}})", true},
        {"starts past 32 bits",
         R"({"pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b", "starts": 4294967296}})",
         true},
        {"negative starts",
         R"({"pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b", "starts": -1}})",
         true},
        {"a repeated key in the pending entry",
         R"({"pending": {"version": "0.2.0-1100", "version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b", "starts": 0}})",
         true},
        {"healthyBefore null",
         R"({"pending": {"version": "0.2.0-1100", "from": "0.1.0-1027", "backup": "/b", "starts": 0, "healthyBefore": null}})",
         true},
        {"a version that is not one",
         R"({"pending": {"version": "1.2", "from": "0.1.0-1027", "backup": "/b", "starts": 0}})", true},
        {"a failed version that is not one",
         R"({"failed": [{"version": "1.2", "at": "2026-12-01T08:00:00+00:00", "why": "x"}]})", true},
        {"a failed entry without why",
         R"({"failed": [{"version": "1.2.3-4", "at": "2026-12-01T08:00:00+00:00"}]})", true},
        {"failed null", R"({"failed": null})", true},
        {"staging a number", R"({"staging": 5})", true},
        {"something after the object", "{" + pending + "} {}", true},
    };
    for (const auto& c : cases) {
        write_file(file(), c.text);
        const auto state = State::load(settings_);
        EXPECT_EQ(state == State{}, c.empty) << c.name;
    }

    write_file(file(), "{" + pending + "}");
    const auto state = State::load(settings_);
    ASSERT_TRUE(state.pending);
    EXPECT_TRUE(state.pending->healthy_before);
}

TEST_F(UpdateFile, ARollbackKeepsOneEntryPerVersionAndTheNewestTwenty) {
    using namespace std::chrono;
    const auto day = sys_days(year(2026) / December / 1);
    State state;
    state.fail(v("1.0.0-1"), "it kept stopping", day);
    state.fail(v("1.0.0-2"), "it kept stopping", day + hours(1));
    state.fail(v("1.0.0-1"), "its server didn't come up", day + hours(2));

    ASSERT_EQ(state.failed.size(), 2u);
    EXPECT_EQ(state.failed[0].version.text(), "1.0.0-2");
    EXPECT_EQ(state.failed[1].version.text(), "1.0.0-1");
    EXPECT_EQ(state.failed[1].why, "its server didn't come up");
    EXPECT_EQ(state.failed[1].at, "2026-12-01T02:00:00+00:00");

    for (std::uint64_t build = 3; build <= 21; ++build) {
        state.fail(release::Version{.major = 1, .build = build}, "it kept stopping", day + hours(build));
    }
    ASSERT_EQ(state.failed.size(), install::failed_limit);
    EXPECT_EQ(state.failed.front().version.text(), "1.0.0-1");
    state.fail(v("1.0.0-22"), "it kept stopping", day + hours(22));
    ASSERT_EQ(state.failed.size(), install::failed_limit);
    EXPECT_EQ(state.failed.front().version.text(), "1.0.0-3");
    EXPECT_EQ(state.failed.back().version.text(), "1.0.0-22");
}

TEST(RollbackTime, IsUtcWithAZeroOffsetAndTheFractionDigitsItNeeds) {
    using namespace std::chrono;
    const auto at = sys_days(year(2026) / December / 19) + hours(20) + minutes(5) + seconds(3);
    struct Case {
        system_clock::duration extra;
        const char* text;
    };
    const Case cases[] = {
        {{}, "2026-12-19T20:05:03+00:00"},
        {milliseconds(250), "2026-12-19T20:05:03.250+00:00"},
        {microseconds(1), "2026-12-19T20:05:03.000001+00:00"},
        {nanoseconds(7), "2026-12-19T20:05:03.000000007+00:00"},
        {nanoseconds(123'456'000), "2026-12-19T20:05:03.123456+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install::rollback_time(at + c.extra), c.text);
    }
}

TEST_F(UpdateFile, AFailedSaveSaysWhichFileAndWhy) {
    // Where the settings folder should be, a file is in the way.
    write_file(settings_, "not a folder");
    State state;
    state.staging = "/home/ana/.local/opt/.varnel-staging-3";

    const auto saved = state.save(settings_);

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("couldn't write " + file().string() + ": ")) << saved.error();
    EXPECT_GT(saved.error().size(), ("couldn't write " + file().string() + ": ").size());
    testing::internal::CaptureStderr();
    state.note(settings_);
    const auto logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(" update: " + saved.error() + "\n"), std::string::npos) << logged;
    EXPECT_EQ(read_file(settings_), "not a folder");
}

TEST_F(UpdateFile, APathThatIsNoTextIsNotWritten) {
    write_file(file(), full_file);
    State state = State::load(settings_);
    state.staging = fs::path("/home/ana/\xff\xfe");

    const auto saved = state.save(settings_);

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("couldn't write " + file().string() + ": ")) << saved.error();
    EXPECT_EQ(read_file(file()), full_file);
}

} // namespace
