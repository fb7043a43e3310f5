#pragma once
// The right-hand pane: the open thread (its header with the title, the agent line and the Hand off, Rename,
// Archive and Delete buttons, and its turns), or, with no thread open, the setup card while it is on screen,
// else the hint to start one; the composer, with the last failure above it, at the foot of both. It shows the
// root view's state and reports clicks; the root view acts on them.
//
// Usage:
//     auto* pane = new ConversationPane(server, palette, where, parent);
//     pane->show_state(state, palette, inset);
//     connect(pane, &ConversationPane::delete_clicked, root, …);

#include "view/model/look/palette.hpp"
#include "view/model/state/varnel.hpp"
#include "view/thread/composer.hpp"
#include "view/thread/timeline_area.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace varnel_desktop::view::pieces {
class ElidedLabel;
} // namespace varnel_desktop::view::pieces

namespace varnel_desktop::view::setup {
class SetupCard;
} // namespace varnel_desktop::view::setup

namespace varnel_desktop::view::thread {

// "{destination} · {reference}" of the first capture that has both; empty when none has.
std::string subtitle(const api::Conversation& thread);

class ConversationPane final : public QWidget {
    Q_OBJECT

public:
    ConversationPane(link::ServerLink server, const model::look::Palette& palette, Composer::Where where,
                     QWidget* parent = nullptr);

    void show_state(const model::state::Varnel& state, const model::look::Palette& palette, float inset);
    // The rename field takes the title's place while the open thread is renamed; nullptr puts the title back.
    void set_rename_field(QLineEdit* field);
    TimelineArea& turns() { return *turns_; }
    Composer& composer() { return *composer_; }
    // Shown in place of the hint while the setup card is on screen.
    setup::SetupCard& setup_card() { return *setup_card_; }

signals:
    void title_double_clicked(const QString& id);
    void handoff_clicked(const QString& id);
    void rename_clicked(const QString& id);
    void archive_clicked(const QString& id, bool archived);
    void delete_clicked(const QString& id);
    // The server can't be reached and the person asked to try again now.
    void try_again();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* make_thread_page(link::ServerLink server, const model::look::Palette& palette);
    QWidget* make_empty_page();
    QWidget* make_offline_notice(QWidget* page);
    void show_thread(const model::state::Varnel& state, const api::Conversation& thread,
                     const model::look::Palette& palette);
    void show_failure(const model::state::Varnel& state);
    void show_empty(const model::state::Varnel& state, const model::look::Palette& palette);

    QStackedWidget* pages_;
    QWidget* header_;
    pieces::ElidedLabel* title_;
    QLineEdit* rename_field_ = nullptr;
    pieces::ElidedLabel* subtitle_;
    QToolButton* handoff_;
    QToolButton* rename_;
    QToolButton* archive_;
    QToolButton* delete_;
    TimelineArea* turns_;
    Composer* composer_;
    setup::SetupCard* setup_card_;
    QWidget* empty_bar_;
    QLabel* empty_heading_;
    QLabel* hint_;
    QWidget* offline_;
    QLabel* offline_problem_;
    QLabel* offline_advice_;
    QPushButton* try_again_;
    QString open_id_;
    std::optional<std::string> shown_error_;
    bool open_archived_ = false;
};

} // namespace varnel_desktop::view::thread
