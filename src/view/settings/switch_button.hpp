#pragma once
// A switch of the Settings rows: a rounded track with a knob, in the theme's colours, checkable like a check
// box (Space toggles it, a click anywhere on it too). It has no words of its own: its row names it.
//
// Usage:
//     auto* toggle = new SwitchButton(QStringLiteral("share-location"), QStringLiteral("Share location"),
//     palette); connect(toggle, &SwitchButton::toggled, …);

#include "view/model/look/palette.hpp"

#include <QAbstractButton>
#include <QColor>

namespace varnel_desktop::view::settings {

class SwitchButton final : public QAbstractButton {
    Q_OBJECT

public:
    SwitchButton(const QString& id, const QString& name, const model::look::Palette& palette,
                 QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor on_;
    QColor off_;
    QColor knob_;
    QColor ring_;
};

} // namespace varnel_desktop::view::settings
