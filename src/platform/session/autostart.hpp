#pragma once
// Programs the user's desktop session starts at login: XDG autostart entries, one desktop-entry file each in
// `$XDG_CONFIG_HOME/autostart` (`~/.config/autostart`), named "{name}.desktop". An entry is
// ours when its `Exec` line is the one we would write; the user's session settings can switch it off
// (`Hidden=true`, or `X-GNOME-Autostart-enabled=false`) without removing it.
//
// Usage:
//     const autostart::Entry entry{folder / "varnel-background.desktop", "Varnel", {program, "--agent"}};
//     if (auto written = autostart::write(entry); !written) { … written.error() … }
//     autostart::state(entry);                     // missing, enabled, switched_off or unreadable

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::platform::session::autostart {

// `autostart` in the user's configuration folder; none without a home folder.
std::optional<std::filesystem::path> folder();

struct Entry {
    std::filesystem::path file;
    std::string name;                 // what session settings list it as
    std::vector<std::string> command; // the program and its arguments
};

enum class State {
    missing,      // no file, or one that starts something else
    enabled,      // ours, and the session starts it
    switched_off, // ours, but switched off in the session's settings
    unreadable,
};

// One argument of an `Exec` line: quoted in double quotes when empty or holding a reserved character, with
// `"`, "`", `$` and `\` escaped inside the quotes; `%` doubled so that it is no field code.
std::string exec_argument(std::string_view argument);
// The `Exec` value as written in the file: the arguments, then the string escapes of a desktop entry value
// (`\\`, `\n`, `\t`, `\r`), which a reader undoes before the quoting.
std::string exec_value(const std::vector<std::string>& command);
// The whole file.
std::string entry_text(const Entry& entry);

State state(const Entry& entry);
// Replaces the file whole (a reader never sees half of it); creates the folder when missing.
[[nodiscard]] std::expected<void, std::string> write(const Entry& entry);
// Removes the file; a missing file is no failure.
[[nodiscard]] std::expected<void, std::string> remove(const std::filesystem::path& file);

} // namespace varnel_desktop::platform::session::autostart
