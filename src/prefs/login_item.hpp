#pragma once
// The login item: the background agent started when the user logs in. On Linux it is an XDG autostart entry,
// `varnel-background.desktop` in `~/.config/autostart`, that starts the app folder's
// `varnel-desktop --agent --login-item` (the last argument is how the agent knows it was started as the
// login item). Its status is read from that file. The item is left alone outside an app folder, and when a
// separately installed agent job runs (`mac.varnel.agent`, or its earlier `legacy.varnel.agent`): that job
// starts the agent already.
//
// Usage:
//     login_item::Host host{platform::bundle::bundled(), platform::session::services::jobs(), service};
//     const auto status = login_item::set(true, global, host);      // the Settings switch

#include "platform/session/autostart.hpp"
#include "platform/session/services.hpp"
#include "prefs/global.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs::login_item {

// The autostart entry's file name, and the argument after `--agent` that it starts the agent with.
inline constexpr std::string_view entry_name = "varnel-background.desktop";
inline constexpr std::string_view argument = "--login-item";

enum class Status {
    unavailable,       // not from an app folder, or no autostart folder, or an entry that can't be read
    separate_job,      // a separately installed agent job runs; the login item is left alone
    not_registered,    // no entry of ours
    enabled,           // the agent starts at login
    requires_approval, // registered, but switched off in the session's startup settings
};

std::string_view to_string(Status status);

// The login item as the system keeps it.
class Service {
public:
    virtual ~Service() = default;
    // Registers (on) or unregisters (off) the item.
    [[nodiscard]] virtual std::expected<void, std::string> set(bool on) = 0;
    // unavailable, not_registered, enabled or requires_approval.
    virtual Status status() = 0;
};

// The autostart entry `entry_name` in `folder` that starts `program --agent --login-item`.
platform::session::autostart::Entry entry_for(const std::filesystem::path& folder,
                                              const std::filesystem::path& program);

class AutostartService final : public Service {
public:
    // Without an entry (no autostart folder, or the program's path unknown) the item is unavailable.
    explicit AutostartService(std::optional<platform::session::autostart::Entry> entry);
    // The entry in the user's autostart folder for the running program.
    static AutostartService of_this_program();

    [[nodiscard]] std::expected<void, std::string> set(bool on) override;
    Status status() override;

private:
    std::optional<platform::session::autostart::Entry> entry_;
};

// What the status is worked out from.
struct Host {
    bool bundled = false;
    platform::session::services::Jobs* jobs = nullptr;
    Service* service = nullptr;
    // Where the "login item: …" lines go: standard error unless told otherwise.
    std::function<void(std::string_view)> line;
};

// Whether a separately installed agent job runs, asked for `mac.varnel.agent`, then `legacy.varnel.agent`.
bool separate_job_runs(platform::session::services::Jobs& jobs);

// The status shown for the login item.
Status current(const Host& host);

// The Settings switch: saves `start_at_login` and registers or unregisters the item accordingly, whatever it
// was; gives the status to show, or the sentence of a failed save (then nothing else is done, and the
// setting is what the file holds).
[[nodiscard]] std::expected<Status, std::string> set(bool on, prefs::Global& global, const Host& host);
// The part of `set` after the save, which asks the service manager and may write the entry: off the UI
// thread, once `start_at_login` is saved. Gives the status to show.
Status follow(bool on, const Host& host);

// Once the setup card has told the user what the item is for: marks that as done (once) and gives the work
// to run off the UI thread, which registers the item when it isn't yet and `start_at_login` is on, and gives
// the status. None when it was done before; the sentence of a failed save (then nothing is registered).
[[nodiscard]] std::expected<std::optional<std::function<Status()>>, std::string>
explained(prefs::Global& global, const Host& host);

// At the desktop app's start: registers the item for `start_at_login` once the user has been told what it
// is for (`login_item_explained` or `setup_hidden`), unregisters it when `start_at_login` is off; gives the
// status.
Status reconcile(const prefs::Prefs& prefs, const Host& host);

} // namespace varnel_desktop::prefs::login_item
