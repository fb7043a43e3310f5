#pragma once
// Whether this program runs from its app folder: `<app>/bin/varnel-desktop`, with the speech helper at
// `<app>/libexec/varnel/varnel-stt`, wherever `<app>` lies (an installed folder, a staged one, or a
// distribution's `/usr`). The login item, the move from earlier identifiers and the server's supervision are
// used only from an app folder.

#include <filesystem>
#include <optional>

namespace varnel_desktop::platform::bundle {

// The running program's own path; none when the system doesn't tell it. After an update has put another file
// at that path the system reports it with " (deleted)" added; that mark is left off, so the path names what
// is there now, the program to start again.
std::optional<std::filesystem::path> executable();

// The helpers' folder of the app folder that holds `<app>/bin/<program>`: `<app>/libexec/varnel`.
std::filesystem::path helpers_of(const std::filesystem::path& executable);

// Whether `executable` is `<app>/bin/varnel-desktop` and `varnel-stt` in helpers_of(executable) is a regular
// file (links followed) that may be run.
bool in_app_folder(const std::filesystem::path& executable);

// in_app_folder of the running program; false when its path is unknown.
bool bundled();

} // namespace varnel_desktop::platform::bundle
