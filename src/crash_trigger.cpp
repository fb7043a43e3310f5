/*
 * Reads one environment variable and, by its value, ends the process through an uncaught exception
 * here, one on a second thread, or a raised signal.
 */
#include "crash_trigger.hpp"

#include "diagnostics/named_body.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace varnel_desktop {

void crash_if_asked() {
    const char* asked = std::getenv("VARNEL_TEST_CRASH");
    const std::string_view what = asked != nullptr ? asked : "";
    // The message names the home folder, which the record must not.
    const char* home = std::getenv("HOME");
    const std::string message = std::string("failed to open ") + (home != nullptr ? home : "") + "/notes.txt";
    if (what == "exception") {
        throw std::runtime_error(message);
    }
    if (what == "thread") {
        // Without the join, the destructor of a thread still running would call std::terminate on
        // the calling thread, and the crash would come from the wrong one.
        std::thread(diagnostics::named_body("crash-test", [message] {
            throw std::runtime_error(message);
        })).join();
    } else if (what == "signal") {
        std::raise(SIGSEGV);
    }
}

} // namespace varnel_desktop
