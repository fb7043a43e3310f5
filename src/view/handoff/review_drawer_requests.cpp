// The review drawer's requests: each kind is started here, from what the panel says to send, run on the
// background pool with values only, and its answer applied to the panel on the GUI thread, then redrawn. An
// answer that comes back after the drawer is gone is dropped with it.

#include "view/handoff/review_drawer.hpp"
#include "view/link/background.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/handoff/connections/connection_answer.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace varnel_desktop::view::handoff {

namespace handoff_model = model::handoff;
namespace connections = model::handoff::connections;

void ReviewDrawer::run_load() {
    if (!panel_.start_load()) {
        return;
    }
    run_load_connections();
    link::in_background(
        this,
        [load = calls_.load, base = panel_.server_url(), path = panel_.path()] { return load(base, path); },
        [this](const Answer& answer) {
            panel_.finish_load(handoff_model::draft_answer(answer));
            // The list follows every draft load, whatever came of it.
            run_load_connections();
            render();
        });
}

void ReviewDrawer::run_load_connections() {
    if (!panel_.start_load_connections()) {
        return;
    }
    link::in_background(
        this,
        [list = calls_.list_connections, targets = calls_.list_targets, base = panel_.server_url()] {
            return connections::listing_answer(list(base), [&] { return targets(base); });
        },
        [this](std::expected<connections::Listing, std::string> listing) {
            panel_.finish_load_connections(std::move(listing));
            render();
        });
}

void ReviewDrawer::run_remember(std::string target_id) {
    link::in_background(
        this,
        [remember = calls_.remember, base = panel_.server_url(), target_id = std::move(target_id)] {
            return remember(base, target_id);
        },
        [this](const Answer& answer) {
            // After a burst of picks only the last one still waiting goes out.
            if (auto next = panel_.finish_remember(handoff_model::remember_answer(answer))) {
                run_remember(std::move(*next));
            }
            render();
        });
}

void ReviewDrawer::run_submit() {
    auto launch = panel_.start_submit();
    if (launch) {
        if (launch->remember) {
            run_remember(std::move(*launch->remember));
        }
        link::in_background(
            this,
            [send = calls_.launch, base = panel_.server_url(), path = panel_.path(),
             body = std::move(launch->body)] { return send(base, path, body); },
            [this](const Answer& answer) {
                panel_.finish_launch(handoff_model::launch_answer(answer));
                render();
            });
    }
    render();
}

void ReviewDrawer::run_copy() {
    if (auto copy = panel_.copy_markdown()) {
        QGuiApplication::clipboard()->setText(look::qs(copy->text));
        if (copy->remember) {
            run_remember(std::move(*copy->remember));
        }
    }
    render();
}

void ReviewDrawer::run_change(connections::ConnectionAction action) {
    auto change = panel_.start_change(action);
    if (change) {
        link::in_background(
            this,
            [send = calls_.change, base = panel_.server_url(), change = std::move(*change)] {
                return send(base, change.method, change.path, change.body);
            },
            [this, action](const Answer& answer) {
                auto follow_up = panel_.finish_change(action, connections::change_answer(action, answer));
                if (follow_up.remember) {
                    run_remember(std::move(*follow_up.remember));
                }
                if (follow_up.reload) {
                    run_load();
                }
                render();
            });
    }
    render();
}

void ReviewDrawer::open_receipt() {
    if (handoff_model::drawer_view(panel_).footer.action != handoff_model::DrawerAction::open_in_t3) {
        return;
    }
    const auto& url = panel_.draft()->receipt->thread_url;
    QDesktopServices::openUrl(QUrl(look::qs(*url), QUrl::StrictMode));
}

} // namespace varnel_desktop::view::handoff
