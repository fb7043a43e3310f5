// The About page inside the Settings screen, in the offscreen window, with the agent's state given by hand:
// the licences and Diagnostics pages it opens take the screen over and give it back on About with the focus
// on the screen, a build without them offers no click, the copy control copies this build, and a failed
// update is drawn in the theme's danger colour.

#include "platform/build_info.hpp"
#include "prefs/prefs.hpp"
#include "view/link/agent_link.hpp"
#include "view/look/appearance.hpp"
#include "view/look/theme_registry.hpp"
#include "view/settings/settings_screen.hpp"
#include "view/settings/take_over_page.hpp"
#include "view/tests/live_root.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace varnel_desktop::view::testing {
namespace {

using S = relay::UpdateStatus;

// The agent's mirrored state, set by the test; the commands the page sends, kept.
class HandAgent final : public link::AgentLink {
public:
    // Nothing runs behind this link: the state moves when a test calls publish() and at no other
    // time.
    void start() override {}
    relay::RelayState state() const override { return state_; }
    [[nodiscard]] std::optional<std::string> quit_agent() override { return std::nullopt; }
    void command(relay::Command command) override { commands.push_back(std::move(command)); }

    // The status is stored before changed() goes out, so a listener that reads state() in answer
    // already gets the new one. The rest of the mirrored state keeps its defaults.
    void publish(S status) {
        state_.update.status = std::move(status);
        changed();
    }

    std::vector<relay::Command> commands;

private:
    relay::RelayState state_;
};

// Counts its own construction, so a test can tell a newly made page from one shown again.
class Page final : public settings::TakeOverPage {
public:
    explicit Page(int& made) : focus_(new QPushButton(QStringLiteral("Back"), this)) {
        ++made;
        // Focus given to the page lands on its button, which is a child and is deleted with it.
        setFocusProxy(focus_);
    }

private:
    QPushButton* focus_;
};

class AboutPageTest : public ::testing::Test {
protected:
    AboutPageTest() {
        prefs::Prefs start;
        start.server_url = "http://127.0.0.1:1";
        // Work handed to the preferences is put off to the next pass of the event loop, so it runs
        // once a test waits or otherwise processes events.
        prefs_ = std::make_unique<prefs::Global>(
            std::move(start), file_, look_, [](std::function<void()> work) { QTimer::singleShot(0, work); });
    }

    // Without `with_pages` both page factories stay unset, which the screen meets in two ways: it
    // has its own licences page, but disables the Diagnostics button.
    settings::SettingsScreen* open(int page, bool with_pages) {
        settings::SettingsContext context{
            .prefs = prefs_.get(),
            .server = {[this] { return prefs::server_url(prefs_->get()); }},
            .theme = []() -> const look::Theme& { return look::default_theme(prefs::Mode::light); },
            .agent = &agent_};
        if (with_pages) {
            context.licences_page = [this] { return new Page(licences_made_); };
            context.diagnostics_page = [this] { return new Page(diagnostics_made_); };
        }
        // The window owns the screen, so a test may drop the pointer. No layout sizes the screen,
        // hence the two equal resizes.
        auto* screen = new settings::SettingsScreen(std::move(context), page, &window_);
        window_.resize(900, 700);
        screen->resize(900, 700);
        screen->show();
        window_.show();
        return screen;
    }
    // Searches the whole tree under the window and gives null when nothing matches. Names repeat
    // between screens, so a second screen is opened only after the first is deleted.
    template <class W> W* named(const char* name) const {
        return window_.findChild<W*>(QString::fromLatin1(name));
    }
    bool about_shown() const { return named<QWidget>("settings-about")->isVisible(); }

    // Order matters here: `file_` is built from `home_`, and the constructor's body uses `file_`
    // and `look_`.
    varnel_test::TempDir home_;
    std::filesystem::path file_ = home_.path() / "preferences.json";
    QuietLook look_;
    std::unique_ptr<prefs::Global> prefs_;
    HandAgent agent_;
    int licences_made_ = 0;
    int diagnostics_made_ = 0;
    // Declared last and so destroyed first: the screen inside goes while the preferences, agent
    // and counters its context points at still exist.
    QWidget window_;
};

TEST_F(AboutPageTest, EachTakeOverIsNewAndGoingBackShowsAboutWithTheFocusOnTheScreen) {
    settings::SettingsScreen* screen = open(settings::SettingsScreen::appearance, true);
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below need this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    screen->show_page(settings::SettingsScreen::about);
    // Licences comes twice to show that the second opening makes another page: three rounds give
    // counts of 2 and 1.
    for (const char* button : {"open-licences", "open-diagnostics", "open-licences"}) {
        named<QPushButton>(button)->click();
        // value(0) gives null for an empty list, where indexing would be out of range.
        auto* taken = window_.findChildren<Page*>().value(0);
        ASSERT_NE(taken, nullptr) << button;
        EXPECT_TRUE(taken->isVisible());
        EXPECT_FALSE(about_shown());
        EXPECT_TRUE(taken->isAncestorOf(QApplication::focusWidget())) << "the new page has the focus";
        emit taken->back();
        // The old page has to be gone before the next round, which takes the first Page it finds.
        // The wait processes events, so a deferred deletion can happen.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.findChildren<Page*>().isEmpty(); })) << button;
        EXPECT_TRUE(about_shown());
        EXPECT_EQ(screen->shown_page(), settings::SettingsScreen::about);
        EXPECT_EQ(QApplication::focusWidget(), named<QWidget>("settings-page-about"));
    }
    EXPECT_EQ(licences_made_, 2);
    EXPECT_EQ(diagnostics_made_, 1);

    // Opened at another page, Escape on the licences still comes back to About.
    delete screen;
    screen = open(settings::SettingsScreen::connectors, true);
    named<QPushButton>("open-licences")->click();
    // The key goes to whichever widget has the focus, so this step also relies on the licences
    // page having taken it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.findChildren<Page*>().isEmpty(); }));
    EXPECT_TRUE(about_shown());
}

TEST_F(AboutPageTest, WithoutADiagnosticsPageItsButtonTakesNoClickAndSetUpAsksForTheChecklist) {
    settings::SettingsScreen* screen = open(settings::SettingsScreen::about, false);
    // The licences page is the screen's own when it is given none.
    EXPECT_TRUE(named<QPushButton>("open-licences")->isEnabled());
    EXPECT_FALSE(named<QPushButton>("open-diagnostics")->isEnabled());
    // A spy counts from its creation, so it has to exist before the click.
    QSignalSpy setup(screen, &settings::SettingsScreen::setup_requested);
    named<QPushButton>("open-setup")->click();
    EXPECT_EQ(setup.count(), 1);
}

TEST_F(AboutPageTest, TheCopyControlCopiesThisBuildForABugReport) {
    open(settings::SettingsScreen::about, false);
    auto* copy = named<QToolButton>("copy-build-info");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->accessibleName(), "Copy version and build");
    EXPECT_EQ(copy->toolTip(), "Copy version and build");
    // Emptied first, so that text left from an earlier copy can't satisfy the check.
    QApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "Varnel " + std::string(platform::build_info::version()) + ", " +
                  platform::build_info::build());
}

TEST_F(AboutPageTest, AFailedUpdateIsInTheDangerColourAndTheRowsButtonsSendTheirCommands) {
    open(settings::SettingsScreen::about, false);
    auto* status = named<QLabel>("update-status");
    // Reads the palette anew at each call, since the same label is checked before and after the
    // status changes.
    const auto colour_of_status = [&] { return status->palette().color(QPalette::WindowText); };
    // Taken from the same light theme that open() hands the screen, so the two colours can be
    // compared exactly.
    const QColor danger = look::colour_of(look::default_theme(prefs::Mode::light), "danger.background");
    agent_.publish({S::Failed{"no network"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "Couldn't update: no network."; }));
    // Polishing lets the style finish with the label before its palette is read.
    status->ensurePolished();
    EXPECT_EQ(colour_of_status(), danger);
    named<QPushButton>("check-for-updates")->click();

    agent_.publish({S::Available{"0.9.0 (2000)"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return named<QPushButton>("install-update")->isVisible(); }));
    status->ensurePolished();
    // The danger colour has to go again once the failure is replaced by another status.
    EXPECT_NE(colour_of_status(), danger);
    named<QPushButton>("install-update")->click();
    // Compares the whole list: one command for each click, in click order, and none sent by
    // opening the page or by the two published states.
    EXPECT_EQ(agent_.commands, (std::vector<relay::Command>{{relay::Command::CheckForUpdates{}},
                                                            {relay::Command::InstallUpdate{}}}));
}

} // namespace
} // namespace varnel_desktop::view::testing
