#pragma once
// The strip at the foot of the conversation pane where a message is typed ("composer-pane"): the window's
// last failure on its own line, the text area, then the agent picker the window places and "Send".
//
// Sending posts the trimmed text to the local server (off the GUI thread), into the thread it is set to, or
// as the first message of a new thread when none is set, with the place the computer is in when location
// sharing gives one. The text area is emptied at once. When the answer comes:
// - it opens the thread the message went to (`thread_opened`), unless the user opened another thread or
//   started another new thread meanwhile;
// - a failure shows "Couldn't send: …" and gives the text back: into the text area when it is empty, else
//   before what the user has typed since, so that neither is lost. A failure that comes after the composer
//   is gone (its window was closed) is kept for the next composer, which shows it the same way.
//
// Usage:
//     auto* composer = new Composer(server, [&] { return sharing.current(prefs.get().share_location); });
//     composer->set_thread(selected);                  // whenever the open thread changes
//     composer->start_new_thread();                    // the new-thread action
//     composer->show_error("Couldn't archive it: …");  // the window's other failures

#include "prefs/location.hpp"
#include "view/link/server_link.hpp"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QColor;
class QLabel;
class QPushButton;

namespace varnel_desktop::view::thread {

class ComposerText;

class Composer final : public QWidget {
    Q_OBJECT

public:
    // Where the computer is, asked on the GUI thread as each send starts: none when not shared.
    using Where = std::function<std::optional<prefs::location::Location>()>;

    Composer(link::ServerLink server, Where where, QWidget* parent = nullptr);

    // The thread messages go to; none writes the first message of a new thread.
    void set_thread(std::optional<std::string> thread);
    // A new thread: messages go to none, an earlier send's answer no longer opens its thread, and the
    // cursor goes into the text area, which keeps what it holds.
    void start_new_thread();
    // The window's last failure, shown above the text until a send starts; none hides it.
    void show_error(const std::optional<QString>& error);
    // The agent picker, beside "Send".
    void set_picker(QWidget* picker);
    // What Enter and "Send" do; nothing while the server can't be reached, so the text stays where it is.
    void send();
    // The colour of the failure line: the window's red, in the shade its theme's text is read in.
    void set_error_colour(const QColor& colour);
    // Whether the server can be reached now: "Send" is offered only then.
    void set_reachable(bool reachable);

    ComposerText* text_area() const { return text_; }
    std::optional<QString> error() const;

signals:
    // The thread a message went to, to be opened.
    void thread_opened(const QString& thread_id);
    // Every send's answer, a failure's included: the turns scroll to the bottom.
    void send_finished();

private:
    // Gives back a text that was not sent, keeping what the text area holds.
    void give_back(const QString& unsent);

    link::ServerLink server_;
    Where where_;
    std::optional<std::string> thread_;
    std::uint64_t new_threads_ = 0;
    QLabel* error_ = nullptr;
    ComposerText* text_ = nullptr;
    QWidget* picker_ = nullptr;
    QPushButton* send_ = nullptr;
    bool reachable_ = true;
    unsigned int error_rgba_ = 0;
};

} // namespace varnel_desktop::view::thread
