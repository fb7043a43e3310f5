#pragma once
// `--ui-automation`: the UI driven from outside. Commands come one a line on standard input, each answered
// by one JSON line on standard output:
//     dump             {"ok":true,"windows":[…]}: every visible top-level window's widget tree, each widget
//                      with objectName, class, visible, enabled, text (a select's: its chosen entry),
//                      accessibleName, accessibleDescription, geometry (relative to its window) and
//                      children; the thread list also with its rows
//                      (id, text, accessibleDescription), a menu bar with its items (objectName, text and
//                      a menu's own items), a window also with its frame and its screen's usable part, both
//                      in the desktop's coordinates
//     click NAME       clicks the widget with that object name, else the thread row with that id at its
//                      centre, or triggers the named action
//     type NAME TEXT   gives the text input with that object name the focus and replaces what it holds with
//                      TEXT (the rest of the line), as a user would: select all, erase, then one key press a
//                      character, so that it changes once per character
//     key NAME KEY     gives the widget with that object name the focus (NAME `-`: the focused one) and
//                      presses KEY on it as the keyboard would, shortcuts first: Enter, Escape, Tab, Down,
//                      Shift+Tab, Ctrl+B…; answers with the focused widget's name ("focus") and the names
//                      from its window down to it ("focusPath")
//     resize W H       resizes the main window to W × H of its own pixels (no smaller than its minimum),
//                      answering {"ok":true,"width":…,"height":…} with the size it took
//     drag NAME DX DY  drags the shown widget with that object name (a split: its first divider) with the
//                      left button, from its centre by DX, DY pixels, and lets go
//     grab NAME PATH   writes the window with that object name to PATH as a PNG
//     painted          answers once the main window has been drawn for the first time
//     quit             ends the app
// An unknown command or name answers {"ok":false,"error":"…"}.

#include <QAction>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <functional>

namespace varnel_desktop::view::shell {
class MainWindow;
}

namespace varnel_desktop::view::shell {

QJsonObject describe(const QWidget& widget, const QWidget& window);

class Automation final : public QObject {
    Q_OBJECT

public:
    // `action` finds an application action by name (nullptr when there is none); `quit` ends the app.
    Automation(std::function<QAction*(const QString&)> action, std::function<MainWindow*()> main_window,
               std::function<void()> quit, QObject* parent = nullptr);

    // One command line, its JSON answer, given to `answer` (at once, or once it is known).
    void run(const QString& line, const std::function<void(const QJsonObject&)>& answer);

private:
    void readable();
    QJsonObject run_now(const QStringList& words, const QString& line);
    QJsonObject type(const QStringList& words, const QString& line);
    QJsonObject key(const QStringList& words);
    QJsonObject resize(const QStringList& words);

    std::function<QAction*(const QString&)> action_;
    std::function<MainWindow*()> main_window_;
    std::function<void()> quit_;
    QSocketNotifier input_;
    QByteArray pending_;
};

} // namespace varnel_desktop::view::shell
