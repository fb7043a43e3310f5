// The review drawer in each state a person meets, on a real X display (under xvfb-run), in the Varnel light
// and dark themes, against a scripted server: PNGs go to the build folder's screenshots/ for a person to look
// at, one per state and theme, handoff-<state>-<light|dark>.png.
#include "tests/support/built_paths.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/tests/handoff_answers.hpp"
#include "view/tests/screenshot_look.hpp"

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace varnel_desktop::view::handoff::testing {
namespace {

const std::filesystem::path screenshots = varnel_test::built::screenshots_dir;
constexpr int patience_ms = 10'000;

class HandoffScreenshots : public ::testing::TestWithParam<std::string> {};

TEST_P(HandoffScreenshots, EveryStateOfTheDrawer) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    look::ThemeRegistry registry;
    const prefs::Mode mode = GetParam() == "light" ? prefs::Mode::light : prefs::Mode::dark;
    const look::Theme& theme = view::testing::use_varnel_theme(registry, mode);
    ASSERT_EQ(theme.mode, mode);
    const model::look::Palette palette = look::status_palette(theme);
    std::filesystem::create_directories(screenshots);

    for (const DrawerState& state : drawer_states()) {
        SCOPED_TRACE(state.name);
        auto server = std::make_shared<ScriptedServer>();
        state.script(*server);
        {
            ReviewDrawer drawer("c1", link_of(), palette, calls_of(server));
            drawer.resize(420, 640);
            drawer.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawer));
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled(drawer, *server); }, patience_ms));
            if (state.then) {
                state.then(drawer);
                ASSERT_TRUE(QTest::qWaitFor([&] { return settled(drawer, *server); }, patience_ms));
            }
            QApplication::processEvents();
            const auto file = screenshots / ("handoff-" + state.name + "-" + GetParam() + ".png");
            EXPECT_TRUE(drawer.grab().save(QString::fromStdString(file.string())));
            // Nothing of the footer is pushed past the drawer's edge.
            for (auto* button : drawer.findChildren<QPushButton*>()) {
                if (button->isVisible() && button->window() == &drawer) {
                    const QRect inside(button->mapTo(&drawer, QPoint(0, 0)), button->size());
                    EXPECT_TRUE(drawer.rect().contains(inside)) << button->objectName().toStdString();
                }
            }
            server->release_all();
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled(drawer, *server); }, patience_ms));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Appearances, HandoffScreenshots, ::testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace varnel_desktop::view::handoff::testing
