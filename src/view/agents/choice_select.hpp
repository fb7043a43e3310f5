#pragma once
// A select over a list of choices: a button showing the selected entry's label (or a placeholder when none
// is selected) that opens a list under it. The list may have a filter field above it, which keeps the
// entries whose labels contain what is typed (`Choice::matches`). Disabled entries are shown but cannot be
// chosen. Choosing an entry, by a click or by Enter, closes the list and reports the entry's value; the
// selection itself changes only when the owner sets new entries.
//
// Usage:
//     auto* models = new ChoiceSelect({"model-select", "Model", "Search models…", {400, 300}}, row);
//     models->set_select(selects.model, "Checking…");
//     connect(models, &ChoiceSelect::confirmed, this, [](const QString& value) { … });

#include "view/agents/choice_list.hpp"
#include "view/model/agents/choice.hpp"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <optional>

namespace varnel_desktop::view::agents {

class ChoiceSelect final : public QPushButton {
    Q_OBJECT

public:
    explicit ChoiceSelect(SelectLook look, QWidget* parent = nullptr);
    ~ChoiceSelect() override;

    void set_select(model::agents::Select select, const QString& placeholder);
    const model::agents::Select& select() const { return select_; }
    // What the closed select shows: the selected entry's label, else the placeholder.
    QString label() const;

    // Opens the list under the button; the open list, or none while it is closed.
    void open_list();
    ChoiceList* list() const;

    // As wide as it may be: a select that may grow takes the room it is given.
    QSize sizeHint() const override;
    // The label is cut to the room the select gets, so it never asks for the room of its whole label.
    QSize minimumSizeHint() const override;

signals:
    void confirmed(const QString& value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void show_label();
    void restyle();

    SelectLook look_;
    model::agents::Select select_;
    QString placeholder_;
    QString sheet_;
    QPointer<ChoiceList> list_;
};

} // namespace varnel_desktop::view::agents
