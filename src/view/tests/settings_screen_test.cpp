// The Settings screen on its own, in the offscreen window: its periodic tasks run while it is open and end
// with it, the relay token is saved only once it is handed over, and a page that took the screen over is
// left with Escape before the screen closes.

#include "prefs/prefs.hpp"
#include "view/look/theme_registry.hpp"
#include "view/settings/settings_screen.hpp"
#include "view/settings/take_over_page.hpp"
#include "view/setup/login_item_global.hpp"
#include "view/tests/live_root.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace varnel_desktop::view::testing {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order of declaration, so window_ goes first and takes the
// screen, its child, with it; the preferences and the login item the screen holds pointers to are
// still there then. Keep window_ last.
class SettingsScreenTest : public ::testing::Test {
protected:
    SettingsScreenTest() {
        prefs::Prefs start;
        // Nobody answers there: the destinations come back as a failure at once.
        start.server_url = "http://127.0.0.1:1";
        // Work the preferences hand out is run by a zero timer from the event loop, not inside the
        // call that handed it out.
        prefs_ = std::make_unique<prefs::Global>(
            std::move(start), file_, look_, [](std::function<void()> work) { QTimer::singleShot(0, work); });
    }

    // The screen is a child of window_, which owns it, so a test may drop the pointer or delete
    // the screen early. The 10 ms timings let a test see many rounds of the periodic tasks within
    // a fraction of a second.
    settings::SettingsScreen* open(int page = settings::SettingsScreen::appearance) {
        auto* screen = new settings::SettingsScreen(
            {.prefs = prefs_.get(),
             .server = {[this] { return prefs::server_url(prefs_->get()); }},
             .theme = []() -> const look::Theme& { return look::default_theme(prefs::Mode::light); },
             .login_item = &login_item_,
             .location =
                 [this] {
                     // Counting here, in the callback the screen is given, shows how often the
                     // location task ran without looking inside the screen.
                     ++location_reads_;
                     return prefs::location::Status{prefs::location::Off{}};
                 },
             .timings = {.login_item = 10ms, .location = 10ms, .countdown = 10ms}},
            page, &window_);
        window_.resize(900, 700);
        // No layout holds the screen in the window, so it is given the window's size by hand.
        screen->resize(900, 700);
        window_.show();
        return screen;
    }

    // Reads the file afresh, so a test can tell what reached the disk from what prefs_ holds in
    // memory.
    prefs::Prefs saved() const { return prefs::Prefs::load_from(file_); }

    varnel_test::TempDir home_;
    // Built from home_, so it has to be declared after it; the constructor body then passes it to
    // prefs_.
    std::filesystem::path file_ = home_.path() / "preferences.json";
    QuietLook look_;
    std::unique_ptr<prefs::Global> prefs_;
    setup::LoginItemGlobal login_item_;
    int location_reads_ = 0;
    QWidget window_;
};

// Counts the location reads and the login item's notices while the screen lives, deletes the
// screen, and checks that neither count moves again.
TEST_F(SettingsScreenTest, ItsTasksRunWhileItIsOpenAndEndWithIt) {
    int login_item_told = 0;
    login_item_.observe([&] { ++login_item_told; });
    QPointer<settings::SettingsScreen> screen = open();
    // Five reads prove that the location task repeats, and the login item has a value once its own
    // task has run. The two have separate timers, so both are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return location_reads_ >= 5 && login_item_.get().has_value(); }));
    // The login item's status was worked out every round, but told only when it changed: once.
    EXPECT_EQ(login_item_.get(), prefs::login_item::Status::unavailable);
    EXPECT_EQ(login_item_told, 1);

    delete screen.data();
    // Taken right after the delete with no turn of the event loop between, so a higher count later
    // can come only from a timer that outlived the screen.
    const int reads = location_reads_;
    // A clock of the same period as the screen's went round several times: the screen's did not.
    int rounds = 0;
    QTimer beside;
    beside.setInterval(10ms);
    QObject::connect(&beside, &QTimer::timeout, [&] { ++rounds; });
    beside.start();
    // Ten rounds at 10 ms are about 100 ms of running event loop, time in which a leftover timer
    // would have shown itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds >= 10; }));
    EXPECT_EQ(location_reads_, reads);
    EXPECT_EQ(login_item_told, 1);
}

// Types the token in two parts and ends the first with Enter and the second by moving the focus
// away, comparing memory and disk around both.
TEST_F(SettingsScreenTest, TheRelayTokenIsSavedOnEnterOrWhenTheInputIsLeftNeverPerKeystroke) {
    settings::SettingsScreen* screen = open(settings::SettingsScreen::secure_relay);
    auto* token = screen->findChild<QLineEdit*>(QStringLiteral("relay-token"));
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    token->setFocus();
    // Leaving the input is noticed through a focus change, and Qt delivers those in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QTest::keyClicks(token, "vrn");
    EXPECT_EQ(prefs_->get().relay_token, "");
    // The file is not there at all yet: neither opening the screen nor typing wrote any
    // preference.
    EXPECT_FALSE(std::filesystem::exists(file_));
    QTest::keyClick(token, Qt::Key_Return);
    EXPECT_EQ(prefs_->get().relay_token, "vrn");
    EXPECT_EQ(saved().relay_token, "vrn");

    // Enter leaves the text and the cursor where they were, so these keys are appended: "vrn" and
    // "m_7" make "vrnm_7". Until the input is left, the disk still has the first part.
    QTest::keyClicks(token, "m_7");
    EXPECT_EQ(saved().relay_token, "vrn");
    // Giving the page itself the focus takes it from the input, which is what hands the second
    // part over.
    screen->findChild<QWidget*>(QStringLiteral("settings-page-secure-relay"))->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs_->get().relay_token == "vrnm_7"; }));
    EXPECT_EQ(saved().relay_token, "vrnm_7");
}

TEST_F(SettingsScreenTest, TheConnectorsPageSaysWhyTheServerGaveNoDestinations) {
    settings::SettingsScreen* screen = open(settings::SettingsScreen::connectors);
    EXPECT_EQ(screen->shown_page(), settings::SettingsScreen::connectors);
    // Matches the start of the sentence alone, as the reason after the colon is not pinned by this
    // test. The labels are looked up again at each call, so ones that are replaced while waiting
    // are found too.
    const auto note = [&] {
        for (const QLabel* label :
             screen->findChild<QWidget*>(QStringLiteral("destinations"))->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Couldn't reach the Varnel server: "))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(note, server_wait_ms));
}

// Adds nothing to its base, so the test below depends just on how the screen and TakeOverPage work
// together.
class Page final : public settings::TakeOverPage {
public:
    using TakeOverPage::TakeOverPage;
};

// Puts one page over another and leaves them one at a time, by Escape and by the page's own
// signal, before a last Escape reaches the screen itself.
TEST_F(SettingsScreenTest, EscapeLeavesATakenOverPageFirstLicencesBeforeDiagnostics) {
    settings::SettingsScreen* screen = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QSignalSpy closing(screen, &settings::SettingsScreen::close_requested);
    // The pages have no parent here and pass to the screen with take_over. A QPointer turns null
    // when its object is deleted, which is how the test sees that a page was left.
    QPointer<Page> diagnostics = new Page;
    QPointer<Page> licences = new Page;
    screen->take_over(settings::SettingsScreen::TakeOver::diagnostics, diagnostics);
    screen->take_over(settings::SettingsScreen::TakeOver::licences, licences);
    EXPECT_TRUE(licences->isVisible());
    EXPECT_FALSE(diagnostics->isVisible());

    // Sent to whichever widget has the focus, so this also checks that taking over left the focus
    // somewhere Escape works from.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return licences.isNull(); }));
    EXPECT_TRUE(diagnostics->isVisible());
    // Stands for the page's own way back, which has to end in the same place as Escape.
    emit diagnostics->back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return diagnostics.isNull(); }));
    // Two pages were left and the screen has not asked to be closed; just the Escape below, with
    // nothing on top, may do that.
    EXPECT_EQ(closing.count(), 0);
    // Both are the About page's: going back shows it, whichever page Settings was opened at.
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("settings-about"))->isVisible());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(SettingsScreenTest, AboutCountsTheLicencesAndEachViewOpensThemClosedAndBackToAbout) {
    settings::SettingsScreen* screen = open(settings::SettingsScreen::about);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    const auto* summary = screen->findChild<QLabel*>(QStringLiteral("licences-summary"));
    ASSERT_NE(summary, nullptr);
    // The summary gets its count some time after the page opens, so the text is waited for before
    // the page's button is used.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return summary->text().contains(QStringLiteral("open-source packages")); }, 20000));
    const auto view = [&] { screen->findChild<QPushButton*>(QStringLiteral("open-licences"))->click(); };
    // Counts the text labels that exist, visible or not: a package that was never opened has none.
    const auto licence_texts = [&] {
        return screen->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^licence-text-"))).size();
    };

    view();
    QPointer<QWidget> first = screen->findChild<QWidget*>(QStringLiteral("licences"));
    ASSERT_TRUE(first && first->isVisible());
    // The pattern wants digits up to the end of the name, so these are the package rows alone.
    // Their number has to be the one in the summary: 12 rows need "Built with 12 open-source
    // packages."
    const int packages = static_cast<int>(
        screen->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^licence-\\d+$"))).size());
    EXPECT_TRUE(
        summary->text().endsWith(QStringLiteral("Built with %1 open-source packages.").arg(packages)));
    screen->findChild<QPushButton*>(QStringLiteral("licence-0"))->click();
    EXPECT_GT(licence_texts(), 0);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The first page must be gone before the second opens, or its opened text would still be
    // counted below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("settings-about"))->isVisible());
    view();
    EXPECT_EQ(licence_texts(), 0) << "a new page, every package closed";
}

} // namespace
} // namespace varnel_desktop::view::testing
