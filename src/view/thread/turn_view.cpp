/*
 * Builds the widgets of one turn from a `TurnInputs` value and replaces them as a whole when that
 * value changes. `show_turn()` compares the new inputs with the last ones, drops the old body and
 * calls `build()`, which stacks the header, the words and the outcome blocks. The helper functions
 * share a `Build`, from which they read the capture, the palette and the current time. Clicks do
 * not change the view: they leave as signals of the `TurnView`, and the effect shows once the
 * owner passes in different inputs.
 */
#include "view/thread/turn_view.hpp"

#include "view/look/chrome.hpp"
#include "view/model/thread/approval.hpp"
#include "view/model/thread/timeline.hpp"
#include "view/model/thread/turn.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/mark_label.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/status_pieces.hpp"
#include "view/thread/kept_steps.hpp"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

namespace {

using model::look::Field;

// What every block of one build reads.
struct Build {
    // These are references, so a `Build` is valid only while `TurnView::build()` runs. Click
    // handlers outlive it and therefore copy `turn` instead of capturing the `Build`.
    const TurnInputs& in;
    const model::thread::Now& now;
    TurnView* turn;

    const api::Capture& capture() const { return in.capture; }
    const model::look::Palette& palette() const { return in.palette; }
    // Ends each object name in the capture id, so the names of two turns differ: prefix "reply-"
    // and capture "c7" give "reply-c7". The style sheets below use such names as selectors.
    QString id(std::string_view prefix) const { return look::qs(std::string(prefix) + in.capture.id); }
    QColor colour(Field field) const { return look::qcolor(in.palette, field); }
};

// The layout is installed on `widget`, so whatever is added to the row becomes a child of `widget`
// and is deleted with it.
QHBoxLayout* row_of(QWidget* widget, int spacing) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// The label has no parent yet; the caller has to add it to a layout or hand it to the piece that
// shows it.
pieces::MarkLabel* icon(const Build& b, std::string_view name, Field colour, double rem = 0.75) {
    return new pieces::MarkLabel({model::look::Mark::Kind::icon, std::string(name), colour}, b.palette(),
                                 look::rem_px(rem));
}

// A block with a 2 px line on its leading edge.
QWidget* edged(const Build& b, const QString& id, Field edge, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    // A plain QWidget subclass or instance paints a border from a style sheet only with this
    // attribute set.
    block->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the line off the child widgets, which would otherwise inherit the
    // rule. `HexArgb` keeps the colour's alpha, which the default name format drops.
    block->setStyleSheet(
        QStringLiteral("#%1 { border-left: 2px solid %2; }").arg(id, b.colour(edge).name(QColor::HexArgb)));
    return block;
}

void add_as_said(const Build& b, QHBoxLayout* row, QWidget* parent) {
    auto* toggle = pieces::icon_button(b.id("as-said-"), "audio-lines",
                                       b.in.as_said ? QStringLiteral("Show it cleaned up")
                                                    : QStringLiteral("Show it as you said it"),
                                       QStringLiteral("As said"), parent);
    // The button flips its own check mark on a click, but the text stays as it is until the owner
    // has toggled its state and the turn is rebuilt with the new `as_said`.
    toggle->setCheckable(true);
    toggle->setChecked(b.in.as_said);
    QObject::connect(toggle, &QToolButton::clicked, b.turn, &TurnView::as_said_toggled);
    row->addWidget(toggle);
}

// Adds the parts from left to right. Who and when are there on every turn; lateness, route, cut
// and status tag each appear only when the capture has them, so a plain turn has a short line.
QWidget* header(const Build& b, QWidget* parent) {
    const api::Capture& c = b.capture();
    auto* line = new QWidget(parent);
    line->setObjectName(b.id("turn-head-"));
    auto* row = row_of(line, 6);
    // Made without a parent, since the row or the piece it is handed to takes it in. Wrapping is
    // off so that a narrow pane does not break the header into several lines.
    const auto muted = [&](const QString& text) {
        auto* label = pieces::text(b.palette(), text, 0.75, Field::muted, nullptr);
        label->setWordWrap(false);
        return label;
    };
    row->addWidget(muted(QStringLiteral("You")));
    row->addWidget(pieces::with_timeline(b.id("time-"), false, look::qs(model::thread::time_label(c, b.now)),
                                         c, b.now, muted(look::qs(model::thread::when(c.started_at, b.now))),
                                         line));
    if (const auto late = model::thread::late_label(c)) {
        row->addWidget(pieces::with_timeline(b.id("late-"), true, look::qs(*late), c, b.now,
                                             icon(b, "clock", Field::muted), line));
    }
    if (const auto route = model::thread::route_icon(c)) {
        row->addWidget(pieces::with_timeline(b.id("route-"), true, look::qs(route->sentence), c, b.now,
                                             icon(b, route->icon, Field::muted), line));
    }
    if (c.cut_short) {
        auto* cut = new QWidget;
        auto* cut_row = row_of(cut, 3);
        cut_row->addWidget(icon(b, "triangle-alert", Field::warning));
        auto* words = muted(QStringLiteral("Cut short"));
        // `muted` has already given the label its grey, so the warning colour must be set after
        // it.
        pieces::set_colour(words, b.palette(), Field::warning);
        cut_row->addWidget(words);
        row->addWidget(pieces::with_timeline(b.id("cut-short-"), false, QStringLiteral("Cut short"), c, b.now,
                                             cut, line));
    }
    if (const auto tag = model::thread::status_tag(c)) {
        auto* label = muted(look::qs(*tag));
        label->setObjectName(b.id("tag-"));
        pieces::set_colour(label, b.palette(), Field::red);
        row->addWidget(label);
    }
    // Takes the spare width, which pushes the toggle and the copy button to the right edge.
    row->addStretch(1);
    // Without a raw text there is no second version to switch to, so the toggle is left out.
    if (model::thread::raw_text(c)) {
        add_as_said(b, row, line);
    }
    // Copies the version on screen: the string is fixed when the button is built, and switching
    // `as_said` rebuilds the turn with the other one. While recording the text is still growing,
    // and an empty text leaves nothing to copy, so neither gets a button.
    const std::string shown = model::thread::shown_text(c, b.in.as_said);
    if (!model::thread::recording(c) && !shown.empty()) {
        row->addWidget(pieces::copy_button(b.id("copy-said-"), QStringLiteral("Copy"),
                                           QStringLiteral("Copy transcript"), look::qs(shown), line));
    }
    return line;
}

// Shows the words in one of two forms. A running recording gets a red frame and plain text; a
// finished one gets the normal frame and selectable text.
QWidget* words(const Build& b, QWidget* parent) {
    const api::Capture& c = b.capture();
    const bool live = model::thread::recording(c);
    auto* box = new QFrame(parent);
    const QString id = b.id("said-box-");
    box->setObjectName(id);
    box->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 8px; }")
                           .arg(id, b.colour(live ? Field::red : Field::border).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    const std::string shown = model::thread::shown_text(c, b.in.as_said);
    if (live) {
        // The caret is appended even to an empty text, so a recording that has no words yet still
        // shows something in its box.
        auto* text = pieces::text(b.palette(), look::qs(shown + std::string(model::thread::caret)), 0.875,
                                  Field::foreground, box);
        text->setObjectName(b.id("said-"));
        column->addWidget(text);
    } else {
        column->addWidget(pieces::selectable(b.id("said-"), look::qs(shown), 0.875, box));
    }
    return box;
}

// One line with the reason for the wait and the actions, and below it the reply text if the
// capture has one.
QWidget* waiting(const Build& b, QWidget* parent) {
    const api::Capture& c = b.capture();
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QWidget(block);
    auto* row = row_of(line, 6);
    row->addWidget(pieces::with_timeline(b.id("waiting-"), true, QStringLiteral("Waiting"), c, b.now,
                                         icon(b, "clock", Field::muted, 0.875), line));
    const QString note_text = look::qs(model::thread::waiting_note(c));
    auto* note = new pieces::ElidedLabel(note_text, line);
    note->setObjectName(b.id("waiting-note-"));
    // The label shortens what does not fit, so the full sentence is given to assistive technology
    // separately.
    note->setAccessibleName(note_text);
    pieces::set_size(note, 0.875);
    pieces::set_colour(note, b.palette(), Field::muted);
    // The note is the only part with a stretch factor: it takes the remaining width, and the
    // buttons keep theirs.
    row->addWidget(note, 1);
    // Offered only while the capture has no destination. Unlike the two buttons after it, it stays
    // enabled when the server cannot be reached.
    if (!c.destination) {
        auto* connect = pieces::button(b.id("connect-"), QStringLiteral("Connect an agent"), {}, {}, line);
        QObject::connect(connect, &QPushButton::clicked, b.turn, &TurnView::connect_agent);
        row->addWidget(connect);
    }
    auto* cancel = pieces::button(b.id("cancel-waiting-"), QStringLiteral("Cancel"), {}, "ghost", line);
    cancel->setEnabled(b.in.reachable);
    // One signal serves both buttons: false here means cancel, true below means retry. The lambda
    // copies the pointer because `b` is gone by the time of a click.
    QObject::connect(cancel, &QPushButton::clicked, b.turn,
                     [turn = b.turn] { emit turn->waiting_chosen(false); });
    row->addWidget(cancel);
    auto* retry = pieces::button(b.id("retry-"), QStringLiteral("Retry now"), "send", {}, line);
    retry->setEnabled(b.in.reachable);
    QObject::connect(retry, &QPushButton::clicked, b.turn,
                     [turn = b.turn] { emit turn->waiting_chosen(true); });
    row->addWidget(retry);
    column->addWidget(line);
    // A reply that is set but empty is treated like a missing one, so no blank line appears under
    // the note.
    if (c.reply && !c.reply->empty()) {
        column->addWidget(pieces::selectable(b.id("waiting-text-"), look::qs(*c.reply), 0.75, block,
                                             look::text_qcolor(b.palette(), Field::muted)));
    }
    return block;
}

// Built like the waiting line, but both actions go out through `draft_chosen`: false discards,
// true sends. Both are disabled while the server cannot be reached.
QWidget* draft(const Build& b, QWidget* parent) {
    const api::Capture& c = b.capture();
    auto* line = new QWidget(parent);
    auto* row = row_of(line, 6);
    row->addWidget(pieces::with_timeline(b.id("draft-"), true, QStringLiteral("Draft"), c, b.now,
                                         icon(b, "file-text", Field::muted, 0.875), line));
    auto* note = new pieces::ElidedLabel(QStringLiteral("Draft, not sent yet"), line);
    pieces::set_size(note, 0.875);
    pieces::set_colour(note, b.palette(), Field::muted);
    row->addWidget(note, 1);
    auto* discard = pieces::button(b.id("discard-"), QStringLiteral("Discard"), "trash", "ghost", line);
    discard->setEnabled(b.in.reachable);
    QObject::connect(discard, &QPushButton::clicked, b.turn,
                     [turn = b.turn] { emit turn->draft_chosen(false); });
    row->addWidget(discard);
    auto* send = pieces::button(b.id("send-"), QStringLiteral("Send"), "send", "primary", line);
    send->setEnabled(b.in.reachable);
    QObject::connect(send, &QPushButton::clicked, b.turn, [turn = b.turn] { emit turn->draft_chosen(true); });
    row->addWidget(send);
    return line;
}

// The agent at work: a spinner and "{agent} is working…", its steps so far and what it has written.
QWidget* working(const Build& b, QWidget* parent) {
    auto* block = edged(b, b.id("working-"), Field::border, parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(10, 2, 0, 2);
    column->setSpacing(4);
    auto* head = new QWidget(block);
    auto* row = row_of(head, 6);
    row->addWidget(new pieces::MarkLabel({model::look::Mark::Kind::spinner, "loader-circle", Field::muted},
                                         b.palette(), look::rem_px(0.75), head));
    auto* label =
        pieces::text(b.palette(), look::qs(model::thread::agent_label(b.capture()) + " is working\u2026"),
                     0.75, Field::muted, head);
    label->setObjectName(b.id("working-label-"));
    row->addWidget(label, 1);
    column->addWidget(head);
    // The live activity can be absent although the reply is pending; then the block is just the
    // spinner line.
    if (const auto& activity = b.in.activity) {
        for (std::size_t i = 0; i < activity->steps.size(); ++i) {
            // Steps keep the order of the activity, and each row gets its index along with the
            // capture id.
            column->addWidget(
                pieces::step_row(b.capture().id, i, activity->steps[i], std::nullopt, b.palette(), block));
        }
        // Comes after the steps, so the text being written stays at the bottom of the block. It is
        // plain text here and becomes selectable once `reply()` shows the finished turn.
        if (const auto reply = model::thread::working_reply(*activity)) {
            auto* text = pieces::text(b.palette(), look::qs(*reply), 0.875, Field::foreground, block);
            text->setObjectName(b.id("working-reply-"));
            column->addWidget(text);
        }
    }
    return block;
}

// Returns null when there is nothing to show, which the caller must check before adding it. An
// open approval wins over a decision: if the activity carries both, only the card is shown.
QWidget* approval_or_decision(const Build& b, QWidget* parent) {
    const auto& activity = b.in.activity;
    if (!activity) {
        return nullptr;
    }
    if (activity->approval) {
        auto* card = new ApprovalCard(*activity->approval, b.in.approval, b.palette(), b.now, parent);
        // Signals are passed straight on to the turn's own, so the owner connects to the
        // `TurnView` once and is not affected when a rebuild replaces the card.
        QObject::connect(card, &ApprovalCard::answered, b.turn, &TurnView::approval_answered);
        QObject::connect(card, &ApprovalCard::always_armed, b.turn, &TurnView::always_armed);
        QObject::connect(card, &ApprovalCard::always_disarmed, b.turn, &TurnView::always_disarmed);
        return card;
    }
    if (activity->decision) {
        auto* line =
            pieces::text(b.palette(), look::qs(model::thread::decision_summary(*activity->decision, b.now)),
                         0.75, Field::muted, parent);
        line->setObjectName(b.id("decision-"));
        return line;
    }
    return nullptr;
}

// Requires `c.reply` to be set, since it is read here without a check; `add_outcome()` calls this
// only after testing it.
QWidget* reply(const Build& b, QWidget* parent) {
    const api::Capture& c = b.capture();
    auto* block = edged(b, b.id("reply-block-"), Field::red, parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(10, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QWidget(block);
    auto* row = row_of(head, 6);
    auto* agent =
        pieces::text(b.palette(), look::qs(model::thread::agent_label(c)), 0.75, Field::muted, head);
    agent->setObjectName(b.id("agent-"));
    row->addWidget(agent, 1);
    // Copies the reply alone; the lead shown above it is not part of the copied text.
    row->addWidget(pieces::copy_button(b.id("copy-reply-"), QStringLiteral("Copy reply"),
                                       QStringLiteral("Copy reply"), look::qs(*c.reply), head));
    column->addWidget(head);
    // The lead is optional and stands in heavier type between the agent's name and the reply.
    if (const auto lead = model::thread::reply_lead(c)) {
        column->addWidget(
            pieces::selectable(b.id("lead-"), look::qs(*lead), 0.875, block, std::nullopt, QFont::DemiBold));
    }
    column->addWidget(pieces::selectable(b.id("reply-"), look::qs(*c.reply), 0.875, block));
    return block;
}

// The block that follows the words, by the reply status; none for the states that show nothing.
void add_outcome(const Build& b, QVBoxLayout* column, QWidget* parent) {
    // At most one branch of the chain applies. The kept steps are tested on their own afterwards,
    // so they can follow any of these blocks or stand without one.
    const api::Capture& c = b.capture();
    const auto& status = c.reply_status;
    if (status == api::ReplyStatus::waiting) {
        column->addWidget(waiting(b, parent));
    } else if (status == api::ReplyStatus::pending) {
        column->addWidget(working(b, parent));
        // Kept outside the working block, so the card or the decision is a separate item under it.
        if (QWidget* after = approval_or_decision(b, parent)) {
            column->addWidget(after);
        }
    } else if (status == api::ReplyStatus::draft) {
        column->addWidget(draft(b, parent));
    } else if (status == api::ReplyStatus::done && c.reply) {
        // A turn that is done but has no reply fails the test above and gets no block here.
        column->addWidget(reply(b, parent));
    } else if (status == api::ReplyStatus::cancelled) {
        auto* cancelled = pieces::text(b.palette(), QStringLiteral("Cancelled"), 0.875, Field::muted, parent);
        cancelled->setObjectName(b.id("cancelled-"));
        column->addWidget(cancelled);
    } else if (status == api::ReplyStatus::failed) {
        column->addWidget(pieces::selectable(b.id("error-"), look::qs(model::thread::failure_text(c)), 0.875,
                                             parent, look::text_qcolor(b.palette(), Field::red)));
    }
    // `steps_open` and `kept` come from the inputs, so an opened list is still open after a
    // rebuild.
    if (model::thread::has_kept_steps(c)) {
        auto* kept = new KeptSteps(c, b.in.steps_open, b.in.kept, b.palette(), parent);
        QObject::connect(kept, &KeptSteps::toggled, b.turn, &TurnView::steps_toggled);
        column->addWidget(kept);
    }
    // Tested apart from the chain so that this note comes below the kept steps, not above them.
    if (status == api::ReplyStatus::steered) {
        auto* steered = pieces::text(b.palette(), QStringLiteral("Added to the request above"), 0.875,
                                     Field::muted, parent);
        steered->setObjectName(b.id("steered-"));
        column->addWidget(steered);
    }
}

} // namespace

// This layout holds one item, the current body; `show_turn()` relies on it being there.
TurnView::TurnView(QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

void TurnView::show_turn(const TurnInputs& inputs, const model::thread::Now& now) {
    // Compares by value, palette and reachability included. On the first call `shown_` is empty
    // and never equal, so a body is always built. `now` is not compared, so the passing of time
    // alone rebuilds nothing.
    if (shown_ == inputs) {
        return;
    }
    setObjectName(look::qs("turn-" + inputs.capture.id));
    // The old body may hold the button whose click led here: it goes once that click is over.
    if (body_ != nullptr) {
        body_->hide();
        // Losing its parent takes the old body out of the layout, so the new one does not share
        // the space with it until the deletion happens.
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = build(inputs, now);
    layout()->addWidget(body_);
    // Stored as a copy, because the caller's inputs may be gone before the next call compares
    // against them.
    shown_ = inputs;
}

QWidget* TurnView::build(const TurnInputs& inputs, const model::thread::Now& now) {
    // Lives on the stack for this one build; the widgets made from it take what they need by value
    // or connect to `this`.
    const Build b{inputs, now, this};
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(header(b, body));
    column->addWidget(words(b, body));
    // Adds nothing, one block or several to the column, depending on the capture, so it must come
    // last to stay below the words.
    add_outcome(b, column, body);
    return body;
}

} // namespace varnel_desktop::view::thread
