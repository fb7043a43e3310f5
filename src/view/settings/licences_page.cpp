/*
 * Builds the list of packages once from the licence data, then redraws one row at a time. The
 * constructor calls package_row for each index in order, and each call stores its block's layout
 * in rows_, so a package's index leads to its row. A click goes to toggle, which flips the index
 * in open_packages_ and calls draw_row to bring the chevron and the texts in line with that set.
 */
#include "view/settings/licences_page.hpp"

#include "view/look/assets.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;

constexpr int margin = 32;

// The alpha comes first, as style sheets read an eight-digit colour: black at alpha 128 becomes
// #80000000, so a see-through palette colour stays see-through.
QString css(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// A text that lets clicks through to the row it sits on.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// `data` is held by reference and read again whenever a row opens, so it must outlive the page;
// the palette is a copy.
LicencesPage::LicencesPage(const licences::Data& data, const model::look::Palette& palette, QWidget* parent)
    : TakeOverPage(parent), data_(data), palette_(palette) {
    setObjectName(QStringLiteral("licences"));
    setAccessibleName(QStringLiteral("Open-source licences"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto [bar, back] =
        make_back_bar(palette, QStringLiteral("licences"), QStringLiteral("Open-source licences"),
                      QStringLiteral("licences::BackToAbout"));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("licences-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(margin, 20, margin, margin);
    list->setSpacing(2);
    auto* notice = pieces::text(palette, look::qs(licences::notice), 0.875, Field::foreground, inner);
    pieces::set_size(notice, 0.875, QFont::Medium);
    list->addWidget(notice);
    auto* count = pieces::text(
        palette,
        QStringLiteral("Varnel is built with these %1 open-source packages. Click one to read its licence.")
            .arg(data.packages.size()),
        0.8125, Field::muted, inner);
    count->setObjectName(QStringLiteral("licences-count"));
    list->addWidget(count);
    list->addSpacing(12);
    // rows_ grows by one in each call, so the calls must count up from 0 for rows_[i] to be the
    // row of package i.
    for (std::size_t i = 0; i < data.packages.size(); ++i) {
        list->addWidget(package_row(i, inner));
    }
    // Takes the spare height below a short list, so the rows stay together at the top.
    list->addStretch(1);
    scroll->setWidget(inner);
    // The page's focus starts on its way back; Tab goes on to the packages.
    setFocusProxy(back);
    // setWidget turns the inner widget's background fill on, so turning it off has to come after
    // that call.
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

QWidget* LicencesPage::package_row(std::size_t index, QWidget* parent) {
    const licences::Package& package = data_.packages[index];
    auto* block = new QWidget(parent);
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows_.push_back(rows);

    auto* line = new QPushButton(block);
    line->setObjectName(QStringLiteral("licence-%1").arg(index));
    line->setAccessibleName(look::qs(package.name));
    line->setCursor(Qt::PointingHandCursor);
    line->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 6px;"
                       " padding: 6px 8px; text-align: left; }"
                       "QPushButton:hover { background: %1; }")
            .arg(css(look::qcolor(palette_, Field::secondary))));
    auto* across = new QHBoxLayout(line);
    across->setContentsMargins(8, 6, 8, 6);
    across->setSpacing(8);
    auto* chevron = passive(new QLabel(line));
    chevron->setObjectName(QStringLiteral("licence-chevron"));
    across->addWidget(chevron, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    // Both texts go in through one arg call, so a "%2" inside a name is not taken for a
    // placeholder.
    const QString name = package.version.empty()
                             ? look::qs(package.name)
                             : QStringLiteral("%1 %2").arg(look::qs(package.name), look::qs(package.version));
    auto* title = passive(pieces::text(palette_, name, 0.875, Field::foreground, line));
    pieces::set_size(title, 0.875, QFont::Medium);
    auto* licence = passive(pieces::text(palette_, look::qs(package.licence), 0.75, Field::muted, line));
    // One line each, so the row is as tall as its two lines whatever its width.
    for (QLabel* label : {title, licence}) {
        label->setWordWrap(false);
        words->addWidget(label);
    }
    across->addLayout(words, 1);
    // The button's own size knows nothing of the texts laid in it.
    line->setMinimumHeight(across->sizeHint().height());
    connect(line, &QPushButton::clicked, this, [this, index] { toggle(index); });
    rows->addWidget(line);
    // rows_ must already hold this block, with the line as its first item, because draw_row looks
    // both up. The package is still closed, so this call just sets the chevron.
    draw_row(index);
    return block;
}

// erase gives the number of entries removed: 1 means the package was open and is now closed, 0
// that it was closed and has to be inserted. The index must be below the number of packages, since
// draw_row uses it on rows_ unchecked.
void LicencesPage::toggle(std::size_t package) {
    if (!open_packages_.erase(package)) {
        open_packages_.insert(package);
    }
    draw_row(package);
}

void LicencesPage::draw_row(std::size_t index) {
    QVBoxLayout* rows = rows_[index];
    const bool open = open_packages_.contains(index);
    auto* line = rows->itemAt(0)->widget();
    const int size = look::rem_px(0.875);
    line->findChild<QLabel*>(QStringLiteral("licence-chevron"))
        ->setPixmap(look::tinted_icon(open ? "chevron-down" : "chevron-right",
                                      look::text_qcolor(palette_, Field::muted), size, devicePixelRatioF()));
    // The texts are made only while the package is open: some are long.
    while (rows->count() > 1) {
        // Item 0 is the package's line and stays. Later items move up when one is taken, so index
        // 1 is right each time: a line with three texts goes from 4 items to 3, 2 and 1. takeAt
        // gives up the item but leaves its widget alive, so both are deleted.
        QLayoutItem* item = rows->takeAt(1);
        delete item->widget();
        delete item;
    }
    if (!open) {
        return;
    }
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A package holds indexes into data_.texts, so packages under the same text can share one
    // copy.
    for (const std::size_t text : data_.packages[index].texts) {
        auto* shown = new QLabel(look::qs(data_.texts[text]), rows->parentWidget());
        shown->setObjectName(QStringLiteral("licence-text-%1").arg(index));
        // Left to itself QLabel guesses the format, and a licence with angle brackets could be
        // read as rich text and lose them.
        shown->setTextFormat(Qt::PlainText);
        shown->setWordWrap(true);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = mono;
        font.setPixelSize(look::rem_px(0.75));
        shown->setFont(font);
        shown->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px;"
                                            " padding: 10px 12px; margin-left: 30px; }")
                                 .arg(css(look::qcolor(palette_, Field::secondary)),
                                      css(look::text_qcolor(palette_, Field::foreground))));
        rows->addWidget(shown);
    }
}

} // namespace varnel_desktop::view::settings
