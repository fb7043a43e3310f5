#pragma once
// The crash hook of every process, installed once at start, before any mode runs: an uncaught exception
// (std::terminate) leaves a redacted crash record in the store, and a fatal signal a crash report in the
// reports folder; the process then ends as it would have without the hook.

#include "diagnostics/process.hpp"
#include "diagnostics/store.hpp"

#include <filesystem>

namespace varnel_desktop::diagnostics {

// With this computer's store and reports folder; nothing without a home folder.
void install(Process process);

// With the given store and reports folder. A second call replaces the first's state.
void install_at(Process process, Store store, const std::filesystem::path& reports);

} // namespace varnel_desktop::diagnostics
