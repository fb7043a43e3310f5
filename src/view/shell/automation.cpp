#include "view/shell/automation.hpp"

#include "view/shell/main_window.hpp"
#include "view/sidebar/thread_list.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTextEdit>
#include <QWindow>
#include <optional>
#include <unistd.h>

// The way a key press from the window system comes in: the shortcut map first, then the focused widget of
// the window. Exported by Qt GUI for its test library, which declares it the same way.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text, bool autorep,
                                    ushort count);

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
    if (const auto* select = qobject_cast<const QComboBox*>(&widget)) {
        return select->currentText();
    }
    return widget.windowTitle();
}

QJsonObject box(const QRect& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The object names from the window down to `widget`.
QJsonArray path_of(const QWidget& widget) {
    QStringList names;
    for (const QWidget* at = &widget; at != nullptr; at = at->isWindow() ? nullptr : at->parentWidget()) {
        names.prepend(at->objectName());
    }
    return QJsonArray::fromStringList(names);
}

QJsonObject failure(const QString& why) {
    return {{"ok", false}, {"error", why}};
}

// The widget of that name in a shown window, a shown one first: several may share a name (each thread's
// review drawer has the same parts), and a person acts on the one on screen.
QWidget* find_widget(const QString& name) {
    QWidget* hidden = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (window->objectName() == name) {
            return window;
        }
        for (QWidget* found : window->findChildren<QWidget*>(name)) {
            if (found->isVisible()) {
                return found;
            }
            hidden = hidden != nullptr ? hidden : found;
        }
    }
    return hidden;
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

// Drags as the mouse does, with the left button: a press at the widget's centre, a move by `by` in two steps
// with the button held, and the release there. A split is dragged by its first divider.
void drag(QWidget& widget, QPoint by) {
    QWidget* target = &widget;
    if (auto* split = qobject_cast<QSplitter*>(&widget); split && split->count() > 1) {
        target = split->handle(1);
    }
    // The mouse moves on the screen: the widget may move under it as it is dragged.
    const QPoint from = target->mapToGlobal(target->rect().center());
    const auto send = [target](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
        QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
    send(QEvent::MouseMove, from + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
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

// The text a key press carries: what it would write, for the keys that write something.
QString text_of_key(QKeyCombination pressed) {
    const int key = pressed.key();
    const Qt::KeyboardModifiers modifiers = pressed.keyboardModifiers();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    default:
        break;
    }
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) || key > 0x10ffff) {
        return {};
    }
    const auto point = static_cast<char32_t>(key);
    const QString written = QString::fromUcs4(&point, 1);
    return modifiers.testFlag(Qt::ShiftModifier) ? written : written.toLower();
}

// Presses and releases one key on the window `target` is in, with `target` given the focus first.
void press(QWidget& target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWidget* window = target.window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
    }
    if (!target.hasFocus()) {
        target.setFocus(Qt::OtherFocusReason);
    }
    QWindow* handle = window->windowHandle();
    qt_handleKeyEvent(handle, QEvent::KeyPress, key, modifiers, text, false, 1);
    // The press may have moved the focus, or closed what had it.
    qt_handleKeyEvent(handle, QEvent::KeyRelease, key, modifiers, text, false, 1);
}

// Whether `widget` takes typed text: a line or text area that isn't read-only.
bool takes_text(const QWidget& widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        return !line->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return !plain->isReadOnly();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(&widget)) {
        return !rich->isReadOnly();
    }
    return false;
}

std::optional<QString> not_usable(const QWidget* widget, const QString& name) {
    if (widget == nullptr) {
        return QStringLiteral("no widget is named %1").arg(name);
    }
    if (!widget->isVisible()) {
        return QStringLiteral("%1 is not shown").arg(name);
    }
    if (!widget->isEnabled()) {
        return QStringLiteral("%1 is disabled").arg(name);
    }
    return std::nullopt;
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
        {"geometry", box(QRect(at, widget.size()))},
        {"children", children},
    };
    if (const QJsonArray rows = rows_of(widget); !rows.isEmpty()) {
        described["rows"] = rows;
    }
    if (const QJsonArray items = items_of(widget); !items.isEmpty()) {
        described["items"] = items;
    }
    if (&widget == &window) {
        described["frame"] = box(widget.frameGeometry());
        if (const QScreen* screen = widget.screen()) {
            described["screen"] = box(screen->availableGeometry());
        }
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
    if (command == QLatin1String("type") && words.size() >= 2) {
        return type(words, line);
    }
    if (command == QLatin1String("key") && words.size() == 3) {
        return key(words);
    }
    if (command == QLatin1String("resize") && words.size() == 3) {
        return resize(words);
    }
    if (command == QLatin1String("drag") && words.size() == 4) {
        QWidget* widget = find_widget(words[1]);
        bool across = false;
        bool down = false;
        const QPoint by(words[2].toInt(&across), words[3].toInt(&down));
        if (widget == nullptr || !widget->isVisible() || !across || !down) {
            return failure(
                QStringLiteral("nothing to drag by %1 %2 is named %3").arg(words[2], words[3], words[1]));
        }
        drag(*widget, by);
        return {{"ok", true}};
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

QJsonObject Automation::type(const QStringList& words, const QString& line) {
    QWidget* input = find_widget(words[1]);
    if (const auto why = not_usable(input, words[1])) {
        return failure(*why);
    }
    if (!takes_text(*input)) {
        return failure(QStringLiteral("%1 is not a text input").arg(words[1]));
    }
    // The text is the rest of the line after one space, its own spaces kept.
    static const QRegularExpression command(QStringLiteral("^\\s*type\\s+\\S+ ?"));
    const QString text = line.mid(command.match(line).capturedLength());
    if (!text_of(*input).isEmpty()) {
        press(*input, Qt::Key_A, Qt::ControlModifier, {});
        press(*input, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    }
    for (const char32_t point : text.toUcs4()) {
        const QString written = QString::fromUcs4(&point, 1);
        // A key that writes a character is named by the character's capital, as the keyboard names it.
        press(*input, static_cast<int>(QChar::toUpper(point)), Qt::NoModifier, written);
    }
    return {{"ok", true}, {"text", text_of(*input)}};
}

QJsonObject Automation::key(const QStringList& words) {
    const QKeySequence sequence = QKeySequence::fromString(words[2], QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) {
        return failure(QStringLiteral("not one key: %1").arg(words[2]));
    }
    QWidget* target = nullptr;
    if (words[1] == QLatin1String("-")) {
        target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                        : QApplication::activeWindow();
        if (target == nullptr) {
            return failure(QStringLiteral("no widget has the keyboard focus"));
        }
    } else {
        target = find_widget(words[1]);
        if (const auto why = not_usable(target, words[1])) {
            return failure(*why);
        }
    }
    const QKeyCombination pressed = sequence[0];
    press(*target, pressed.key(), pressed.keyboardModifiers(), text_of_key(pressed));
    const QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) {
        return {{"ok", true}, {"focus", QString()}, {"focusPath", QJsonArray()}};
    }
    return {{"ok", true}, {"focus", focused->objectName()}, {"focusPath", path_of(*focused)}};
}

QJsonObject Automation::resize(const QStringList& words) {
    bool wide = false;
    bool tall = false;
    const int width = words[1].toInt(&wide);
    const int height = words[2].toInt(&tall);
    if (!wide || !tall || width <= 0 || height <= 0) {
        return failure(QStringLiteral("not a size: %1 %2").arg(words[1], words[2]));
    }
    MainWindow* window = main_window_();
    if (window == nullptr) {
        return failure(QStringLiteral("no main window is open"));
    }
    if (window->isMaximized() || window->isFullScreen()) {
        window->showNormal();
    }
    window->resize(width, height);
    QCoreApplication::sendPostedEvents();
    return {{"ok", true}, {"width", window->width()}, {"height", window->height()}};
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
        // Only the line's end goes: a typed text keeps its own spaces, the last ones too.
        QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        run(line, [](const QJsonObject& answer) {
            write_all(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        });
    }
}

} // namespace varnel_desktop::view::shell
