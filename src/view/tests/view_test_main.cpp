// The view tests run inside one QApplication on the offscreen platform with two screens side by side, the
// left one the main screen, unless the environment names another platform.
#include <QApplication>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

namespace {

constexpr char two_screens[] = R"({"windowFrameMargins": false, "screens": [
  {"name": "left-screen", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "right-screen", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})";

} // namespace

int main(int argc, char** argv) {
    QTemporaryFile screens;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && screens.open()) {
        screens.write(two_screens);
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    // OpenSSL sets itself up once, in the thread that first uses it, and keeps state of that thread: done
    // here, it is not left behind in a worker of the background pool that outlives the checks at exit. The
    // feed's threads are detached and may still be in a transfer as the process exits, so OpenSSL must not
    // tear itself down at exit under them; each thread's state still goes with its thread.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
