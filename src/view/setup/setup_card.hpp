#pragma once
// The setup checklist card, in the conversation pane while no thread is open and no new thread is being
// written: a header strip with "Set up Varnel" and "Close setup", then, scrolling ("setup"), a line on how
// the card works and the steps with their buttons and notes. It shows the steps it is handed and reports
// clicks; the root view acts on them. The steps are laid out again only when they (or the colours) change,
// so the once-a-second redraws while the card shows keep the scroll position and the focus.
//
// Usage:
//     card->show_steps(steps, palette, inset);
//     connect(card, &SetupCard::close_clicked, root, …);

#include "view/model/look/palette.hpp"
#include "view/model/setup/setup_steps.hpp"

#include <QWidget>
#include <optional>

class QPushButton;
class QScrollArea;

namespace varnel_desktop::view::setup {

class SetupCard final : public QWidget {
    Q_OBJECT

public:
    explicit SetupCard(QWidget* parent = nullptr);

    // `inset` is the header's leading room, clear of the sidebar toggle.
    void show_steps(const model::setup::Steps& steps, const model::look::Palette& palette, float inset);

signals:
    void close_clicked();
    void connect_agent_clicked();
    void sign_in_clicked();
    void open_account_clicked(const QString& page);
    void crash_reports_chosen(bool automatic);
    void open_login_items_clicked();
    void pairing_command(const relay::Command& command);

private:
    QWidget* pairing_panel(const model::setup::Panel& panel, const model::look::Palette& palette,
                           QWidget* parent);
    QWidget* build_steps(const model::setup::Steps& steps, const model::look::Palette& palette,
                         QWidget* parent);
    QPushButton* button(const QString& id, const QString& label, QWidget* parent);

    QWidget* header_;
    QScrollArea* scroll_;
    QWidget* steps_ = nullptr;
    std::optional<std::pair<model::setup::Steps, model::look::Palette>> shown_;
};

} // namespace varnel_desktop::view::setup
