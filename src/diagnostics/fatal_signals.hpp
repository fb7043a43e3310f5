#pragma once
// The handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): on its own stack, it writes a
// crash report of the faulting thread's frames into the reports folder, then lets the signal's default action
// end the process, so a core handler still sees it. Everything it needs is made when it is installed: the
// handler itself allocates nothing and calls only what a signal handler may.

#include <filesystem>
#include <string_view>

namespace varnel_desktop::diagnostics {

struct ReportHeader {
    std::string_view version;
    std::string_view build;
};

void install_fatal_signals(const std::filesystem::path& reports, const ReportHeader& header);

} // namespace varnel_desktop::diagnostics
