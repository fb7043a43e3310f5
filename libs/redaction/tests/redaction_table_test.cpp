// The redaction's edge cases, one row each, and the finish() boundaries of this computer's own places.

#include "redaction/collapse.hpp"
#include "redaction/finish.hpp"
#include "redaction/frames.hpp"
#include "redaction/known.hpp"
#include "redaction/location.hpp"
#include "redaction/summary.hpp"
#include "redaction/version.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace r = varnel_redaction;

namespace {

// Home /Users/alice, USER and LOGNAME alice, host alices-mac.local, as Known::basic collects them.
const r::Known& alice_on_a_mac() {
    // Four different values remain of the six, longest first: 16, 12, 10 and 5 characters. Rows
    // keep a reference to this object, so it has to outlive them, which a static does.
    static const r::Known known(std::vector<std::string>{"/Users/alice", "alice", "alice", "alice",
                                                         "alices-mac.local", "alices-mac"});
    return known;
}

// The same user on Linux, with the app folder in /opt.
const r::Known& alice_on_linux() {
    static const r::Known known(std::vector<std::string>{
        "/home/alice", "alice", "alice", "alice", "alices-laptop.lan", "alices-laptop", "/opt/varnel"});
    return known;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        out.append(out.empty() ? "" : ", ").append(value);
    }
    return out;
}

// `run` is called only in expect_rows(), after the whole table is built, so whatever its lambda
// captures must still exist then. `operation` and `input` serve the failure message.
struct Row {
    std::string operation;
    std::string input;
    std::function<std::string()> run;
    std::string expected;
};

Row known_row(std::vector<std::string> values, std::string expected) {
    return {"Known", joined(values), [values] { return joined(r::Known(values).values()); },
            std::move(expected)};
}

// `input` is copied, once as the label and once into the lambda, but `known` is held by reference:
// pass only an object that lives until expect_rows() has returned.
Row finish_row(std::string input, std::string expected, const r::Known& known = alice_on_a_mac()) {
    return {"finish", input, [input, &known] { return r::finish(input, known); }, std::move(expected)};
}

Row unchanged(std::string input, const r::Known& known = alice_on_a_mac()) {
    // The copy must be made before `input` is moved away in the next statement, or the row would
    // expect a moved-from string.
    auto expected = input;
    return finish_row(std::move(input), std::move(expected), known);
}

Row frame_row(std::string input, std::string expected) {
    return {"frame", input, [input] { return r::frame(input); }, std::move(expected)};
}

Row summary_row(std::string input, std::string expected) {
    return {"summary", input, [input] { return r::summary(input); }, std::move(expected)};
}

Row collapse_row(std::string input, std::size_t limit, std::string expected) {
    return {"collapse", input, [input, limit] { return r::collapse(input, limit); }, std::move(expected)};
}

// The path is kept from the folder above src, so "/Users/alice/code/app/src/view/panel.src"
// becomes "app/src/view/panel.src"; "/tmp/build/main.src" has no src folder and keeps its file
// name only.
Row location_row(std::string path, std::uint32_t line, std::uint32_t column, std::string expected) {
    return {"location", path, [=] { return r::location(path, line, column); }, std::move(expected)};
}

// An empty expected string means the text was refused as a whole: "Version 2.4 (Build 7A12)" gives
// nothing, not even its 2.4.
Row version_row(std::string input, std::string expected) {
    return {"version", input, [input] { return r::version(input); }, std::move(expected)};
}

void expect_rows(const std::vector<Row>& rows) {
    // EXPECT_EQ lets the loop go on, so one differing row does not hide those after it.
    for (const auto& row : rows) {
        EXPECT_EQ(row.run(), row.expected) << row.operation << " of \"" << row.input << "\"";
    }
}

} // namespace

TEST(Redaction, EveryEdgeCase) {
    // Longer than the limit of 200 bytes, so collapse() keeps 197 letters and spends the other
    // three bytes on the mark.
    const std::string letters(250, 'x');
    expect_rows({
        known_row({" ab ", "abc", "abcd", "abc"}, "abcd, abc"),
        {"Known", "the table's user", [] { return joined(alice_on_a_mac().values()); },
         "alices-mac.local, /Users/alice, alices-mac, alice"},

        finish_row("open /Users/alice/notes.txt failed", "open \u2026/notes.txt failed"),
        finish_row("alice2 and Alice", "alice2 and \u2026"),
        finish_row("cd /Users/bob/x", "\u2026"),
        finish_row("no bearer header was sent", "\u2026"),
        finish_row("~/Library/Logs", "\u2026"),
        unchanged("see ~/Library"),
        finish_row("reply to bob@example.com", "\u2026"),
        // A trailing dot ends the sentence, not the address.
        finish_row("reply to bob@example.com.", "\u2026"),
        unchanged("reply to @example.com"),
        finish_row("listening on 10.0.0.12:8080", "\u2026"),
        unchanged("version 1.2.3"),
        finish_row("1.2.3.4.5", "\u2026"),
        unchanged("300.1.1.1"),
        finish_row("fe80::1:2", "\u2026"),
        unchanged("fe80::1"),
        unchanged("12:34:56 and aa:bb:cc:dd:ee:ff"),
        finish_row("key aB3dE5fGhIjKlMnOpQrStUvW", "\u2026"),
        unchanged("key aB3dE5fGhIjKlMnOpQrStUv"),
        finish_row("commit 3f2a9c4e1b7d8a6f5e0c9b2a1d4e7f8a9b0c1d2e", "\u2026"),
        unchanged("request 123e4567-e89b-12d3-a456-426614174000"),
        // A character whose lower case is longer (U+0130) changes nothing for the rest of the field, nor when
        // a shorter one (U+03A9) makes the lengths even again behind the value.
        finish_row("\u0130stanbul ALICE", "\u0130stanbul \u2026"),
        finish_row("\u0130ALICE\u03A9", "\u0130\u2026\u03A9"),
        finish_row("", ""),

        frame_row("varnel_desktop::view::handoff::Panel::load::h0123456789abcdef",
                  "varnel_desktop::view::handoff::Panel::load"),
        frame_row("load::h0123", "load::h0123"),
        frame_row("::h0123456789abcdef", ""),
        frame_row("main", "main"),
        frame_row("run closure at /tmp/x", "\u2026"),
        frame_row("", ""),

        summary_row("index out of bounds: the len is 3 but the index is 7",
                    "index out of bounds: the len is 3 but the index is 7"),
        summary_row("failed to open \"/Users/alice/notes.txt\": No such file or directory",
                    "failed to open \u2026: No such file or directory"),
        summary_row("len 123456", "len \u2026"),
        summary_row("took 3.25 seconds", "\u2026 3.25 \u2026"),
        summary_row("versions 1.2.3", "\u2026"),
        summary_row("thread panicked at 12, 34", "thread panicked at \u2026, \u2026"),
        summary_row("", ""),

        collapse_row("a\u2026/\u2026-\u2026b", 200, "a\u2026b"),
        collapse_row(letters, 200, letters.substr(0, 197) + "\u2026"),

        location_row("/Users/alice/code/app/src/view/panel.src", 42, 7, "app/src/view/panel.src:42:7"),
        location_row("src/main.src", 1, 1, "src/main.src:1:1"),
        location_row("/tmp/build/main.src", 3, 9, "main.src:3:9"),
        location_row("/x/my app/src/a b.src", 5, 2, "\u2026/src/\u2026:5:2"),
        location_row("", 3, 9, ":3:9"),

        version_row("0.1.0 (1027)", "0.1.0 (1027)"),
        // Dropping the letter would make up the build number "712)": nothing is better than a wrong number.
        version_row("Version 2.4 (Build 7A12)", ""),
        version_row("2.4 (Build 7A12)", ""),
        version_row("", ""),
    });
}

TEST(Redaction, FinishKeepsThisComputersPlacesAndSecretsOut) {
    const auto& linux = alice_on_linux();
    // Declared outside the table because the rows refer to it. In "xjo-jo-jo" the value occurs at
    // offset 1, behind a letter, and at offset 4, behind a dash; only the second stands as a word,
    // and it goes.
    const r::Known jo(std::vector<std::string>{"jo-jo"});
    // The Greek letter behind this value in its row does not count as part of the word, unlike the
    // 2 in "alice2".
    const r::Known nikos(std::vector<std::string>{"\u039D\u0399\u039A\u039F\u03A3"});
    expect_rows({
        finish_row("open /home/alice/notes.txt failed", "open \u2026/notes.txt failed", linux),
        finish_row("cd /home/bob/x", "\u2026", linux),
        finish_row("read /root/.config/x", "\u2026", linux),
        finish_row("bind /run/user/1000/varnel.sock", "\u2026", linux),
        finish_row("wrote /tmp/varnel-report", "\u2026", linux),
        finish_row("/opt/varnel/bin/varnel-desktop exited", "\u2026/bin/varnel-desktop exited", linux),
        finish_row("ALICES-LAPTOP.LAN is up", "\u2026 is up", linux),
        finish_row("fetch HTTPS://example.com", "\u2026", linux),
        finish_row("token VRNM_abc", "\u2026", linux),
        finish_row("key Sk_Live_abc", "\u2026", linux),
        unchanged("sent via Bearer", linux),
        finish_row("\xff alice", "\uFFFD \u2026", linux),
        // An occurrence that is no word does not hide the word that overlaps it.
        finish_row("xjo-jo-jo", "xjo-\u2026", jo),
        // The value's own lower case ends in a final sigma, the text's has a plain one there: found as it is.
        finish_row("\u039D\u0399\u039A\u039F\u03A3\u03A0", "\u2026\u03A0", nikos),

        finish_row("ask (bob@example.com)", "\u2026", linux),
        unchanged("ask bob@example.", linux),
        finish_row("1..2.3.4.5", "\u2026", linux),
        finish_row("01.002.3.4", "\u2026", linux),
        unchanged("1.2.3.256", linux),
        finish_row("2001:db8::8a2e:370:7334", "\u2026", linux),
        finish_row("1:2:3:4:5:6", "\u2026", linux),
        unchanged("12345::1:2", linux),
        unchanged("aBcdEfGhIjKlMnOpQrStUvW1", linux),
        unchanged("abcdef012abcdefabcdefabcdefabcde", linux),
    });
}

TEST(Redaction, CutsKeepCharactersWhole) {
    // A two-byte character across the cut of collapse() goes whole.
    const std::string text = std::string(196, 'a') + "\u00e9" + std::string(10, 'b');
    // 208 bytes go in. The mark needs three, so at most 197 bytes of text fit, but the accented
    // letter takes the 197th and 198th. Stepping back before it leaves 196 letters and a result of
    // 199 bytes.
    EXPECT_EQ(r::collapse(text, 200), std::string(196, 'a') + "\u2026");

    // A location's path loses its beginning, never part of a character nor its position.
    std::string path = "src";
    // 3 + 80 * 3 = 243 bytes, so the path is over the 200-byte limit even before the position is
    // added.
    for (int i = 0; i < 80; ++i) {
        path += "/\u00e9";
    }
    // 4294967295 is the largest value a std::uint32_t holds. The position ":4294967295:7" takes 13
    // bytes, which leaves 187 for the path.
    const auto place = r::location(path, 4294967295u, 7);
    EXPECT_LE(place.size(), 200u);
    EXPECT_TRUE(place.ends_with("/\u2026:4294967295:7")) << place;
    EXPECT_TRUE(place.starts_with("\u2026") || place.starts_with("/")) << place;

    // A message is read to its 4000th character only.
    EXPECT_EQ(r::summary(std::string(3990, 'e') + " index"), "\u2026 index");
    // In the line above, 3990 + 6 = 3996 characters are all read and "index" survives; here the
    // 4000 letters use up the limit and the word after them is not read.
    EXPECT_EQ(r::summary(std::string(4000, 'e') + " index"), "\u2026");
}
