/*
 * Builds a panel of header, scrolling body and footer, then keeps those widgets in step with one
 * state object, `panel_`. An edit or a finished request changes the panel and calls `render`,
 * which turns the panel into a view and hands its parts to `show_body` and `show_footer`. The
 * widgets hold no state that decides what is shown, so code that changes the panel has to redraw
 * afterwards. The three `make_` methods must run before the first `render`, because it uses the
 * pointers they fill in without checking them.
 */
#include "view/handoff/review_drawer.hpp"

#include "view/agents/choice_list.hpp"
#include "view/handoff/connections_block.hpp"
#include "view/handoff/drawer_texts.hpp"
#include "view/handoff/review_form.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::handoff {

namespace {

namespace handoff_model = model::handoff;
using model::look::Field;

// Shared left margin of header, body and footer, so that their contents start on one vertical
// line.
constexpr int side_margin = 16;
// The drawer does not resize itself: it emits this amount, negative to narrow and positive to
// widen, and whoever lays it out decides the resulting width.
constexpr float width_step = 40.0F;

// The visible text is a bare glyph, so the spoken name goes into the accessible name and the
// tooltip. The fixed size comes last and holds whatever size the glyph would ask for.
QPushButton* step_button(const QString& id, const QString& glyph, const QString& name, QWidget* parent) {
    QPushButton* made = pieces::button(id, glyph, "", "outline", parent);
    made->setAccessibleName(name);
    made->setToolTip(name);
    // Square and just big enough for the glyph: the shared sheet's padding would push it out.
    made->setStyleSheet(QStringLiteral("padding: 0px;"));
    pieces::set_size(made, 1.0);
    made->setFixedSize(look::rem_px(1.5), look::rem_px(1.5));
    return made;
}

} // namespace

// Delegates with default `DrawerCalls`, so both ways of making a drawer share one setup.
ReviewDrawer::ReviewDrawer(std::string conversation_id, link::ServerLink server,
                           const model::look::Palette& palette, QWidget* parent)
    : ReviewDrawer(std::move(conversation_id), std::move(server), palette, DrawerCalls{}, parent) {}

// The order in the body matters: the sections are built first, then the load starts, then the
// first render reads what the load has already changed in the panel.
ReviewDrawer::ReviewDrawer(std::string conversation_id, link::ServerLink server,
                           const model::look::Palette& palette, DrawerCalls calls, QWidget* parent)
    : QWidget(parent), panel_(std::move(conversation_id), server.base()), calls_(std::move(calls)),
      palette_(palette) {
    setObjectName(QStringLiteral("t3-handoff-panel"));
    setAccessibleName(QStringLiteral("Review handoff"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    // The rule selects by object name, so the background applies to the drawer and does not spread
    // to its children. The name set above and the one in the sheet must stay the same.
    tints_.sheet(
        this,
        [](const model::look::Palette& colours) {
            return QStringLiteral("#t3-handoff-panel { background: %1; }")
                .arg(css(look::qcolor(colours, Field::background)));
        },
        palette_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(make_header());
    column->addWidget(drawer_divider(tints_, palette_, this));
    // The body is the one row with a stretch factor: it takes the spare height while header and
    // footer keep their own and stay in view.
    column->addWidget(make_body(), 1);
    column->addWidget(drawer_divider(tints_, palette_, this));
    column->addWidget(make_footer());

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape counts while the focus is on the drawer or one of its children. A window-wide context
    // would also close the drawer for an Escape pressed elsewhere.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ReviewDrawer::escape);

    // Started before the first render, so that the first picture already shows the loading state
    // instead of an idle one.
    run_load();
    render();
}

QWidget* ReviewDrawer::make_header() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("handoff-header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(side_margin, 12, 10, 10);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(drawer_heading(tints_, palette_, QStringLiteral("Review handoff"), header), 1);
    refresh_ = pieces::button(QStringLiteral("refresh-t3-handoff"), QStringLiteral("Refresh"), "", "outline",
                              header);
    // Goes through `load` and not `run_load`, since a click must also redraw to show that loading
    // has begun.
    connect(refresh_, &QPushButton::clicked, this, &ReviewDrawer::load);
    top->addWidget(refresh_);
    QToolButton* dismiss =
        pieces::icon_button(QStringLiteral("dismiss-t3-handoff"), "x", QStringLiteral("Close review drawer"),
                            QStringLiteral("Close review drawer"), header);
    connect(dismiss, &QToolButton::clicked, this, &ReviewDrawer::close_drawer);
    top->addWidget(dismiss);
    column->addLayout(top);

    auto* below = new QHBoxLayout;
    below->setSpacing(4);
    below->addWidget(
        drawer_note(tints_, palette_, QStringLiteral("Choose a target, then review the brief."), header), 1);
    QPushButton* narrow = step_button(QStringLiteral("narrow-handoff-drawer"), QStringLiteral("\u2212"),
                                      QStringLiteral("Narrow review drawer"), header);
    connect(narrow, &QPushButton::clicked, this, [this] { emit step_requested(-width_step); });
    below->addWidget(narrow);
    QPushButton* widen = step_button(QStringLiteral("widen-handoff-drawer"), QStringLiteral("+"),
                                     QStringLiteral("Widen review drawer"), header);
    connect(widen, &QPushButton::clicked, this, [this] { emit step_requested(width_step); });
    below->addWidget(widen);
    column->addLayout(below);
    return header;
}

// The rows are added in reading order and all stay in the column. Which of them can be seen is
// decided later by `show_body`, and hidden ones take no room in the layout.
QWidget* ReviewDrawer::make_body() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("handoff-review-fields"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling the contents have to fit the drawer's width, however narrow it is
    // made.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll_);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(side_margin, 14, side_margin, 16);
    column->setSpacing(10);

    error_ = pieces::text(palette_, QString(), 0.875, Field::red, inner);
    error_->setObjectName(QStringLiteral("handoff-error"));
    // Lets the user select the error with the mouse and copy it.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tints_.text(error_, Field::red, palette_);
    column->addWidget(error_);

    connections_ = new ConnectionsBlock(panel_, inner);
    // The block's two signals differ: `changed` needs a redraw and nothing more, while
    // `change_requested` carries an action that is sent to the server.
    connect(connections_, &ConnectionsBlock::changed, this, &ReviewDrawer::render);
    connect(connections_, &ConnectionsBlock::change_requested, this, &ReviewDrawer::run_change);
    column->addWidget(connections_);

    receipt_heading_ = drawer_heading(tints_, palette_, QString(), inner);
    receipt_heading_->setObjectName(QStringLiteral("handoff-receipt-heading"));
    column->addWidget(receipt_heading_);
    receipt_status_ = drawer_status(tints_, palette_, QString(), inner);
    receipt_status_->setObjectName(QStringLiteral("handoff-receipt-status"));
    column->addWidget(receipt_status_);
    status_ = drawer_status(tints_, palette_, QString(), inner);
    status_->setObjectName(QStringLiteral("handoff-status"));
    column->addWidget(status_);

    preview_ = new QWidget(inner);
    preview_->setObjectName(QStringLiteral("handoff-brief-preview"));
    auto* preview = new QVBoxLayout(preview_);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(6);
    preview_title_ = drawer_label(tints_, palette_, QString(), preview_);
    preview_title_->setObjectName(QStringLiteral("handoff-preview-title"));
    preview->addWidget(preview_title_);
    preview->addWidget(drawer_note(
        tints_, palette_,
        QStringLiteral("Your brief is ready. Choose a connected target or Copy Markdown to review it."),
        preview_));
    column->addWidget(preview_);

    // The form must exist before `connect_form`, which connects to its signals.
    form_ = new ReviewForm(palette_, inner);
    connect_form();
    column->addWidget(form_);
    column->addStretch(1);

    scroll_->setWidget(inner);
    // `setWidget` turns on background filling for the widget it takes, so this has to come after
    // it. With both fills off, the drawer's own background shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    return scroll_;
}

// Every form signal takes the same path: store the value in the panel, then render. The render
// comes back to the form with the panel's text, and as long as that equals what was typed the
// field is left alone, so typing is not disturbed.
void ReviewDrawer::connect_form() {
    connect(form_, &ReviewForm::title_edited, this, [this](const QString& text) {
        panel_.set_title(text.toStdString());
        render();
    });
    connect(form_, &ReviewForm::brief_edited, this, [this](const QString& text) {
        panel_.set_brief(text.toStdString());
        render();
    });
    connect(form_, &ReviewForm::project_chosen, this, [this](const QString& project_id) {
        panel_.select_project(project_id.toStdString());
        render();
    });
}

// All three action buttons are made here side by side, and `show_footer` later picks which one is
// visible. The leading stretch pushes the row to the right edge.
QWidget* ReviewDrawer::make_footer() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("handoff-footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(side_margin, 10, side_margin, 12);
    row->setSpacing(8);
    row->addStretch(1);
    close_ =
        pieces::button(QStringLiteral("close-t3-handoff"), QStringLiteral("Cancel"), "", "outline", footer);
    connect(close_, &QPushButton::clicked, this, &ReviewDrawer::close_drawer);
    row->addWidget(close_);
    start_ = pieces::button(QStringLiteral("start-t3-task"), QStringLiteral("Start in T3 Code"), "",
                            "primary", footer);
    connect(start_, &QPushButton::clicked, this, &ReviewDrawer::run_submit);
    row->addWidget(start_);
    copy_ = pieces::button(QStringLiteral("copy-handoff-markdown"), QStringLiteral("Copy Markdown"), "",
                           "primary", footer);
    connect(copy_, &QPushButton::clicked, this, &ReviewDrawer::run_copy);
    row->addWidget(copy_);
    open_ = pieces::button(QStringLiteral("open-t3-task"), QStringLiteral("Open in T3 Code"), "", "primary",
                           footer);
    connect(open_, &QPushButton::clicked, this, &ReviewDrawer::open_receipt);
    row->addWidget(open_);
    return footer;
}

// Brings the panel up to date first and builds the view afterwards, because the view is a
// snapshot: a later change to the panel would not be in it. It is safe to call again at any time
// from the GUI thread, and request answers do so.
void ReviewDrawer::render() {
    // A returned target id is sent off in the background without waiting. Its answer renders
    // again, so this must come back empty once the choice is settled, or the two would keep
    // calling each other.
    if (auto remember = panel_.sync_connections()) {
        run_remember(std::move(*remember));
    }
    if (panel_.sync_pending()) {
        panel_.sync();
    }
    const handoff_model::DrawerView view = handoff_model::drawer_view(panel_);
    refresh_->setEnabled(view.refresh_enabled);
    show_body(view);
    show_footer(view.footer);
    // Done after the body is updated, so the jump to the top applies to the new contents.
    if (panel_.take_scroll_to_top()) {
        scroll_->verticalScrollBar()->setValue(0);
    }
}

void ReviewDrawer::show_body(const handoff_model::DrawerView& view) {
    // Without an error the label is both hidden and emptied, so no old message remains in it.
    error_->setVisible(view.error.has_value());
    show_text(error_, look::qs(view.error.value_or(std::string())));
    connections_->setVisible(view.shows_connections);
    if (view.shows_connections) {
        connections_->render(palette_);
    }

    using Body = handoff_model::DrawerBody;
    receipt_heading_->setVisible(view.body == Body::receipt);
    receipt_status_->setVisible(view.body == Body::receipt);
    // The receipt texts are filled whenever the view has a receipt, while visibility follows the
    // body kind. The two checks are separate on purpose: the text is read from an optional value.
    if (view.receipt) {
        show_text(receipt_heading_, look::qs(view.receipt->heading));
        show_text(receipt_status_, look::qs(view.receipt->status));
    }
    // One label serves two bodies. For any other body it gets the failure text too, but is hidden,
    // so that text is not seen.
    status_->setVisible(view.body == Body::preparing || view.body == Body::load_failed);
    show_text(status_, view.body == Body::preparing
                           ? QStringLiteral("Preparing handoff\u2026")
                           : QStringLiteral("Could not load the handoff. Refresh to try again."));
    preview_->setVisible(view.body == Body::preview);
    if (view.body == Body::preview) {
        // Reads the draft without a check, which relies on `drawer_view` choosing the preview body
        // only when a draft is there.
        show_text(preview_title_, look::qs(panel_.draft()->title));
    }
    // A hidden form keeps its last contents, and they are brought up to date when the view has a
    // form again.
    form_->setVisible(view.form.has_value());
    if (view.form) {
        form_->show_form(*view.form, panel_);
    }
}

void ReviewDrawer::show_footer(const handoff_model::DrawerFooter& footer) {
    close_->setText(look::qs(footer.close_label));
    // The label can change between renders, so the spoken name is copied from it each time.
    close_->setAccessibleName(close_->text());
    using Action = handoff_model::DrawerAction;
    const std::pair<QPushButton*, Action> actions[] = {
        {start_, Action::start}, {copy_, Action::copy_markdown}, {open_, Action::open_in_t3}};
    // For example, with the action `copy_markdown`, `copy_` is shown with the view's label and
    // enabled state, while `start_` and `open_` are hidden and keep their old text. An action that
    // matches none of the three leaves just the close button.
    for (const auto& [button, action] : actions) {
        const bool shown = footer.action == action;
        button->setVisible(shown);
        if (shown) {
            button->setText(look::qs(footer.action_label));
            button->setAccessibleName(button->text());
            button->setEnabled(footer.action_enabled);
        }
    }
}

// Renders even when `run_load` returns early because the panel refuses a new load.
void ReviewDrawer::load() {
    run_load();
    render();
}

void ReviewDrawer::hide_connection_form() {
    panel_.hide_connection_form();
    render();
}

// The connection form is put away first, so that it is not still open when the drawer is shown
// again. The drawer does not hide itself: the receiver of the signal does that.
void ReviewDrawer::close_drawer() {
    hide_connection_form();
    emit close_requested();
}

void ReviewDrawer::escape() {
    // An open select list takes the Escape for itself: it closes, the drawer stays.
    for (auto* list : findChildren<agents::ChoiceList*>()) {
        // Closed lists may still exist as children, so visibility is what counts. One press closes
        // one list; with a single list open, the second press closes the drawer.
        if (list->isVisible()) {
            list->close();
            return;
        }
    }
    close_drawer();
}

void ReviewDrawer::show_palette(const model::look::Palette& palette) {
    // The window asks at each of its redraws; only a new theme recolours the drawer.
    if (palette == palette_) {
        return;
    }
    // Stored before the redraw because `show_body` passes `palette_` on to the connections block,
    // which gets its new colours through that final render. The form has its own tints and is
    // recoloured separately.
    palette_ = palette;
    tints_.apply(palette_);
    form_->show_palette(palette_);
    render();
}

} // namespace varnel_desktop::view::handoff
