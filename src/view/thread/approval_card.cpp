/*
 * Builds the approval card from top to bottom in its constructor: a warning title, the reason if
 * there is one, the request itself, the recent steps if there are any, the expiry, then the
 * buttons and the last error. The state passed in picks which buttons appear, either the offered
 * answers or the confirmation of "always". Clicks leave only as signals and change nothing in the
 * card, so a different set of buttons takes a new card. The two button builders append to the
 * layout the constructor has installed, so they run after it exists.
 */
#include "view/thread/approval_card.hpp"

#include "view/look/chrome.hpp"
#include "view/pieces/card_pieces.hpp"
#include "view/pieces/flow_layout.hpp"
#include "view/pieces/mark_label.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

namespace {

using model::look::Field;

// The approval's id goes into the object name and from there into the style sheet's selector, so
// the background applies to this box alone and not to the label inside it.
QFrame* request_box(const api::PendingApproval& approval, const model::look::Palette& palette,
                    QWidget* parent) {
    auto* box = new QFrame(parent);
    const QString id = look::qs("approval-what-" + approval.id);
    box->setObjectName(id);
    // HexArgb writes the colour as #AARRGGBB, which keeps a translucent palette colour
    // translucent; the plain name() would drop the alpha.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 6px; }")
                           .arg(id, look::qcolor(palette, Field::background).name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* what = pieces::text(palette, look::qs(approval.what), 0.875, Field::foreground, box);
    what->setObjectName(QStringLiteral("approval-what-text"));
    what->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (approval.is_command) {
        // Menlo where it is installed; DejaVu's fixed-width face, which the app ships with, otherwise.
        QFont mono;
        mono.setFamilies({QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono")});
        // The hint has Qt look for another fixed-width face when neither family is found.
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(look::rem_px(0.875));
        what->setFont(mono);
    }
    layout->addWidget(what);
    return box;
}

// "What it was doing", then a line per entry.
QWidget* recent_lines(const api::PendingApproval& approval, const model::look::Palette& palette,
                      QWidget* parent) {
    // A widget of its own, so that the heading and its lines sit 2 px apart while the card's
    // sections keep their 8.
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(pieces::text(palette, QStringLiteral("What it was doing"), 0.75, Field::muted, column));
    layout->addWidget(pieces::approval_recent(approval, palette, column));
    return column;
}

} // namespace

// The order of the addWidget calls is the order on screen. The reason and the recent steps are
// left out when empty, so they leave no blank gap.
ApprovalCard::ApprovalCard(const api::PendingApproval& approval, const ApprovalCardState& state,
                           const model::look::Palette& palette, const model::thread::Now& now,
                           QWidget* parent)
    : QFrame(parent), palette_(palette) {
    const QString id = look::qs("approval-" + approval.id);
    setObjectName(id);
    setAccessibleName(QStringLiteral("Needs your approval"));
    // One colour for both the card's border and the triangle in its title.
    const Field edge = approval.risky ? Field::warning : Field::red;
    // The selector names this card, so the border is not repeated on the frames and labels nested
    // in it; the second rule reaches the labels as descendants.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                 " #%1 QLabel { color: %4; }")
                      .arg(id, look::qcolor(palette, Field::secondary).name(QColor::HexArgb),
                           look::qcolor(palette, edge).name(QColor::HexArgb),
                           look::qcolor(palette, Field::foreground).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new pieces::MarkLabel({model::look::Mark::Kind::icon, "triangle-alert", edge}, palette,
                                          look::rem_px(0.875), this));
    auto* title =
        pieces::text(palette,
                     approval.risky ? QStringLiteral("Needs your approval \u00B7 take a closer look")
                                    : QStringLiteral("Needs your approval"),
                     0.875, Field::foreground, this);
    title->setObjectName(QStringLiteral("approval-title"));
    pieces::set_size(title, 0.875, QFont::DemiBold);
    // The stretch gives the title all the width beside the icon.
    head->addWidget(title, 1);
    column->addLayout(head);

    if (!approval.reason.empty()) {
        auto* reason = pieces::text(palette, look::qs(approval.reason), 0.875, Field::foreground, this);
        reason->setObjectName(QStringLiteral("approval-reason"));
        column->addWidget(reason);
    }
    column->addWidget(request_box(approval, palette, this));
    if (!approval.recent.empty()) {
        column->addWidget(recent_lines(approval, palette, this));
    }
    auto* expiry = pieces::text(
        palette, look::qs("Denied if nobody answers by " + model::thread::when(approval.expires_at, now)),
        0.75, Field::muted, this);
    expiry->setObjectName(QStringLiteral("approval-expiry"));
    column->addWidget(expiry);

    // One set of buttons or the other, never both: with "always" armed, the offered answers are
    // gone until the owner builds a card that is not confirming.
    if (state.confirming) {
        add_confirmation(approval, state);
    } else {
        add_answers(approval, state);
    }
    // Added last, so it stands under whichever buttons were built.
    if (state.error) {
        auto* error =
            pieces::text(palette, look::qs("Couldn't answer it: " + *state.error), 0.75, Field::red, this);
        error->setObjectName(look::qs("approval-error-" + approval.id));
        column->addWidget(error);
    }
}

void ApprovalCard::add_answers(const api::PendingApproval& approval, const ApprovalCardState& state) {
    // The answers wrap onto more lines in a narrow pane rather than reach past it.
    auto* row = new pieces::FlowLayout(6);
    // "always" only arms here and sends nothing; every other choice goes out at once under its API
    // name. For example, a click on the deny button emits answered, while one on "always" emits
    // always_armed and waits for the owner's new card.
    const auto chosen = [this](const api::PendingApproval& /*asked*/, api::ApprovalChoice choice) {
        if (choice == api::ApprovalChoice::always) {
            emit always_armed();
        } else {
            emit answered(look::qs(api::to_string(choice)));
        }
    };
    for (QPushButton* answer : pieces::approval_buttons(approval, chosen, this)) {
        pieces::set_size(answer, 0.8125);
        answer->setCursor(Qt::PointingHandCursor);
        // Both conditions are fixed when the card is built: offline, or with an answer under way,
        // the buttons are shown but take no click.
        answer->setEnabled(state.reachable && !state.answering);
        row->addWidget(answer);
    }
    // layout() is the column the constructor installed; adding the row to it also gives the row
    // its parent.
    qobject_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Shown in place of the answers once "always" is armed. "Yes" is the one place in the card that
// emits answered with "always"; "Not always" emits always_disarmed, and it is for the owner to
// bring the answers back.
void ApprovalCard::add_confirmation(const api::PendingApproval& approval, const ApprovalCardState& state) {
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    column->addWidget(
        pieces::text(palette_,
                     QStringLiteral("Always allow this? The agent won't ask again for anything like it, "
                                    "here or on any other device."),
                     0.875, Field::foreground, this));
    auto* row = new pieces::FlowLayout(6);
    auto* yes = pieces::button(look::qs("approval-confirm-" + approval.id),
                               QStringLiteral("Yes, always allow"), {}, {}, this);
    // The prominence of an armed destructive button: the fixed red, whatever the theme.
    yes->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; }"
                                      " QPushButton:disabled { background: %2; }")
                           .arg(look::qcolor(palette_, Field::red).name(QColor::HexArgb),
                                look::qcolor(palette_, Field::muted).name(QColor::HexArgb)));
    yes->setEnabled(state.reachable && !state.answering);
    connect(yes, &QPushButton::clicked, this, [this] { emit answered(QStringLiteral("always")); });
    auto* no = pieces::button(look::qs("approval-confirm-cancel-" + approval.id),
                              QStringLiteral("Not always"), {}, "ghost", this);
    // Left enabled even offline or during an answer, since backing out sends nothing to the
    // server.
    connect(no, &QPushButton::clicked, this, [this] { emit always_disarmed(); });
    row->addWidget(yes);
    row->addWidget(no);
    column->addLayout(row);
}

} // namespace varnel_desktop::view::thread
