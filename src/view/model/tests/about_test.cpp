/*
 * Checks the wording of the about page and which update states leave the switch usable: an
 * unsupported updater disables it, while a failed check or an empty status does not.
 */
#include "view/model/settings/about.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

TEST(About, TheTextsOfThePage) {
    EXPECT_EQ(bug_report_text("0.1.0", "Build 1027 (1a2b3c4d)"), "Varnel 0.1.0, Build 1027 (1a2b3c4d)");
    EXPECT_EQ(acknowledgements(568),
              "Varnel \u00a9 2026 the Varnel developers. Built with 568 open-source packages.");
    // Without a package count the whole second sentence goes.
    EXPECT_EQ(acknowledgements(std::nullopt), "Varnel \u00a9 2026 the Varnel developers.");
    EXPECT_FALSE(updates_switchable({relay::UpdateStatus::Unsupported{"Not from its app folder."}}));
    EXPECT_TRUE(updates_switchable({relay::UpdateStatus::Failed{"no network"}}));
    EXPECT_TRUE(updates_switchable({}));
}

} // namespace
} // namespace varnel_desktop::view::model::settings
