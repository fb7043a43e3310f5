// Which frames of a captured backtrace are shown, and what one frame keeps.

#include "redaction/frames.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace r = varnel_redaction;

namespace {

// A backtrace as the crash hook captures it: numbered frames, each followed by its source position.
std::string backtrace_of(const std::vector<std::string>& symbols) {
    std::string text;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        text += "  " + std::to_string(i) + ": " + symbols[i] + "\n";
        // The position line carries a user's home path and a number of its own, while the expected
        // results are bare symbols, so frames() must leave it out.
        text += "             at /home/alice/varnel/src/app.cpp:" + std::to_string(i) + "\n";
    }
    return text;
}

// `count` frames of the program, with the given frames in place of some.
std::vector<std::string> program(std::size_t count,
                                 const std::vector<std::pair<std::size_t, std::string>>& others) {
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < count; ++i) {
        symbols.push_back("app::step_" + std::to_string(i) + "()");
    }
    // Replacing after filling leaves the other frames their index in their names, so
    // "app::step_13()" is frame 13. Each `at` must be below `count`, since operator[] does not
    // check it.
    for (const auto& [at, symbol] : others) {
        symbols[at] = symbol;
    }
    return symbols;
}

// Indexes 0 to 5 without a gap: in a trace of 41 frames the first one shown is step_6, and 41 - 6
// = 35 remain.
const std::vector<std::pair<std::size_t, std::string>> failing_path = {
    {0,
     "boost::stacktrace::basic_stacktrace<std::allocator<boost::stacktrace::frame> >::init(unsigned long)"},
    {1, "varnel_desktop::diagnostics::install_at(std::filesystem::path const&)::{lambda()#1}::operator()() "
        "const"},
    {2, "__gnu_cxx::__verbose_terminate_handler()"},
    {3, "__cxxabiv1::__terminate(void (*)())"},
    {4, "std::terminate()"},
    {5, "__cxa_throw"},
};

} // namespace

// The last machinery frame decides, not the first: with frames 2 and 12 of 30 replaced, 13 go and
// 17 stay. Only indexes 0 to 23 are searched, so std::terminate() at 24 cuts nothing, and the
// trace of 100 shows that a result stops at 64 frames.
TEST(Frames, StartAfterTheLastMachineryFrameOfTheFirst24) {
    struct Case {
        std::string what;
        std::vector<std::string> symbols;
        std::string first;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"failure path at 0 to 5", program(41, failing_path), "app::step_6()", 35},
        {"no machinery", program(30, {}), "app::step_0()", 30},
        {"a deep stack", program(100, {}), "app::step_0()", 64},
        {"a thread's start wrapper at 12, whatever lies before it",
         program(30, {{2, "__cxa_throw"},
                      {12, "std::thread::_State_impl<std::thread::_Invoker<void (*)()> >::_M_run()"}}),
         "app::step_13()", 17},
        {"machinery beyond the first 24 is the program's", program(30, {{24, "std::terminate()"}}),
         "app::step_0()", 30},
        {"leading angle brackets ignored", program(10, {{3, "<<std::function<void ()>::operator()() const"}}),
         "app::step_4()", 6},
        {"the hook named anywhere",
         program(10, {{4, "std::invoke<varnel_desktop::diagnostics::install_at>()"}}), "app::step_5()", 5},
        {"frames that reduce to nothing dropped", program(5, {{0, "::h0123456789abcdef"}}), "app::step_1()",
         4},
    };
    for (const auto& c : cases) {
        const auto shown = r::frames(backtrace_of(c.symbols));
        // A wrong count has to end the test here, because front() on an empty vector is undefined.
        ASSERT_EQ(shown.size(), c.count) << c.what;
        EXPECT_EQ(shown.front(), c.first) << c.what;
    }
    EXPECT_TRUE(r::frames("").empty());
    // The 3 belongs to a source position, not to a frame number, so neither line yields a frame.
    EXPECT_TRUE(r::frames("panicked at src/x.cpp:3\nnote: no frame here\n").empty());
}

TEST(Frames, OneFrameKeepsItsStructureOnly) {
    // A run of dropped pieces leaves one mark: "virtual thunk to" gives a single one, and so do
    // the quote and the slash that open the path in load().
    const std::pair<std::string, std::string> cases[] = {
        // C++'s words between spaces stay beside the structural pieces.
        {"std::vector<int, std::allocator<int> >::at(unsigned long) const",
         "std::vector<int, std::allocator<int> >::at(unsigned long) const"},
        {"  app::run()\t", "app::run()"},
        {"app\\secret::run", "app\u2026secret::run"},
        {"caf\u00e9::run", "caf\u2026::run"},
        {"app::load(\"/home/alice/x\")", "app::load(\u2026home\u2026alice\u2026x\u2026)"},
        {"virtual thunk to app::Window::~Window()", "\u2026 app::Window::\u2026Window()"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(r::frame(in), out) << in;
    }
    const auto long_frame = r::frame("app::" + std::string(300, 'x') + "()");
    // The input is 5 + 300 + 2 = 307 bytes. The limit counts bytes and the mark takes three of
    // them in UTF-8, so 197 bytes of the symbol remain.
    EXPECT_EQ(long_frame.size(), 200u);
    EXPECT_TRUE(long_frame.ends_with("\u2026"));
}
