/*
 * Checks three things: the JSON form of a crash record, the folder store that keeps such records,
 * and the bounded reader of small text files. The store tests share a fixture with a temporary
 * folder and a fixed clock. They plant files straight into that folder under the store's own
 * naming, call save, pending or remove, and then compare the returned list with what is left on
 * disk. The record and reader tests need no store and mostly walk through tables of cases.
 */
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/store.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace varnel_desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t now_ms = 1'760'000'000'000;
constexpr std::uint64_t day_ms = 86'400'000;

// The stream is a temporary, so it is flushed and closed when the statement ends and the next line
// of a test can already read the file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A directory iterator gives no fixed order, so the names are sorted before a test compares them.
// Dot files are listed too.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

crash_record::Crash record(std::uint64_t at, std::string process = "app") {
    crash_record::Crash crash;
    crash.at = at;
    crash.process = std::move(process);
    crash.kind = "panic";
    return crash;
}

struct StoreTest : testing::Test {
    varnel_test::TempDir temp;
    // Must stay below temp: its initializer needs the path, and members are destroyed in reverse,
    // so the folder outlives the store.
    Store store{temp.path() / "Crashes", [] { return now_ms; }};

    // Writes past Store::save, so a test can lay down old or surplus records before the store acts
    // on them. Records with the same time and process need different tags, or the second
    // overwrites the first.
    fs::path put(std::uint64_t at, std::uint32_t tag = 0) {
        fs::create_directories(store.folder());
        const crash_record::Crash crash = record(at);
        const fs::path path = store.folder() / Store::file_name(crash, tag);
        write_file(path, to_json(crash));
        return path;
    }
};

TEST(CrashRecord, WritesTheOptionalFieldsOnlyWhenThereIsSomethingInThem) {
    EXPECT_EQ(to_json(record(5)), R"({"at":5,"process":"app","kind":"panic"})");
    const crash_record::Crash full{.at = 7,
                                   .process = "mac",
                                   .kind = "crash",
                                   .app_version = "0.1.0 (3)",
                                   .signal = "SIGSEGV",
                                   .location = "a/src/b.cpp:1:2",
                                   .summary = "boom",
                                   .frames = {"f", "g"}};
    EXPECT_EQ(to_json(full),
              R"x({"at":7,"process":"mac","kind":"crash","appVersion":"0.1.0 (3)",)x"
              R"("signal":"SIGSEGV","location":"a/src/b.cpp:1:2","summary":"boom","frames":["f","g"]})");
    EXPECT_EQ(crash_record::crash_from_json(to_json(full)), full);
}

// Unknown keys are accepted, but a key given twice is refused even when it is unknown, and so is
// text after the closing brace.
TEST(CrashRecord, ReadsOnlyAWholeObjectWithItsThreeRequiredKeys) {
    const struct {
        std::string_view text;
        bool readable;
    } cases[] = {
        {R"({"at":1,"process":"app","kind":"panic","other":[1]})", true},
        {R"({"at":1,"process":"app"})", false},
        {R"({"at":1,"process":"app","kind":"panic","kind":"panic"})", false},
        {R"({"at":1,"process":"app","kind":"panic","x":1,"x":2})", false},
        {R"({"at":-1,"process":"app","kind":"panic"})", false},
        {R"({"at":1,"process":"app","kind":"panic","frames":[1]})", false},
        {R"({"at":1,"process":"app","kind":"panic"} x)", false},
        {R"([1])", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crash_record::crash_from_json(c.text).has_value(), c.readable) << c.text;
    }
}

// The time is padded to 13 digits, which makes names sort by time; a 14-digit time is written
// whole rather than cut. The tag is always eight hex digits.
TEST(CrashRecord, NamesTheFileByPaddedTimeProcessAndTag) {
    EXPECT_EQ(Store::file_name(record(42, "agent"), 0xa1b2c3d4), "0000000000042-agent-a1b2c3d4.json");
    EXPECT_EQ(Store::file_name(record(12345678901234), 0), "12345678901234-app-00000000.json");
}

// With 25 planted records and the saved one there are 26, so six must go. Those are i = 0 to 5,
// which leaves i = 6 as the oldest kept and the last in the newest-first list.
TEST_F(StoreTest, SavingTheTwentySixthKeepsTheTwentyNewest) {
    for (std::uint64_t i = 0; i < 25; ++i) {
        put(now_ms - 1000 + i);
    }
    crash_record::Crash newest = record(now_ms, "server");
    newest.summary = "s";
    const auto saved = store.save(newest);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(fs::status(*saved).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto kept = store.pending(now_ms);
    ASSERT_EQ(kept.size(), 20U);
    EXPECT_EQ(kept.front().first, *saved);
    EXPECT_EQ(kept.front().second.summary, "s");
    EXPECT_EQ(kept.back().second.at, now_ms - 1000 + 6);
    EXPECT_EQ(names_in(store.folder()).size(), 20U);
}

// The age limit is inclusive: a record of exactly 90 days stays and one a millisecond older goes.
// A time in the future is kept as well.
TEST_F(StoreTest, PruningDropsWhatIsOldOrUnreadableAndLeavesTheDotFiles) {
    const fs::path young = put(now_ms - 90 * day_ms);
    const fs::path future = put(now_ms + day_ms);
    const fs::path old = put(now_ms - 90 * day_ms - 1);
    const fs::path zero = put(0);
    write_file(store.folder() / "0000000000001-app-big.json",
               R"({"at":1,"process":"app","kind":"panic","summary":")" + std::string(262'145, 'x') + "\"}");
    write_file(store.folder() / "1760000000000-app-bad.json", "\xff\xfe");
    write_file(store.folder() / "1760000000000-app-nokind.json", R"({"at":1760000000000,"process":"app"})");
    // The link leads to a readable record that is itself kept, yet the link is dropped and its
    // target stays.
    fs::create_symlink(young, store.folder() / "1760000000001-app-link.json");
    write_file(store.folder() / ".seen.json", R"({"ips":[]})");
    write_file(store.folder() / ".last-automatic", "5");

    const auto kept = store.pending(now_ms);
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].first, future);
    EXPECT_EQ(kept[1].first, young);
    // A dot sorts before digits, and the young record's time, 1752224000000, comes before the
    // future one's, 1760086400000.
    EXPECT_EQ(names_in(store.folder()),
              (std::vector<std::string>{".last-automatic", ".seen.json", young.filename().string(),
                                        future.filename().string()}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(zero));
}

TEST_F(StoreTest, RemovesOnlyFilesOfItsOwnFolder) {
    const fs::path mine = put(now_ms);
    const fs::path elsewhere = temp.path() / Store::file_name(record(now_ms), 1);
    write_file(elsewhere, "{}");
    // The second path begins with the store's folder but climbs out of it to the same outside
    // file, so comparing prefixes would not be enough. The two refused paths don't keep the third
    // from being removed.
    store.remove({elsewhere, store.folder() / ".." / elsewhere.filename(), mine});
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(mine));
}

TEST(ReadSmall, RefusesWhatIsNotASmallPlainUtf8File) {
    varnel_test::TempDir temp;
    const fs::path plain = temp.path() / "plain";
    write_file(plain, "héllo");
    fs::create_symlink(plain, temp.path() / "link");
    write_file(temp.path() / "latin1", "h\xe9llo");
    // Opening a pipe for reading normally waits for a writer, so a reader that did so here would
    // hang. The assertion matters because a pipe that was never made would pass as merely missing.
    ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::size_t limit;
        std::optional<std::string> text;
    } cases[] = {
        {"plain", 6, "héllo"},         {"plain", 5, std::nullopt},  {"link", 100, std::nullopt},
        {"latin1", 100, std::nullopt}, {"pipe", 100, std::nullopt}, {"missing", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ips::read_small(temp.path() / c.name, c.limit), c.text) << c.name << " " << c.limit;
    }
}

} // namespace
} // namespace varnel_desktop::diagnostics
