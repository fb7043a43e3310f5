// The setup card in the root view against a scripted server: when it shows and when it goes, its buttons and
// the preferences they write, the Settings pages they open, the account page's address rule, the redraws
// the agent's state and the login item ask for, the card closing itself, and the status watch's cadence,
// with the watch's waits held by the test and the requests counted on the server.
#include "tests/support/fake_http.hpp"
#include "tests/support/scoped_env.hpp"
#include "view/link/agent_link.hpp"
#include "view/link/background.hpp"
#include "view/look/theme_registry.hpp"
#include "view/setup/login_item_global.hpp"
#include "view/shell/root_view.hpp"
#include "view/sidebar/sidebar_view.hpp"
#include "view/tests/live_root.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace varnel_desktop::view::setup {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::QuietLook;
using varnel_test::FakeHttp;
using varnel_test::Reply;

constexpr int wait_ms = 20000;

// Pads the tail with zeros to the twelve digits of the last group: "c1" gives
// 00000000-0000-4000-8000-0000000000c1. The tail must have at most twelve characters, as the
// subtraction is unsigned and would wrap.
std::string uuid(std::string_view tail) {
    return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + std::string(tail);
}

// A finished capture with a finished reply. The tests vary `typed`, which sets a capture that was
// written apart from one that was spoken.
json capture_json(std::string_view id, std::string_view thread, std::string_view device, bool typed) {
    return {{"id", uuid(id)},        {"conversationId", uuid(thread)},
            {"device", device},      {"startedAt", "2026-03-05T20:00:00Z"},
            {"status", "done"},      {"partial", ""},
            {"replyStatus", "done"}, {"typed", typed}};
}

// The title comes from the short id, as in "Thread c1", while the id sent is the padded one that
// tests compare through uuid().
json thread_json(std::string_view id, json captures) {
    return {{"id", uuid(id)},
            {"title", "Thread " + std::string(id)},
            {"updatedAt", "2026-03-05T20:00:00Z"},
            {"archived", false},
            {"captures", std::move(captures)}};
}

// Lists a single agent and selects it, so `available` describes the agent that captures go to. An
// id other than "claude" gets the name Hermes.
std::string settings_json(std::string_view agent, bool available) {
    return json{{"selection", {{"agent", agent}, {"model", ""}}},
                {"agents", json::array({{{"id", agent},
                                         {"name", agent == "claude" ? "Claude" : "Hermes"},
                                         {"available", available},
                                         {"detail", ""},
                                         {"models", json::array()}}})},
                {"context", ""}}
        .dump();
}

// Stands for the agent client: the state the test publishes.
class PublishingAgent final : public link::AgentLink {
public:
    void start() override {}
    relay::RelayState state() const override { return state_; }
    std::optional<std::string> quit_agent() override { return std::nullopt; }
    // Commands are recorded and not acted on: a click changes nothing in the state until the test
    // publishes the answer itself.
    void command(relay::Command command) override { commands.push_back(std::move(command)); }
    // The state is stored before changed() runs, so a listener that reads state() from the notice
    // gets the new one.
    void publish(relay::RelayState state) {
        state_ = std::move(state);
        changed();
    }

    std::vector<relay::Command> commands;

private:
    relay::RelayState state_;
};

// The login item as the system would report it; counts how often it is asked.
class CountedService final : public prefs::login_item::Service {
public:
    // Reports success and changes nothing; status() goes on saying that approval is needed.
    std::expected<void, std::string> set(bool) override { return {}; }
    prefs::login_item::Status status() override {
        ++asked;
        return prefs::login_item::Status::requires_approval;
    }
    // Atomic because the login item is asked from the background pool while the test reads the
    // count on its own thread.
    std::atomic<int> asked{0};
};

// Knows no jobs and refuses to start or stop one, so the login item host can be built without
// touching the services of the machine the test runs on.
class NoJobs final : public platform::session::services::Jobs {
public:
    bool loaded(std::string_view) override { return false; }
    bool start(std::string_view) override { return false; }
    bool stop(std::string_view) override { return false; }
    std::expected<void, std::string> load(std::string_view) override { return {}; }
};

// Serves speech_, settings_ and threads_ to a complete root view and replaces what the view would
// reach outside: the clock, the agent, the login item, the browser and the watch's timer. A test
// sets the scripted values, calls open(), and then drives the view through the named widgets or by
// publishing states.
class SetupCardTest : public ::testing::Test {
protected:
    SetupCardTest() {
        server_.route("GET", "/speech", [this](const varnel_test::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return speech_;
        });
        server_.route("GET", "/agent-settings", [this](const varnel_test::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return Reply::json(200, settings_);
        });
        // The threads go out as one event when the view connects, and the stream then stays open.
        // A change to threads_ after that is not sent, so it has to be made before open().
        server_.route("GET", "/events", [this](const varnel_test::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return Reply::event_stream()
                .then(varnel_test::sse_event("conversations", threads_.dump()))
                .keep_open();
        });
    }
    ~SetupCardTest() override {
        // The view is taken down before the pool is waited for, so it is no longer there to start
        // another probe once the wait is over.
        window_.reset();
        // A probe still running asks the fixture's login item.
        link::background_pool().waitForDone();
    }

    // Takes the lock because tests change the speech reply while the view is open and the server
    // may be answering. settings_ and threads_ are set without it, before open().
    void set_speech(Reply reply) {
        std::lock_guard lock(mutex_);
        speech_ = std::move(reply);
    }

    // Builds new preferences and a new view, replacing those of an earlier call; the reference it
    // returns is good until window_ is reset. Recorded waits, URLs and commands are kept from one
    // call to the next.
    shell::RootView& open(prefs::Prefs start = {}) {
        window_.reset(); // the view before goes with the preferences it was shown from
        prefs_ =
            std::make_unique<prefs::Global>(std::move(start), home_.path() / "preferences.json", look_,
                                            [](std::function<void()> work) { QTimer::singleShot(0, work); });
        window_ = std::make_unique<QWidget>();
        window_->resize(1000, 700);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        shell::RootOptions options{
            .theme = []() -> const look::Theme& { return look::default_theme(prefs::Mode::light); },
            .clock = [this] { return now_; },
            .agent = &agent_,
            .login_item = &login_item_,
            .login_host = prefs::login_item::Host{true, &jobs_, &service_, [](std::string_view) {}},
            .open_url = [this](const QUrl& url) { opened_.push_back(url.toString()); },
            .open_login_items = [this] { ++login_items_opened_; },
            .watch = {.wait = [this](std::chrono::milliseconds pause, std::function<void()> then) {
                // Instead of starting a timer, the pause and what follows it are queued. The watch
                // stands still until a test calls resume(), so rounds can be counted exactly and a
                // ten second pause costs no time.
                waits_.emplace_back(pause, std::move(then));
            }}};
        // window_ owns the root view, so root_ dangles after window_.reset() until the next
        // open().
        root_ = new shell::RootView(*prefs_, std::move(options), window_.get());
        layout->addWidget(root_);
        window_->show();
        return *root_;
    }

    // Waits for the watch's next wait and hands back its pause; the wait is run by `resume`.
    std::optional<std::chrono::milliseconds> next_wait() {
        // A wait in the queue also means that the round before it is over, so its requests can be
        // counted. Gives nothing if no wait comes in time.
        if (!QTest::qWaitFor([&] { return !waits_.empty(); }, wait_ms)) {
            return std::nullopt;
        }
        // The wait stays in the queue: asking again before resume() gives the same pause.
        return waits_.front().first;
    }
    // Needs a wait in the queue, so call next_wait() first.
    void resume() {
        auto then = std::move(waits_.front().second);
        // Removed before it runs, because the round may queue its next wait straight away and that
        // one has to be at the front.
        waits_.pop_front();
        then();
    }
    // Counted where the requests arrive, so a round that asked nothing leaves the number as it
    // was.
    std::size_t speech_requests() const { return server_.requests_to("GET", "/speech").size(); }

    template <class W = QWidget> W* shown(const QString& name) const {
        auto* widget = root_->findChild<W*>(name);
        // isVisibleTo() checks that neither the widget nor a parent below the window is hidden,
        // whatever the window's own state. A missing widget and a hidden one both give null.
        return widget != nullptr && widget->isVisibleTo(window_.get()) ? widget : nullptr;
    }
    // Adds "-line" to the step's name: "setup-pair" reads the label "setup-pair-line". A step that
    // is not shown reads as an empty string.
    QString line(const QString& key) const {
        auto* label = shown<QLabel>(key + QStringLiteral("-line"));
        return label != nullptr ? label->text() : QString();
    }
    bool eventually(const std::function<bool()>& done) { return QTest::qWaitFor(done, wait_ms); }
    // A failed ASSERT returns from this helper alone; the test goes on and fails at what it
    // expects next. Callers wait for the button beforehand, as there is no waiting here.
    void click(const QString& name) {
        auto* button = shown<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }

    FakeHttp server_;
    varnel_test::TempDir home_;
    varnel_test::TempDir data_;
    // Set from the running server's address, so it has to come after server_; it stays in force
    // until the fixture goes.
    varnel_test::ScopedEnv url_{"VARNEL_URL", server_.url()};
    varnel_test::ScopedEnv token_{"VARNEL_TOKEN", std::string()};
    // This and the config directory below are temporary, which keeps the tests away from the
    // preferences and data of whoever runs them.
    varnel_test::ScopedEnv data_dir_{"VARNEL_DATA_DIR", data_.path().string()};
    varnel_test::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path().string()};
    // Guards speech_, settings_ and threads_ between the test and the server's handlers.
    std::mutex mutex_;
    // By default the speech model is still loading and no device is paired, so the card has steps
    // left and does not close itself in tests that need it open.
    Reply speech_ = Reply::json(200, R"({"state":"loading","phase":"preparing"})");
    std::string settings_ = settings_json("claude", true);
    json threads_ = json::array({thread_json("c1", json::array({capture_json("a1", "c1", "watch", true)}))});
    // Stands still unless a test moves it, so how long something has lasted, as the view sees it,
    // is decided by the test.
    model::state::Moment now_{};
    QuietLook look_;
    PublishingAgent agent_;
    setup::LoginItemGlobal login_item_;
    NoJobs jobs_;
    CountedService service_;
    // The watch's queued waits, oldest first, with the pause and the function that continues the
    // watch.
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> waits_;
    std::vector<QString> opened_;
    int login_items_opened_ = 0;
    std::unique_ptr<prefs::Global> prefs_;
    std::unique_ptr<QWidget> window_;
    shell::RootView* root_ = nullptr;
};

// Opens the view with the card hidden and not hidden, then once more to pick a thread by hand
// while the card shows.
TEST_F(SetupCardTest, ShowsAtStartUnlessHiddenAndAThreadClosesItForTheRun) {
    for (const bool hidden : {false, true}) {
        prefs::Prefs start;
        start.setup_hidden = hidden;
        shell::RootView& root = open(start);
        // The threads have to be there first: before that no thread is selected in either case,
        // and the checks below would say nothing.
        ASSERT_TRUE(eventually([&] { return root.state().threads.size() == 1; }));
        EXPECT_EQ(shown(QStringLiteral("setup-card")) != nullptr, !hidden) << hidden;
        // With the card shown no thread opens by itself; without it the first one does.
        EXPECT_EQ(root.state().selected.has_value(), hidden);
        window_.reset();
    }
    shell::RootView& root = open();
    ASSERT_TRUE(eventually([&] { return root.state().threads.size() == 1; }));
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("setup-card")) != nullptr; }));
    // Emits what the sidebar sends for a clicked row, so the test needs no mouse position.
    emit root.findChild<sidebar::SidebarView*>()->row_clicked(QString::fromStdString(uuid("c1")));
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("thread-title")) != nullptr; }));
    EXPECT_FALSE(root.state().setup_open);
    // Picking a thread closes the card in the running state alone; the stored preference changes
    // when the close button is used, as the next test shows.
    EXPECT_FALSE(prefs_->get().setup_hidden); // it shows again at the next start
    EXPECT_EQ(shown(QStringLiteral("setup-card")), nullptr);
}

TEST_F(SetupCardTest, CloseSetupIsStoredAndOpensTheFirstThread) {
    shell::RootView& root = open();
    ASSERT_TRUE(eventually([&] { return root.state().threads.size() == 1; }));
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("setup-close")) != nullptr; }));
    EXPECT_EQ(shown<QAbstractButton>(QStringLiteral("setup-close"))->text(), "Close setup");
    click(QStringLiteral("setup-close"));
    // The preference and the state are checked directly after the click, without waiting, as they
    // change within it. The card itself goes at a later drawing, so that is waited for.
    EXPECT_TRUE(prefs_->get().setup_hidden);
    EXPECT_FALSE(root.state().setup_open);
    EXPECT_FALSE(root.state().setup_requested);
    EXPECT_EQ(root.state().selected, uuid("c1"));
    EXPECT_TRUE(eventually([&] { return shown(QStringLiteral("setup-card")) == nullptr; }));
}

TEST_F(SetupCardTest, TheCrashReportButtonsStoreBothAnswersAndGo) {
    struct Case {
        const char* button;
        bool automatic;
        const char* line;
    };
    const Case cases[] = {
        {"setup-crash-reports-on", true,
         "On: crash reports are sent to Varnel by themselves. Settings \u2192 About turns it off."},
        {"setup-crash-reports-off", false,
         "Off: crash reports stay on this computer. Settings \u2192 About shows them and sends them when you "
         "ask, or turns this on."},
    };
    // Starts from default preferences in each case, so the first answer cannot hide the buttons
    // for the second.
    for (const auto& c : cases) {
        open();
        const QString name = QString::fromLatin1(c.button);
        ASSERT_TRUE(eventually([&] { return shown(name) != nullptr; })) << c.button;
        click(name);
        EXPECT_EQ(prefs_->get().crash_reports_auto, c.automatic) << c.button;
        // Both answers count as having been asked. That is what sets a chosen "off" apart from the
        // default, where the question is still open.
        EXPECT_TRUE(prefs_->get().crash_reports_asked) << c.button;
        // One condition for the text and both buttons, so the wait ends when they agree in the
        // same drawing.
        EXPECT_TRUE(eventually([&] {
            return line(QStringLiteral("setup-crash-reports")) == QString::fromUtf8(c.line) &&
                   shown(QStringLiteral("setup-crash-reports-on")) == nullptr &&
                   shown(QStringLiteral("setup-crash-reports-off")) == nullptr;
        })) << c.button;
        window_.reset();
    }
}

TEST_F(SetupCardTest, ConnectAndSignInOpenSettingsOnTheirPages) {
    // Set before open(), so the first answer the view gets already has an agent that is selected
    // but not available; that is the state that offers the connect button.
    settings_ = settings_json("hermes", false);
    shell::RootView& root = open();
    ASSERT_TRUE(eventually([&] {
        return line(QStringLiteral("setup-agent")) ==
               "Captures go to Hermes, which isn't answering right now.";
    }));
    click(QStringLiteral("setup-connect-agent"));
    EXPECT_TRUE(root.state().settings_open);
    // The pages are compared by number here: 1 is connectors and 2, below, is the secure relay.
    // Reordering the pages in Settings breaks this test.
    EXPECT_EQ(root.settings_page(), 1);
    EXPECT_TRUE(root.findChild<QWidget*>(QStringLiteral("settings-connectors"))->isVisibleTo(&root));
    // Settings covers the card, so it has to be closed before the next button can be found.
    root.close_settings();
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("setup-sign-in")) != nullptr; }));
    click(QStringLiteral("setup-sign-in"));
    EXPECT_TRUE(root.state().settings_open);
    EXPECT_EQ(root.settings_page(), 2);
    // Checks the page the Settings screen itself reports, besides the one the root view remembers.
    EXPECT_EQ(root.findChild<QWidget*>(QStringLiteral("settings"))->property("page").toInt(), 2);
    EXPECT_TRUE(root.findChild<QWidget*>(QStringLiteral("settings-secure-relay"))->isVisibleTo(&root));
}

// Tries four account addresses while the relay says the account is not active. The https one on
// varnel.app opens with "/account/" added; a file, another scheme and a different host get no
// button at all.
TEST_F(SetupCardTest, TheAccountPageOpensOnlyAsAWebPage) {
    struct Case {
        const char* account_url;
        std::optional<const char*> opened;
    };
    const Case cases[] = {
        {"https://varnel.app", "https://varnel.app/account/"},
        {"file:///etc/passwd", std::nullopt},
        {"varnel://account", std::nullopt},
        {"https://example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        // opened_ outlives the view, so it is emptied for each case; the comparison below then
        // also proves that one click opened one address.
        opened_.clear();
        prefs::Prefs start;
        start.relay_account = prefs::RelayAccount{"mac-1", "a@b.c", c.account_url};
        // Published before open(), so the view finds the error when it starts. This status is what
        // puts the plan sentence in the relay line.
        agent_.publish({.status = {relay::Status::Error{"The relay account isn't active"}}});
        open(start);
        ASSERT_TRUE(eventually([&] {
            return line(QStringLiteral("setup-relay")).startsWith("This account has no active plan");
        })) << c.account_url;
        if (c.opened) {
            click(QStringLiteral("setup-open-account"));
            EXPECT_EQ(opened_, std::vector<QString>{QString::fromLatin1(*c.opened)});
        } else {
            // The relay line has been drawn by now, so a missing button means the address was
            // turned down and not that the card is still to come.
            EXPECT_EQ(shown(QStringLiteral("setup-open-account")), nullptr) << c.account_url;
        }
        window_.reset();
    }
}

// Changes the agent's state and then the login item under an open card, with no click or server
// reply between, so the new text has to come from their notices.
TEST_F(SetupCardTest, TheAgentsStateAndTheLoginItemRedrawTheCard) {
    open();
    ASSERT_TRUE(eventually([&] { return line(QStringLiteral("setup-pair")).startsWith("Not paired yet."); }));
    EXPECT_EQ(shown(QStringLiteral("setup-background")), nullptr);
    // One published state feeds two steps: the device names the paired one, the connected status
    // the relay one.
    agent_.publish({.status = {relay::Status::Connected{}}, .devices = {{"d1", "Watch", "", false}}});
    EXPECT_TRUE(eventually([&] { return line(QStringLiteral("setup-pair")) == "Paired: Watch."; }));
    EXPECT_TRUE(eventually([&] { return line(QStringLiteral("setup-relay")).startsWith("Connected: "); }));
    login_item_.set(prefs::login_item::Status::enabled);
    EXPECT_TRUE(eventually([&] {
        return line(QStringLiteral("setup-background")).endsWith("can reach this computer after a restart.");
    }));
    // An enabled login item needs no approval, so the step shows without its button.
    EXPECT_EQ(shown(QStringLiteral("setup-open-login-items")), nullptr);
}

TEST_F(SetupCardTest, ThePairingPanelShowsTheAgentsPairingAndSendsItsCommands) {
    // The code's end is given in milliseconds since the epoch by the system clock, not by now_:
    // 60,000 ms ahead keeps it valid for the whole test.
    const auto in_a_minute =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() +
                                   60'000);
    agent_.publish({.pairing = {relay::Pairing::ShowCode{"4821", in_a_minute, std::nullopt}}});
    open();
    ASSERT_TRUE(eventually([&] {
        auto* code = shown<QLabel>(QStringLiteral("pair-code"));
        // The label spaces the digits out: "4821" reads "4 8 2 1".
        return code != nullptr && code->text() == "4 8 2 1";
    }));
    click(QStringLiteral("pair-cancel"));
    // Cancelling only sent a command. The start button comes back when the agent reports that it
    // is idle, which the test does here in its place.
    agent_.publish({.pairing = {relay::Pairing::Idle{}}});
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("pair-start")) != nullptr; }));
    click(QStringLiteral("pair-start"));
    // Compares the whole list in order, so a command sent twice or an extra one fails as well.
    EXPECT_EQ(agent_.commands, (std::vector<relay::Command>{{relay::Command::CancelPairing{}},
                                                            {relay::Command::StartPairing{}}}));
    // Paired and idle: the step is done, and the panel goes.
    agent_.publish({.devices = {{"d1", "Watch", "", false}}});
    ASSERT_TRUE(eventually([&] { return line(QStringLiteral("setup-pair")) == "Paired: Watch."; }));
    EXPECT_EQ(shown(QStringLiteral("pairing-panel")), nullptr);
}

// The agent has withdrawn the code after too many guesses: the card says why, and the start
// button, under another label, sends the usual StartPairing.
TEST_F(SetupCardTest, AWithdrawnCodeIsExplainedAndANewOneIsOneClickAway) {
    agent_.publish({.pairing = {relay::Pairing::TooManyGuesses{}}});
    open();
    ASSERT_TRUE(eventually([&] {
        auto* start = shown<QAbstractButton>(QStringLiteral("pair-start"));
        return start != nullptr && start->text() == "Get a new code";
    }));
    EXPECT_TRUE(
        line(QStringLiteral("setup-pair")).startsWith("Someone on your network tried too many wrong codes"));
    click(QStringLiteral("pair-start"));
    EXPECT_EQ(agent_.commands, (std::vector<relay::Command>{{relay::Command::StartPairing{}}}));
}

// Runs the same finished setup twice: at start, where the card closes by itself, and opened from
// the menu, where it has to stay.
TEST_F(SetupCardTest, EveryRequiredStepDoneClosesTheCardUnlessItWasAskedFor) {
    // A spoken capture in place of the default typed one; with the ready model and the paired
    // device below, the required steps are done.
    threads_ = json::array({thread_json("c1", json::array({capture_json("a1", "c1", "watch", false)}))});
    set_speech(Reply::json(200, R"({"state":"ready","model":"base"})"));
    agent_.publish({.devices = {{"d1", "Watch", "", true}}});
    shell::RootView& root = open();
    // Closing by itself stores the same preference as the close button and also selects the first
    // thread.
    ASSERT_TRUE(eventually([&] { return prefs_->get().setup_hidden && !root.state().setup_open; }));
    EXPECT_EQ(root.state().selected, uuid("c1"));
    EXPECT_EQ(shown(QStringLiteral("setup-card")), nullptr);

    // Asked for from the menu, it stays open once everything is done.
    root.show_setup();
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("setup-card")) != nullptr; }));
    ASSERT_TRUE(
        eventually([&] { return line(QStringLiteral("setup-capture")) == "Your first capture arrived."; }));
    // A close that was due would have run by the second drawing from now.
    for (int i = 0; i < 2; ++i) {
        // wait() counts the signals that arrive after it is called, so this relies on redraw()
        // asking for a drawing and not drawing at once.
        QSignalSpy drawn(&root, &shell::RootView::drawn);
        root.redraw();
        ASSERT_TRUE(drawn.wait(wait_ms));
    }
    EXPECT_TRUE(root.state().setup_open);
    // This flag is what differs from the first half, where the same finished steps closed the
    // card.
    EXPECT_TRUE(root.state().setup_requested);
    EXPECT_NE(shown(QStringLiteral("setup-card")), nullptr);
}

// Steps the watch by hand. Five rounds make five speech requests, and the login item is asked in
// the first and the fourth; the rounds after that, with the card unable to show, ask neither.
TEST_F(SetupCardTest, TheWatchAsksEverySecondUntilReadyThenEveryTenAndPausesWhileTheCardCantShow) {
    // Told already: only the watch asks the login item.
    prefs::Prefs start;
    start.login_item_explained = true;
    shell::RootView& root = open(start);
    // The first round asks the server and the login item.
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    // The round is over once its wait is queued, so the counts can be compared exactly and without
    // another wait.
    EXPECT_EQ(speech_requests(), 1U);
    EXPECT_EQ(service_.asked.load(), 1);
    EXPECT_EQ(login_item_.get(), prefs::login_item::Status::requires_approval);
    ASSERT_TRUE(eventually([&] { return shown(QStringLiteral("setup-open-login-items")) != nullptr; }));
    click(QStringLiteral("setup-open-login-items"));
    EXPECT_EQ(login_items_opened_, 1);
    EXPECT_EQ(line(QStringLiteral("setup-speech")), QString::fromUtf8("Getting it ready\u2026"));
    resume();
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    resume();
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    EXPECT_EQ(speech_requests(), 3U);
    // The second and third rounds asked the server and left the login item alone.
    EXPECT_EQ(service_.asked.load(), 1);
    // The watch is held here, so the fourth round is the first that can get this reply.
    set_speech(Reply::json(200, R"({"state":"ready","model":"base"})"));
    resume(); // the fourth round: the login item again, and the model is ready
    // The round that finds the model ready still ends in a one second pause; the ten seconds come
    // after the fifth.
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    EXPECT_EQ(service_.asked.load(), 2);
    EXPECT_TRUE(root.state().speech.ready());
    resume();
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(10000));
    EXPECT_EQ(speech_requests(), 5U);

    // With a new thread being written the card can't show: no requests, a look every second.
    root.start_new_thread();
    // Ends the ten second wait. The watch notices the new thread when this round starts, asks
    // nothing and falls back to one second, so it can pick up again soon after the card may show.
    resume();
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    resume();
    ASSERT_EQ(next_wait(), std::chrono::milliseconds(1000));
    EXPECT_EQ(speech_requests(), 5U);
    EXPECT_EQ(service_.asked.load(), 2);
}

TEST_F(SetupCardTest, AnUnreachableServerReadsAsCheckingForTheFirstTwentySeconds) {
    // A reply of 503 counts as unreachable just as no connection would, and the step must not call
    // it a failure while the server may still be starting.
    set_speech(Reply::text(503, "starting"));
    open();
    ASSERT_TRUE(next_wait());
    EXPECT_TRUE(eventually(
        [&] { return line(QStringLiteral("setup-speech")) == QString::fromUtf8("Checking\u2026"); }));
    // Moves the view's clock and not real time. Twenty seconds exactly are enough: the next failed
    // round changes "Checking" into the error.
    now_ += 20s;
    resume();
    ASSERT_TRUE(next_wait());
    // Compares the sentence up to the colon, leaving the reason after it open.
    EXPECT_TRUE(eventually([&] {
        return line(QStringLiteral("setup-speech"))
            .startsWith("Can't reach Varnel's server on this computer: ");
    }));
}

} // namespace
} // namespace varnel_desktop::view::setup
