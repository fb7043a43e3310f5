/*
 * Takes what the user types and sends it in the background, to the open thread or to a new one.
 * The text box is emptied at once, and a failed send puts the words back with an error above them.
 * Each send carries copies of the thread and of a counter, and its answer compares them with the
 * current ones, so a late answer doesn't pull the user out of a thread opened since. If the
 * composer is gone by then, the failed text waits in a list shared by the whole process, which the
 * next composer empties as it is built.
 */
#include "view/thread/composer.hpp"

#include "view/link/background.hpp"
#include "view/look/chrome.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/wrapped_label.hpp"
#include "view/thread/composer_text.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <memory>
#include <vector>

namespace varnel_desktop::view::thread {

namespace {

// A failed send whose composer was gone when its answer came; the next composer takes it. GUI thread only.
struct Unsent {
    QString text;
    QString error;
};

// A function static, so the list outlives every composer; the reference lets one caller append and
// another empty it.
std::vector<Unsent>& unclaimed() {
    static std::vector<Unsent> kept;
    return kept;
}

QString couldnt_send(const std::string& failure) {
    return QStringLiteral("Couldn't send: ") + QString::fromStdString(failure);
}

} // namespace

Composer::Composer(link::ServerLink server, Where where, QWidget* parent)
    : QWidget(parent), server_(std::move(server)), where_(std::move(where)) {
    setObjectName(QStringLiteral("composer-pane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 14);
    column->setSpacing(8);
    error_ = new pieces::WrappedLabel({}, this);
    error_->setObjectName(QStringLiteral("composer-error"));
    error_->setTextFormat(Qt::PlainText);
    pieces::set_size(error_, 0.75);
    error_->setStyleSheet(look::text_colour(look::qcolor(model::look::to_hsla(model::look::fixed_red))));
    error_->hide();
    column->addWidget(error_);
    text_ = new ComposerText(this);
    column->addWidget(text_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    picker_ = new QWidget(this);
    picker_->setObjectName(QStringLiteral("composer-picker"));
    auto* slot = new QHBoxLayout(picker_);
    slot->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(picker_, 1);
    send_ = pieces::button(QStringLiteral("send"), QStringLiteral("Send"), "send", "primary", this);
    actions->addWidget(send_);
    column->addLayout(actions);
    connect(send_, &QPushButton::clicked, this, &Composer::send);
    connect(text_, &ComposerText::submitted, this, &Composer::send);

    // The exchange empties the list first, so each text is restored once. With A then B waiting, A
    // fills the empty box, B goes in front of it, and the error shown is B's. This needs text_ and
    // error_ built already.
    for (const Unsent& unsent : std::exchange(unclaimed(), {})) {
        give_back(unsent.text);
        show_error(unsent.error);
    }
}

void Composer::set_thread(std::optional<std::string> thread) {
    thread_ = std::move(thread);
}

// The counter tells two unsent new threads apart, as thread_ is empty for both.
void Composer::start_new_thread() {
    thread_.reset();
    ++new_threads_;
    text_->setFocus(Qt::OtherFocusReason);
}

void Composer::show_error(const std::optional<QString>& error) {
    error_->setText(error.value_or(QString()));
    error_->setAccessibleName(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

std::optional<QString> Composer::error() const {
    // isHidden() asks about the label's own flag; isVisible() would also be false while the window
    // around it isn't shown.
    if (error_->isHidden()) {
        return std::nullopt;
    }
    return error_->text();
}

void Composer::set_picker(QWidget* picker) {
    auto* slot = qobject_cast<QHBoxLayout*>(picker_->layout());
    // takeAt() hands over the layout item, which the unique_ptr frees, but not its widget, hence
    // the deleteLater(). The old stretch goes the same way, so stretches don't pile up.
    while (std::unique_ptr<QLayoutItem> item{slot->takeAt(0)}) {
        if (QWidget* old = item->widget()) {
            old->deleteLater();
        }
    }
    slot->addWidget(picker);
    slot->addStretch(1);
}

void Composer::set_error_colour(const QColor& colour) {
    // Every render tells it; a style sheet set again costs a restyle.
    if (colour.rgba() != error_rgba_) {
        error_rgba_ = colour.rgba();
        error_->setStyleSheet(look::text_colour(colour));
    }
}

void Composer::set_reachable(bool reachable) {
    reachable_ = reachable;
    send_->setEnabled(reachable);
}

// Reached from the button and from the text box's submitted signal. Disabling the button doesn't
// stop the second, so reachability is tested here as well.
void Composer::send() {
    const QString text = text_->toPlainText().trimmed();
    if (text.isEmpty() || !reachable_) {
        return;
    }
    text_->clear();
    show_error(std::nullopt);
    const std::optional<std::string> target = thread_;
    const std::uint64_t noted = new_threads_;
    std::optional<api::SentFrom> from;
    if (const auto here = where_ ? where_() : std::nullopt) {
        from = api::SentFrom{here->place, here->at};
    }
    // Owned by the application, so that a failure is not lost with a composer that is gone by then.
    link::in_background(
        QCoreApplication::instance(),
        [base = server_.base(), token = server_.token, target, words = text.toStdString(), from] {
            return api::send_message(base, token(), target, words, from);
        },
        [self = QPointer(this), text, target, noted](const api::Result<api::Sent>& sent) {
            if (self == nullptr) {
                if (!sent) {
                    unclaimed().push_back({text, couldnt_send(sent.error())});
                }
                return;
            }
            if (!sent) {
                self->give_back(text);
                self->show_error(couldnt_send(sent.error()));
            } else if (self->thread_ == target && self->new_threads_ == noted) {
                emit self->thread_opened(QString::fromStdString(sent->conversation_id));
            }
            emit self->send_finished();
        });
}

// Replaces a box that is empty or holds only blanks, with the cursor at the end; otherwise the
// unsent text goes in front, a blank line apart, and nothing typed since is lost.
void Composer::give_back(const QString& unsent) {
    if (text_->toPlainText().trimmed().isEmpty()) {
        text_->setPlainText(unsent);
        text_->moveCursor(QTextCursor::End);
        return;
    }
    // Before what was typed since, through a cursor of its own: the user's cursor stays in their text.
    QTextCursor start(text_->document());
    start.movePosition(QTextCursor::Start);
    start.insertText(unsent + QStringLiteral("\n\n"));
}

} // namespace varnel_desktop::view::thread
