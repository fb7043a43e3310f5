/*
 * Checks that mode_from_portal answers dark for the unsigned number 1 alone, bare or inside one or
 * two D-Bus variants, and light for other numbers, other types and an invalid QVariant.
 */
#include "view/look/portal_scheme.hpp"

#include <QDBusVariant>
#include <gtest/gtest.h>

namespace varnel_desktop::view::look {
namespace {

// Each pass puts the last result inside one more QDBusVariant: 1 with `times` 2 becomes a variant
// holding a variant holding 1.
QVariant wrapped(const QVariant& value, int times) {
    QVariant result = value;
    for (int i = 0; i < times; ++i) {
        result = QVariant::fromValue(QDBusVariant(result));
    }
    return result;
}

TEST(PortalScheme, OnlyTheValueOneIsDarkHoweverItIsWrapped) {
    struct Case {
        QVariant value;
        prefs::Mode want;
        const char* what;
    };
    const Case cases[] = {
        {QVariant::fromValue(1U), prefs::Mode::dark, "1"},
        {wrapped(QVariant::fromValue(1U), 1), prefs::Mode::dark, "1 in a variant (SettingChanged)"},
        {wrapped(QVariant::fromValue(1U), 2), prefs::Mode::dark, "1 in two variants (Read)"},
        {wrapped(QVariant::fromValue(0U), 2), prefs::Mode::light, "0, no preference"},
        {wrapped(QVariant::fromValue(2U), 2), prefs::Mode::light, "2, prefers light"},
        {wrapped(QVariant::fromValue(7U), 2), prefs::Mode::light, "an unknown value"},
        {wrapped(QVariant(QStringLiteral("1")), 2), prefs::Mode::light, "a text"},
        {wrapped(QVariant(true), 1), prefs::Mode::light, "a boolean"},
        {QVariant(), prefs::Mode::light, "nothing"},
    };
    // The rows share one assertion, so the label is what tells a failing row from the others.
    for (const auto& c : cases) {
        EXPECT_EQ(mode_from_portal(c.value), c.want) << c.what;
    }
}

} // namespace
} // namespace varnel_desktop::view::look
