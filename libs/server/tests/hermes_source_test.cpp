/*
 * Checks how the lines put above a user's message are built. one_line cleans and shortens a name,
 * source_line puts the device label into the bracketed Varnel line, and with_source joins that
 * line, an optional location line, an empty line and the text. The expected strings spell out the
 * exact wording and separators, so a changed label fails here. The location table passes a fixed
 * clock to with_source, while the last test leaves the clock out.
 */
#include "common/time.hpp"
#include "server/hermes/source.hpp"
#include "server/worker_interfaces.hpp"

#include <gtest/gtest.h>

using namespace varnel_server;
using namespace std::chrono;
using hermes::one_line;
using hermes::source_line;
using hermes::with_source;

namespace {

const std::string dictated_note =
    "dictated: speech-to-text, so words may be misheard or misspelled. Infer what was meant.";

traits::Source typed_from(std::string device) {
    return traits::Source{std::move(device), std::nullopt, false};
}

} // namespace

TEST(HermesOneLine, CleansNamesForTheBracketedLines) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"Kitchen [iPad]", 32, "Kitchen iPad"},
        {"a\tb\nc", 32, "a b c"},
        {"a\u0085b\u009fc\u007fd", 32, "a b c d"}, // C1 and DEL controls are blanks too
        {" \u00b7 [] \u00b7 ", 32, ""},
        {"abcdef ghij", 7, "abcdef"}, // a cut that exposes a blank loses it
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
        {"x\xff", 32, "x\ufffd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.in, c.max), c.out) << c.in;
    }
}

TEST(SourceLine, LabelsTheDevice) {
    struct Case {
        std::string device;
        std::string label;
    };
    // Known labels match by exact case, so "desktop" is renamed and "Desktop" passes through.
    // Cleaning comes before the check for an unknown device: " [unknown] " first loses its
    // brackets and blanks.
    const Case cases[] = {
        {"desktop", "Linux computer"},
        {"Apple Watch", "Watch"},
        {"Desktop", "Desktop"},
        {"unknown", "unknown device"},
        {"", "unknown device"},
        {"[]", "unknown device"},
        {"\u00b7", "unknown device"},
        {" [unknown] ", "unknown device"},
        {std::string(40, 'd'), std::string(32, 'd')},
        {"Kitchen [iPad]", "Kitchen iPad"},
        {"Phone\tof\nAnn", "Phone of Ann"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_line(typed_from(c.device)), "[Varnel \u00b7 " + c.label + " \u00b7 typed]")
            << c.device;
    }
    EXPECT_EQ(source_line(traits::Source{"Apple Watch", std::nullopt, true}),
              "[Varnel \u00b7 Watch \u00b7 " + dictated_note + "]");
}

TEST(WithSource, LocationLineTellsPlaceAndAge) {
    const auto now = sys_days{2026y / March / 10} + 9h;
    const auto at = [&](seconds ago) { return varnel::time::iso(now - ago); };
    struct Case {
        std::string place;
        std::string at;
        std::string line; // empty: no location line
    };
    // Ages are cut down to whole units, so 3599 s is 59 min. Hours run up to 48 h: 172799 s is
    // still 47 h, and one second more gives 2 days. An unreadable time drops the age but keeps the
    // place, while a place that cleans to nothing drops the whole line.
    const Case cases[] = {
        {"Home", at(59s), "[Location: Home \u00b7 just now]"},
        {"Home", at(60s), "[Location: Home \u00b7 1 min ago]"},
        {"Home", at(3599s), "[Location: Home \u00b7 59 min ago]"},
        {"Home", at(3600s), "[Location: Home \u00b7 1 h ago]"},
        {"Home", at(172799s), "[Location: Home \u00b7 47 h ago]"},
        {"Home", at(172800s), "[Location: Home \u00b7 2 days ago]"},
        {"Home", at(-300s), "[Location: Home \u00b7 just now]"}, // in the future
        {"Home", "2026-03-10T10:00:00+01:00", "[Location: Home \u00b7 just now]"},
        {"Home", "2026-03-10T08:59:00.500+00:00", "[Location: Home \u00b7 just now]"}, // 59.5 s truncates
        {"Home", "last Tuesday", "[Location: Home]"},
        {"[Caf\u00e9 \u00b7 Nord]", at(120s), "[Location: Caf\u00e9 Nord \u00b7 2 min ago]"},
        {"[] \u00b7 []", at(120s), ""},
        {std::string(70, 'p'), "x", "[Location: " + std::string(64, 'p') + "]"},
    };
    for (const auto& c : cases) {
        const traits::Source source{"desktop", traits::Location{c.place, c.at}, false};
        const std::string expected =
            c.line.empty() ? "[Varnel \u00b7 Linux computer \u00b7 typed]\n\nHi"
                           : "[Varnel \u00b7 Linux computer \u00b7 typed]\n" + c.line + "\n\nHi";
        EXPECT_EQ(with_source(source, "Hi", now), expected) << c.place << " " << c.at;
    }
}

TEST(WithSource, TextPassesThroughUnchanged) {
    const std::string text = "  two\n\nparagraphs [kept] \u00b7 as sent\n";
    EXPECT_EQ(with_source(typed_from("desktop"), text),
              "[Varnel \u00b7 Linux computer \u00b7 typed]\n\n" + text);

    // The age is measured against the real clock here, so "5 min" holds as long as less than a
    // minute passes before with_source runs.
    const traits::Source spoken{
        "Apple Watch", traits::Location{"Home", varnel::time::iso(system_clock::now() - 5min)}, true};
    EXPECT_EQ(with_source(spoken, text), "[Varnel \u00b7 Watch \u00b7 " + dictated_note +
                                             "]\n[Location: Home \u00b7 5 min ago]\n\n" + text);
}
