/*
 * Sets up both halves of crash recording, the fatal signal handler and a std::terminate handler,
 * around one piece of process-wide state. On an uncaught exception the terminate handler gathers
 * its message and the stack, turns them into a redacted record and saves it. It then passes to the
 * handler that was there before, or to std::abort. The resulting SIGABRT reaches the signal
 * handler installed earlier, which writes its own report.
 */
#include "diagnostics/install.hpp"

#include "diagnostics/fatal_signals.hpp"
#include "diagnostics/panic_record.hpp"
#include "diagnostics/reports_folder.hpp"
#include "platform/build_info.hpp"
#include "redaction/known.hpp"

#include <atomic>
#include <boost/stacktrace/stacktrace.hpp>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <optional>

namespace varnel_desktop::diagnostics {
namespace {

struct Hook {
    Process process;
    Store store;
    varnel_redaction::Known known;
    std::terminate_handler previous;
};

// A terminate handler takes no arguments, so its state has to be reachable from a function. It
// stays empty until `install_at` fills it.
std::optional<Hook>& hook() {
    static std::optional<Hook> installed;
    return installed;
}

// The text of an exception can only be reached by throwing it again and catching it. There is none
// when std::terminate was called without an exception, and an exception not derived from
// std::exception has no text to give; both yield an empty message.
std::string message_of(const std::exception_ptr& failure) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return {};
    }
}

// One line for each frame, counted from 0, as in "0: name".
std::string backtrace_text() {
    std::string text;
    std::size_t number = 0;
    for (const auto& frame : boost::stacktrace::stacktrace()) {
        text += fmt::format("{}: {}\n", number++, frame.name());
    }
    return text;
}

void record(const Hook& installed) {
    const std::string message = message_of(std::current_exception());
    const std::string stack = backtrace_text();
    const Panic panic{.message = message, .backtrace = stack, .at = system_now()};
    (void)installed.store.save(panic_record(installed.process, panic, platform::build_info::version(),
                                            platform::build_info::build_number(), installed.known));
}

} // namespace

void install(Process process) {
    auto store = Store::of_this_mac();
    const auto reports = reports_folder();
    // With either one missing nothing is installed, neither the terminate handler nor the signal
    // handler.
    if (!store || !reports) {
        return;
    }
    install_at(process, std::move(*store), *reports);
}

void install_at(Process process, Store store, const std::filesystem::path& reports) {
    install_fatal_signals(
        reports, {.version = platform::build_info::version(), .build = platform::build_info::build_number()});
    // The handler's own frames are named after this function, so the record's frames start below them.
    const std::terminate_handler on_terminate = [] {
        // The flag outlives a second `install_at` and is shared by all threads, so a process saves
        // at most one such record.
        static std::atomic_flag recorded = ATOMIC_FLAG_INIT;
        const auto& installed = hook();
        if (installed && !recorded.test_and_set()) {
            try {
                record(*installed);
            } catch (...) {
                // Nothing may keep the process from ending as it was going to.
            }
        }
        if (installed && installed->previous != nullptr) {
            installed->previous();
        }
        std::abort();
    };
    const std::terminate_handler previous = std::get_terminate();
    // The state is in place before the handler is registered below, so the handler finds it from
    // its first call.
    hook().emplace(Hook{.process = process,
                        .store = std::move(store),
                        .known = varnel_redaction::Known::basic(),
                        .previous = previous == on_terminate ? nullptr : previous});
    std::set_terminate(on_terminate);
}

} // namespace varnel_desktop::diagnostics
