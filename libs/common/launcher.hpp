#pragma once
// Starting a program from a process with many threads. Boost.Process's own launchers tell the io_context
// about the fork inside the child, before the program starts; that step takes locks and allocates, and at the
// instant of the fork another of our threads may hold those locks. The child then never reaches the program,
// and the thread that waits for the program to start waits for ever. This launcher takes the same
// initializers and does what Boost's default one does without that step: between fork and exec the child only
// runs the initializers' set-up (descriptors, folder, `ChildSetup`), closes every other descriptor and starts
// the program, all of it without locks or allocations.
//
// Closing is ours too: Boost 1.81's `close_all` skips the descriptors between 3 and the first one it keeps,
// and a child that keeps the server's listening socket, its connections or another child's pipe ends holds
// them open after we close ours (a late end of file for a sibling; a port still bound after a crash).

#include "common/boost_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varnel::process {

struct Launcher : boost::process::v2::posix::default_launcher {
    template <typename Executor, typename Args, typename... Inits>
    boost::process::v2::basic_process<Executor> operator()(Executor executor, boost::system::error_code& ec,
                                                           const std::filesystem::path& executable,
                                                           Args&& args, Inits&&... inits) {
        namespace hooks = boost::process::v2::posix::detail;
        using Process = boost::process::v2::basic_process<Executor>;
        const auto system_error = [&](int value) { ec.assign(value, boost::system::system_category()); };

        auto argv = build_argv_(executable, std::forward<Args>(args));
        // The child writes why it could not start the program here; the pipe closes when it starts it.
        pipe_guard report;
        if (::pipe2(report.p, O_CLOEXEC) != 0) {
            system_error(errno);
            return Process(executor);
        }
        ec = hooks::on_setup(*this, executable, argv, inits...);
        if (ec) {
            hooks::on_error(*this, executable, argv, ec, inits...);
            return Process(executor);
        }
        fd_whitelist.push_back(report.p[1]);
        std::sort(fd_whitelist.begin(), fd_whitelist.end());

        pid = ::fork();
        if (pid == -1) {
            system_error(errno);
            hooks::on_fork_error(*this, executable, argv, ec, inits...);
            hooks::on_error(*this, executable, argv, ec, inits...);
            return Process(executor);
        }
        if (pid == 0) {
            ::close(report.p[0]);
            ec = hooks::on_exec_setup(*this, executable, argv, inits...);
            if (!ec) {
                close_all_but(fd_whitelist);
            }
            if (!ec) {
                ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
            }
            const int reason = ec ? ec.value() : errno;
            [[maybe_unused]] const auto written = ::write(report.p[1], &reason, sizeof reason);
            ::_exit(EXIT_FAILURE); // no exit handlers: they belong to the parent
        }

        ::close(report.p[1]);
        report.p[1] = -1;
        int reason = 0;
        ssize_t count = -1;
        while ((count = ::read(report.p[0], &reason, sizeof reason)) == -1 && errno == EINTR) {
        }
        if (count == -1) {
            system_error(errno);
        } else if (count != 0) {
            system_error(reason);
        }
        if (ec) {
            // A child that reported has ended already; either way none is left behind.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            hooks::on_error(*this, executable, argv, ec, inits...);
            return Process(executor);
        }
        Process child(executor, pid);
        hooks::on_success(*this, executable, argv, ec, inits...);
        return child;
    }

private:
    // Closes every descriptor from 3 up except those kept (sorted): between fork and exec, so no allocation.
    static void close_all_but(const std::vector<int>& kept) {
        unsigned first = 3;
        for (const int fd : kept) {
            if (fd < 0 || static_cast<unsigned>(fd) < first) {
                continue;
            }
            if (static_cast<unsigned>(fd) > first) {
                ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
            }
            first = static_cast<unsigned>(fd) + 1;
        }
        ::close_range(first, ~0U, 0);
    }
};

} // namespace varnel::process
