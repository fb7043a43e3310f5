#pragma once
// The launcher of every child process of ours, in place of Boost.Process's default one, with the same
// initializers (pass `ChildSetup{}` too). It differs only in the child, between fork and exec: the default
// launcher tells the async runtime there about the fork, which takes the runtime's locks and allocates. A
// child forked while another thread held such a lock then waits forever, before it has set itself up to die
// with us: it outlives a killed server, and the thread that started it waits for it as long. The child here
// only sets itself up and runs its program, so nothing of the runtime has to go on working in it.

#include "common/boost_process.hpp"

#include <boost/process/v2/posix/default_launcher.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace varnel::process {

struct Launcher : boost::process::v2::posix::default_launcher {
    template <typename Executor, typename Args, typename... Inits>
    boost::process::v2::basic_process<Executor> operator()(Executor exec, boost::system::error_code& ec,
                                                           const std::filesystem::path& executable,
                                                           Args&& args, Inits&&... inits) {
        namespace detail = boost::process::v2::posix::detail;
        using Process = boost::process::v2::basic_process<Executor>;
        const auto failed = [&ec] { ec.assign(errno, boost::system::system_category()); };

        auto argv = this->build_argv_(executable, std::forward<Args>(args));
        // The child writes its errno here when it could not run its program; exec closes it.
        pipe_guard report;
        if (::pipe2(report.p, O_CLOEXEC) != 0) {
            failed();
            return Process{exec};
        }
        ec = detail::on_setup(*this, executable, argv, inits...);
        if (ec) {
            detail::on_error(*this, executable, argv, ec, inits...);
            return Process{exec};
        }
        fd_whitelist.push_back(report.p[1]);
        pid = ::fork();
        if (pid == -1) {
            failed();
            detail::on_fork_error(*this, executable, argv, ec, inits...);
            detail::on_error(*this, executable, argv, ec, inits...);
            return Process{exec};
        }
        if (pid == 0) {
            ::close(report.p[0]);
            ec = detail::on_exec_setup(*this, executable, argv, inits...);
            if (!ec) {
                close_all_fds(ec);
            }
            if (!ec) {
                ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
            }
            const int error = errno;
            ignore_unused(::write(report.p[1], &error, sizeof error));
            // Nothing of the parent's is run on the way out.
            ::_exit(EXIT_FAILURE);
        }
        ::close(report.p[1]);
        report.p[1] = -1;
        int child_error = 0;
        ssize_t count = 0;
        while ((count = ::read(report.p[0], &child_error, sizeof child_error)) == -1) {
            if (errno != EAGAIN && errno != EINTR) {
                failed();
                break;
            }
        }
        if (count > 0) {
            ec.assign(child_error, boost::system::system_category());
        }
        if (ec) {
            detail::on_error(*this, executable, argv, ec, inits...);
            return Process{exec};
        }
        Process child(exec, pid);
        detail::on_success(*this, executable, argv, ec, inits...);
        return child;
    }
};

} // namespace varnel::process
