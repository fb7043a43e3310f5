// The launcher of our child processes: the child starts its program without running the io_context's fork
// hooks (which can hang it when another thread holds their locks), and still gets its descriptors, folder and
// environment, or the reason it could not start; and starting it copies none of our memory.

#include "common/launcher.hpp"
#include "common/process.hpp"
#include "tests/support/server_process.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

// A service of the io_context that ends a child at once when it is told of the fork there.
class ForkProbe : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    static constexpr int hooked = 42;

    explicit ForkProbe(asio::execution_context& context) : service(context) {}
    void shutdown() override {}
    void notify_fork(asio::execution_context::fork_event event) override {
        if (event == asio::execution_context::fork_child) {
            ::_exit(hooked);
        }
    }
};

const std::filesystem::path shell = "/bin/sh";
const std::size_t page_bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

template <typename Launch> int exit_code_of(Launch launch, asio::io_context& io) {
    boost::system::error_code ec;
    bp::process child = launch(io.get_executor(), ec, shell, std::vector<std::string>{"-c", "exit 7"});
    EXPECT_FALSE(ec) << ec.message();
    return child.wait();
}

TEST(Launcher, TheChildStartsItsProgramWithoutTheContextsForkHooks) {
    asio::io_context io;
    asio::use_service<ForkProbe>(io);
    // Boost's own launcher runs them: the probe sees its child.
    EXPECT_EQ(exit_code_of(bp::default_process_launcher(), io), ForkProbe::hooked);
    EXPECT_EQ(exit_code_of(varnel::process::Launcher(), io), 7);
}

TEST(Launcher, TheChildGetsItsPipesFolderAndEnvironment) {
    asio::io_context io;
    varnel_test::TempDir dir;
    asio::writable_pipe in(io);
    asio::readable_pipe out(io);
    boost::system::error_code ec;
    const std::vector<std::string> environment{"GREETING=hi", "PATH=/usr/bin:/bin"};
    bp::process child = varnel::process::Launcher()(
        io.get_executor(), ec, shell,
        std::vector<std::string>{"-c", R"(read line; echo "$line $(pwd) $GREETING"; exit 3)"},
        bp::process_stdio{in, out, nullptr}, bp::process_start_dir{dir.path()},
        bp::process_environment{environment}, varnel::process::ChildSetup{});
    ASSERT_FALSE(ec) << ec.message();
    asio::write(in, asio::buffer(std::string_view("hello\n")));
    in.close();
    std::string printed;
    asio::read(out, asio::dynamic_buffer(printed), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(printed, "hello " + std::filesystem::canonical(dir.path()).string() + " hi\n");
    EXPECT_EQ(child.wait(), 3);
}

TEST(Launcher, AProgramThatCannotStartIsAnError) {
    varnel_test::TempDir dir;
    std::ofstream(dir.path() / "plain") << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        std::errc reason;
    };
    const Case cases[] = {
        {dir.path() / "missing", std::errc::no_such_file_or_directory},
        {dir.path() / "plain", std::errc::permission_denied},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        boost::system::error_code ec;
        bp::process child = varnel::process::Launcher()(
            io.get_executor(), ec, c.program, std::vector<std::string>{}, varnel::process::ChildSetup{});
        EXPECT_EQ(ec.value(), static_cast<int>(c.reason)) << c.program << ": " << ec.message();
        EXPECT_FALSE(child.is_open()) << c.program;
    }
    // Nor does the start-up of a child that failed leave it behind to be reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Launcher, TheChildInheritsOnlyItsStandardStreams) {
    asio::io_context io;
    // Descriptors a child must not keep, made without close-on-exec as Asio's sockets are: one below the
    // launcher's own report pipe, one far above it.
    const int low = ::dup(STDERR_FILENO);
    const int high = ::dup2(STDERR_FILENO, 900);
    ASSERT_GE(low, 0);
    ASSERT_EQ(high, 900);
    asio::readable_pipe out(io);
    boost::system::error_code ec;
    bp::process child =
        varnel::process::Launcher()(io.get_executor(), ec, shell,
                                    // Each number is looked up on its own: a listing of the folder would show
                                    // the listing's own descriptor.
                                    std::vector<std::string>{"-c", R"sh(n=0; while [ $n -lt 1024 ]; do
                                              [ -e /proc/$$/fd/$n ] && printf '%s ' $n; n=$((n + 1)); done)sh"},
                                    bp::process_stdio{nullptr, out, nullptr}, varnel::process::ChildSetup{});
    ::close(low);
    ::close(high);
    ASSERT_FALSE(ec) << ec.message();
    std::string printed;
    asio::read(out, asio::dynamic_buffer(printed), ec);
    EXPECT_EQ(printed, "0 1 2 ");
    EXPECT_EQ(child.wait(), 0);
}

// The page faults this process takes to write every page of `memory` once more, after a child was started.
template <typename Launch>
long faults_after_a_start(Launch launch, asio::io_context& io, std::span<char> memory) {
    std::ranges::fill(memory, 'a');
    EXPECT_EQ(exit_code_of(launch, io), 7);
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    for (std::size_t at = 0; at < memory.size(); at += page_bytes) {
        memory[at] = 'b';
    }
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

TEST(Launcher, StartingAChildCopiesNoneOfTheParentsMemory) {
    // A fork marks every page of the parent copy-on-write, so the parent's next write to each takes a fault;
    // a start that shares the memory leaves the pages as they are.
    constexpr std::size_t pages = 16384;
    void* mapped =
        ::mmap(nullptr, pages * page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, pages * page_bytes, MADV_NOHUGEPAGE);
    const std::span<char> memory(static_cast<char*>(mapped), pages * page_bytes);
    asio::io_context io;
    const long forked = faults_after_a_start(bp::default_process_launcher(), io, memory);
    const long launched = faults_after_a_start(varnel::process::Launcher(), io, memory);
    ::munmap(mapped, pages * page_bytes);
    EXPECT_GE(forked, static_cast<long>(pages / 2)) << "the fork's faults are the anchor of this test";
    EXPECT_LT(launched, static_cast<long>(pages / 16));
}

} // namespace
