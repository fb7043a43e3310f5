/*
 * Writes small `.ips` files, each a JSON header line followed by a JSON body, and checks which
 * names are accepted, how the fields become a record, and how the store takes reports in. The
 * helpers supply one good report, which the tests then alter. File times are set by hand where
 * they matter, because they decide which reports are opened, in what order, and the time of a
 * record whose header has none.
 */
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/ips/unseen.hpp"
#include "diagnostics/seen.hpp"
#include "diagnostics/store.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

// 2025-10-09 08:53:20 UTC, two hours after the moment in the header below, whose clock time is the
// same but at +0200.
constexpr std::uint64_t now_ms = 1'760'000'000'000;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void set_modified(const fs::path& path, std::uint64_t ms) {
    const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
    // The file clock may count from another epoch than the system clock, so the time has to be
    // converted and not just cast.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

nlohmann::json header() {
    return {{"app_name", "varnel-desktop"},
            {"bug_type", "309"},
            {"timestamp", "2025-10-09 08:53:20.50 +0200"},
            {"app_version", "0.1.0"},
            {"build_version", "1027"}};
}

// The frames sit in thread 1, the faulting one, and thread 0 is empty, so reading the wrong thread
// yields no frames. The four frames cover a symbol, a valid image index, an index past the two
// images, and a negative index without an offset.
nlohmann::json body() {
    return {{"exception", {{"signal", "SIGSEGV"}, {"type", "EXC_BAD_ACCESS"}}},
            {"usedImages", {{{"name", "/home/alice/app/bin/varnel-desktop"}}, {{"name", "/lib/libc.so.6"}}}},
            {"faultingThread", 1},
            {"threads",
             {{{"frames", nlohmann::json::array()}},
              {{"frames",
                {{{"symbol", "varnel_desktop::main"}},
                 {{"imageIndex", 1}, {"imageOffset", 4096}},
                 {{"imageIndex", 3}, {"imageOffset", 4096}},
                 {{"imageIndex", -1}}}}}}}};
}

std::string report(const nlohmann::json& head, const nlohmann::json& rest) {
    // Dumping without an indent puts no line break in the header, so the first newline is the
    // border between the two parts.
    return head.dump() + "\n" + rest.dump();
}

struct Reports : testing::Test {
    varnel_test::TempDir temp;
    // Built from `temp`, which must therefore stay declared before it: members are initialised in
    // order of declaration.
    fs::path folder = temp.path() / "reports";
    Reports() { fs::create_directories(folder); }

    std::optional<crash_record::Crash> parsed(const std::string& text) {
        const fs::path path = folder / "varnel-desktop-1.ips";
        write_file(path, text);
        // 77 is an unmistakable modification time; it appears in a record only when the header's
        // timestamp could not be used.
        return ips::parse({.modified = 77, .name = "varnel-desktop-1.ips", .path = path});
    }
};

TEST(ReportNames, TakesOnlyThisProgramsReports) {
    // The prefix must match as a whole: `Varnel_` passes, `Varnelx-` and plain `varnel-` do not.
    // The ending is case-sensitive and must come last, so `.IPS` and `.ips.tmp` are refused.
    const struct {
        std::string_view name;
        bool ours;
    } cases[] = {
        {"varnel-desktop-2025-10-09-085320.ips", true},
        {"Varnel_2025-10-09.ips", true},
        {"Varnelx-2025.ips", false},
        {"varnel-2025.ips", false},
        {"varnel-desktop-2025.IPS", false},
        {"varnel-desktop-2025.ips.tmp", false},
        {"other-2025.ips", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ips::is_report_name(c.name), c.ours) << c.name;
    }
}

TEST_F(Reports, ParsesHeaderAndBodyIntoARecord) {
    const auto crash = parsed(report(header(), body()));
    ASSERT_TRUE(crash);
    // 08:53:20.50 at +0200 is 06:53:20.50 UTC, which keeps its half second as the final 500.
    EXPECT_EQ(crash->at, 1'759'992'800'500U);
    EXPECT_EQ(crash->process, "mac");
    EXPECT_EQ(crash->kind, "crash");
    EXPECT_EQ(crash->app_version, "0.1.0 (1027)");
    EXPECT_EQ(crash->signal, "SIGSEGV");
    // Offset 4096 prints as 0x1000, and the image path is cut to its last part, which keeps the
    // home folder out. An index that names no image shows as `…`, and a missing offset as 0x0.
    EXPECT_EQ(crash->frames,
              (std::vector<std::string>{"varnel_desktop::main", "libc.so.6 +0x1000", "… +0x1000", "… +0x0"}));
}

TEST_F(Reports, ReadsEachFieldByItsRule) {
    // In a merge patch null removes a key, so the first case has no signal and falls back to the
    // type. The hyphenated signal is present but refused, and gives an empty field although the
    // type is still there. A time before the epoch becomes 0, while an unreadable one falls back
    // to 77.
    const struct {
        std::string_view what;
        nlohmann::json head_patch;
        nlohmann::json body_patch;
        std::string signal;
        std::string app_version;
        std::uint64_t at;
    } cases[] = {
        {"type alone",
         {},
         {{"exception", {{"signal", nullptr}, {"type", "EXC_BAD_2"}}}},
         "EXC_BAD_2",
         "0.1.0 (1027)",
         1'759'992'800'500},
        {"signal with a hyphen",
         {},
         {{"exception", {{"signal", "SIG-X"}}}},
         "",
         "0.1.0 (1027)",
         1'759'992'800'500},
        {"empty build", {{"build_version", ""}}, {}, "SIGSEGV", "0.1.0", 1'759'992'800'500},
        {"no version", {{"app_version", nullptr}}, {}, "SIGSEGV", "", 1'759'992'800'500},
        {"bad timestamp", {{"timestamp", "yesterday"}}, {}, "SIGSEGV", "0.1.0 (1027)", 77},
        {"before the epoch", {{"timestamp", "1969-12-31 23:00:00 +0000"}}, {}, "SIGSEGV", "0.1.0 (1027)", 0},
        {"numeric bug type", {{"bug_type", 309}}, {}, "SIGSEGV", "0.1.0 (1027)", 1'759'992'800'500},
    };
    for (const auto& c : cases) {
        nlohmann::json head = header();
        // An empty `{}` in the table is a null value, not an empty object. Merging null would
        // replace the whole document, so it is skipped.
        if (c.head_patch.is_object()) {
            head.merge_patch(c.head_patch);
        }
        nlohmann::json rest = body();
        if (c.body_patch.is_object()) {
            rest.merge_patch(c.body_patch);
        }
        const auto crash = parsed(report(head, rest));
        ASSERT_TRUE(crash) << c.what;
        EXPECT_EQ(crash->signal, c.signal) << c.what;
        EXPECT_EQ(crash->app_version, c.app_version) << c.what;
        EXPECT_EQ(crash->at, c.at) << c.what;
    }
}

TEST_F(Reports, SkipsWhatIsNotAReportOfOurs) {
    nlohmann::json named_by_body = header();
    named_by_body.erase("app_name");
    nlohmann::json with_name = body();
    // Without `app_name` in the header, `procName` in the body is enough to claim the report; the
    // third refused case below has neither.
    with_name["procName"] = "varnel-desktop";
    EXPECT_TRUE(parsed(report(named_by_body, with_name)));
    nlohmann::json other_app = header();
    other_app["app_name"] = "Other";
    nlohmann::json other_kind = header();
    other_kind["bug_type"] = "210";
    // After the wrong program, wrong kind and missing name come a header alone, a cut-off body, a
    // broken header, a valid report padded with 4 MiB of spaces, and a body that is not JSON.
    // Spaces after JSON are allowed, so the padded one can only fail by its size.
    const std::string cases[] = {
        report(other_app, body()),
        report(other_kind, body()),
        report(named_by_body, body()),
        header().dump(),
        header().dump() + "\n{",
        "{\n" + body().dump(),
        header().dump() + "\n" + body().dump() + std::string(4'194'304, ' '),
        header().dump() + "\n\xff",
    };
    for (const auto& text : cases) {
        // Shows just the start of the text, since one of the cases is over 4 MiB.
        EXPECT_FALSE(parsed(text)) << text.substr(0, 200);
    }
}

TEST_F(Reports, KeepsSixtyFourFramesOfTheFaultingThread) {
    nlohmann::json many = body();
    many["threads"][1]["frames"] = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
        many["threads"][1]["frames"].push_back({{"symbol", "f" + std::to_string(i)}});
    }
    const auto crash = parsed(report(header(), many));
    ASSERT_TRUE(crash);
    ASSERT_EQ(crash->frames.size(), 64U);
    // Frames are kept from the front: f0 to f63 stay and f64 to f99 are dropped.
    EXPECT_EQ(crash->frames.back(), "f63");
}

TEST_F(Reports, TheStoreTakesEachReportInOnceNewestFirst) {
    // Save prunes by the store's own clock, so it is fixed to the time passed to gather. With the
    // real clock these records would sooner or later count as too old and vanish right after being
    // written.
    Store store(temp.path() / "Crashes", [] { return now_ms; });
    for (int i = 0; i < 30; ++i) {
        const fs::path path = folder / ("varnel-desktop-" + std::to_string(i) + ".ips");
        nlohmann::json head = header();
        // Without a timestamp the record takes the file's modification time, so the order of the
        // reports is set by `set_modified`.
        head.erase("timestamp");
        // The five newest files are the damaged ones. They must not use up places among the
        // twenty, so the first gather takes numbers 24 down to 5.
        write_file(path, i >= 25 ? std::string("damaged") : report(head, body()));
        set_modified(path, now_ms - 100'000 + static_cast<std::uint64_t>(i));
    }
    fs::create_directories(store.folder());
    // This name has no file in the reports folder, so it has to disappear when the list is
    // rewritten.
    write_file(store.folder() / ".seen.json", R"({"ips":["varnel-desktop-gone.ips"]})");

    const auto first = store.gather(folder, now_ms);
    ASSERT_EQ(first.size(), 20U);
    EXPECT_EQ(first.front().second.at, now_ms - 100'000 + 24);
    EXPECT_EQ(first.back().second.at, now_ms - 100'000 + 5);
    const auto seen = seen_from_json(*ips::read_small(store.folder() / ".seen.json", 1 << 20));
    EXPECT_EQ(seen.ips.size(), 20U);
    EXPECT_EQ(std::ranges::count(seen.ips, "varnel-desktop-gone.ips"), 0);
    EXPECT_EQ(std::ranges::count(seen.ips, "varnel-desktop-24.ips"), 1);

    // The waiting five are taken in next; the twenty kept are then the newest of all, nothing twice.
    const auto second = store.gather(folder, now_ms);
    ASSERT_EQ(second.size(), 20U);
    // Reports 0 to 4 are older than the twenty kept, so their records are pruned again at once,
    // yet their names are noted: 20 + 5 = 25. The damaged five are never listed.
    EXPECT_EQ(seen_from_json(*ips::read_small(store.folder() / ".seen.json", 1 << 20)).ips.size(), 25U);
    const auto third = store.gather(folder, now_ms);
    EXPECT_EQ(third.size(), 20U);
    EXPECT_EQ(seen_from_json(*ips::read_small(store.folder() / ".seen.json", 1 << 20)).ips.size(), 25U);
}

TEST_F(Reports, OldReportsAreNotOpened) {
    const fs::path path = folder / "Varnel_old.ips";
    write_file(path, report(header(), body()));
    // 90 days are 7,776,000,000 ms. One millisecond more is too old, while exactly 90 days still
    // counts.
    set_modified(path, now_ms - 7'776'000'001);
    EXPECT_TRUE(ips::unseen(folder, {}, now_ms, 20).empty());
    set_modified(path, now_ms - 7'776'000'000);
    EXPECT_EQ(ips::unseen(folder, {}, now_ms, 20).size(), 1U);
    EXPECT_TRUE(ips::unseen(folder, {"Varnel_old.ips"}, now_ms, 20).empty());
}

TEST_F(Reports, LeavesAloneANameThatIsNotUtf8) {
    // The content is a good report and only the name is unusable. Written to `.seen.json`, the bad
    // byte would become U+FFFD, and the noted name would no longer match the file.
    const fs::path path = folder / "varnel-desktop-\xff.ips";
    write_file(path, report(header(), body()));
    EXPECT_TRUE(ips::unseen(folder, {}, now_ms, 20).empty());
}

} // namespace
} // namespace varnel_desktop::diagnostics
