#pragma once
// The review drawer's form: the task title, the brief (growing with its text), and for a T3 target the
// project select with its help line, the mode and worktree chips and the notes under them. Its inputs are
// made once and kept; showing a new state only changes what differs, so a field being typed in keeps its
// focus and cursor.
//
// Usage:
//     form->show_form(*drawer_view(panel).form, panel);
//     connect(form, &ReviewForm::title_edited, this, [this](const QString& text) { … });

#include "view/handoff/tints.hpp"
#include "view/model/handoff/drawer_view.hpp"
#include "view/model/look/palette.hpp"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace varnel_desktop::view::agents {
class ChoiceSelect;
}

namespace varnel_desktop::view::handoff {

class BriefField;

class ReviewForm final : public QWidget {
    Q_OBJECT

public:
    ReviewForm(const model::look::Palette& palette, QWidget* parent = nullptr);

    void show_form(const model::handoff::DrawerForm& form, const model::handoff::Panel& panel);
    void show_palette(const model::look::Palette& palette);

    [[nodiscard]] QLineEdit* title_field() const { return title_; }
    [[nodiscard]] BriefField* brief_field() const { return brief_; }
    [[nodiscard]] agents::ChoiceSelect* project_select() const { return project_; }

signals:
    void title_edited(const QString& text);
    void brief_edited(const QString& text);
    void project_chosen(const QString& project_id);

private:
    QWidget* make_project_section(const model::look::Palette& palette);
    void show_inputs(const model::handoff::DrawerForm& form, const model::handoff::Panel& panel);
    void show_project(const model::handoff::ProjectSection& section, const model::handoff::Panel& panel);

    Tints tints_;
    QLineEdit* title_ = nullptr;
    QLabel* brief_note_ = nullptr;
    BriefField* brief_ = nullptr;
    QWidget* project_section_ = nullptr;
    agents::ChoiceSelect* project_ = nullptr;
    QLabel* project_help_ = nullptr;
    QLabel* mode_chip_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* locked_note_ = nullptr;
};

} // namespace varnel_desktop::view::handoff
