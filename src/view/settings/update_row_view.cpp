/*
 * Lays out the update status beside its Install and Check for updates buttons, and passes clicks
 * on as signals without changing itself. What it shows comes from show_row, which updates the same
 * widgets each time.
 */
#include "view/settings/update_row_view.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QHBoxLayout>
#include <QPushButton>

namespace varnel_desktop::view::settings {

UpdateRowView::UpdateRowView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("update-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(look::rem_px(0.5));
    status_ = new pieces::WrappedLabel(QString(), this);
    status_->setObjectName(QStringLiteral("update-status"));
    // Plain text, so that characters such as < in a status are shown and not read as markup.
    status_->setTextFormat(Qt::PlainText);
    pieces::set_size(status_, 0.875);
    row->addWidget(status_, 1, Qt::AlignVCenter);
    install_ =
        pieces::button(QStringLiteral("install-update"), QStringLiteral("Install"), {}, "primary", this);
    // Hidden until a row asks for it; a hidden widget takes no room in the layout, so the status
    // gets that width.
    install_->setVisible(false);
    row->addWidget(install_, 0, Qt::AlignVCenter);
    check_ = pieces::button(QStringLiteral("check-for-updates"), QStringLiteral("Check for updates"), {},
                            "outline", this);
    row->addWidget(check_, 0, Qt::AlignVCenter);
    connect(install_, &QPushButton::clicked, this, &UpdateRowView::install_requested);
    connect(check_, &QPushButton::clicked, this, &UpdateRowView::check_requested);
}

// Can be called at each redraw. The text and its accessible name are set together and only when
// the text differs, so a screen reader's name for the row matches what is seen.
void UpdateRowView::show_row(const model::settings::UpdateRow& row, const QColor& colour) {
    const QString text = look::qs(row.text);
    if (status_->text() != text) {
        status_->setText(text);
        status_->setAccessibleName(text);
    }
    look::set_style_sheet(status_, look::text_colour(colour));
    install_->setVisible(row.install);
    // Disabled instead of hidden, so the button keeps its place while a check can't be asked for.
    check_->setEnabled(row.check);
}

} // namespace varnel_desktop::view::settings
