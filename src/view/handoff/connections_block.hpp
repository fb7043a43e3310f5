#pragma once
// The target part of the review drawer: the target select and the buttons that open the connection form,
// the manager's message line, notes on the chosen target, suggestions of T3 Code installations to set up,
// the form for adding, renaming and removing a connection, and the pairing section with its consent text.
// What shows and what may be used comes from `connections_view`; every widget is made once and only shown,
// hidden, enabled and filled by `render`, so an input keeps its focus and caret across redraws.
//
// Usage:
//     auto* block = new ConnectionsBlock(panel, drawer);
//     connect(block, &ConnectionsBlock::changed, drawer, &Drawer::redraw);
//     connect(block, &ConnectionsBlock::change_requested, drawer, &Drawer::send_change);
//     (void)panel.sync_connections();
//     block->render(palette);

#include "view/model/handoff/connections/connections.hpp"
#include "view/model/look/palette.hpp"

#include <QWidget>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace varnel_desktop::view::agents {
class ChoiceSelect;
}

namespace varnel_desktop::view::model::handoff {
class Panel;
struct ConnectionsView;
} // namespace varnel_desktop::view::model::handoff

namespace varnel_desktop::view::handoff {

class ConnectionsBlock final : public QWidget {
    Q_OBJECT
public:
    // `panel` outlives the block (the drawer owns both).
    explicit ConnectionsBlock(model::handoff::Panel& panel, QWidget* parent = nullptr);
    // Brings every control in line with the panel; called by the drawer after `Panel::sync_connections`.
    // Inputs keep their focus, caret and selection across calls (never recreate a focused input).
    void render(const model::look::Palette& palette);
signals:
    // The block changed the panel itself (form opened/closed, an input edited, a target picked, removal
    // asked or kept): the drawer redraws.
    void changed();
    // The user asked for a change the drawer must send (`Panel::start_change(action)`, then the request).
    void change_requested(model::handoff::connections::ConnectionAction action);

private:
    // One suggestion: its detail and the button that sets it up; rows are kept and reused, never deleted.
    struct SuggestionRow {
        QWidget* row = nullptr;
        QLabel* detail = nullptr;
        QPushButton* set_up = nullptr;
    };

    void build_target(QVBoxLayout* column);
    void build_form(QVBoxLayout* column);
    void build_managing(QVBoxLayout* form);
    void build_pairing(QVBoxLayout* column);
    QLabel* label(const QString& words, QWidget* parent);
    QLabel* note(const QString& words, QWidget* parent);
    QLabel* coloured(QLabel* made, model::look::Field field);
    QPushButton* action_button(const QString& id, const QString& words, const char* style, QWidget* parent);
    QLineEdit* input(const QString& id, const QString& accessible_name, std::string_view placeholder,
                     std::string model::handoff::connections::Connections::*field, QWidget* parent);
    SuggestionRow& suggestion_row(std::size_t index);
    void set_up_suggestion(std::size_t index);
    void open_form(bool adding);

    void render_target(const model::handoff::ConnectionsView& view);
    void render_notes(const model::handoff::ConnectionsView& view);
    void render_suggestions(const model::handoff::ConnectionsView& view);
    void render_form(const model::handoff::ConnectionsView& view);
    void render_pairing(const model::handoff::ConnectionsView& view);
    void render_inputs(bool disabled);
    void recolour(const model::look::Palette& palette);

    model::handoff::Panel& panel_;
    model::look::Palette palette_{};
    std::vector<std::pair<QLabel*, model::look::Field>> colours_;

    agents::ChoiceSelect* target_ = nullptr;
    QPushButton* manage_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* target_note_ = nullptr;
    QLabel* projects_note_ = nullptr;
    QWidget* suggestions_ = nullptr;
    QVBoxLayout* suggestion_rows_ = nullptr;
    std::vector<SuggestionRow> rows_;

    QWidget* form_ = nullptr;
    QWidget* name_part_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* adding_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* managing_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* remove_ = nullptr;
    QWidget* confirming_ = nullptr;
    QLabel* removal_text_ = nullptr;
    QPushButton* confirm_remove_ = nullptr;
    QPushButton* keep_ = nullptr;
    QPushButton* done_ = nullptr;

    QWidget* pairing_ = nullptr;
    QLabel* pairing_heading_ = nullptr;
    QLabel* pairing_target_ = nullptr;
    QFrame* consent_ = nullptr;
    QLineEdit* code_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* show_pairing_ = nullptr;
};

} // namespace varnel_desktop::view::handoff
