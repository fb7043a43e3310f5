/*
 * Shows a title, a brief and an optional project section from the panel's state, and reports the
 * user's edits as signals without storing them. The constructor makes all the widgets; after that
 * `show_form` passes the state down to `show_inputs` and `show_project`. Edits leave through
 * `title_edited`, `brief_edited` and `project_chosen`, and the owner is expected to put them in
 * the panel before showing the form again, or the old text would replace what was typed. Text
 * written by the form itself must not come back as an edit, which is why it is compared before it
 * is set.
 */
#include "view/handoff/review_form.hpp"

#include "view/agents/choice_select.hpp"
#include "view/handoff/brief_field.hpp"
#include "view/handoff/drawer_texts.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varnel_desktop::view::handoff {

namespace {

namespace handoff_model = model::handoff;

// The project select's items as the shared select widget takes them.
model::agents::Select select_of(const handoff_model::Select& select) {
    model::agents::Select made;
    for (const handoff_model::Choice& choice : select.items()) {
        if (choice.id == select.selected()) {
            // The selection is a position, taken before the entry is added. With items a, b, c and
            // b selected, the list holds one entry when b is reached, so `selected` becomes 1. If
            // no id matches, it keeps its default.
            made.selected = made.entries.size();
        }
        // The label is dereferenced without a check, so the items must come with one.
        made.entries.push_back({.value = choice.id, .label = *choice.label, .disabled = false});
    }
    return made;
}

// Setting the same text again would move the cursor to the end, so equal text is skipped. Signals
// need no blocking here, because `textEdited` is not emitted for text set by code.
void show_field(QLineEdit* field, const std::string& text) {
    const QString shown = look::qs(text);
    if (field->text() != shown) {
        field->setText(shown);
    }
}

void show_field(BriefField* field, const std::string& text) {
    const QString shown = look::qs(text);
    if (field->toPlainText() != shown) {
        // `textChanged` also fires for text set by code, so without this the form would report the
        // panel's own text as a user's edit and start another render. Signals resume when the
        // block ends.
        const QSignalBlocker quiet(field);
        field->setPlainText(shown);
    }
}

} // namespace

// The palette is used while building and not kept. The texts register with `tints_`, which is how
// `show_palette` can recolour them later.
ReviewForm::ReviewForm(const model::look::Palette& palette, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("handoff-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    column->addWidget(drawer_label(tints_, palette, QStringLiteral("Task title"), this));
    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("handoff-title"));
    title_->setAccessibleName(QStringLiteral("Task title"));
    title_->setPlaceholderText(QStringLiteral("Task title"));
    // Signal to signal: `textEdited` carries what the user typed and is passed on unchanged.
    connect(title_, &QLineEdit::textEdited, this, &ReviewForm::title_edited);
    column->addWidget(title_);
    column->addSpacing(6);

    auto* brief_row = new QHBoxLayout;
    brief_row->setSpacing(8);
    brief_row->addWidget(drawer_label(tints_, palette, QStringLiteral("Brief"), this));
    brief_row->addStretch(1);
    brief_note_ = drawer_note(tints_, palette, QStringLiteral("Editable"), this);
    brief_note_->setObjectName(QStringLiteral("handoff-brief-note"));
    brief_row->addWidget(brief_note_);
    column->addLayout(brief_row);
    brief_ = new BriefField(this);
    brief_->setObjectName(QStringLiteral("handoff-brief"));
    brief_->setAccessibleName(QStringLiteral("Handoff brief"));
    brief_->setPlaceholderText(QStringLiteral("Review and edit the handoff brief"));
    // Typed text only: the form puts its own text in with the signals blocked.
    connect(brief_, &QPlainTextEdit::textChanged, this, [this] { emit brief_edited(brief_->toPlainText()); });
    column->addWidget(brief_);

    // The section is built even if there is no project to show yet; `show_form` hides it until
    // there is.
    column->addWidget(make_project_section(palette));
    // A child of the form and not of the project section, so it can be shown for a locked brief
    // even when that section is hidden.
    locked_note_ = drawer_note(
        tints_, palette,
        QStringLiteral("This submitted brief is kept unchanged so retries cannot create another task."),
        this);
    locked_note_->setObjectName(QStringLiteral("handoff-locked-note"));
    column->addWidget(locked_note_);
}

// Puts everything that depends on a project under one parent widget, so a single `setVisible`
// shows or hides it all.
QWidget* ReviewForm::make_project_section(const model::look::Palette& palette) {
    project_section_ = new QWidget(this);
    project_section_->setObjectName(QStringLiteral("handoff-project-section"));
    auto* column = new QVBoxLayout(project_section_);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(6);
    column->addWidget(drawer_label(tints_, palette, QStringLiteral("Project"), project_section_));
    project_ = new agents::ChoiceSelect({.id = QStringLiteral("handoff-project"),
                                         .accessible_name = QStringLiteral("T3 project"),
                                         .search = QStringLiteral("Search projects\u2026"),
                                         .list = {}},
                                        project_section_);
    // The confirmed value is the `value` of an entry, which `select_of` fills with the project's
    // id.
    connect(project_, &agents::ChoiceSelect::confirmed, this, &ReviewForm::project_chosen);
    column->addWidget(project_);
    project_help_ = drawer_note(tints_, palette, QString(), project_section_);
    project_help_->setObjectName(QStringLiteral("handoff-project-help"));
    column->addWidget(project_help_);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // The one chip kept in a member, since its text follows the state. The other two have fixed
    // text.
    mode_chip_ = drawer_chip(tints_, palette, QStringLiteral("Plan mode"), project_section_);
    chips->addWidget(mode_chip_);
    chips->addWidget(drawer_chip(tints_, palette, QStringLiteral("New worktree"), project_section_));
    chips->addWidget(drawer_chip(tints_, palette, QStringLiteral("Approvals in T3"), project_section_));
    chips->addStretch(1);
    column->addLayout(chips);
    column->addWidget(drawer_note(
        tints_, palette,
        QStringLiteral(
            "T3 opens a new worktree from the project's current HEAD. Uncommitted changes stay here."),
        project_section_));
    detail_ = drawer_note(tints_, palette, QString(), project_section_);
    detail_->setObjectName(QStringLiteral("handoff-detail"));
    column->addWidget(detail_);
    return project_section_;
}

// The project part is filled just when the view has one; otherwise its old contents stay in the
// hidden section.
void ReviewForm::show_form(const handoff_model::DrawerForm& form, const handoff_model::Panel& panel) {
    show_inputs(form, panel);
    project_section_->setVisible(form.project.has_value());
    if (form.project) {
        show_project(*form.project, panel);
    }
    locked_note_->setVisible(form.locked);
}

// The text is brought in line before the lock is applied, so a locked form shows the panel's
// current title and brief, greyed and not editable.
void ReviewForm::show_inputs(const handoff_model::DrawerForm& form, const handoff_model::Panel& panel) {
    show_field(title_, panel.title());
    show_field(brief_, panel.brief());
    title_->setEnabled(!form.locked);
    brief_->setEnabled(!form.locked);
    show_text(brief_note_, look::qs(form.brief_note));
}

void ReviewForm::show_project(const handoff_model::ProjectSection& section,
                              const handoff_model::Panel& panel) {
    // Two sources meet here: the entries and the selection come from the panel, the wording and
    // the enabled state from the view's section.
    project_->set_select(select_of(panel.project_select()), look::qs(section.placeholder));
    project_->setEnabled(section.enabled);
    show_text(project_help_, look::qs(section.help));
    show_text(mode_chip_, look::qs(section.mode_chip));
    // A missing detail and an empty one are treated alike. Hiding the label also removes its row
    // and spacing, which an empty visible label would keep.
    detail_->setVisible(section.detail.has_value() && !section.detail->empty());
    show_text(detail_, look::qs(section.detail.value_or(std::string())));
}

// Changes colours and leaves the texts and inputs as they are.
void ReviewForm::show_palette(const model::look::Palette& palette) {
    tints_.apply(palette);
}

} // namespace varnel_desktop::view::handoff
