// The window on small and on scaled screens, in the real app against the real server: at its minimum size
// an approval's answers wrap inside the pane instead of reaching past the window, and at a scale of 2 the
// first frame, and a saved one, lie on the screen whole.

#include "view/look/chrome.hpp"
#include "view/model/shell/placement.hpp"
#include "view/tests/live_app.hpp"
#include "view/tests/live_root.hpp"
#include "view/thread/composer_text.hpp"

#include <QApplication>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

namespace varnel_desktop::view::testing {
namespace {

// Every shown widget under `widgets` whose box reaches past `right` (the boxes are the window's).
void reaching_past(const QJsonArray& widgets, int right, QStringList& found) {
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        if (!widget["visible"].toBool()) {
            continue;
        }
        const QJsonObject at = widget["geometry"].toObject();
        if (at["width"].toInt() > 0 && at["x"].toInt() + at["width"].toInt() > right) {
            found << QStringLiteral("%1 (%2) ends at %3")
                         .arg(widget["objectName"].toString(), widget["class"].toString())
                         .arg(at["x"].toInt() + at["width"].toInt());
        }
        reaching_past(widget["children"].toArray(), right, found);
    }
}

// The name of the first shown, laid out widget whose name starts with `prefix`.
std::optional<QString> laid_out_named(const QJsonArray& widgets, const QString& prefix) {
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        if (!widget["visible"].toBool()) {
            continue;
        }
        if (widget["objectName"].toString().startsWith(prefix) &&
            widget["geometry"].toObject()["height"].toInt() > 0) {
            return widget["objectName"].toString();
        }
        if (auto inside = laid_out_named(widget["children"].toArray(), prefix)) {
            return inside;
        }
    }
    return std::nullopt;
}

class SmallWindow : public LiveApp {};

TEST_F(SmallWindow, AtTheMinimumSizeAnApprovalsAnswersWrapInsideThePane) {
    const std::string thread = start_server({"Tidy the build folder"}).at(0);
    start_app();
    const QJsonObject sized = app_->send("resize 620 400");
    ASSERT_EQ(sized["width"].toInt(), 620);
    ASSERT_EQ(sized["height"].toInt(), 400);
    request("POST", "/messages",
            nlohmann::json{{"text", "ask for approval"}, {"conversationId", thread}}.dump());
    QString approval;
    // The card takes its wrapped answers' height once its layout has settled, a pass after they are laid out.
    const QJsonObject dump = app_->dump_until([&](const QJsonObject& d) {
        const auto deny = laid_out_named(d["windows"].toArray(), QStringLiteral("approval-deny-"));
        approval = deny ? deny->mid(QStringLiteral("approval-deny-").size()) : QString();
        if (!deny) {
            return false;
        }
        const auto card = box_of(d, "approval-" + approval);
        const auto answer = box_of(d, *deny);
        return card && answer && answer->y + answer->height <= card->y + card->height;
    });
    ASSERT_FALSE(approval.isEmpty()) << app_->errors();
    const auto window = box_of(dump, QStringLiteral("main-window"));
    const auto messages = box_of(dump, QStringLiteral("messages"));
    const auto card = box_of(dump, "approval-" + approval);
    ASSERT_TRUE(window && messages && card);
    EXPECT_EQ(window->width, 620);
    EXPECT_LE(card->x + card->width, messages->x + messages->width);
    for (const char* choice : {"once", "session", "always", "deny"}) {
        const auto answer =
            box_of(dump, QStringLiteral("approval-%1-").arg(QLatin1String(choice)) + approval);
        if (!answer) {
            continue; // not offered
        }
        EXPECT_GE(answer->x, card->x) << choice;
        EXPECT_LE(answer->x + answer->width, card->x + card->width) << choice;
        EXPECT_LE(answer->y + answer->height, card->y + card->height) << choice;
    }
    // Nothing in the pane reaches past its right edge.
    QStringList past;
    const auto pane = find_named(dump["windows"].toArray(), QStringLiteral("messages"));
    reaching_past((*pane)["children"].toArray(), messages->x + messages->width, past);
    EXPECT_TRUE(past.isEmpty()) << past.join(QStringLiteral("; ")).toStdString();
}

TEST_F(LiveRoot, TheComposersPlaceholderFitsANarrowPane) {
    // A large font, so that the placeholder wraps in the pane of the window's smallest size whatever the
    // platform's own font size.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSize(14);
    QApplication::setFont(large);
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    url_.emplace("VARNEL_URL", "http://127.0.0.1:9");
    open_view();
    window_->resize(620, 400);
    auto* text = root_->findChild<thread::ComposerText*>(QStringLiteral("composer"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->isVisible() && text->width() < 400; }, server_wait_ms));
    // The text area draws its placeholder inside the document's margin, from the top, wrapped.
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents();
    }
    const int margin = static_cast<int>(text->document()->documentMargin());
    const QFontMetrics metrics(text->viewport()->font());
    const int wanted = margin + metrics
                                    .boundingRect(QRect(0, 0, text->viewport()->width() - margin, 0),
                                                  Qt::TextWordWrap, text->placeholder())
                                    .height();
    EXPECT_GT(wanted, margin + metrics.lineSpacing())
        << "the placeholder fits one line: the pane is not narrow";
    EXPECT_GE(text->viewport()->height(), wanted);
}

TEST_F(LiveRoot, TheHeaderStripsFollowTheFontChangedWhileTheWindowIsOpen) {
    url_.emplace("VARNEL_URL", "http://127.0.0.1:9");
    open_view();
    const QStringList strips{"sidebar-header", "settings-header", "conversation-header", "new-thread-header"};
    const int at_start = look::title_row_px();
    for (const QString& name : strips) {
        ASSERT_NE(root_->findChild<QWidget*>(name), nullptr) << name.toStdString();
        EXPECT_EQ(root_->findChild<QWidget*>(name)->minimumHeight(), at_start) << name.toStdString();
    }
    // The desktop's text made twice as large while the window is open.
    const QFont before = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() > 0 ? before.pointSizeF() * 2 : 20);
    QApplication::setFont(large);
    ASSERT_GT(look::title_row_px(), at_start);
    // The widgets hear of the new font once the events it sends are handled.
    const auto follow = [&] {
        return std::ranges::all_of(strips, [&](const QString& name) {
            return root_->findChild<QWidget*>(name)->minimumHeight() == look::title_row_px();
        });
    };
    EXPECT_TRUE(QTest::qWaitFor(follow, server_wait_ms));
}

// One screen of 1920 × 1200 device pixels, at a scale of 2.
class ScaledScreen : public LiveApp {
protected:
    void start_scaled(const std::string& preferences) {
        ASSERT_TRUE(config_.isValid());
        const QString file = config_.filePath(QStringLiteral("screens.json"));
        std::ofstream(file.toStdString()) << R"({"windowFrameMargins": false, "screens": [
  {"name": "scaled-screen", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})";
        start_app(preferences, [&](QProcessEnvironment& env) {
            env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + file);
            env.insert("QT_SCALE_FACTOR", "2");
        });
    }

    void expect_on_screen(const char* what) {
        const QJsonObject dump = app_->send("dump");
        const auto window = find_named(dump["windows"].toArray(), QStringLiteral("main-window"));
        ASSERT_TRUE(window) << what;
        const QJsonObject frame = (*window)["frame"].toObject();
        const QJsonObject screen = (*window)["screen"].toObject();
        EXPECT_EQ(screen["width"].toInt(), 960) << what;
        EXPECT_GE(frame["x"].toInt(), screen["x"].toInt()) << what;
        EXPECT_GE(frame["y"].toInt(), screen["y"].toInt()) << what;
        EXPECT_LE(frame["x"].toInt() + frame["width"].toInt(), screen["x"].toInt() + screen["width"].toInt())
            << what;
        EXPECT_LE(frame["y"].toInt() + frame["height"].toInt(),
                  screen["y"].toInt() + screen["height"].toInt())
            << what;
        // The menu bar, the window's title bar, is on screen with it.
        const auto bar = box_of(dump, QStringLiteral("menu-bar"));
        ASSERT_TRUE(bar) << what;
        EXPECT_GE(frame["y"].toInt() + bar->y, 0) << what;
    }

    QTemporaryDir config_;
};

TEST_F(ScaledScreen, TheFirstFrameFitsTheScreen) {
    start_server({"Water the plants"});
    start_scaled(R"({"setup_hidden": true})");
    expect_on_screen("first start");
}

TEST_F(ScaledScreen, ASavedFrameLargerThanTheScreenIsShrunkToIt) {
    start_server({"Water the plants"});
    const std::string id = *model::shell::display_id("", "", "", "scaled-screen");
    start_scaled(
        R"({"setup_hidden": true, "window": {"x": 40, "y": 30, "width": 1400, "height": 900, "display": ")" +
        id + R"("}})");
    expect_on_screen("saved at a scale of 1");
}

} // namespace
} // namespace varnel_desktop::view::testing
