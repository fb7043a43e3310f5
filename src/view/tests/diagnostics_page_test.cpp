// The Diagnostics page in the offscreen window, with a crash store of its own, the account server on
// loopback and the save dialog in the test's hands: the report it shows, saves and sends is one and the same,
// the counts and where it would go, one send while a send runs and none after one went through, a failure
// that lets Send be pressed again, saving where the user chose, and a page closed while its send runs. Inside
// the Settings screen, Escape goes back to About.

#include "diagnostics/report/report.hpp"
#include "prefs/prefs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_account_server.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/pieces/markdown_view.hpp"
#include "view/settings/diagnostics_page.hpp"
#include "view/settings/settings_screen.hpp"
#include "view/tests/live_root.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace varnel_desktop::view::testing {
namespace {

namespace fs = std::filesystem;
namespace report = diagnostics::report;
using settings::DiagnosticsPage;
using varnel_test::Reply;

// The clock is pinned so that results can be written out in full: the suggested file name
// "2026-03-10 1405" checked below comes from this instant.
constexpr std::uint64_t now_ms = 1'773'151'559'000; // 2026-03-10 14:05:59 UTC
constexpr std::uint64_t minute_ms = 60'000;

// A test sets up records and `signed_in_` first and then calls open(), which builds the page from
// sources(). The page is a child of `window_`, which deletes it if the test hasn't.
class DiagnosticsPageTest : public ::testing::Test {
protected:
    // A record `minutes` before now whose summary is `summary`, as the crash hook writes it.
    fs::path add_record(std::uint64_t minutes, const std::string& summary = "lost the thread") {
        diagnostics::crash_record::Crash crash;
        // With `minutes` 30 this is 1'773'151'559'000 - 1'800'000 = 1'773'149'759'000, which is
        // 13:35:59 on the same day.
        crash.at = now_ms - minutes * minute_ms;
        crash.process = "app";
        crash.kind = "panic";
        crash.summary = summary;
        crash.frames = {"varnel_desktop::view::draw()"};
        // The folder is made here and not by the fixture, so a test that adds no record opens the
        // page on a store whose folder doesn't exist.
        fs::create_directories(store_folder_);
        const fs::path path = store_folder_ / diagnostics::Store::file_name(crash, tag_++);
        // The unnamed stream is closed at the end of this statement, so the record is complete on
        // disk before open() can read it.
        std::ofstream(path) << diagnostics::crash_record::to_json(crash);
        return path;
    }

    // Both the page's time and its store's clock are `now_ms`, so the age of a record doesn't
    // depend on when the test runs. The one known name, "ada-laptop", is what the first test
    // expects to be missing from the report.
    settings::DiagnosticsSources sources() {
        return {
            .prefs = prefs::Prefs{},
            .now = now_ms,
            .store = diagnostics::Store(store_folder_, [] { return now_ms; }),
            .reports = home_.path() / "DiagnosticReports",
            .known_of = [](const prefs::Prefs&) { return varnel_redaction::Known({"ada-laptop"}); },
            .app =
                [] {
                    return report::AppInfo{.version = "0.1.0", .build = "1027", .os = "Debian", .model = ""};
                },
            // Runs on the background pool, perhaps after the test: it holds copies only.
            .target_of = [signed_in = signed_in_, server = account_.url()](
                             const prefs::Prefs&) -> std::expected<report::Target, std::string> {
                // The error text is what the page shows in its target line, word for word, as the
                // signed-out test checks.
                if (!signed_in) {
                    return std::unexpected(std::string("Sign in to send it."));
                }
                return report::Target{.server = server, .token = "t0k"};
            },
            .ask_where = [this](QWidget*, const fs::path& suggested) -> std::optional<fs::path> {
                // This one goes through `this`, unlike target_of, so a test can change `answer_`
                // between two presses of Save. An empty `answer_` plays the cancelled dialog.
                suggested_.push_back(suggested);
                return answer_;
            },
            .save_folder = home_.path() / "Downloads",
            .contact = "help@example.org",
        };
    }

    // The window has to be shown as well as the page: isVisible() is false for a widget whose
    // parent is hidden, and the tests ask it of the page's labels.
    DiagnosticsPage* open() {
        page_ = new DiagnosticsPage(sources(), look::status_palette(look::default_theme(prefs::Mode::light)),
                                    &window_);
        window_.resize(900, 700);
        page_->resize(900, 700);
        window_.show();
        page_->show();
        return page_;
    }
    // findChild gives null when no child has that name and type, and text() uses the result
    // directly, so the page must be open and the name exact.
    template <class W> W* named(const char* name) const {
        return page_->findChild<W*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const { return named<QLabel>(name)->text(); }
    // Waiting runs the event loop, which the answer from the background pool needs to reach the
    // label. When signed out the label never starts this way and the wait lasts its full 20
    // seconds.
    bool target_ready() {
        return QTest::qWaitFor([&] { return text("diagnostics-target").startsWith("Send goes to "); }, 20000);
    }
    bool status_is(const QString& wanted) {
        return QTest::qWaitFor([&] { return text("diagnostics-status") == wanted; }, 20000);
    }
    // Reads the folder afresh through a store of its own, so it counts what is on disk and not
    // what the page remembers.
    std::size_t records() const { return diagnostics::Store(store_folder_).pending(now_ms).size(); }

    varnel_test::TempDir home_;
    fs::path store_folder_ = home_.path() / "Crashes";
    std::uint32_t tag_ = 1;
    // sources() copies this into target_of, so a change after open() has no effect on that page.
    bool signed_in_ = true;
    std::optional<fs::path> answer_;
    std::vector<fs::path> suggested_;
    varnel_test::FakeAccountServer account_{"code", nlohmann::ordered_json::object()};
    QString host_ = QString::fromStdString(account_.url().substr(std::string("http://").size()));
    // Declared after the home folder and the account server, so it is destroyed before them and
    // takes the page with it while both still exist.
    QWidget window_;
    // Becomes null by itself when the page is deleted, whether by the window or by a test.
    QPointer<DiagnosticsPage> page_;
};

TEST_F(DiagnosticsPageTest, ShowsTheCountedReportAndWhereItWouldGoThenSendsItOnceAndForgetsTheCrashes) {
    add_record(30);
    add_record(20, "lost ada-laptop");
    add_record(10);
    open();
    EXPECT_TRUE(
        text("diagnostics-intro").startsWith("3 crashes are recorded on this computer. Below is exactly"));
    // The test hasn't waited for anything yet, so the page is still in its first state: no target
    // known, Send off, no status.
    EXPECT_EQ(text("diagnostics-target"), QString::fromUtf8("Checking where it can go\u2026"));
    EXPECT_FALSE(named<QPushButton>("diagnostics-send")->isEnabled());
    EXPECT_FALSE(named<QLabel>("diagnostics-status")->isVisible());
    const std::string shown = report::pretty(page_->report());
    EXPECT_EQ(page_->report().crashes.size(), 3u);
    EXPECT_EQ(shown.find("ada-laptop"), std::string::npos);
    EXPECT_EQ(named<pieces::MarkdownView>("diagnostics-json")->toPlainText().trimmed().toStdString(), shown);

    ASSERT_TRUE(target_ready());
    EXPECT_EQ(text("diagnostics-target"), "Send goes to " + host_ + ".");
    EXPECT_EQ(named<QLabel>("diagnostics-target")->accessibleName(), text("diagnostics-target"));

    // The account server holds its answer until the test has pressed Send three times.
    std::atomic<bool> release = false;
    // Holding the answer keeps the first send running for as long as the test needs to try the
    // others.
    account_.answer_diagnostics(
        Reply::json(201, R"({"id":"r-77"})").wait_until([&] { return release.load(); }));
    auto* send = named<QPushButton>("diagnostics-send");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(text("diagnostics-status"), QString::fromUtf8("Sending\u2026"));
    // Qt ignores a click on a disabled button, so this press tests the button's state; the direct
    // call to send() below goes past the button and tests the page's own guard.
    send->click();
    page_->send();
    ASSERT_TRUE(varnel_test::eventually([&] { return account_.diagnostics_uploads().size() == 1; }));
    release = true;
    ASSERT_TRUE(status_is("Sent. If you write to help@example.org about it, mention r-77."));
    // Counted again after the answer, when a second send let through by mistake would have had
    // time to arrive.
    EXPECT_EQ(account_.diagnostics_uploads().size(), 1u);
    EXPECT_EQ(account_.diagnostics_uploads()[0].body, shown) << "what was shown is what was sent";
    EXPECT_FALSE(send->isEnabled()) << "the same report is not sent twice";
    EXPECT_EQ(records(), 0u);
}

TEST_F(DiagnosticsPageTest, AFailedSendShowsWhyKeepsTheCrashesAndLetsSendBePressedAgain) {
    add_record(5);
    open();
    EXPECT_TRUE(text("diagnostics-intro").startsWith("One crash is recorded on this computer."));
    ASSERT_TRUE(target_ready());
    // The body isn't JSON, and the status expected below names only the host and the code, with
    // none of the HTML.
    account_.answer_diagnostics(Reply::text(503, "<html>busy</html>"));
    named<QPushButton>("diagnostics-send")->click();
    ASSERT_TRUE(status_is(host_ + " answered 503."));
    EXPECT_TRUE(named<QPushButton>("diagnostics-send")->isEnabled());
    EXPECT_EQ(records(), 1u);
    // Taken from the same palette that open() gives the page, so the check follows the theme if
    // its red changes.
    const auto red = look::text_qcolor(look::status_palette(look::default_theme(prefs::Mode::light)),
                                       model::look::Field::red);
    EXPECT_TRUE(named<QLabel>("diagnostics-status")->styleSheet().contains(look::text_colour(red)))
        << named<QLabel>("diagnostics-status")->styleSheet().toStdString();

    // A cancelled dialog leaves the status as it was.
    named<QPushButton>("diagnostics-save")->click();
    EXPECT_EQ(text("diagnostics-status"), host_ + " answered 503.");
    ASSERT_EQ(suggested_.size(), 1u);
    EXPECT_EQ(suggested_[0], home_.path() / "Downloads" / "Varnel diagnostics 2026-03-10 1405.json");
}

TEST_F(DiagnosticsPageTest, SignedOutSendStaysOffAndSaveWritesTheSameReportWhereTheUserChose) {
    // Has to come before open(), which copies it.
    signed_in_ = false;
    open();
    EXPECT_TRUE(text("diagnostics-intro").startsWith("No crashes are recorded on this computer."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("diagnostics-target") == "Sign in to send it."; }, 20000));
    EXPECT_FALSE(named<QPushButton>("diagnostics-send")->isEnabled());

    const fs::path chosen = home_.path() / "my report.json";
    answer_ = chosen;
    named<QPushButton>("diagnostics-save")->click();
    EXPECT_EQ(text("diagnostics-status"), "Saved to my report.json.");
    std::ifstream in(chosen);
    // The file is the shown report plus one closing newline.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), report::pretty(page_->report()) + "\n");

    // The parent folder is missing and the page is expected not to create it, so opening the file
    // fails with the system's own message.
    answer_ = home_.path() / "no such folder" / "r.json";
    named<QPushButton>("diagnostics-save")->click();
    EXPECT_EQ(text("diagnostics-status"), "Couldn't save it: No such file or directory.");
    EXPECT_TRUE(account_.diagnostics_uploads().empty());
}

TEST_F(DiagnosticsPageTest, ACrashTextWithAFenceOfItsOwnStaysInsideTheCodeBlock) {
    add_record(5, "parse failed near ```\n# not a heading");
    open();
    const std::string shown = report::pretty(page_->report());
    // Makes sure the backticks reached the report; without them the comparison below would prove
    // nothing about fences.
    ASSERT_NE(shown.find("```"), std::string::npos);
    EXPECT_EQ(named<pieces::MarkdownView>("diagnostics-json")->toPlainText().trimmed().toStdString(), shown);
}

TEST_F(DiagnosticsPageTest, APageClosedWhileItSendsStillFinishesTheSend) {
    const fs::path record = add_record(5);
    open();
    ASSERT_TRUE(target_ready());
    std::atomic<bool> release = false;
    account_.answer_diagnostics(
        Reply::json(201, R"({"id":"r-1"})").wait_until([&] { return release.load(); }));
    named<QPushButton>("diagnostics-send")->click();
    // Once the upload has arrived and its answer is held back, the send is surely under way when
    // the page is deleted.
    ASSERT_TRUE(varnel_test::eventually([&] { return account_.diagnostics_uploads().size() == 1; }));
    delete page_.data();
    release = true;
    // With the page gone there is no status to read, so the removal of the record is the sign that
    // the send went through.
    EXPECT_TRUE(varnel_test::eventually([&] { return !fs::exists(record); }));
    // Runs what is still queued for this thread, so that a late callback to the deleted page would
    // happen within this test.
    QApplication::processEvents();
}

TEST_F(DiagnosticsPageTest, EscapeInTheSettingsScreenGoesBackToAbout) {
    prefs::Prefs start;
    start.server_url = "http://127.0.0.1:1";
    QuietLook look;
    prefs::Global global(std::move(start), home_.path() / "preferences.json", look,
                         [](std::function<void()> work) { QTimer::singleShot(0, work); });
    settings::SettingsContext context{
        .prefs = &global,
        .server = {[] { return std::string("http://127.0.0.1:1"); }},
        .theme = []() -> const look::Theme& { return look::default_theme(prefs::Mode::light); },
    };
    // Made without a parent, unlike in open(): the screen has to place it in its own tree, where
    // the findChild below looks for it.
    context.diagnostics_page = [this] {
        return new DiagnosticsPage(sources(), look::status_palette(look::default_theme(prefs::Mode::light)));
    };
    auto* screen =
        new settings::SettingsScreen(std::move(context), settings::SettingsScreen::about, &window_);
    window_.resize(900, 700);
    screen->resize(900, 700);
    window_.show();
    // focusWidget() is null while no window of the application is active, and the focus check and
    // the key press below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.findChild<QPushButton*>(QStringLiteral("open-diagnostics"))->click();
    auto* page = window_.findChild<DiagnosticsPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Waits with the event loop running, since the page need not be gone by the time the key press
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.findChild<DiagnosticsPage*>() == nullptr; }));
    EXPECT_TRUE(window_.findChild<QWidget*>(QStringLiteral("settings-about"))->isVisible());
    EXPECT_EQ(screen->shown_page(), settings::SettingsScreen::about);
    // The screen's context points at `global`, a local, while `window_` lives on after the test
    // body; left to the window, the screen would outlive the preferences it uses.
    delete screen;
}

} // namespace
} // namespace varnel_desktop::view::testing
