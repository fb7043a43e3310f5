#pragma once
// Starting a program from a process with many threads. Boost.Process's own launchers tell the io_context
// about the fork inside the child, before the program starts; that step takes locks and allocates, and at the
// instant of the fork another of our threads may hold those locks. The child then never reaches the program,
// and the thread that waits for the program to start waits for ever. This launcher takes the same
// initializers and does what Boost's default one does without that step: before it starts the program the
// child only runs the initializers' set-up (descriptors, folder, `ChildSetup`), closes every other descriptor
// and starts the program, all of it without locks or allocations.
//
// The child is made with `vfork` (a clone sharing our memory, CLONE_VM | CLONE_VFORK), not `fork`: a fork
// copies the page tables of the whole process and then takes a copy-on-write fault for every page either side
// touches, a cost that grows with the server's resident size, for a child that at once replaces its memory.
// Sharing the memory asks three things of the child: it writes nothing the parent reads except its report
// pipe, it runs none of our signal handlers (every signal is held off across the start, and the child puts
// back the default action of each handled one before it lets them in), and it ends only by starting the
// program or by `_exit`. The calling thread waits meanwhile; the others go on.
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
#include <pthread.h>
#include <signal.h>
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

        sigset_t all_signals{};
        sigset_t previous_mask{};
        ::sigfillset(&all_signals);
        ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
        pid = ::vfork();
        if (pid == 0) {
            start_in_child(executable, argv, previous_mask, report.p, inits...);
        }
        const int vfork_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
        if (pid == -1) {
            system_error(vfork_error);
            hooks::on_fork_error(*this, executable, argv, ec, inits...);
            hooks::on_error(*this, executable, argv, ec, inits...);
            return Process(executor);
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
    // The child's whole life, on the parent's memory: set up, then the program or `_exit`, never a return.
    template <typename... Inits>
    [[noreturn]] void start_in_child(const std::filesystem::path& executable, const char* const* argv,
                                     const sigset_t& parent_mask, const int (&report)[2], Inits&&... inits) {
        namespace hooks = boost::process::v2::posix::detail;
        ::close(report[0]);
        default_handled_signals();
        ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
        const boost::system::error_code failed = hooks::on_exec_setup(*this, executable, argv, inits...);
        if (!failed) {
            close_all_but(fd_whitelist);
            ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
        }
        const int reason = failed ? failed.value() : errno;
        [[maybe_unused]] const auto written = ::write(report[1], &reason, sizeof reason);
        ::_exit(EXIT_FAILURE); // no exit handlers: they belong to the parent
    }

    // Every signal with a handler of ours gets its default action back; ignored ones stay ignored, as across
    // any start of a program.
    static void default_handled_signals() {
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            if (::sigaction(signal, nullptr, &action) != 0) {
                continue;
            }
            const bool handled = (action.sa_flags & SA_SIGINFO) != 0 ||
                                 (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
            if (handled) {
                struct sigaction by_default {};
                by_default.sa_handler = SIG_DFL;
                ::sigaction(signal, &by_default, nullptr);
            }
        }
    }

    // Closes every descriptor from 3 up except those kept (sorted): in the child, so no allocation.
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
