// The licences page: its count, rows that open and close on their own, a text shared by two packages shown in
// both, an unversioned entry named alone, and the way back.

#include "view/settings/licences_page.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace varnel_desktop::view::settings {
namespace {

// The number lists are positions in the texts at the end: beta's {0, 1} gives the MIT text and
// then the Apache one, and text 0 belongs to alpha as well. The position of a package is also the
// number in its widgets' names, so reordering the entries breaks the lookups below.
const licences::Data data{{{"MIT", "alpha", {0}, "1.0"},
                           {"MIT OR Apache-2.0", "beta", {0, 1}, "0.10.3"},
                           {"ISC", "Lucide icons", {2}, ""}},
                          {"the MIT text", "the Apache text", "the ISC text"}};

// Counts labels that exist, visible or not, so an empty result means a closed row keeps no text
// label under the page; merely hiding it would fail the test.
QStringList texts_of(const QWidget& page, int package) {
    QStringList found;
    for (const QLabel* label : page.findChildren<QLabel*>(QStringLiteral("licence-text-%1").arg(package))) {
        found << label->text();
    }
    return found;
}

// Labels without text are skipped, so the lists expected below hold just the words a row shows, in
// the order its labels are found.
QStringList words_on(const QWidget& row) {
    QStringList found;
    for (const QLabel* label : row.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            found << label->text();
        }
    }
    return found;
}

TEST(LicencesPage, RowsOpenOnTheirOwnAndShowEveryTextTheyName) {
    LicencesPage page(data, model::look::Palette{});
    EXPECT_EQ(
        page.findChild<QLabel*>(QStringLiteral("licences-count"))->text(),
        QStringLiteral("Varnel is built with these 3 open-source packages. Click one to read its licence."));
    auto* alpha = page.findChild<QPushButton*>(QStringLiteral("licence-0"));
    auto* beta = page.findChild<QPushButton*>(QStringLiteral("licence-1"));
    auto* icons = page.findChild<QPushButton*>(QStringLiteral("licence-2"));
    ASSERT_TRUE(alpha && beta && icons);
    EXPECT_EQ(beta->accessibleName(), QStringLiteral("beta"));
    EXPECT_EQ(words_on(*beta), (QStringList{"beta 0.10.3", "MIT OR Apache-2.0"}));
    // The empty version must leave no trace, not even a space after the name.
    EXPECT_EQ(words_on(*icons), (QStringList{"Lucide icons", "ISC"}));
    EXPECT_TRUE(texts_of(page, 0).isEmpty());

    // Both rows are open before either is read, and closing alpha must leave beta's two labels in
    // place although text 0 is shared.
    alpha->click();
    beta->click();
    EXPECT_EQ(texts_of(page, 0), QStringList{"the MIT text"});
    EXPECT_EQ(texts_of(page, 1), (QStringList{"the MIT text", "the Apache text"}));
    alpha->click();
    EXPECT_TRUE(texts_of(page, 0).isEmpty());
    EXPECT_EQ(texts_of(page, 1).size(), 2);
}

TEST(LicencesPage, TheBackControlAndTheNamedActionAskToGoBack) {
    LicencesPage page(data, model::look::Palette{});
    QSignalSpy back(&page, &TakeOverPage::back);
    auto* control = page.findChild<QPushButton*>(QStringLiteral("licences-back"));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Back to About"));
    // The spy's count adds up over the test: 1 after the click, 2 once the action has asked
    // through the same signal.
    control->click();
    EXPECT_EQ(back.count(), 1);
    page.findChild<QAction*>(QStringLiteral("licences::BackToAbout"))->trigger();
    EXPECT_EQ(back.count(), 2);
}

} // namespace
} // namespace varnel_desktop::view::settings
