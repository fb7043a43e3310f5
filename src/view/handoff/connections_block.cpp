/*
 * Builds the block's lasting widgets once, then redraws by copying a fresh `ConnectionsView` onto
 * them. Control runs in a circle: a click or pick changes the panel and emits `changed`, or emits
 * `change_requested` for a change that the owner must send, and the next `render` shows the
 * outcome. Typed text goes straight into the panel's connection manager, which is also where
 * `render` takes it from. The constructor has to build everything first, since the render methods
 * use the widgets without testing for null. Labels enter `colours_` as they are made, so one pass
 * can recolour them all.
 */
#include "view/handoff/connections_block.hpp"

#include "view/agents/choice_select.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/handoff/connections_view.hpp"
#include "view/model/handoff/panel.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

namespace varnel_desktop::view::handoff {

namespace {

using model::handoff::ConnectionsView;
using model::handoff::FormPart;
using model::handoff::connections::ConnectionAction;
using model::handoff::connections::Connections;
using model::look::Field;

constexpr int gap = 8;
// Set above the form and the pairing section, which count it only while shown.
constexpr int part_margin = 8;

// Giving the widget to the layout's constructor installs the layout there, so a widget can pass
// through here or `row_of` only once. The zero margins keep nested columns flush with each other
// instead of adding the style's default margins at each level.
QVBoxLayout* column_of(QWidget* widget, int spacing = gap) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QHBoxLayout* row_of(QWidget* widget) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    return row;
}

// The handoff select's items as the app's select widget takes them, its selection by position.
model::agents::Select agents_select(const model::handoff::Select& select) {
    model::agents::Select converted;
    for (const auto& item : select.items()) {
        converted.entries.push_back({.value = item.id, .label = item.label ? *item.label : std::string()});
    }
    // The handoff select names its selection by id, the app's select by position: with items a, b,
    // c and "c" selected, the position is 2. An id that is not among the items leaves `selected`
    // at its default.
    if (const auto& selected = select.selected()) {
        const auto found = std::ranges::find(converted.entries, *selected, &model::agents::Choice::value);
        if (found != converted.entries.end()) {
            converted.selected = static_cast<std::size_t>(found - converted.entries.begin());
        }
    }
    return converted;
}

// The words with a break allowed after each "/", "." and ":", invisibly: an address has no spaces, and
// unbroken it would hold the drawer wider than its narrowest.
QString breakable(const QString& words) {
    QString shown;
    // Room for one break in every four characters, which is only a first guess: "a.b/c" has two
    // marks and grows from 5 characters to 7, past the 6 reserved, and the string then simply
    // grows.
    shown.reserve(words.size() + words.size() / 4);
    for (const QChar c : words) {
        shown.append(c);
        if (c == u'/' || c == u'.' || c == u':') {
            shown.append(QChar(0x200B));
        }
    }
    return shown;
}

// The accessible name keeps the words as given, so a screen reader does not meet the invisible
// breaks. For the same reason `label->text()` is not the plain wording after this call.
void show_words(QLabel* label, const QString& words) {
    label->setText(breakable(words));
    label->setAccessibleName(words);
}

// No value hides the label and leaves its old words in place, unseen. An empty string is still a
// value and shows an empty label, so a caller that wants it hidden must pass `std::nullopt`.
void show_text(QLabel* label, const std::optional<std::string>& text) {
    label->setVisible(text.has_value());
    if (text) {
        show_words(label, look::qs(*text));
    }
}

void set_label(QPushButton* button, const QString& words) {
    button->setText(words);
    button->setAccessibleName(words);
}

} // namespace

ConnectionsBlock::ConnectionsBlock(model::handoff::Panel& panel, QWidget* parent)
    : QWidget(parent), panel_(panel) {
    setObjectName(QStringLiteral("handoff-connections"));
    auto* column = column_of(this);
    // Each call appends to the same column, so their order is the order of the parts on screen,
    // with the `show_pairing_` button last.
    build_target(column);
    build_form(column);
    build_pairing(column);
    // What depends on the state waits for the first render.
    for (QWidget* part : std::initializer_list<QWidget*>{error_, target_note_, projects_note_, suggestions_,
                                                         form_, pairing_, show_pairing_}) {
        part->hide();
    }
}

void ConnectionsBlock::render(const model::look::Palette& palette) {
    // One view serves all the steps below, so the parts of a redraw agree on what is shown and
    // what is locked.
    const ConnectionsView view = model::handoff::connections_view(panel_);
    render_target(view);
    render_notes(view);
    render_suggestions(view);
    render_form(view);
    render_pairing(view);
    render_inputs(view.disabled);
    // Comes last because `render_suggestions` may have just made rows, whose notes were coloured
    // from the palette of the render before; this pass brings them to the new one.
    recolour(palette);
}

void ConnectionsBlock::build_target(QVBoxLayout* column) {
    column->addWidget(label(QStringLiteral("Handoff target"), this));
    target_ = new agents::ChoiceSelect({.id = QStringLiteral("handoff-target"),
                                        .accessible_name = QStringLiteral("Handoff target"),
                                        // Both selects of the drawer offer a search field.
                                        .search = QStringLiteral("Search targets\u2026"),
                                        .list = QSize()},
                                       this);
    // Only the panel is told of the pick. The redraw that `changed` asks for then brings the
    // selection back through `render_target`.
    connect(target_, &agents::ChoiceSelect::confirmed, this, [this](const QString& value) {
        panel_.connections().target_select.pick(value.toStdString());
        emit changed();
    });
    column->addWidget(target_);

    auto* buttons = new QWidget(this);
    auto* row = row_of(buttons);
    manage_ = pieces::button(QStringLiteral("manage-t3-connections"), QStringLiteral("Manage target"), {},
                             "outline", buttons);
    connect(manage_, &QPushButton::clicked, this, [this] { open_form(false); });
    add_ = pieces::button(QStringLiteral("add-t3-connection"), QStringLiteral("Add a destination\u2026"), {},
                          "outline", buttons);
    connect(add_, &QPushButton::clicked, this, [this] { open_form(true); });
    row->addWidget(manage_);
    row->addWidget(add_);
    row->addStretch(1);
    column->addWidget(buttons);

    error_ = coloured(pieces::text(palette_, {}, 0.875, Field::red, this), Field::red);
    error_->setObjectName(QStringLiteral("t3-connection-error"));
    column->addWidget(error_);
    target_note_ = note({}, this);
    projects_note_ = note({}, this);
    column->addWidget(target_note_);
    column->addWidget(projects_note_);

    // Starts as an empty holder: `suggestion_row` adds rows to its column when a render first
    // needs them.
    suggestions_ = new QWidget(this);
    suggestion_rows_ = column_of(suggestions_);
    column->addWidget(suggestions_);
}

void ConnectionsBlock::build_form(QVBoxLayout* column) {
    form_ = new QWidget(this);
    auto* form = column_of(form_);
    form->setContentsMargins(0, part_margin, 0, 0);

    // The name input has a part of its own because adding and managing share it; `adding_` and
    // `managing_` hold what belongs to one of them alone.
    name_part_ = new QWidget(form_);
    auto* name = column_of(name_part_, 4);
    name->addWidget(label(QStringLiteral("Connection name"), name_part_));
    name_ = input(QStringLiteral("t3-connection-name"), QStringLiteral("Connection name"),
                  model::handoff::connections::name_placeholder, &Connections::name_input, name_part_);
    name->addWidget(name_);
    form->addWidget(name_part_);

    adding_ = new QWidget(form_);
    auto* adding = column_of(adding_, 4);
    adding->addWidget(label(QStringLiteral("T3 server URL"), adding_));
    endpoint_ =
        input(QStringLiteral("t3-connection-endpoint"), QStringLiteral("T3 server URL"),
              model::handoff::connections::endpoint_placeholder, &Connections::endpoint_input, adding_);
    adding->addWidget(endpoint_);
    adding->addWidget(
        note(QStringLiteral("Use this computer\u2019s loopback address or another computer\u2019s "
                            "HTTPS T3 server URL. Adding a target does not authorize access."),
             adding_));
    save_ = pieces::button(QStringLiteral("save-t3-connection"), QStringLiteral("Add named target"), {},
                           "primary", adding_);
    // The request carries no text: the name and address typed so far are already in the connection
    // manager, put there by `input`.
    connect(save_, &QPushButton::clicked, this, [this] { emit change_requested(ConnectionAction::Add); });
    adding->addWidget(save_, 0, Qt::AlignLeft);
    form->addWidget(adding_);

    build_managing(form);

    done_ = pieces::button(QStringLiteral("close-t3-connections"), QStringLiteral("Done managing"), {},
                           "outline", form_);
    // The form is closed through the panel and not by hiding `form_` here, since the next render
    // sets its visibility from the view again.
    connect(done_, &QPushButton::clicked, this, [this] {
        panel_.hide_connection_form();
        emit changed();
    });
    form->addWidget(done_, 0, Qt::AlignLeft);
    column->addWidget(form_);
}

// Removal takes two clicks. `remove_` only makes the panel ask, after which `render_form` can show
// `confirming_` in place of that button; the request itself is emitted by `confirm_remove_` alone.
// `keep_` tells the panel to keep the connection and asks for a redraw.
void ConnectionsBlock::build_managing(QVBoxLayout* form) {
    managing_ = new QWidget(form_);
    auto* managing = column_of(managing_);
    rename_ = pieces::button(QStringLiteral("rename-t3-connection"), QStringLiteral("Save name"), {},
                             "outline", managing_);
    connect(rename_, &QPushButton::clicked, this,
            [this] { emit change_requested(ConnectionAction::Rename); });
    managing->addWidget(rename_, 0, Qt::AlignLeft);
    managing->addWidget(
        note(QStringLiteral("The server address is fixed. Add a new connection to use a different server."),
             managing_));

    confirming_ = new QWidget(managing_);
    auto* confirming = column_of(confirming_);
    removal_text_ =
        coloured(pieces::text(palette_, {}, 0.875, Field::foreground, confirming_), Field::foreground);
    confirming->addWidget(removal_text_);
    auto* choices = new QWidget(confirming_);
    auto* row = row_of(choices);
    confirm_remove_ = pieces::button(QStringLiteral("confirm-remove-t3-connection"),
                                     QStringLiteral("Remove from Varnel"), {}, "primary", choices);
    connect(confirm_remove_, &QPushButton::clicked, this,
            [this] { emit change_requested(ConnectionAction::Remove); });
    keep_ = pieces::button(QStringLiteral("cancel-remove-t3-connection"), QStringLiteral("Keep connection"),
                           {}, "outline", choices);
    connect(keep_, &QPushButton::clicked, this, [this] {
        panel_.keep_connection();
        emit changed();
    });
    row->addWidget(confirm_remove_);
    row->addWidget(keep_);
    row->addStretch(1);
    confirming->addWidget(choices);
    managing->addWidget(confirming_);

    remove_ = pieces::button(QStringLiteral("remove-t3-connection"),
                             QStringLiteral("Remove connection\u2026"), {}, "outline", managing_);
    connect(remove_, &QPushButton::clicked, this, [this] {
        panel_.ask_remove();
        emit changed();
    });
    managing->addWidget(remove_, 0, Qt::AlignLeft);
    form->addWidget(managing_);
}

void ConnectionsBlock::build_pairing(QVBoxLayout* column) {
    pairing_ = new QWidget(this);
    auto* pairing = column_of(pairing_);
    pairing->setContentsMargins(0, part_margin, 0, 0);
    pairing_heading_ =
        coloured(pieces::text(palette_, {}, 1.0, Field::foreground, pairing_), Field::foreground);
    pieces::set_size(pairing_heading_, 1.0, QFont::DemiBold);
    pairing->addWidget(pairing_heading_);
    pairing_target_ = note({}, pairing_);
    pairing->addWidget(pairing_target_);
    pairing->addWidget(note(look::qs(model::handoff::pairing_help), pairing_));

    consent_ = new QFrame(pairing_);
    // The style sheet in `recolour` selects the frame by this name, which keeps the border off the
    // labels inside it. Change the name in both places or the border is lost.
    consent_->setObjectName(QStringLiteral("t3-pairing-consent"));
    auto* consent = column_of(consent_);
    consent->setContentsMargins(10, 8, 10, 8);
    consent->addWidget(note(look::qs(model::handoff::pairing_consent), consent_));
    pairing->addWidget(consent_);

    code_ = input(QStringLiteral("t3-pairing-code"), QStringLiteral("One-time T3 pairing code"),
                  model::handoff::connections::code_placeholder, &Connections::code_input, pairing_);
    pairing->addWidget(code_);
    // Made without words, since the label depends on the state; `render_pairing` fills it in
    // before the section is shown.
    connect_ = pieces::button(QStringLiteral("connect-t3-code"), QString(), {}, "primary", pairing_);
    connect(connect_, &QPushButton::clicked, this, [this] { emit change_requested(ConnectionAction::Pair); });
    pairing->addWidget(connect_, 0, Qt::AlignLeft);
    column->addWidget(pairing_);

    // Sits in the block's own column and not inside `pairing_`, so that it can be offered while
    // that section is hidden.
    show_pairing_ =
        pieces::button(QStringLiteral("show-t3-pairing"), QStringLiteral("Connect T3"), {}, "outline", this);
    connect(show_pairing_, &QPushButton::clicked, this, [this] { open_form(false); });
    column->addWidget(show_pairing_, 0, Qt::AlignLeft);
}

QLabel* ConnectionsBlock::label(const QString& words, QWidget* parent) {
    auto* made = coloured(pieces::text(palette_, words, 0.875, Field::foreground, parent), Field::foreground);
    // The size is given a second time only to carry the weight with it; keep it equal to the one
    // passed to `pieces::text` above.
    pieces::set_size(made, 0.875, QFont::DemiBold);
    return made;
}

QLabel* ConnectionsBlock::note(const QString& words, QWidget* parent) {
    return coloured(pieces::text(palette_, words, 0.75, Field::muted, parent), Field::muted);
}

// The colour is set again at every render, from the palette of the moment.
QLabel* ConnectionsBlock::coloured(QLabel* made, Field field) {
    // The list keeps bare pointers and nothing takes an entry out, so a label registered here must
    // stay alive for as long as the block is rendered. That is one reason suggestion rows are
    // hidden and never deleted.
    colours_.emplace_back(made, field);
    return made;
}

// `field` is a pointer to a member of `Connections`, which lets one method serve the name, address
// and code inputs. The handler looks the manager up through the panel at each edit and holds no
// reference to the string itself.
QLineEdit* ConnectionsBlock::input(const QString& id, const QString& accessible_name,
                                   std::string_view placeholder, std::string Connections::*field,
                                   QWidget* parent) {
    auto* made = new QLineEdit(parent);
    made->setObjectName(id);
    made->setAccessibleName(accessible_name);
    made->setPlaceholderText(look::qs(placeholder));
    // Only the user's edits go to the panel: a render that fills the input in must not write back.
    connect(made, &QLineEdit::textEdited, this,
            [this, field](const QString& text) { panel_.connections().*field = text.toStdString(); });
    return made;
}

// Makes the missing rows up to `index` and returns that row: index 2 with no rows yet makes three,
// their buttons named with 0, 1 and 2 at the end. The reference holds only until a later call adds
// a row, as `push_back` may move the vector's elements.
ConnectionsBlock::SuggestionRow& ConnectionsBlock::suggestion_row(std::size_t index) {
    while (rows_.size() <= index) {
        SuggestionRow made;
        made.row = new QWidget(suggestions_);
        auto* row = row_of(made.row);
        made.detail = note({}, made.row);
        made.set_up = pieces::button(QStringLiteral("suggested-t3-target%1").arg(rows_.size()), QString(), {},
                                     "outline", made.row);
        // The row is not in `rows_` yet, so the size is the position it is about to take. It is
        // captured by value, and stays right because rows are never removed or reordered.
        connect(made.set_up, &QPushButton::clicked, this,
                [this, at = rows_.size()] { set_up_suggestion(at); });
        row->addWidget(made.detail, 1);
        row->addWidget(made.set_up, 0, Qt::AlignVCenter);
        suggestion_rows_->addWidget(made.row);
        rows_.push_back(made);
    }
    return rows_[index];
}

// Row and list must agree on positions: row `i` is filled from entry `i` of the view, but the
// click reads entry `i` of the manager.
void ConnectionsBlock::set_up_suggestion(std::size_t index) {
    auto& manager = panel_.connections();
    // The manager's list can be shorter at the time of the click than when the row was drawn; a
    // click with no entry behind it does nothing.
    if (index >= manager.suggestions.size()) {
        return;
    }
    const auto& suggestion = manager.suggestions[index];
    // Opening the form for adding empties the inputs: the suggestion goes in after it.
    panel_.manage_connections(true);
    manager.name_input = suggestion.name;
    // A suggestion without an address leaves that input empty for the user to fill in.
    manager.endpoint_input = suggestion.endpoint.value_or(std::string());
    emit changed();
}

// `add_` passes true, while `manage_` and `show_pairing_` pass false. The form itself appears with
// the redraw that follows.
void ConnectionsBlock::open_form(bool adding) {
    panel_.manage_connections(adding);
    emit changed();
}

void ConnectionsBlock::render_target(const ConnectionsView& view) {
    target_->set_select(agents_select(panel_.connections().target_select),
                        QStringLiteral("Choose where to hand off"));
    target_->setEnabled(!view.locked);
    manage_->setEnabled(view.manage_enabled);
    add_->setEnabled(!view.locked);
    show_text(error_, view.error);
}

void ConnectionsBlock::render_notes(const ConnectionsView& view) {
    // A note that is not there becomes `std::nullopt`, which hides its label: with one note, the
    // first label shows it and the second is hidden.
    const auto note_at = [&](std::size_t index) {
        return index < view.notes.size() ? std::optional<std::string>(view.notes[index]) : std::nullopt;
    };
    show_text(target_note_, note_at(0));
    show_text(projects_note_, note_at(1));
}

void ConnectionsBlock::render_suggestions(const ConnectionsView& view) {
    suggestions_->setVisible(!view.suggestions.empty());
    for (std::size_t i = 0; i < view.suggestions.size(); ++i) {
        const auto& shown = view.suggestions[i];
        SuggestionRow& row = suggestion_row(i);
        // The row may be left hidden from an earlier render that had fewer suggestions.
        row.row->setVisible(true);
        // An empty detail is turned into no value, because `show_text` would otherwise show an
        // empty label.
        show_text(row.detail, shown.detail.empty() ? std::nullopt : std::optional(shown.detail));
        set_label(row.set_up, look::qs(shown.label));
        row.set_up->setEnabled(!view.locked);
    }
    // Spare rows are kept for later: after five suggestions and then two, rows 2 to 4 are hidden
    // here.
    for (std::size_t i = view.suggestions.size(); i < rows_.size(); ++i) {
        rows_[i].row->setVisible(false);
    }
}

void ConnectionsBlock::render_form(const ConnectionsView& view) {
    form_->setVisible(view.form.has_value());
    // No form counts as `none`, for which each part below is hidden as well.
    const FormPart part = view.form.value_or(FormPart::none);
    // Confirming a removal is a stage of managing, so the name input and the rename button stay in
    // view and only `remove_` gives way to `confirming_`.
    const bool managing = part == FormPart::managing || part == FormPart::confirming;
    name_part_->setVisible(part == FormPart::adding || managing);
    adding_->setVisible(part == FormPart::adding);
    managing_->setVisible(managing);
    confirming_->setVisible(part == FormPart::confirming);
    remove_->setVisible(part == FormPart::managing);
    show_text(removal_text_, view.removal_text);

    // Adding follows `locked`, like the select and the buttons that open the form; the form's
    // other buttons follow `disabled`.
    save_->setEnabled(!view.locked);
    for (QPushButton* button : {rename_, remove_, confirm_remove_, keep_, done_}) {
        button->setEnabled(!view.disabled);
    }
}

void ConnectionsBlock::render_pairing(const ConnectionsView& view) {
    pairing_->setVisible(view.pairing.has_value());
    // Without a pairing the old words stay in the hidden section, to be replaced before it shows
    // again.
    if (view.pairing) {
        pairing_heading_->setText(look::qs(view.pairing->heading));
        pairing_heading_->setAccessibleName(pairing_heading_->text());
        show_words(pairing_target_, look::qs(view.pairing->target_line));
        set_label(connect_, look::qs(view.pairing->connect_label));
    }
    connect_->setEnabled(!view.disabled);
    show_pairing_->setVisible(view.offers_connect);
    show_pairing_->setEnabled(!view.locked);
}

// The panel's manager holds the text that counts, and the widgets follow it. This is how the name
// and address written by `set_up_suggestion` reach the inputs.
void ConnectionsBlock::render_inputs(bool disabled) {
    const auto& manager = panel_.connections();
    const std::pair<QLineEdit*, const std::string*> inputs[] = {
        {name_, &manager.name_input}, {endpoint_, &manager.endpoint_input}, {code_, &manager.code_input}};
    for (const auto& [field, text] : inputs) {
        // Set only when it differs, which leaves the caret and selection of what the user typed alone.
        const QString wanted = look::qs(*text);
        if (field->text() != wanted) {
            field->setText(wanted);
        }
        field->setEnabled(!disabled);
    }
}

void ConnectionsBlock::recolour(const model::look::Palette& palette) {
    // Kept for labels made later, such as the note of a new suggestion row, which `note` creates
    // between two calls of this method.
    palette_ = palette;
    for (const auto& [shown, field] : colours_) {
        pieces::set_colour(shown, palette, field);
    }
    // The colour is written into the sheet as text, so a new palette needs a new sheet. `HexArgb`
    // puts the alpha first and keeps a translucent border translucent: black at alpha 128 becomes
    // "#80000000".
    look::set_style_sheet(consent_,
                          QStringLiteral("#t3-pairing-consent { border: 1px solid %1; border-radius: "
                                         "6px; }")
                              .arg(look::qcolor(palette, Field::border).name(QColor::HexArgb)));
}

} // namespace varnel_desktop::view::handoff
