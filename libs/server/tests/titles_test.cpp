/*
 * Checks how a thread gets its title from the first message, an optional first reply and a helper
 * program whose output may be taken or refused. The local make() runs the whole path: it starts
 * the work, waits for it on an io_context of its own and hands back the final title, while
 * LogCapture shows what was logged on the way. The later tests call the text functions directly:
 * cleaning an answer, deriving a title without a helper, and building the helper's input.
 * FakeTextHelper turns a shell script into a helper, so that each way of failing can be staged.
 */
#include "server/text/titles.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_text_helper.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
namespace titles = varnel_server::text::titles;
using varnel_test::FakeTextHelper;

namespace {

struct Case {
    std::string in, out;
};

// A helper that works is given time to start on a loaded machine; only the time-out case is kept short.
constexpr std::chrono::milliseconds patient = std::chrono::seconds(20);
// The time-out message gives whole seconds, so this half second appears in the log as "0s";
// changing it to a second or more changes the text expected below.
constexpr std::chrono::milliseconds brief = std::chrono::milliseconds(500);

std::string make(const std::filesystem::path& helper, std::string first,
                 std::optional<std::string> reply = {}, std::chrono::milliseconds limit = patient) {
    titles::Titles maker(helper, limit);
    asio::io_context io;
    // The maker may go before its title is awaited: the work owns what it needs.
    auto pending = maker.make(std::move(first), std::move(reply));
    // The coroutine does not start until run() turns the context; run() returns once no work is
    // left, so get() then finds its result ready, or throws what the coroutine threw.
    auto result = asio::co_spawn(io, std::move(pending), asio::use_future);
    io.run();
    const auto title = result.get();
    EXPECT_TRUE(title) << title.error();
    // A failure is recorded by the expectation above and the caller still gets a string, so its
    // own comparison reports too.
    return title.value_or("");
}

} // namespace

TEST(TitleMaker, TakesTheHelpersAnswerInItsCleanShape) {
    varnel_test::LogCapture log;
    // Leading blank lines, the label, the quotes, the final dot and the line after the title must
    // all go.
    const FakeTextHelper helper("printf '\n\nTitle: \"Fixing the login bug.\"\nBecause...\n'");
    EXPECT_EQ(make(helper.path(), "the login is broken", "Fixed the redirect"), "Fixing the login bug");
    EXPECT_EQ(helper.input(), "First message:\nthe login is broken\n\nFirst reply:\nFixed the redirect");
    EXPECT_TRUE(log.lines().empty());
}

TEST(TitleMaker, FallsBackOnTheHeuristicWheneverTheHelperGivesNoTitle) {
    const std::string first = "Hey Varnel, can you please check the logs? Thanks";
    struct Outcome {
        std::string name, script;
        std::string logged; // empty: nothing is logged
        std::chrono::milliseconds limit = patient;
    };
    // Exit code 2 with this message counts as having no model and stays out of the log, while exit
    // code 1 is reported. The long answer is 1048577 bytes, one over the limit of 1048576. exec
    // lets sleep replace the shell, so the process that is timed out is the sleeping one itself.
    const Outcome outcomes[] = {
        {"no model", "echo '[varnel-title] model unavailable: none' >&2; exit 2", ""},
        {"failure", "exit 1", " failed (exit status: 1)"},
        {"killed", "kill -9 $$", " failed (signal: 9)"},
        {"too long an answer", "head -c 1048577 /dev/zero | tr '\\0' a", " answered more than 1048576 bytes"},
        {"time-out", "exec sleep 30", " timed out after 0s", brief},
        {"nothing usable", "printf '\"...\"\n'", ""},
        {"empty answer", "printf '\n'", ""},
    };
    for (const auto& o : outcomes) {
        varnel_test::LogCapture log;
        const FakeTextHelper helper(o.script);
        EXPECT_EQ(make(helper.path(), first, std::nullopt, o.limit), "Check the logs") << o.name;
        const auto lines = log.lines();
        if (o.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << o.name;
        } else {
            // Stops here on a wrong count, since lines[0] is read next.
            ASSERT_EQ(lines.size(), 1u) << o.name;
            EXPECT_NE(lines[0].find("ERROR [helper] " + helper.path().string() + o.logged), std::string::npos)
                << lines[0];
        }
    }
}

TEST(TitleMaker, WithoutAHelperTheHeuristicNamesTheThreadSilently) {
    varnel_test::LogCapture log;
    varnel_test::TempDir dir;
    EXPECT_EQ(make("", "Remind me to call mum."), "Call mum");
    EXPECT_EQ(make(dir.path() / "absent", "Remind me to call mum."), "Call mum");
    // The real title helper of this system has no language model to ask.
    EXPECT_EQ(make(varnel_test::built::title_bin,
                   "um so I want to move the meeting to Friday afternoon please", "Moved."),
              "Move the meeting to Friday afternoon");
    // Blank input gives an empty title as a value, not an error: make() also expects success.
    EXPECT_EQ(make(varnel_test::built::title_bin, "   "), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(CleanTitle, GivesEveryAnswerTheSameShape) {
    // A cut to eight words drops "nine ten"; the heuristic's own cut, tested below, comes at six.
    const Case cases[] = {
        {"Title: \u201cFixing the login bug.\u201d", "Fixing the login bug"},
        {"  deploy plan for friday\nand more text", "Deploy plan for friday"},
        {"first line\r\nsecond", "First line"},
        {"one two three four five six seven eight nine ten", "One two three four five six seven eight"},
        {"**Weekly report**", "Weekly report"},
        {"\u2018quarterly numbers\u2019", "Quarterly numbers"},
        {"TITLE:Budget", "Budget"},
        {"My title: draft", "My title: draft"},  // a label only counts at the very start
        {"\u201cFix it\u201d.", "Fix it\u201d"}, // quotes go before marks, so a quote behind a mark stays
        {"`\"nested\"`", "Nested"},
        {"Ship it!?-;", "Ship it"},
        {"  many   spaces\there  ", "Many spaces here"},
        {"\u00dfig start", "SSig start"}, // the full upper-case mapping of the first letter
        {"\u00e9t\u00e9 plans", "\u00c9t\u00e9 plans"},
        {"\u201c...\u201d", ""},
        {"Title:", ""},
        {"", ""},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles::clean_title(c.in), c.out) << c.in;
    }
}

TEST(HeuristicTitle, PeelsGreetingsFillersAndLeadInsFromTheFirstSentence) {
    const Case cases[] = {
        {"Hey Varnel, can you please check the logs? Thanks", "Check the logs"},
        {"Okay. Can you book a table?", "Okay"},
        {"um so I want to move the meeting to Friday afternoon please",
         "Move the meeting to Friday afternoon"},
        {"Remind me to call mum.", "Call mum"},
        {"Please, could you check", "Check"},
        {"Quick, could you check", "Quick, could you check"},
        {"UM, uh, I'm wondering whether it rains", "Whether it rains"},
        {"Uh... I'm wondering", "Uh"}, // the first sentence ends after the dots: no white space follows "Uh"
        {"let's\ttalk   about\nthe budget", "Talk about the budget"},
        {"Hello! How are you", "Hello"}, // the greeting is the whole first sentence
        {"I would like you to summarise this long thread for me today", "Summarise this long thread for me"},
        {"one two three four five six seven eight", "One two three four five six"},
        {"\u201cWell, let's go.\u201d",
         "Well, let's go"}, // a quote first hides the filler from the heuristic
        {"", ""},
        {"   \n ", ""},
        {"...", ""},
        {"\u201c?!\u201d", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles::heuristic_title(c.in), c.out) << c.in;
    }
}

TEST(TitleHelperInput, HoldsTheFirstMessageAndAnyRealReply) {
    EXPECT_EQ(titles::helper_input("  book a table \n", std::nullopt), "First message:\nbook a table");
    EXPECT_EQ(titles::helper_input("book", ""), "First message:\nbook");
    EXPECT_EQ(titles::helper_input("book", " \n\t"), "First message:\nbook");
    EXPECT_EQ(titles::helper_input("book", "  Done: table for two \n"),
              "First message:\nbook\n\nFirst reply:\nDone: table for two");

    // Limits count characters, not bytes.
    const std::string long_first = " " + std::string(1999, 'a') + "\u00e9\u00e9\u00e9";
    const std::string long_reply = std::string(1499, 'b') + "\U0001F600\U0001F600";
    // The leading space is trimmed before counting: 1999 letters plus one two-byte character make
    // 2000 characters in 2001 bytes. The reply ends at 1500: 1499 letters plus one four-byte
    // character.
    EXPECT_EQ(titles::helper_input(long_first, long_reply), "First message:\n" + std::string(1999, 'a') +
                                                                "\u00e9\n\nFirst reply:\n" +
                                                                std::string(1499, 'b') + "\U0001F600");
}
