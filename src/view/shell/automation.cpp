#include "view/shell/automation.hpp"

#include "view/shell/main_window.hpp"
#include "view/sidebar/thread_list.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <optional>
#include <unistd.h>

namespace varnel_desktop::view::shell {

namespace {

QString text_of(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text();
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        return line->text();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return plain->toPlainText();
    }
    return widget.windowTitle();
}

QJsonObject failure(const QString& why) {
    return {{"ok", false}, {"error", why}};
}

QWidget* find_widget(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (window->objectName() == name) {
            return window;
        }
        if (auto* found = window->findChild<QWidget*>(name)) {
            return found;
        }
    }
    return nullptr;
}

// A painted row of a list, named by its element id (a model role, since a row has no object name).
struct Row {
    QAbstractItemView* view = nullptr;
    QModelIndex index;
};

std::optional<Row> find_row(const QString& id) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        for (auto* list : window->findChildren<sidebar::ThreadList*>()) {
            const QAbstractItemModel* model = list->model();
            for (int i = 0; i < model->rowCount(); ++i) {
                const QModelIndex index = model->index(i, 0);
                if (list->isVisible() &&
                    index.data(sidebar::ThreadListModel::ElementIdRole).toString() == id) {
                    return Row{list, index};
                }
            }
        }
    }
    return std::nullopt;
}

// Clicks where a user would: the row's centre on the list's viewport.
void click_row(const Row& row) {
    row.view->scrollTo(row.index);
    QWidget* viewport = row.view->viewport();
    const QPointF at = row.view->visualRect(row.index).center();
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

QJsonArray rows_of(const QWidget& widget) {
    QJsonArray rows;
    const auto* list = qobject_cast<const sidebar::ThreadList*>(&widget);
    if (list == nullptr) {
        return rows;
    }
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        rows.append(
            QJsonObject{{"id", index.data(sidebar::ThreadListModel::ElementIdRole).toString()},
                        {"text", index.data(Qt::AccessibleTextRole).toString()},
                        {"accessibleDescription", index.data(Qt::AccessibleDescriptionRole).toString()}});
    }
    return rows;
}

// The items of a menu bar or a menu, separators left out, each menu with its own items.
QJsonArray items_of(const QWidget& widget) {
    QJsonArray items;
    if (qobject_cast<const QMenuBar*>(&widget) == nullptr && qobject_cast<const QMenu*>(&widget) == nullptr) {
        return items;
    }
    for (const QAction* action : widget.actions()) {
        if (action->isSeparator()) {
            continue;
        }
        QJsonObject item{{"objectName", action->objectName()}, {"text", action->text()}};
        if (const QMenu* menu = action->menu()) {
            item["items"] = items_of(*menu);
        }
        items.append(item);
    }
    return items;
}

void write_all(const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written,
                                  static_cast<std::size_t>(bytes.size() - written));
        if (n <= 0) {
            return; // the driver's end is gone
        }
        written += n;
    }
}

} // namespace

QJsonObject describe(const QWidget& widget, const QWidget& window) {
    const QPoint at = &widget == &window ? QPoint() : widget.mapTo(&window, QPoint());
    QJsonArray children;
    for (const QObject* child : widget.children()) {
        if (const auto* w = qobject_cast<const QWidget*>(child); w != nullptr && !w->isWindow()) {
            children.append(describe(*w, window));
        }
    }
    QJsonObject described{
        {"objectName", widget.objectName()},
        {"class", QString::fromLatin1(widget.metaObject()->className())},
        {"visible", widget.isVisible()},
        {"enabled", widget.isEnabled()},
        {"text", text_of(widget)},
        {"accessibleName", widget.accessibleName()},
        {"accessibleDescription", widget.accessibleDescription()},
        {"geometry",
         QJsonObject{{"x", at.x()}, {"y", at.y()}, {"width", widget.width()}, {"height", widget.height()}}},
        {"children", children},
    };
    if (const QJsonArray rows = rows_of(widget); !rows.isEmpty()) {
        described["rows"] = rows;
    }
    if (const QJsonArray items = items_of(widget); !items.isEmpty()) {
        described["items"] = items;
    }
    return described;
}

Automation::Automation(std::function<QAction*(const QString&)> action,
                       std::function<MainWindow*()> main_window, std::function<void()> quit, QObject* parent)
    : QObject(parent), action_(std::move(action)), main_window_(std::move(main_window)),
      quit_(std::move(quit)), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, &Automation::readable);
}

void Automation::run(const QString& line, const std::function<void(const QJsonObject&)>& answer) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.value(0) == QLatin1String("painted") && words.size() == 1) {
        MainWindow* window = main_window_();
        if (window == nullptr) {
            answer(failure(QStringLiteral("no main window is open")));
        } else if (window->painted()) {
            answer({{"ok", true}});
        } else {
            connect(
                window, &MainWindow::first_painted, this,
                [answer] {
                    answer({{"ok", true}});
                },
                Qt::SingleShotConnection);
        }
        return;
    }
    answer(run_now(words, line));
}

QJsonObject Automation::run_now(const QStringList& words, const QString& line) {
    const QString command = words.value(0);
    if (command == QLatin1String("dump")) {
        QJsonArray windows;
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                windows.append(describe(*window, *window));
            }
        }
        return {{"ok", true}, {"windows", windows}};
    }
    if (command == QLatin1String("click") && words.size() == 2) {
        if (auto* button = qobject_cast<QAbstractButton*>(find_widget(words[1]))) {
            button->click();
            return {{"ok", true}};
        }
        if (const auto row = find_row(words[1])) {
            click_row(*row);
            return {{"ok", true}};
        }
        if (QAction* action = action_(words[1])) {
            action->trigger();
            return {{"ok", true}};
        }
        return failure(QStringLiteral("nothing to click is named %1").arg(words[1]));
    }
    if (command == QLatin1String("grab") && words.size() == 3) {
        QWidget* window = find_widget(words[1]);
        if (window == nullptr) {
            return failure(QStringLiteral("no window is named %1").arg(words[1]));
        }
        // Widgets made since the last pass of the event loop are laid out and polished by events still
        // queued; deliver those first (each may queue more) so the picture shows what the tree holds.
        for (int pass = 0; pass < 8; ++pass) {
            QCoreApplication::sendPostedEvents();
        }
        if (!window->grab().save(words[2], "PNG")) {
            return failure(QStringLiteral("couldn't write %1").arg(words[2]));
        }
        return {{"ok", true}};
    }
    if (command == QLatin1String("quit")) {
        quit_();
        return {{"ok", true}};
    }
    return failure(QStringLiteral("unknown command: %1").arg(line));
}

void Automation::readable() {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // The driver went away: nothing more will come.
        input_.setEnabled(false);
        return;
    }
    pending_.append(buffer, got);
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        if (line.isEmpty()) {
            continue;
        }
        run(line, [](const QJsonObject& answer) {
            write_all(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        });
    }
}

} // namespace varnel_desktop::view::shell
