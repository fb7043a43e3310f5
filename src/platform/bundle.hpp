#pragma once
// Whether this program runs from its app bundle: `Varnel.app/Contents/MacOS/varnel-desktop`, with the speech
// helper at `Contents/Helpers/varnel-stt`. The login item, the move from earlier identifiers and the server's
// supervision are used only from a bundle.

#include <filesystem>
#include <optional>

namespace varnel_desktop::platform::bundle {

// The running program's own path; none when the system doesn't tell it. After an update has put another file
// at that path the system reports it with " (deleted)" added; that mark is left off, so the path names what
// is there now, the program to start again.
std::optional<std::filesystem::path> executable();

// The `Helpers` folder beside the program's folder: two levels above the program.
std::filesystem::path helpers_of(const std::filesystem::path& executable);

// Whether `varnel-stt` in helpers_of(executable) is a regular file (links followed) that may be run.
bool holds_helpers(const std::filesystem::path& executable);

// holds_helpers of the running program; false when its path is unknown.
bool bundled();

} // namespace varnel_desktop::platform::bundle
