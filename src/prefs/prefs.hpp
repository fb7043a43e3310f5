#pragma once
// The desktop side's settings: one record, `Prefs`, kept as `preferences.json` in the app folder
// ($XDG_CONFIG_HOME/Varnel). The desktop app is its only writer and saves the whole record at every change;
// the background agent and its workers load it afresh whenever they need it.
//
// Loading never fails: anything wrong with the file gives the defaults, and nothing of the file is used.
// Saving first sets a file that doesn't load aside as `preferences.json.bad` (and logs it), so that what the
// user had in it is not overwritten, then replaces the file whole.
//
// Usage:
//     auto settings = prefs::Prefs::load();
//     settings.relay_enabled = true;
//     settings.save();

#include "prefs/other_keys.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs {

// The web domain of the relay service and its account servers this build is deployed with.
inline constexpr std::string_view service_domain = "varnel.app";
inline constexpr std::string_view default_relay_url = "https://relay.varnel.app";

enum class Appearance { system, light, dark };
enum class KeepAwake { on_ac, always, never };

std::string_view to_string(Appearance appearance);
std::string_view to_string(KeepAwake keep_awake);

// The relay account the computer is signed in to.
struct RelayAccount {
    std::string mac_id;
    std::optional<std::string> email;
    std::string account_url;

    friend bool operator==(const RelayAccount&, const RelayAccount&) = default;
};

// The main window's last frame.
struct SavedWindow {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::optional<std::string> display; // the display's UUID in hyphenated form

    friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// The fields in the order the file lists them. A copy is a deep copy.
struct Prefs {
    Appearance appearance = Appearance::system;
    std::string theme = "varnel";
    std::string server_url = "http://127.0.0.1:8787";
    bool relay_enabled = false;
    std::string relay_url;
    std::string relay_token;
    std::optional<RelayAccount> relay_account;
    KeepAwake keep_awake = KeepAwake::on_ac;
    bool share_usage = true;
    bool share_location = false;
    bool start_at_login = true;
    bool auto_update = true;
    bool crash_reports_auto = false;
    bool crash_reports_asked = false;
    bool sidebar_hidden = false;
    float sidebar_width = 300.0F;
    float handoff_width = 420.0F;
    std::optional<SavedWindow> window;
    bool setup_hidden = false;
    bool login_item_explained = false;
    // The file's top-level keys that are none of the above, in the file's order, so that they survive a save.
    OtherKeys other_keys;

    friend bool operator==(const Prefs&, const Prefs&) = default;

    // `preferences.json` in the app folder; none when the home folder can't be found.
    static std::optional<std::filesystem::path> path();
    // The record of path(), or the defaults.
    static Prefs load();
    static Prefs load_from(const std::filesystem::path& file);
    // Writes the whole record to path(); failures are ignored (the previous file stays whole).
    void save() const;
    void save_to(const std::filesystem::path& file) const;
    // The same, telling why a save failed ("Permission denied"); the previous file stays whole.
    [[nodiscard]] std::expected<void, std::string> write_to(const std::filesystem::path& file) const;

    // `relay_url` without surrounding white space and trailing "/"; the default relay when nothing is left.
    std::string relay_url_or_default() const;
};

// The local server's address for the desktop side: `VARNEL_URL` as it stands when it is set (read at every
// call), else the stored `server_url`.
std::string server_url(const Prefs& prefs);

// Sets an existing file at `file` that doesn't load aside as "{file}.bad", so that a save doesn't overwrite
// it. Gives the log line that says so, none when there was nothing to set aside, or the log line of a file
// that could be neither read nor set aside, which a save then leaves in place.
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
keep_unreadable(const std::filesystem::path& file);

} // namespace varnel_desktop::prefs
