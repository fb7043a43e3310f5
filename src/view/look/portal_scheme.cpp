/*
 * Follows the desktop's colour scheme over D-Bus. The constructor subscribes to changes and `read`
 * asks for the current value; both answers go through `mode_from_portal` to `take`, which stores
 * the mode and emits `changed`. Without a bus connection neither does anything and the mode stays
 * light.
 */
#include "view/look/portal_scheme.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace varnel_desktop::view::look {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");

// A portal wraps the value in a variant, and `Read` answers with a variant of that.
constexpr int max_wrapping = 3;

} // namespace

prefs::Mode mode_from_portal(const QVariant& value) {
    QVariant inner = value;
    // Takes off one variant per turn and stops at the first plain value: a number inside two
    // variants needs two turns. The limit bounds the work on deeper nesting.
    for (int i = 0; i < max_wrapping && inner.canConvert<QDBusVariant>() &&
                    inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++i) {
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    // The type is checked before the conversion because `toLongLong` would also turn the string
    // "1" or a true boolean into 1; those count as light.
    const QMetaType type = inner.metaType();
    const bool number = type == QMetaType::fromType<uint>() || type == QMetaType::fromType<int>() ||
                        type == QMetaType::fromType<qulonglong>() ||
                        type == QMetaType::fromType<qlonglong>() || type == QMetaType::fromType<uchar>();
    return number && inner.toLongLong() == 1 ? prefs::Mode::dark : prefs::Mode::light;
}

PortalScheme::PortalScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // Subscribing here, ahead of any `read`, means a change made while that answer is on its way
    // is still heard.
    if (bus_.isConnected()) {
        // QDBusConnection connects signals only by slot signature; the message carries the arguments.
        bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                     SLOT(setting_changed(QDBusMessage)));
    }
}

void PortalScheme::read() {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << group << key;
    // The watcher is a child of this object, so it goes too if this object is destroyed before the
    // answer comes.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QVariant> reply = *done;
        // The watcher is still emitting its signal here, so its deletion waits for the event loop.
        done->deleteLater();
        // An error (no portal, no such setting) leaves the mode light.
        if (!reply.isError()) {
            take(mode_from_portal(reply.value()));
        }
    });
}

void PortalScheme::setting_changed(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal reports other settings too, so group and key are compared; the count comes first
    // because the indexing relies on it.
    if (arguments.size() == 3 && arguments[0].toString() == group && arguments[1].toString() == key) {
        take(mode_from_portal(arguments[2]));
    }
}

void PortalScheme::take(prefs::Mode mode) {
    // Stored before the signal, so a slot that calls `mode()` sees the new value. The signal is
    // sent even when the mode is the same as before.
    mode_ = mode;
    emit changed(mode);
}

} // namespace varnel_desktop::view::look
