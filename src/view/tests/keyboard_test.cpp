// The window from the keyboard alone, in the real app against the real server: the thread list's keys,
// the order Tab takes, the ring every stop shows, and the shortcuts and Escape from wherever the focus is.

#include "view/model/look/focus_ring.hpp"
#include "view/tests/live_app.hpp"

#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

namespace varnel_desktop::view::testing {
namespace {

class Keyboard : public LiveApp {
protected:
    void SetUp() override {
        threads_ = start_server({"Water the plants", "Call the plumber", "Draft the offsite agenda"});
        start_app();
    }

    std::vector<std::string> threads_;
};

TEST_F(Keyboard, TheArrowsHomeAndEndMoveTheListsCurrentRowAndEnterOpensIt) {
    // Newest first: the agenda, the plumber, the plants; the newest is open.
    ASSERT_EQ(app_->send("key conversations Home")["focus"], "conversations");
    struct Step {
        const char* key;
        const char* opens;
    };
    for (const Step& step :
         {Step{"Down", "Call the plumber"}, Step{"End", "Water the plants"}, Step{"Up", "Call the plumber"},
          Step{"Home", "Draft the offsite agenda"}, Step{"Up", "Draft the offsite agenda"}}) {
        ASSERT_EQ(app_->send(QStringLiteral("key - %1").arg(QLatin1String(step.key)))["focus"],
                  "conversations");
        ASSERT_EQ(app_->send("key - Enter")["ok"], true);
        const QJsonObject dump = app_->dump_until([&](const QJsonObject& d) {
            return text_of(d, QStringLiteral("thread-title")) == QString::fromUtf8(step.opens);
        });
        EXPECT_EQ(text_of(dump, QStringLiteral("thread-title")), QString::fromUtf8(step.opens)) << step.key;
    }
}

// The part of the window a stop lies in, from the names above it.
int part_of(const QJsonArray& path) {
    const auto has = [&](const char* name) { return path.contains(QString::fromLatin1(name)); };
    if (has("sidebar-pane") || (path.last().toString() == "sidebar-toggle")) {
        return 0;
    }
    if (has("menu-bar") || has("conversation-header") || has("new-thread-header")) {
        return 1;
    }
    if (has("composer-pane")) {
        return 3;
    }
    return 2;
}

double contrast_at(const QImage& image, QPoint ring, QPoint beside) {
    const auto rgba = [&](QPoint at) {
        const QColor c = image.pixelColor(at);
        return model::look::Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                 static_cast<std::uint8_t>(c.blue()), 255};
    };
    return model::look::focus_contrast(rgba(ring), rgba(beside));
}

TEST_F(Keyboard, TabFollowsTheLayoutAndEveryStopIsRingedInTheAccent) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    // From nowhere in particular, Tab starts at the first stop and comes round to it again.
    QJsonObject pressed = app_->send("key main-window Tab");
    const QJsonArray first = pressed["focusPath"].toArray();
    ASSERT_FALSE(first.isEmpty());
    std::vector<int> parts;
    std::vector<QString> stops;
    for (int press = 0; press < 60; ++press) {
        const QJsonArray path = pressed["focusPath"].toArray();
        const QString name = path.last().toString();
        if (press > 0 && path == first) {
            break;
        }
        parts.push_back(part_of(path));
        stops.push_back(name);
        EXPECT_FALSE(name.isEmpty()) << "an unnamed stop after " << stops.size() << " presses";

        // The ring lies over the focused widget, or the list rings its current row itself.
        const QString png = pictures.filePath(QStringLiteral("stop.png"));
        ASSERT_EQ(app_->send("grab main-window " + png)["ok"], true);
        const QJsonObject dump = app_->send("dump");
        const auto at = box_of(dump, name);
        ASSERT_TRUE(at) << name.toStdString();
        if (name != "conversations") {
            const auto ring = box_of(dump, QStringLiteral("focus-ring"));
            ASSERT_TRUE(ring && shown(dump, "focus-ring")) << "no ring on " << name.toStdString();
            EXPECT_EQ(ring->x, at->x) << name.toStdString();
            EXPECT_EQ(ring->y, at->y) << name.toStdString();
            EXPECT_EQ(ring->width, at->width) << name.toStdString();
            const QImage image(png);
            const int middle = at->y + at->height / 2;
            // Beside the widget: left of it, or right of it at the window's left edge.
            const QPoint beside =
                at->x >= 3 ? QPoint(at->x - 3, middle) : QPoint(at->x + at->width + 2, middle);
            EXPECT_GE(contrast_at(image, QPoint(at->x, middle), beside), model::look::focus_contrast_floor)
                << name.toStdString();
        }
        pressed = app_->send("key - Tab");
    }
    ASSERT_GE(stops.size(), 6U);
    // Sidebar, header, timeline, composer, each part whole.
    EXPECT_TRUE(std::ranges::is_sorted(parts)) << [&] {
        std::string order;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            order += stops[i].toStdString() + "(" + std::to_string(parts[i]) + ") ";
        }
        return order;
    }();
    for (int part = 0; part < 4; ++part) {
        EXPECT_NE(std::ranges::find(parts, part), parts.end()) << "no stop in part " << part;
    }
    EXPECT_EQ(stops.back(), "send");
    // Shift+Tab goes back the same way.
    EXPECT_EQ(app_->send("key - Shift+Tab")["focus"], stops.back());
}

TEST_F(Keyboard, ShortcutsAndEscapeWorkWhereverTheFocusIs) {
    for (const char* where : {"composer", "conversations", "messages", "window-close", "sidebar-toggle"}) {
        ASSERT_EQ(app_->send(QStringLiteral("key %1 Ctrl+B").arg(QLatin1String(where)))["ok"], true) << where;
        EXPECT_FALSE(
            shown(app_->dump_until([](const QJsonObject& d) { return !shown(d, "sidebar"); }), "sidebar"))
            << "Ctrl+B from " << where;
        ASSERT_EQ(app_->send("click varnel::ToggleSidebar")["ok"], true);
        ASSERT_TRUE(
            shown(app_->dump_until([](const QJsonObject& d) { return shown(d, "sidebar"); }), "sidebar"));
    }
    for (const char* where : {"close-settings", "window-close", "window-zoom", "settings"}) {
        ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
        ASSERT_TRUE(
            shown(app_->dump_until([](const QJsonObject& d) { return shown(d, "settings"); }), "settings"));
        ASSERT_EQ(app_->send(QStringLiteral("key %1 Escape").arg(QLatin1String(where)))["ok"], true) << where;
        EXPECT_FALSE(
            shown(app_->dump_until([](const QJsonObject& d) { return !shown(d, "settings"); }), "settings"))
            << "Escape from " << where;
        if (shown(app_->send("dump"), "settings")) {
            ASSERT_EQ(app_->send("click close-settings")["ok"], true);
        }
    }
}

} // namespace
} // namespace varnel_desktop::view::testing
