// Every text the system shows or sends speaks of Linux: the sentence builders called in each of their
// states, the constant tables of the menus, and every string literal of the programs' sources hold none of
// the other platform's words (tests/texts/macos_words.hpp). The window's own widget texts are checked the
// same way by the screenshot test, through the `--ui-automation` dump.
#include "account/failure.hpp"
#include "account/mac_name.hpp"
#include "prefs/location.hpp"
#include "server/credit/credit.hpp"
#include "server/hermes/source.hpp"
#include "server/worker_interfaces.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/texts/macos_words.hpp"
#include "view/model/setup/pairing_panel.hpp"
#include "view/model/setup/setup_lines.hpp"
#include "view/shell/actions.hpp"
#include "view/shell/menus.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace varnel_desktop;
using P = relay::Pairing;
using S = relay::Status;
using tests::macos_word;

const fs::path source_root = varnel_test::built::source_dir;
// A fixed clock, so that a code can be placed exactly before or after its expiry: `now_ms +
// 65'000` is still ahead, `now_ms - 1` has just passed.
constexpr std::uint64_t now_ms = 10'000'000;

// Uses EXPECT rather than ASSERT, so one run reports every offending text in the list; `from` says
// which group it came from.
void expect_linux(const std::vector<std::string>& texts, std::string_view from) {
    for (const auto& text : texts) {
        EXPECT_EQ(macos_word(text), std::nullopt) << from << ": " << text;
    }
}

TEST(MacosWords, AreFoundAsWordsAndOnlyInTheirCase) {
    // The expected word shows which rule decides. "Macs" is not reported as "Mac", because the "s"
    // after it breaks the whole-word rule, while the apostrophe in "Mac's" is no word character
    // and lets "Mac" match. "MacOS" passes since "Mac" runs on into "O" and "macOS" differs in
    // case. "Docker" fails the whole-word rule, and "Pathfinder" has a small "f".
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"It can reach this Mac at home.", "Mac"},
        {"Mac", "Mac"},
        {"the Mac's token", "Mac"},
        {"the most Macs it can", "Macs"},
        {"macOS may ask", "macOS"},
        {"Keychain: locked", "Keychain"},
        {"in System Settings \u2192 General", "System Settings"},
        {"Open Login Items", "Login Items"},
        {"a \u201CBackground Items Added\u201D notification", "Background Items"},
        {"Keep it in the Dock", "Dock"},
        {"this machine", std::nullopt},
        {"mac.varnel.agent", std::nullopt},
        {"Contents/MacOS/varnel-desktop", std::nullopt},
        {"the keyring didn't keep it", std::nullopt},
        {"Docker", std::nullopt},
        {"Pathfinder", std::nullopt},
        {"this computer", std::nullopt},
    };
    for (const auto& [text, word] : cases) {
        EXPECT_EQ(macos_word(text), word) << text;
    }
}

// Shared by the setup lines and the pairing panel, so a new pairing state added here reaches both
// tests. States with a deadline appear before and after it, and a running code appears with and
// without an address, since the wording can depend on either.
std::vector<P> pairings() {
    return {
        {P::Idle{}},
        {P::Opening{}},
        {P::ShowCode{"1234", now_ms + 65'000, std::nullopt}},
        {P::ShowCode{"1234", now_ms + 65'000, "192.168.1.5:7070"}},
        {P::ShowCode{"1234", now_ms - 1, std::nullopt}},
        {P::Exchanging{"1234", now_ms + 5'000, "Watch"}},
        {P::Exchanging{"1234", now_ms - 1, "Watch"}},
        {P::CompareCodes{"Watch", "123456"}},
        {P::Completing{"Watch"}},
        {P::Paired{"Watch", false}},
        {P::Paired{"Watch", true}},
        {P::Failed{"The pairing code expired. Start again."}},
    };
}

std::vector<std::string> setup_texts() {
    using view::model::state::Speech;
    std::vector<std::string> texts;
    // Only the line's `detail` is collected; other members of a line are not checked here.
    const auto add = [&](const view::model::setup::Line& line) { texts.push_back(line.detail); };
    // Loading is given with nothing known, with partial and full progress, and with an error, so
    // that each optional part is both absent and present.
    const Speech speeches[] = {
        {Speech::Checking{}},
        {Speech::Unreachable{"connection refused"}},
        {Speech::Loading{std::nullopt, std::nullopt, std::nullopt, false}},
        {Speech::Loading{std::nullopt, std::nullopt, std::nullopt, true}},
        {Speech::Loading{0.4, 400'000'000, std::nullopt, true}},
        {Speech::Loading{1.0, 400'000'000, std::nullopt, true}},
        {Speech::Loading{0.4, std::nullopt, "the disk is full.", true}},
        {Speech::Ready{"m"}},
        {Speech::Stopped{"it crashed"}},
    };
    for (const auto& speech : speeches) {
        add(view::model::setup::speech_line(speech, view::model::state::Seconds{90.0}));
    }
    const std::optional<view::model::setup::SignedIn> accounts[] = {
        std::nullopt, view::model::setup::SignedIn{}, view::model::setup::SignedIn{"ann@example.com"}};
    // The last error carries the `inactive_account` constant itself, so that real text goes
    // through the builder beside an arbitrary one.
    const S statuses[] = {{S::Off{}},
                          {S::Connecting{}},
                          {S::Connected{}},
                          {S::Error{"down"}},
                          {S::Error{std::string(view::model::setup::inactive_account)}}};
    // Account and status are crossed, 3 by 5, giving 15 lines, because the builder takes both and
    // a wording may belong to a single combination.
    for (const auto& account : accounts) {
        for (const auto& status : statuses) {
            add(view::model::setup::relay_line(account, status));
        }
    }
    const std::vector<relay::PairedWatch> devices = {{"d1", "Watch", "", false}};
    // Twelve pairings, each with no paired device and with one, give 24 lines. Both calls use the
    // same `now_ms` the deadlines were built from.
    for (const auto& pairing : pairings()) {
        add(view::model::setup::pair_line(pairing, {}, now_ms));
        add(view::model::setup::pair_line(pairing, devices, now_ms));
    }
    for (const bool paired : {false, true}) {
        for (const bool arrived : {false, true}) {
            add(view::model::setup::capture_line(paired, arrived));
        }
    }
    using prefs::login_item::Status;
    // The states are listed by hand, so one added to the enum is not covered until it is added
    // here too.
    for (const auto status : {Status::unavailable, Status::separate_job, Status::not_registered,
                              Status::enabled, Status::requires_approval}) {
        for (const bool start_at_login : {false, true}) {
            // The builder returns an optional: a combination for which it has no line adds nothing
            // to the list.
            if (const auto line = view::model::setup::background_line(status, start_at_login)) {
                add(*line);
            }
        }
    }
    for (const bool asked : {false, true}) {
        for (const bool automatic : {false, true}) {
            add(view::model::setup::crash_reports_line(asked, automatic));
        }
    }
    return texts;
}

TEST(LinuxTexts, TheSetupLinesInEveryState) {
    expect_linux(setup_texts(), "setup line");
}

TEST(LinuxTexts, ThePairingPanelInEveryState) {
    std::vector<std::string> texts;
    for (const auto& pairing : pairings()) {
        // The panel is built from the whole relay state, so each pairing is shown both offline and
        // connected; the other members keep their defaults.
        for (const S& status : {S{S::Off{}}, S{S::Connected{}}}) {
            relay::RelayState state;
            state.pairing = pairing;
            state.status = status;
            const auto shown = view::model::setup::panel(state, now_ms);
            for (const auto& block : shown.blocks) {
                texts.push_back(block.text);
            }
            // Button labels are gathered along with the text blocks, as they are shown in the same
            // panel.
            for (const auto& button : shown.buttons) {
                texts.push_back(button.label);
            }
        }
    }
    expect_linux(texts, "pairing panel");
}

TEST(LinuxTexts, LocationSharing) {
    // The two failures use the constants from the location code instead of made-up reasons, so
    // those sentences are checked as well.
    const prefs::location::Status statuses[] = {
        prefs::location::Off{},
        prefs::location::Asking{},
        prefs::location::Located{"Lisbon"},
        prefs::location::Denied{},
        prefs::location::Failed{std::string(prefs::location::not_found)},
        prefs::location::Failed{std::string(prefs::location::not_named)},
    };
    std::vector<std::string> texts;
    for (const auto& status : statuses) {
        texts.push_back(prefs::location::description(status));
    }
    expect_linux(texts, "location");
}

TEST(LinuxTexts, TheAccountsSignInFailuresAndTheComputersDefaultName) {
    using namespace account;
    // Refusals differ in both code and status number, as the message may be chosen by either. The
    // code "too_many_macs" would not trip the check even if it were quoted in a message, since the
    // word list is case-sensitive and holds no "macs".
    const Failure failures[] = {
        {Cancelled{}},
        {Declined{}},
        {TimedOut{}},
        {Start{"no entropy"}},
        {Unreachable{"timed out"}},
        {Refused{"no_relay", 409}},
        {Refused{"invalid_code", 400}},
        {Refused{"rate_limited", 429}},
        {Refused{"too_many_macs", 403}},
        {Refused{"", 404}},
        {Refused{"", 503}},
        {Unexpected{"no computer"}},
        {NotKept{"the keyring didn't keep it"}},
    };
    std::vector<std::string> texts;
    for (const auto& failure : failures) {
        texts.push_back(failure.message("varnel.app"));
    }
    // Asking with no name yields the fallback name, which is itself a text that could hold a
    // forbidden word.
    texts.push_back(mac_name_of(std::nullopt));
    expect_linux(texts, "account");
}

TEST(LinuxTexts, WhatTheServerTellsAgentsAndShowsOnWaitingMessages) {
    using varnel_server::traits::Source;
    std::vector<std::string> texts;
    // Dictated and typed messages are both tried, each as the bare source line and as the line
    // joined to a message.
    for (const bool dictated : {false, true}) {
        const Source source{"desktop", std::nullopt, dictated};
        texts.push_back(varnel_server::hermes::source_line(source));
        texts.push_back(varnel_server::hermes::with_source(source, "Hi"));
    }
    const varnel_server::credit::OutOfCredit out{"Anthropic", "console.anthropic.com/billing"};
    texts.push_back(out.reply("claude"));
    // A default-built value covers the reply given when neither the provider nor the billing page
    // is filled in.
    texts.push_back(varnel_server::credit::OutOfCredit{}.reply("codex"));
    expect_linux(texts, "server");
}

TEST(LinuxTexts, TheMenus) {
    std::vector<std::string> texts;
    // Walks the live tables rather than a copy, so a new action or menu is checked without
    // touching this test.
    for (const auto& action : view::shell::shell_actions()) {
        texts.emplace_back(action.text);
    }
    for (const auto& menu : view::shell::menu_specs()) {
        texts.emplace_back(menu.title);
    }
    expect_linux(texts, "menu");
}

// The last character of the escape sequence that starts at `at`.
std::size_t escape_end(std::string_view code, std::size_t at) {
    // The cast matters: passing a negative `char` to `isxdigit` is undefined, and source text can
    // hold bytes above 127.
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t end = at + 1;
    // A backslash that ends the text gives an index equal to the size; the caller's bounds check
    // then stops its loop.
    if (end >= code.size()) {
        return end;
    }
    if (code[end] == 'u' || code[end] == 'U') {
        return end + (code[end] == 'u' ? 4 : 8);
    }
    if (code[end] == 'x') {
        // A hex escape has no length limit in C++, so it takes every hex digit that follows.
        while (end + 1 < code.size() && is_hex(code[end + 1])) {
            ++end;
        }
        return end;
    }
    // An octal escape has at most three digits; the first is already at `end`, so the loop adds up
    // to two. For a simple escape such as `\n` the condition fails at once and the letter itself
    // is the end.
    for (int digits = 1; digits < 3 && end + 1 < code.size() && code[end] >= '0' && code[end] <= '7' &&
                         code[end + 1] >= '0' && code[end + 1] <= '7';
         ++digits) {
        ++end;
    }
    return end;
}

// The letters, digits and '_' just before `at`: a literal's prefix, or the number a digit separator is in.
std::string_view word_before(std::string_view code, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && tests::word_character(code[start - 1])) {
        --start;
    }
    return code.substr(start, at - start);
}

// The string literals of C++ source text, comments left out, each escape sequence read as a blank (so that
// "\nMac" still shows the word).
std::vector<std::string> string_literals(std::string_view code) {
    // A single quote opens a character literal only after one of these. In `1'000` the word before
    // the quote is "1", so the quote is passed over as a digit separator.
    constexpr std::array<std::string_view, 5> char_prefixes = {"", "u", "U", "L", "u8"};
    constexpr std::array<std::string_view, 5> raw_prefixes = {"R", "uR", "UR", "LR", "u8R"};
    std::vector<std::string> found;
    // Each branch leaves `i` on the last character it consumed, and the loop's increment then
    // moves past it. Comment marks inside a literal are thus never seen as comments, nor quotes
    // inside a comment as literals.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::string_view rest = code.substr(i);
        const std::string_view prefix = word_before(code, i);
        if (rest.starts_with("//")) {
            // With no further line end, `find` gives `npos`, which is cut to the size and ends the
            // loop.
            i = std::min(code.find('\n', i), code.size());
        } else if (rest.starts_with("/*")) {
            i = std::min(code.find("*/", i + 2), code.size()) + 1;
        } else if (code[i] == '"' && std::ranges::find(raw_prefixes, prefix) != raw_prefixes.end()) {
            const auto open = code.find('(', i);
            // The delimiter lies between the quote and the bracket: `R"x(` is closed by `)x"`, so
            // a plain `"` or `)` inside stays part of the text.
            const std::string close = ")" + std::string(code.substr(i + 1, open - i - 1)) + "\"";
            const auto end = code.find(close, open);
            found.emplace_back(code.substr(open + 1, end - open - 1));
            i = end + close.size() - 1;
        } else if (code[i] == '"' ||
                   (code[i] == '\'' && std::ranges::find(char_prefixes, prefix) != char_prefixes.end())) {
            // Character literals are consumed by the same loop though they are not kept; otherwise
            // the quote in `'"'` would open a string and shift every literal after it.
            const char quote = code[i];
            std::string text;
            for (++i; i < code.size() && code[i] != quote; ++i) {
                if (code[i] == '\\') {
                    text += ' ';
                    // Skipping the whole escape also keeps an escaped quote from ending the
                    // literal.
                    i = escape_end(code, i);
                } else {
                    text += code[i];
                }
            }
            if (quote == '"') {
                found.push_back(std::move(text));
            }
        }
    }
    return found;
}

TEST(StringLiterals, AreReadWithoutCommentsOrEscapes) {
    // Each piece is a trap: quotes in both kinds of comment, a quote as a character, a digit
    // separator, a raw string with inner quotes, and prefixed literals. The two blanks at the end
    // of the first expected text stand for `\x41` and `\101`.
    const std::string code = "// \"in a comment\"\nconst auto a = \"one\\nMac\\u201CMacs\\x41\\101\"; /* "
                             "\"two\" */ char c = '\"';\n"
                             "int n = 1'000; auto r = R\"x(raw \"Mac\")x\"; auto s = u8\"three\"; bool b = c "
                             "== U'[' || c == U']';";
    EXPECT_EQ(string_literals(code), (std::vector<std::string>{"one Mac Macs  ", "raw \"Mac\"", "three"}));
}

TEST(LinuxTexts, NoStringInThePrograms) {
    std::size_t files = 0;
    for (const char* top : {"src", "libs", "helpers"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source_root / top)) {
            const fs::path& path = entry.path();
            const std::string text = path.string();
            const auto ext = path.extension();
            // Tests and fuzzers are left out because their sources may name the forbidden words on
            // purpose, as this one does.
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h") ||
                text.find("/tests/") != std::string::npos || text.find("/fuzz/") != std::string::npos) {
                continue;
            }
            ++files;
            std::ostringstream code;
            // The temporary stream lives until the end of the statement, long enough for its whole
            // buffer to be copied.
            code << std::ifstream(path).rdbuf();
            for (const auto& literal : string_literals(code.str())) {
                EXPECT_EQ(macos_word(literal), std::nullopt)
                    << fs::relative(path, source_root) << ": " << literal;
            }
        }
    }
    // Without a minimum the test would pass when the scan matched no files at all.
    EXPECT_GT(files, 100U) << "the sources were not found under " << source_root;
}

} // namespace
