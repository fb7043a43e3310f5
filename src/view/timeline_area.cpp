/*
 * Draws a conversation as a column of slots, one per capture, and reuses the slots between
 * drawings. TimelineArea reconciles its map of slots with the captures it is given: it deletes the
 * slots that are no longer listed, creates the missing ones, puts them in order and hands each its
 * capture. TurnSlot then compares that capture with the one it last drew and touches its labels
 * only on a difference. The map and the layout must hold the same widgets, so both are changed
 * together.
 */
#include "view/timeline_area.hpp"

#include "view/model/format.hpp"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

namespace varnel_desktop::view {

namespace {

// The size is passed along because a string_view need not end in a null byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* text_label(const QString& id, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    label->setWordWrap(true);
    // Plain text keeps markup in a capture's words from being rendered: "<b>hi</b>" shows with its
    // tags.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// What was said, or typed: the transcript, else the words heard so far.
std::string said(const api::Capture& capture) {
    if (capture.transcript && !capture.transcript->empty()) {
        return *capture.transcript;
    }
    return capture.partial;
}

} // namespace

TurnSlot::TurnSlot(const std::string& capture_id, QWidget* parent) : QWidget(parent) {
    setObjectName(qs("turn-" + capture_id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 10, 24, 10);
    column->setSpacing(6);
    said_ = text_label(qs("said-" + capture_id), this);
    reply_ = text_label(qs("reply-" + capture_id), this);
    reply_->setProperty("muted", true);
    column->addWidget(said_);
    column->addWidget(reply_);
}

void TurnSlot::show_capture(const api::Capture& capture) {
    // Before the first call shown_ is empty and equals no capture, so the first drawing always
    // goes through.
    if (shown_ == capture) {
        return;
    }
    shown_ = capture;
    said_->setText(qs(said(capture)));
    const std::string reply = capture.reply.value_or("");
    reply_->setText(qs(reply));
    // A hidden label takes no room in the column, so a turn without a reply leaves no gap below
    // its words.
    reply_->setVisible(!reply.empty());
}

TimelineArea::TimelineArea(QWidget* parent) : QScrollArea(parent), column_(new QWidget) {
    setObjectName(QStringLiteral("messages"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column_->setObjectName(QStringLiteral("messages-column"));
    turns_ = new QVBoxLayout(column_);
    turns_->setContentsMargins(0, 8, 0, 8);
    turns_->setSpacing(0);
    turns_->addStretch(1);
    // The scroll area takes ownership of the column here, which was created without a parent.
    setWidget(column_);
}

void TimelineArea::show_turns(const api::Conversation& thread) {
    std::set<std::string, std::less<>> listed;
    for (const auto& capture : thread.captures) {
        listed.insert(capture.id);
    }
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        // Deleting the widget also takes it out of its parent and layout, so only the map entry is
        // left to erase.
        delete it->second;
        it = slots_.erase(it);
    }
    // In the thread's order, above the stretch that keeps few turns at the top.
    int position = 0;
    for (const auto& capture : thread.captures) {
        auto found = slots_.find(capture.id);
        if (found == slots_.end()) {
            found = slots_.emplace(capture.id, new TurnSlot(capture.id, column_)).first;
        }
        TurnSlot* turn = found->second;
        // indexOf gives -1 for a new slot, so new and misplaced slots take the same path. With A,
        // B, C drawn and A, C, D listed, B is already gone, A and C stay at 0 and 1, and D goes in
        // at 2, before the stretch.
        if (turns_->indexOf(turn) != position) {
            turns_->removeWidget(turn);
            turns_->insertWidget(position, turn);
        }
        turn->show_capture(capture);
        ++position;
    }
}

void TimelineArea::clear_turns() {
    for (auto& [id, turn] : slots_) {
        delete turn;
    }
    slots_.clear();
}

// The pointer stays valid until show_turns drops that capture or clear_turns runs.
TurnSlot* TimelineArea::slot(std::string_view capture_id) const {
    const auto found = slots_.find(capture_id);
    return found == slots_.end() ? nullptr : found->second;
}

void TimelineArea::scroll_to_end() {
    // The new slots are laid out once the event loop runs; scroll after that.
    QTimer::singleShot(0, this, [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
}

} // namespace varnel_desktop::view
