/*
 * Signs an account in and out without blocking the window, and keeps the view state that tells how
 * far this has got. An attempt waits for the browser in the background; its outcome goes to the
 * preferences first and then to the flow, if that still exists. Each attempt has its own atomic
 * flag, shared with its background work: raising the flag cancels the attempt, and comparing it
 * with pending_ tells whether a late answer still belongs to the current one.
 */
#include "view/settings/account_flow.hpp"

#include "account/browser.hpp"
#include "account/sign_in.hpp"
#include "prefs/changes.hpp"
#include "view/link/background.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <fmt/format.h>

namespace varnel_desktop::view::settings {

namespace {

using Stage = model::settings::AccountView::Stage;
using SignInAnswer = std::expected<account::SignedIn, account::Failure>;

// A null flag means that no attempt is running, so callers needn't check first.
void raise(const AccountFlow::Flag& flag) {
    if (flag) {
        flag->store(true, std::memory_order_release);
    }
}

bool raised(const AccountFlow::Flag& flag) {
    return flag->load(std::memory_order_acquire);
}

// What is left of a sign-out to report: the revoke's error and the deletion's.
struct SignOutErrors {
    std::optional<std::string> revoke;
    std::optional<std::string> removal;
};

// Blocks, so it runs in the background. The credentials are loaded before the removal because
// revoking needs them, and the removal is tried even if loading or revoking failed, so the two
// errors are reported separately.
SignOutErrors sign_out_blocking(const std::string& mac_id) {
    const account::store::Store store;
    SignOutErrors errors;
    if (const auto loaded = store.load(mac_id); !loaded) {
        errors.revoke = loaded.error();
    } else if (!*loaded) {
        errors.revoke = "its token isn't on this computer any more";
    } else if (const auto revoked = account::sign_out(**loaded); !revoked) {
        errors.revoke = revoked.error();
    }
    if (const auto removed = store.remove(mac_id); !removed) {
        errors.removal = removed.error();
    }
    return errors;
}

// A sign-in that completed after it was cancelled is taken off the account and out of the keyring.
void take_back(const account::SignedIn& signed_in) {
    // Runs for the application, since the flow may already be gone. The removal goes ahead even
    // when the revoke fails.
    link::in_background(
        QCoreApplication::instance(),
        [signed_in] {
            [[maybe_unused]] const auto revoked = account::sign_out(signed_in.credentials);
            [[maybe_unused]] const auto removed = account::store::Store().remove(signed_in.mac_id);
            return 0;
        },
        [](int) {});
}

} // namespace

// The preferences aren't owned and must outlive the flow, as an answer may be stored after the
// flow is destroyed.
AccountFlow::AccountFlow(prefs::Global* prefs, QObject* parent, std::filesystem::path opener)
    : QObject(parent), prefs_(prefs), opener_(std::move(opener)) {
    // The app waits for its background work as it ends: a sign-in still waiting for the browser stops.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { raise(pending_); });
}

AccountFlow::~AccountFlow() {
    raise(pending_);
}

void AccountFlow::start_sign_in() {
    if (view_.stage == Stage::waiting) {
        return;
    }
    view_.note.reset();
    const auto server = account::account_server_of(prefs_->get().relay_url_or_default());
    if (!server) {
        return;
    }
    const std::string host = account::host_of(*server);
    auto started = account::begin(*server, account::mac_name());
    if (!started) {
        view_.stage = Stage::failed;
        view_.failure = started.error().message(host);
        emit changed();
        return;
    }
    raise(pending_);
    // A new flag for each attempt, because its identity is what marks an answer as current.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    pending_ = flag;
    view_.stage = Stage::waiting;
    // The URL is copied out before the next line moves the attempt away.
    const std::string url = started->url();
    // Held through a shared pointer because the lambda's own captures are const and couldn't be
    // moved from, while finish() uses the attempt up.
    auto pending = std::make_shared<account::Pending>(std::move(*started));
    // The outcome is applied by the application, so that a sign-in finished after Settings closed still
    // reaches the preferences (or is taken back).
    link::in_background(
        QCoreApplication::instance(),
        [pending, flag]() -> SignInAnswer {
            auto signed_in = std::move(*pending).finish(*flag);
            if (!signed_in) {
                return signed_in;
            }
            return account::keep(std::move(*signed_in), *flag, account::store::Store());
        },
        [flow = QPointer(this), prefs = prefs_, flag, host](const SignInAnswer& answer) {
            Ended ended;
            // The cancel came after the credentials had been kept, so they are taken back and the
            // preferences never name the account.
            if (answer && raised(flag)) {
                take_back(*answer);
            } else if (answer) {
                (void)prefs->update(
                    prefs::changes::signed_in({.mac_id = answer->mac_id,
                                               .email = answer->email,
                                               .account_url = answer->credentials.account_url}));
                prefs->apply_appearance();
                ended.active = answer->active;
            } else if (!std::holds_alternative<account::Cancelled>(answer.error().kind)) {
                // A cancelled attempt skips this, leaves the failure empty and so ends as idle.
                ended.failure = answer.error().message(host);
            }
            if (flow) {
                flow->sign_in_ended(flag, ended);
            }
        });
    // Has to follow the setting of pending_, which open_browser() captures to recognise its
    // attempt.
    open_browser(url, host);
    emit changed();
}

void AccountFlow::open_browser(const std::string& url, const std::string& host) {
    link::in_background(
        this, [url, opener = opener_] { return account::open_in_browser(url, opener); },
        [this, flag = pending_, host](const std::expected<void, std::string>& opened) {
            if (opened || flag != pending_) {
                return;
            }
            // Nothing can come back from a browser that never opened.
            raise(pending_);
            // With pending_ empty, the stopped attempt's own answer is ignored in sign_in_ended()
            // and can't overwrite the failure set here.
            pending_.reset();
            view_.stage = Stage::failed;
            view_.failure = fmt::format("Couldn't open the browser for {}: {}", host, opened.error());
            emit changed();
        });
}

void AccountFlow::sign_in_ended(const Flag& flag, const Ended& ended) {
    // After a cancel or a newer attempt the flags differ, and the old answer must not touch the
    // view.
    if (flag != pending_) {
        return;
    }
    pending_.reset();
    view_.stage = ended.failure ? Stage::failed : Stage::idle;
    view_.failure = ended.failure.value_or(std::string());
    // Empty after a failure, which leaves no_plan as it was; an inactive account sets it to true.
    if (ended.active) {
        view_.no_plan = !*ended.active;
    }
    emit changed();
}

void AccountFlow::cancel() {
    // Raised before the reset: once the pointer is dropped, the flow can no longer stop the
    // waiting work.
    raise(pending_);
    pending_.reset();
    view_.stage = Stage::idle;
    emit changed();
}

void AccountFlow::sign_out() {
    const auto& account = prefs_->get().relay_account;
    if (!account || view_.signing_out) {
        return;
    }
    view_.signing_out = true;
    view_.note.reset();
    emit changed();
    // The preferences are signed out whatever errors come back; those only shape the note.
    link::in_background(
        QCoreApplication::instance(), [mac_id = account->mac_id] { return sign_out_blocking(mac_id); },
        [flow = QPointer(this), prefs = prefs_, mac_id = account->mac_id, name = account::mac_name(),
         account_url = account->account_url](const SignOutErrors& errors) {
            (void)prefs->update(prefs::changes::signed_out(mac_id));
            prefs->apply_appearance();
            if (flow) {
                flow->sign_out_ended(
                    model::settings::sign_out_note(errors.revoke, errors.removal, name, account_url));
            }
        });
}

void AccountFlow::sign_out_ended(std::optional<std::string> note) {
    view_.signing_out = false;
    // The missing plan belonged to the account that was just left.
    view_.no_plan = false;
    view_.note = std::move(note);
    emit changed();
}

void AccountFlow::open_account_page() {
    const auto& account = prefs_->get().relay_account;
    if (!account) {
        return;
    }
    if (const auto page = account::account_page(account->account_url)) {
        link::in_background(
            this, [page = *page, opener = opener_] { return account::open_in_browser(page, opener); },
            [](const std::expected<void, std::string>&) {});
    }
}

void AccountFlow::relay_connected() {
    // Emits only when the connection actually clears something.
    if (view_.no_plan) {
        view_.no_plan = false;
        emit changed();
    }
}

} // namespace varnel_desktop::view::settings
