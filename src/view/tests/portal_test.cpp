// The desktop portal's colour scheme read over D-Bus, against a fake portal on a private bus of its own.
#include "tests/support/server_process.hpp"
#include "view/look/portal_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::look {
namespace {

// Runs PortalScheme against a fake settings service over a real D-Bus daemon that is started for
// each test. The fixture opens two connections to that daemon: one publishes FakePortal under the
// portal's name and path, the other is given to PortalScheme, so calls and signals cross a bus as
// they would between two programs. Both ends live in the test's process and need its event loop,
// so a test waits with qWaitFor before it looks at a result. This limit, in milliseconds, bounds
// those waits and the ones on the daemon.
constexpr int wait_ms = 20000;

// The portal's Settings interface: answers `Read` for the colour scheme and announces changes.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Setting this directly announces nothing and only changes the next Read's answer; change()
    // also emits the signal. The tests expect 1 to mean dark and 2 light.
    uint scheme = 0;
    // Lets a test tell a mode that followed a signal from one that was asked for again.
    int reads = 0;

    void change(uint to) {
        scheme = to;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant::fromValue(to)));
    }
    // Same group as the colour scheme and a value that would be valid for it, so the key alone
    // tells the two apart.
    void change_other() {
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                            QDBusVariant(QVariant::fromValue(1U)));
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        EXPECT_EQ(group, QStringLiteral("org.freedesktop.appearance"));
        EXPECT_EQ(key, QStringLiteral("color-scheme"));
        // Read answers with the value inside one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// A session bus of its own, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        // The address counts only once its whole line is there. waitForReadyRead returns false
        // when the time is up or the daemon has ended, which ends the loop and leaves the address
        // unusable.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(wait_ms)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(wait_ms);
    }
    // Qt keeps connections by name for the whole process, and a name still in use gives back the
    // old connection whatever the address.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
};

class Portal : public testing::Test {
protected:
    Portal()
        : portal_side_(bus_.connect(QStringLiteral("portal"))),
          app_side_(bus_.connect(QStringLiteral("app"))) {
        EXPECT_TRUE(portal_side_.isConnected());
        EXPECT_TRUE(portal_side_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        EXPECT_TRUE(
            portal_side_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    // Frees both names, so the next test's connections go to its own daemon. The connection
    // members are destroyed before bus_, which is declared first, so the daemon goes last.
    ~Portal() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    PrivateBus bus_;
    FakePortal portal_;
    QDBusConnection portal_side_;
    QDBusConnection app_side_;
};

TEST_F(Portal, TheSchemeIsReadOnceAndFollowedAfterwards) {
    portal_.scheme = 1;
    PortalScheme scheme(app_side_);
    QSignalSpy changed(&scheme, &PortalScheme::changed);
    EXPECT_EQ(scheme.mode(), prefs::Mode::light) << "light until the portal answers";
    scheme.read();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, wait_ms));
    EXPECT_EQ(scheme.mode(), prefs::Mode::dark);

    // Sent ahead of change(2), and a bus keeps one sender's messages in order, so it has been
    // delivered by the time the second change is seen.
    portal_.change_other(); // another setting changes nothing
    portal_.change(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 2; }, wait_ms));
    EXPECT_EQ(scheme.mode(), prefs::Mode::light);
    portal_.change(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 3; }, wait_ms));
    EXPECT_EQ(scheme.mode(), prefs::Mode::dark);
    EXPECT_EQ(portal_.reads, 1);
}

TEST_F(Portal, NoPortalOnTheBusLeavesTheSchemeLight) {
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    PortalScheme scheme(app_side_);
    QSignalSpy changed(&scheme, &PortalScheme::changed);
    scheme.read();
    // A ping through the bus daemon comes back after the failed call's error has been handled.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    EXPECT_EQ(app_side_.call(ping).type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(scheme.mode(), prefs::Mode::light);
}

} // namespace
} // namespace varnel_desktop::view::look

#include "portal_test.moc"
