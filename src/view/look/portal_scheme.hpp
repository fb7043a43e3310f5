#pragma once
// The desktop's light or dark mode, from the desktop portal's `org.freedesktop.appearance` /
// `color-scheme` setting: read once without blocking, then followed through `SettingChanged`. 1 is dark;
// 0, 2, any other value, an error or no portal is light.
//
// Usage:
//     look::PortalScheme scheme(QDBusConnection::sessionBus());
//     QObject::connect(&scheme, &look::PortalScheme::changed, …);     // re-apply the appearance
//     scheme.read();

#include "prefs/look.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

namespace varnel_desktop::view::look {

// The mode of a `color-scheme` value as the portal sends it: a number, possibly inside one or two variants.
prefs::Mode mode_from_portal(const QVariant& value);

class PortalScheme final : public QObject {
    Q_OBJECT

public:
    explicit PortalScheme(QDBusConnection bus, QObject* parent = nullptr);

    // Asks the portal once; the answer, if it comes, arrives through `changed`.
    void read();
    prefs::Mode mode() const { return mode_; }

signals:
    void changed(prefs::Mode mode);

private slots:
    // `SettingChanged`: group, key and the new value.
    void setting_changed(const QDBusMessage& message);

private:
    void take(prefs::Mode mode);

    QDBusConnection bus_;
    prefs::Mode mode_ = prefs::Mode::light;
};

} // namespace varnel_desktop::view::look
