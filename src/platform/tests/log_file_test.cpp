// The agent's and the server's log files: how they are opened, and how they stay bounded with a few earlier
// files.

#include "platform/logs/agent_log.hpp"
#include "platform/logs/log_file.hpp"
#include "platform/logs/rotating_output.hpp"
#include "tests/support/server_process.hpp"

#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace log_file = varnel_desktop::platform::logs::log_file;
using varnel_desktop::platform::logs::RotatingOutput;
using varnel_test::read_file;

// An existing file is emptied and rewritten in place, keeping its mode and its other names. The
// stream is a temporary, closed at the end of the statement, so the text can be read back at once.
void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// lstat looks at a link itself, not at its target. Should it fail, the zeroed status gives mode 0,
// which no check for 0600 accepts.
unsigned mode_of(const fs::path& file) {
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// Splits at newlines and expects the text to end with one: for "a\nb" the search stops with `from`
// at 2 while the size is 3, which fails the test as a torn line. An empty text gives no lines and
// passes.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    EXPECT_EQ(from, text.size()) << "a cut line at the end";
    return lines;
}

class LogFile : public testing::Test {
protected:
    varnel_test::TempDir dir_;
    // Built from dir_, so it has to be declared after it. Only the path is set here; each test
    // creates the file itself.
    fs::path log_ = dir_.path() / "agent.log";
};

TEST_F(LogFile, OpensForAppendingAPrivateRegularFileOfOursAndRefusesAnythingElse) {
    // Under this mask a file created with the usual 0666 would end up as 0644, so 0600 below can
    // only come from the opener. The mask belongs to the whole process and is put back afterwards.
    const mode_t umask_was = ::umask(022);
    {
        auto made = log_file::open_for_append(log_);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(mode_of(log_), 0600U);
        // Programs started later don't inherit the descriptor, each write goes to the current end
        // of the file even if another writer has added to it, and writes block as usual.
        EXPECT_TRUE(::fcntl(made->get(), F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(made->get(), F_GETFL) & O_APPEND);
        EXPECT_FALSE(::fcntl(made->get(), F_GETFL) & O_NONBLOCK);
    }
    ::umask(umask_was);

    write(log_, "kept\n");
    ::chmod(log_.c_str(), 0644);
    {
        auto opened = log_file::open_for_append(log_);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_EQ(::write(opened->get(), "added\n", 6), 6);
    }
    EXPECT_EQ(read_file(log_), "kept\nadded\n");
    EXPECT_EQ(mode_of(log_), 0600U); // an existing one is made private too

    const fs::path target = dir_.path() / "elsewhere";
    write(target, "not a log\n");
    // Taken before the cases run: opening makes an existing log private, so following one of the
    // links to this file could show up as a changed mode as well as changed text.
    const unsigned target_mode = mode_of(target);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string refusal;
    };
    // The links lead to a file that isn't a log, by path or by sharing its inode, so opening one
    // would append to somebody else's data. A fifo without a reader would block an ordinary open
    // for writing, which is why that case also proves that the opener returns.
    const Case cases[] = {
        {"symlink", [&](const fs::path& at) { fs::create_symlink(target, at); }, "is a symbolic link"},
        {"dangling", [&](const fs::path& at) { fs::create_symlink(dir_.path() / "none", at); },
         "is a symbolic link"},
        {"hard link", [&](const fs::path& at) { fs::create_hard_link(target, at); }, "has another name"},
        {"fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, ""}, // refused without hanging
        {"folder", [](const fs::path& at) { fs::create_directory(at); }, ""},
    };
    for (const auto& c : cases) {
        const fs::path at = dir_.path() / (c.name + ".log");
        c.make(at);
        const auto opened = log_file::open_for_append(at);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_THAT(opened.error(), testing::HasSubstr(c.refusal)) << c.name;
        // This checks for an error, not for a result of false. With a limit of 0 any content is
        // too much, so a link that was followed would have its target emptied.
        EXPECT_FALSE(log_file::copy_and_empty_past(at, 0)) << c.name;
    }
    EXPECT_EQ(read_file(target), "not a log\n");
    EXPECT_EQ(mode_of(target), target_mode);
    // Opening through the dangling link with creation allowed would have made this file.
    EXPECT_FALSE(fs::exists(dir_.path() / "none"));
}

TEST_F(LogFile, RotatesBeforeALineWouldPassTheLimitKeepingThreeEarlierFiles) {
    auto opened = log_file::open_for_append(log_);
    ASSERT_TRUE(opened) << opened.error();
    // RotatingOutput is given bare descriptor numbers, so the owners are declared before it and
    // outlive it.
    const varnel::Descriptor fd = std::move(*opened);
    const varnel::Descriptor second(::dup(fd.get())); // standard output beside standard error, say
    RotatingOutput output(log_, {fd.get(), second.get()}, 20);
    const std::string ab = "aaaaaaaaa\nbbbbbbbbb\n";
    const std::string cd = "ccccccccc\nddddddddd\n";
    const std::string longer = "a line longer than the limit\n";
    struct Step {
        std::string line;
        std::string current;
        std::array<std::string, 3> earlier; // .1, .2, .3; "-": none yet
    };
    // Lines are weighed before they are written. The first two make 20 bytes, which is still
    // allowed; a third would make 30, so the file moves to .1 and the line starts a new one. The
    // long line has 29 bytes and can't fit anywhere, so it gets a file of its own, uncut. The next
    // line then pushes it to .1 and `ab` falls off behind .3.
    const Step steps[] = {
        {"aaaaaaaaa\n", "aaaaaaaaa\n", {"-", "-", "-"}},
        {"bbbbbbbbb\n", ab, {"-", "-", "-"}}, // exactly at the limit
        {"ccccccccc\n", "ccccccccc\n", {ab, "-", "-"}},
        {"ddddddddd\n", cd, {ab, "-", "-"}},
        {"e\n", "e\n", {cd, ab, "-"}},
        {longer, longer, {"e\n", cd, ab}},
        {"f\n", "f\n", {longer, "e\n", cd}}, // the oldest goes
    };
    // A missing file reads as "-", so that it can't be confused with one that exists but is empty.
    const auto read_or_none = [](const fs::path& file) { return fs::exists(file) ? read_file(file) : "-"; };
    for (const auto& step : steps) {
        output.write(step.line);
        EXPECT_EQ(read_file(log_), step.current) << step.line;
        for (int back = 1; back <= 3; ++back) {
            EXPECT_EQ(read_or_none(log_file::earlier(log_, back)), step.earlier.at(back - 1))
                << step.line << " ." << back;
        }
    }
    // The whole folder is listed to show that rotation leaves neither a fourth earlier file nor a
    // temporary one behind.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"agent.log", "agent.log.1", "agent.log.2", "agent.log.3"}));
    EXPECT_EQ(mode_of(log_), 0600U);
    ASSERT_EQ(::write(second.get(), "x\n", 2), 2); // every descriptor was moved to the new file
    EXPECT_EQ(read_file(log_), "f\nx\n");

    // A link put in the log's place is neither followed nor moved; the lines go on in the file as it was.
    const fs::path target = dir_.path() / "elsewhere";
    write(target, "");
    // Removing the name doesn't end the file: the open descriptors keep it, so the next write
    // still has somewhere to go although no path leads there.
    fs::remove(log_);
    fs::create_symlink(target, log_);
    output.write("after the link\n");
    EXPECT_EQ(read_file(target), "");
    EXPECT_TRUE(fs::is_symlink(log_));
    EXPECT_EQ(read_file(log_file::earlier(log_)), longer);
}

TEST_F(LogFile, LinesOfSeveralThreadsStayWholeAndNoneIsLostAroundARotation) {
    auto opened = log_file::open_for_append(log_);
    ASSERT_TRUE(opened) << opened.error();
    constexpr int threads = 4;
    constexpr int each = 50;
    // 3,600 bytes in all: one rotation.
    RotatingOutput output(log_, {opened->get()}, 2000);
    std::set<std::string> sent;
    {
        // The threads join when this scope closes, so all lines are written before the files are
        // read below.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&output, t] {
                for (int n = 0; n < each; ++n) {
                    output.write(fmt::format("thread {} line {:03}\n", t, n));
                }
            });
            // Filled by the main thread alone, so the set needs no lock while the writers run.
            for (int n = 0; n < each; ++n) {
                sent.insert(fmt::format("thread {} line {:03}", t, n));
            }
        }
    }
    // Each line has 18 bytes whatever the order, so 111 of them (1,998 bytes) fit before the
    // rotation and the other 89 (1,602 bytes) after it. A second rotation would move lines to .2,
    // where this test doesn't look.
    const auto earlier = lines_of(read_file(log_file::earlier(log_)));
    const auto current = lines_of(read_file(log_));
    EXPECT_LE(fs::file_size(log_file::earlier(log_)), 2000U);
    std::set<std::string> got(earlier.begin(), earlier.end());
    got.insert(current.begin(), current.end());
    // The count finds lines written twice, which the sets would merge; comparing the sets finds
    // lines that are missing or mixed up.
    EXPECT_EQ(earlier.size() + current.size(), sent.size());
    EXPECT_EQ(got, sent);
}

TEST_F(LogFile, AFileOfAnotherWriterIsCopiedAsideAndEmptiedPastItsLimit) {
    const fs::path log = dir_.path() / "server.log";
    // Comparing with false demands a successful result that says nothing was done; an error would
    // fail here. A missing log is therefore no failure.
    EXPECT_EQ(log_file::copy_and_empty_past(log, 10), false); // none yet
    auto opened = log_file::open_for_append(log);
    ASSERT_TRUE(opened) << opened.error();
    // This descriptor stays open throughout, which is why the log is copied and emptied in place:
    // after a rename the writer would go on filling the renamed file. Because the descriptor
    // appends, its next write starts at the new end, 0, and not at its old offset of 14.
    const varnel::Descriptor writer = std::move(*opened); // the server's own descriptor
    // Something already stands in .1, so the test can see it move on to .2 instead of being
    // overwritten.
    write(log_file::earlier(log), "an older earlier file\n");

    ASSERT_EQ(::write(writer.get(), "0123456789", 10), 10);
    EXPECT_EQ(log_file::copy_and_empty_past(log, 10), false); // at the limit: left alone
    EXPECT_EQ(read_file(log), "0123456789");

    // Now 14 bytes against a limit of 10: all of them are copied, not just those past the limit.
    ASSERT_EQ(::write(writer.get(), "abc\n", 4), 4);
    const auto bounded = log_file::copy_and_empty_past(log, 10);
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_TRUE(*bounded);
    EXPECT_EQ(read_file(log_file::earlier(log)), "0123456789abc\n");
    EXPECT_EQ(read_file(log_file::earlier(log, 2)), "an older earlier file\n");
    EXPECT_EQ(mode_of(log_file::earlier(log)), 0600U);
    EXPECT_EQ(fs::file_size(log), 0U);

    // The writer's next line lands at the start of the emptied file, with no hole before it.
    ASSERT_EQ(::write(writer.get(), "next\n", 5), 5);
    EXPECT_EQ(read_file(log), "next\n");
    // No unfinished copy may remain under this name once the call has succeeded.
    EXPECT_FALSE(fs::exists(dir_.path() / "server.log.1.part"));

    // A link in the earlier file's place is replaced, not followed.
    const fs::path target = dir_.path() / "elsewhere";
    write(target, "not a log\n");
    fs::remove(log_file::earlier(log));
    fs::create_symlink(target, log_file::earlier(log));
    // With "next\n" already there the log holds 25 bytes, so a copy is due and has to deal with
    // the link in .1.
    ASSERT_EQ(::write(writer.get(), "more than ten bytes\n", 20), 20);
    ASSERT_TRUE(log_file::copy_and_empty_past(log, 10));
    EXPECT_EQ(read_file(target), "not a log\n");
    EXPECT_FALSE(fs::is_symlink(log_file::earlier(log)));
    EXPECT_EQ(read_file(log_file::earlier(log)), "next\nmore than ten bytes\n");
}

// Standard error pointed at a file for the length of a scope.
class StandardErrorTo {
public:
    // The duplicate remembers where standard error went. After dup2, descriptor 2 refers to the
    // log on its own, so `opened` may close at the end of the constructor. If opening fails,
    // standard error stays as it was and the destructor merely restores the same target.
    explicit StandardErrorTo(const fs::path& file) : saved_(::dup(STDERR_FILENO)) {
        auto opened = log_file::open_for_append(file);
        EXPECT_TRUE(opened);
        if (opened) {
            ::dup2(opened->get(), STDERR_FILENO);
        }
    }
    // Runs before saved_ is destroyed, so the saved descriptor is still open when it is copied
    // back.
    ~StandardErrorTo() { ::dup2(saved_.get(), STDERR_FILENO); }
    StandardErrorTo(const StandardErrorTo&) = delete;
    StandardErrorTo& operator=(const StandardErrorTo&) = delete;

private:
    varnel::Descriptor saved_;
};

TEST_F(LogFile, TheAgentLogIsBoundedOnlyWhenStandardErrorIsThatFile) {
    namespace agent_log = varnel_desktop::platform::logs::agent_log;
    // The time has a fixed width and the line numbers one digit, so every line is equally long: 20
    // for the time and its blank, 12 for the text and 1 for the newline make 33 bytes.
    const std::size_t length =
        agent_log::line_at(std::chrono::system_clock::now(), "test: line 0").size() + 1;
    {
        const StandardErrorTo redirected(log_);
        const agent_log::Bounded bounded(log_, 2 * length);
        for (int n = 0; n < 5; ++n) {
            agent_log::line(fmt::format("test: line {}", n));
        }
    }
    EXPECT_THAT(read_file(log_file::earlier(log_)), testing::EndsWith("test: line 3\n"));
    EXPECT_THAT(read_file(log_), testing::EndsWith("test: line 4\n"));
    EXPECT_EQ(lines_of(read_file(log_)).size(), 1U);

    const fs::path other = dir_.path() / "terminal";
    {
        const StandardErrorTo redirected(other);
        // One line fills this limit, so three would force rotations if it applied. Standard error
        // is another file here, so all three lines stay together and neither path gets a .1.
        const agent_log::Bounded bounded(dir_.path() / "unused.log", length);
        for (int n = 0; n < 3; ++n) {
            agent_log::line(fmt::format("test: line {}", n));
        }
    }
    EXPECT_EQ(lines_of(read_file(other)).size(), 3U);
    EXPECT_FALSE(fs::exists(dir_.path() / "unused.log.1"));
    EXPECT_FALSE(fs::exists(dir_.path() / "terminal.1"));
}

} // namespace
