// The standard streams' queue: a reader that takes nothing never holds up the caller; what did not fit is
// dropped whole, counted, and the count written once the output takes lines again.
#include "common/log_writer.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace vlog = varnel::log;

namespace {

// Reads the pipe to its end on a thread of its own.
class Drain {
public:
    explicit Drain(int fd)
        : thread_([this, fd] {
              char buffer[4096];
              for (;;) {
                  const ssize_t n = ::read(fd, buffer, sizeof buffer);
                  if (n <= 0) {
                      return;
                  }
                  text_.append(buffer, static_cast<std::size_t>(n));
              }
          }) {}
    // Everything, once the writing end is closed.
    std::string finish() {
        thread_.join();
        return text_;
    }

private:
    std::string text_;
    std::thread thread_;
};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::runtime_error("pipe");
        }
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        ::close(read_end);
        if (write_end >= 0) {
            ::close(write_end);
        }
    }
    void close_writing() { ::close(std::exchange(write_end, -1)); }
};

} // namespace

TEST(LogWriter, AnOutputThatTakesNothingNeverHoldsUpTheCallerAndDropsAreCounted) {
    Pipe out;
    Pipe err;
    const std::string line = std::string(100, 'x') + "\n";
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;
    std::optional<Drain> out_drain;
    std::optional<Drain> err_drain;
    {
        vlog::QueuedWriter writer(out.write_end, err.write_end, 8192);
        writer.write(true, "an error line\n");
        // Nobody reads yet: once the pipe is full the writer's thread waits in its write, and the queue fills
        // behind it until a line no longer fits.
        while (writer.dropped() == 0) {
            writer.write(false, line);
            ASSERT_LT(++queued, 1'000'000u) << "no line was ever dropped";
        }
        dropped = writer.dropped();
        out_drain.emplace(out.read_end);
        err_drain.emplace(err.read_end);
    } // writes what is still queued
    out.close_writing();
    err.close_writing();
    const std::string written = out_drain->finish();
    const std::string errors = err_drain->finish();

    // Only whole lines, each one once, the dropped ones missing.
    EXPECT_EQ(written.size(), (queued - 1) * line.size());
    EXPECT_EQ(written.find_first_not_of(line), std::string::npos);
    const std::regex said(
        R"(\S+ WARN \[log\] (\d+) log line\(s\) dropped: the output did not take them as fast as they came\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(errors, match, said)) << errors;
    EXPECT_EQ(match[1].str(), std::to_string(dropped));
    EXPECT_NE(errors.find("an error line\n"), std::string::npos) << errors;
}
