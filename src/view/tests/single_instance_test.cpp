/*
 * Checks that one claim at a time holds a folder and that a later launch can reach the holder
 * through a local socket. While the first claim lives, a second gives null; the asker's callback
 * hears yes once the holder is reached, and the holder emits a signal. Both ends share one event
 * loop here, so the tests keep it running while they wait.
 */
#include "tests/support/server_process.hpp"
#include "view/shell/single_instance.hpp"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::shell {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, ASecondLaunchFindsTheFirstAndAsksItToShowItsWindow) {
    varnel_test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    auto first = SingleInstance::claim(folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstance::claim(folder), nullptr) << "a second claim while the first runs";

    QSignalSpy shown(first.get(), &SingleInstance::show_requested);
    std::optional<bool> answered;
    ask_to_show(folder, 20s, [&](bool ok) { answered = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 20000));
    EXPECT_EQ(answered, true);
    EXPECT_EQ(shown.count(), 1);

    // Once the first has gone, the next launch is the one.
    first.reset();
    EXPECT_NE(SingleInstance::claim(folder), nullptr);
}

TEST(SingleInstance, AskingWhenNoneAnswersEndsWithNo) {
    varnel_test::TempDir dir;
    std::optional<bool> answered;
    ask_to_show(QString::fromStdString(dir.path().string()), 20s, [&](bool ok) { answered = ok; });
    // The callback has to run even when nobody holds the folder; silence would leave the asker
    // waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 20000));
    EXPECT_EQ(answered, false);
}

TEST(SingleInstance, ARequestThatIsNotAShowRequestIsDropped) {
    varnel_test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    auto first = SingleInstance::claim(folder);
    ASSERT_NE(first, nullptr);
    QSignalSpy shown(first.get(), &SingleInstance::show_requested);
    // One request is a complete line with the wrong word, the other 200 bytes without a line end.
    for (const QByteArray& request : {QByteArrayLiteral("quit\n"), QByteArray(200, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(folder + QStringLiteral("/varnel-desktop.sock"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }, 20000));
        socket.write(request);
        // The test never closes the socket, so the disconnect comes from the other end.
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 20000));
    }
    EXPECT_EQ(shown.count(), 0);
}

} // namespace
} // namespace varnel_desktop::view::shell
