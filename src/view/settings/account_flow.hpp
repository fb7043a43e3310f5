#pragma once
// The account row's work: a browser sign-in started, waited for off the GUI thread and cancelled, and a
// sign-out. The outcome reaches the preferences even when the Settings screen has gone by then; the row's
// own state (`view()`) only while this object is there. Dropping it cancels a sign-in that is waiting, and
// a sign-in that completes all the same is revoked and its stored copy deleted.
//
// Usage:
//     auto* flow = new AccountFlow(&prefs, screen);
//     connect(flow, &AccountFlow::changed, screen, &SettingsScreen::redraw);
//     flow->start_sign_in();                       // the "Sign in" button

#include "view/model/settings/account_row.hpp"

#include <QObject>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace varnel_desktop::prefs {
class Global;
}

namespace varnel_desktop::view::settings {

class AccountFlow final : public QObject {
    Q_OBJECT

public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // `opener` opens an address in the browser (xdg-open, found on PATH).
    AccountFlow(prefs::Global* prefs, QObject* parent = nullptr, std::filesystem::path opener = "xdg-open");
    ~AccountFlow() override;
    AccountFlow(const AccountFlow&) = delete;
    AccountFlow& operator=(const AccountFlow&) = delete;

    const model::settings::AccountView& view() const { return view_; }

    void start_sign_in();
    void cancel();
    void sign_out();
    void open_account_page();
    // The relay reports it is connected: an account without a plan would not be.
    void relay_connected();

    // The end of a sign-in, on the GUI thread; a failure other than a cancel, or a sign-in with its active
    // flag, or nothing when it was cancelled.
    struct Ended {
        std::optional<std::string> failure;
        std::optional<bool> active;
    };
    void sign_in_ended(const Flag& flag, const Ended& ended);
    void sign_out_ended(std::optional<std::string> note);

signals:
    void changed();

private:
    void open_browser(const std::string& url, const std::string& host);

    prefs::Global* prefs_;
    std::filesystem::path opener_;
    model::settings::AccountView view_;
    Flag pending_;
};

} // namespace varnel_desktop::view::settings
