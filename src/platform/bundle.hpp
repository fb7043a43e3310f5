#pragma once
// Whether this program runs from its app bundle: `Varnel.app/Contents/MacOS/varnel-desktop`, with the speech
// helper at `Contents/Helpers/varnel-stt`. The login item and the move from earlier identifiers are used only
// from a bundle.

#include <filesystem>
#include <optional>

namespace varnel_desktop::platform::bundle {

// The running program's own path; none when the system doesn't tell it.
std::optional<std::filesystem::path> executable();

// Whether `Helpers/varnel-stt` exists in the folder two levels above the program.
bool holds_helpers(const std::filesystem::path& executable);

// holds_helpers of the running program; false when its path is unknown.
bool bundled();

} // namespace varnel_desktop::platform::bundle
