#pragma once
// Where the desktop side keeps its files, by the XDG base-directory rules: its settings and private files in
// `$XDG_CONFIG_HOME/Varnel` (`~/.config/Varnel`), its logs in `$XDG_STATE_HOME/Varnel/logs`
// (`~/.local/state/Varnel/logs`). A variable that is unset, empty or not an absolute path counts as unset.
// Every lookup reads the environment afresh; none when the home folder can't be found either.

#include <filesystem>
#include <optional>

namespace varnel_desktop::platform::files {

// `HOME`, else the home folder of the user's account entry.
std::optional<std::filesystem::path> home_folder();
// `$XDG_CONFIG_HOME`, else `.config` in the home folder.
std::optional<std::filesystem::path> config_home();
// `Varnel` in config_home().
std::optional<std::filesystem::path> app_folder();
// `Varnel/logs` in `$XDG_STATE_HOME`, else in `.local/state` in the home folder.
std::optional<std::filesystem::path> log_folder();

} // namespace varnel_desktop::platform::files
