// The window at rest against the real server: with a thread open and its turns shown, nothing changes, so
// nothing is laid out again and no core is kept busy.

#include "view/tests/live_root.hpp"

#include <QTextBrowser>

namespace varnel_desktop::view::testing {
namespace {

// Counts the layout passes asked for anywhere in the application while it lives.
class LayoutRequests final : public QObject {
public:
    LayoutRequests() { QCoreApplication::instance()->installEventFilter(this); }
    ~LayoutRequests() override { QCoreApplication::instance()->removeEventFilter(this); }
    LayoutRequests(const LayoutRequests&) = delete;
    LayoutRequests& operator=(const LayoutRequests&) = delete;

    int count = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            ++count;
        }
        return false;
    }
};

bool shows(const QWidget& window, const QString& text) {
    for (const auto* browser : window.findChildren<QTextBrowser*>()) {
        if (browser->isVisible() && browser->toPlainText() == text) {
            return true;
        }
    }
    return false;
}

TEST_F(LiveRoot, AnOpenThreadWithTurnsIsLaidOutOnceAndThenRests) {
    start_server();
    const std::string thread = say("Summarise the build in a few **bold** words");
    say("and a second turn below it", thread);
    open_view();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.selected == thread; }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shows(*window_, "echo: Summarise the build in a few bold words") &&
                   shows(*window_, "echo: and a second turn below it");
        },
        server_wait_ms));
    QCoreApplication::processEvents();

    // Each pass of the event loop takes what was posted; a layout that doesn't settle posts another. Once
    // the turns are in place, a run of passes asks for no layout at all.
    const LayoutRequests requests;
    constexpr int runs = 20;
    constexpr int passes = 300;
    bool rested = false;
    for (int run = 0; run < runs && !rested; ++run) {
        const int before = requests.count;
        for (int pass = 0; pass < passes; ++pass) {
            QCoreApplication::processEvents();
        }
        rested = requests.count == before;
    }
    EXPECT_TRUE(rested) << requests.count << " layout passes in " << runs * passes << " passes of the loop";
}

} // namespace
} // namespace varnel_desktop::view::testing
