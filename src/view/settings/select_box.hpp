#pragma once
// A select of the Settings rows: a combo box framed as the window's inputs are, with the theme's chevron at
// its right, one width for every select of a page. Its entries carry their stored value as item data.
//
// Usage:
//     auto* mode = new SelectBox(QStringLiteral("appearance-mode"), QStringLiteral("Mode"));
//     mode->addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
//     connect(mode, &QComboBox::activated, …);

#include <QComboBox>

namespace varnel_desktop::view::settings {

class SelectBox final : public QComboBox {
    Q_OBJECT

public:
    SelectBox(const QString& id, const QString& name, QWidget* parent = nullptr);

    // Shows the entry whose value is `value`, without reporting it as a choice.
    void show_value(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace varnel_desktop::view::settings
