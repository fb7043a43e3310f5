#pragma once
// The app's last known status of the login item: unset until first worked out, and every setting of it
// tells its observers (the root view draws again). Lives on the UI thread.
//
// Usage:
//     global.observe([view = QPointer(root)] { if (view) view->redraw(); });
//     global.set(prefs::login_item::Status::enabled);

#include "prefs/login_item.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace varnel_desktop::view::setup {

class LoginItemGlobal {
public:
    std::optional<prefs::login_item::Status> get() const { return status_; }

    void set(prefs::login_item::Status status) {
        status_ = status;
        for (const auto& observer : observers_) {
            observer();
        }
    }

    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    std::optional<prefs::login_item::Status> status_;
    std::vector<std::function<void()>> observers_;
};

} // namespace varnel_desktop::view::setup
