// The review drawer against a scripted local server: what it shows in every state of a handoff (body, texts,
// enabled controls, footer), what each control sends or asks of its owner, and how its inputs behave while
// answers come and go.

#include "view/agents/choice_list.hpp"
#include "view/agents/choice_select.hpp"
#include "view/handoff/brief_field.hpp"
#include "view/handoff/review_drawer.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/tests/handoff_answers.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace varnel_desktop::view::handoff::testing {
namespace {

// Upper bound for the waits that use it, in milliseconds. A wait ends as soon as its condition
// holds, so a passing test does not spend this time.
constexpr int patience_ms = 10'000;

// Several states can share one body: "no-target", "not-connected" and "unavailable" all show the
// preview. The first two values here share one status label and differ in its text.
enum class Body { preparing, load_failed, preview, form, receipt };

// What one state of the drawer shows.
struct Shows {
    // A row of expected() names just the fields that differ from these defaults. Changing a
    // default therefore changes what is demanded of each row that leaves the field out.
    Body body = Body::preview;
    // Compared only when the body is the form, as are fields_enabled and brief_note. In a row with
    // another body these three have no effect.
    bool project_section = false;
    bool fields_enabled = true;
    QString brief_note = QStringLiteral("Editable");
    QString close = QStringLiteral("Cancel");
    // Holds the button's object name, not its text. expect_shows() compares it with the names of
    // three buttons, so a misspelt name matches none of them.
    QString action{}; // the footer's second button, none when empty
    QString action_label{};
    bool action_enabled = false;
    bool refresh_enabled = true;
};

// The order within a test matters: script the server first, then call open(), because opening
// already sends requests. An answer set after open() applies to what is sent later, such as a
// refresh. Tests that loop over cases give each round a new server and a new drawer.
class HandoffDrawer : public ::testing::Test {
protected:
    // The result of the wait is dropped because googletest's fatal assertions cannot be used in a
    // destructor. drawer_ is null here when a test has reset it itself at the end of its last
    // round.
    ~HandoffDrawer() override {
        // Held requests go on, so that the pool has no thread left waiting on this test.
        server_->release_all();
        if (drawer_) {
            (void)QTest::qWaitFor([&] { return settled(*drawer_, *server_); }, patience_ms);
        }
    }

    static model::look::Palette palette(prefs::Mode mode = prefs::Mode::light) {
        return look::status_palette(look::default_theme(mode));
    }

    // The drawer on its thread, once every request it started has come back (or is held).
    ReviewDrawer& open() {
        // The space in the id is deliberate input: the tests that look at request paths expect it
        // percent-encoded, as in "c%201".
        drawer_ = std::make_unique<ReviewDrawer>("c 1", link_of(), palette(), calls_of(server_));
        // Tests that measure geometry start from this size. One that needs another size has to
        // resize after open(), since this call would override an earlier one.
        drawer_->resize(420, 640);
        drawer_->show();
        settle();
        return *drawer_;
    }

    // qWaitFor runs the event loop while it polls, which is what lets answers reach the drawer.
    // The assertion leaves only this helper when it fails: the failure is recorded and the calling
    // test goes on. drawer_ must not be null.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*drawer_, *server_); }, patience_ms));
    }

    // Matches on both type and name, at any depth below the drawer. A missing widget is recorded
    // as a failure and null is returned, so a caller that uses the result directly relies on the
    // widget being there. EXPECT is used because a fatal assertion cannot return a value.
    template <class T = QWidget> T* find(const char* name) const {
        auto* found = drawer_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Asks whether the widget would be visible if the drawer were, so the answer does not depend
    // on the window system having shown the window. A widget inside a hidden parent counts as
    // hidden. Expecting false still needs the widget to exist, because find() fails on an unknown
    // name.
    bool shown(const char* name) const {
        const QWidget* widget = find(name);
        return widget != nullptr && widget->isVisibleTo(drawer_.get());
    }

    QString text_of(const char* name) const { return find<QLabel>(name)->text(); }

    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

    // Waits after the click, so the checks that follow see the drawer after its answers. A held
    // request counts as settled, which lets a test click, return from here and look at the state
    // in between.
    void click(const char* name) {
        QTest::mouseClick(find(name), Qt::LeftButton);
        settle();
    }

    // recent is the target remembered from earlier, by its id. With none given and one connected
    // target, the tests find that target selected.
    void ready_on(const json& list, std::optional<std::string> recent = std::nullopt, DraftSpec draft = {}) {
        ready(*server_, draft, list, std::move(recent));
    }

    // Uses EXPECT throughout, so one run lists each mismatch of a state instead of stopping at the
    // first. Absence is checked as well as presence: a body left visible beside the right one
    // fails.
    void expect_shows(const Shows& shows) {
        EXPECT_EQ(shown("handoff-status"), shows.body == Body::preparing || shows.body == Body::load_failed);
        if (shows.body == Body::preparing) {
            EXPECT_EQ(text_of("handoff-status"), QStringLiteral("Preparing handoff\u2026"));
        }
        if (shows.body == Body::load_failed) {
            EXPECT_EQ(text_of("handoff-status"),
                      QStringLiteral("Could not load the handoff. Refresh to try again."));
        }
        EXPECT_EQ(shown("handoff-brief-preview"), shows.body == Body::preview);
        if (shows.body == Body::preview) {
            EXPECT_EQ(text_of("handoff-preview-title"), QStringLiteral("Fix the login bug"));
        }
        EXPECT_EQ(shown("handoff-connections"), shows.body != Body::receipt) << "the targets over every body";
        EXPECT_EQ(shown("handoff-receipt-heading"), shows.body == Body::receipt);
        EXPECT_EQ(shown("handoff-receipt-status"), shows.body == Body::receipt);
        EXPECT_EQ(shown("handoff-form"), shows.body == Body::form);
        if (shows.body == Body::form) {
            EXPECT_EQ(shown("handoff-project-section"), shows.project_section);
            EXPECT_EQ(shown("handoff-project"), shows.project_section);
            // Title and brief lock together, and the locked note must be visible exactly when they
            // are locked.
            EXPECT_EQ(find("handoff-title")->isEnabled(), shows.fields_enabled);
            EXPECT_EQ(find("handoff-brief")->isEnabled(), shows.fields_enabled);
            EXPECT_EQ(text_of("handoff-brief-note"), shows.brief_note);
            EXPECT_EQ(shown("handoff-locked-note"), !shows.fields_enabled);
        }
        EXPECT_EQ(button("close-t3-handoff")->text(), shows.close);
        // At most one of the three may be visible. For "loading" the action is empty and equals
        // none of the names, so all three must be hidden; for "receipt" only "open-t3-task" may
        // show.
        for (const char* action : {"start-t3-task", "copy-handoff-markdown", "open-t3-task"}) {
            EXPECT_EQ(shown(action), shows.action == QLatin1String(action)) << action;
        }
        if (!shows.action.isEmpty()) {
            // The temporary byte array lives until the end of this full expression, so the pointer
            // is valid for the whole call to button(). Storing the pointer in a variable first
            // would leave it dangling.
            const QPushButton* action = button(shows.action.toLatin1().constData());
            EXPECT_EQ(action->text(), shows.action_label);
            EXPECT_EQ(action->isEnabled(), shows.action_enabled);
        }
        EXPECT_EQ(button("refresh-t3-handoff")->isEnabled(), shows.refresh_enabled);
        // The width steps and the ways out never turn off.
        for (const char* always :
             {"narrow-handoff-drawer", "widen-handoff-drawer", "close-t3-handoff", "dismiss-t3-handoff"}) {
            EXPECT_TRUE(find(always)->isEnabled()) << always;
        }
    }

    // Declared before drawer_ on purpose of order: members are destroyed in reverse, so the drawer
    // goes first while the fixture still holds the server.
    std::shared_ptr<ScriptedServer> server_ = std::make_shared<ScriptedServer>();
    std::unique_ptr<ReviewDrawer> drawer_;
};

// The last argument says whether the target is connected. Passing false for a selected target
// gives the preview instead of the form.
const json studio = connection("c1", "Studio", true);
const QString start = QStringLiteral("start-t3-task");

// What each of the drawer's states shows, by the state's name.
const std::map<std::string, Shows>& expected() {
    // Built on the first call, from inside a running test, when the namespace-level string it
    // copies from is already constructed. The keys must equal the names that drawer_states()
    // yields.
    static const std::map<std::string, Shows> shows = {
        {"loading", {.body = Body::preparing, .refresh_enabled = false}},
        {"load-failed", {.body = Body::load_failed}},
        {"no-target", {.body = Body::preview, .action = start, .action_label = "Start in T3 Code"}},
        {"not-connected", {.body = Body::preview, .action = start, .action_label = "Start in T3 Code"}},
        {"unavailable", {.body = Body::preview, .action = start, .action_label = "Start in T3 Code"}},
        {"ready",
         {.body = Body::form,
          .project_section = true,
          .action = start,
          .action_label = "Start in T3 Code",
          .action_enabled = true}},
        {"copy-target",
         {.body = Body::form,
          .action = QStringLiteral("copy-handoff-markdown"),
          .action_label = "Copy Markdown",
          .action_enabled = true}},
        {"submitting",
         {.body = Body::form,
          .project_section = true,
          .fields_enabled = false,
          .brief_note = "Submitted",
          .close = "Close",
          .action = start,
          .action_label = "Starting\u2026",
          .refresh_enabled = false}},
        {"attempt",
         {.body = Body::form,
          .project_section = true,
          .fields_enabled = false,
          .brief_note = "Submitted",
          .close = "Close",
          .action = start,
          .action_label = "Retry same T3 task",
          .action_enabled = true}},
        {"receipt",
         {.body = Body::receipt,
          .close = "Close",
          .action = QStringLiteral("open-t3-task"),
          .action_label = "Open in T3 Code",
          .action_enabled = true}},
    };
    return shows;
}

TEST_F(HandoffDrawer, EachStateShowsItsBodyTextsAndFooter) {
    for (const DrawerState& state : drawer_states()) {
        SCOPED_TRACE(state.name);
        // Fatal, because at() further down would throw for a state that has no row. A state added
        // to drawer_states() therefore needs a row in expected() too.
        ASSERT_TRUE(expected().contains(state.name));
        // A state may end with requests still held. They are released and the old drawer settles
        // before server_ is replaced, because settle() looks at the drawer and the server as a
        // pair.
        server_->release_all();
        if (drawer_) {
            settle();
        }
        server_ = std::make_shared<ScriptedServer>();
        state.script(*server_);
        ReviewDrawer& drawer = open();
        // Some states are reached only by acting on the open drawer. Those that the script alone
        // produces leave this empty.
        if (state.then) {
            state.then(drawer);
            settle();
        }
        expect_shows(expected().at(state.name));
        // The split may narrow the drawer to its smallest pane, and the drawer must still fit.
        EXPECT_LE(drawer.minimumSizeHint().width(), 320);
    }
}

TEST_F(HandoffDrawer, TheErrorLineComesFirstAndStaysWithWhatWasLoaded) {
    // A failed reload keeps the preview, and a receipt stays the receipt's two lines only.
    for (const bool receipt : {false, true}) {
        SCOPED_TRACE(receipt ? "receipt" : "preview");
        server_ = std::make_shared<ScriptedServer>();
        // The target is not connected, so the first round shows the preview. In the second round
        // the receipt takes precedence over that same unconnected target. The null argument gives
        // a receipt without a thread URL.
        ready_on(json::array({connection("c1", "Studio", false)}), std::nullopt,
                 receipt ? DraftSpec{.receipt = receipt_body(nullptr)} : DraftSpec{});
        open();
        // Set after open(), so the first load has succeeded and only the refresh fails. That is
        // what leaves something loaded to keep.
        server_->answer(Kind::load, status(502, ""));
        click("refresh-t3-handoff");
        ASSERT_TRUE(shown("handoff-error"));
        // The 502 has an empty body, so the line is made from the HTTP status. When the answer
        // carries an "error" text, as in the launch tests, that text is shown instead.
        EXPECT_EQ(text_of("handoff-error"), QStringLiteral("Varnel returned HTTP 502 Bad Gateway"));
        const char* kept = receipt ? "handoff-receipt-heading" : "handoff-brief-preview";
        ASSERT_TRUE(shown(kept));
        // y() is measured from the widget's parent, so this comparison tells the order on screen
        // only while both widgets have the same parent.
        EXPECT_LT(find("handoff-error")->y(), find(kept)->y());
        EXPECT_EQ(shown("handoff-form"), false);
        if (receipt) {
            EXPECT_EQ(text_of("handoff-receipt-heading"),
                      QStringLiteral("Handed off to T3 Code \u00B7 Site"));
            EXPECT_EQ(text_of("handoff-receipt-status"),
                      QStringLiteral("Task th-42 \u00B7 running. Continue in T3 Code. Varnel keeps this "
                                     "handoff receipt."));
            EXPECT_EQ(button("close-t3-handoff")->text(), QStringLiteral("Close"));
            EXPECT_FALSE(shown("open-t3-task")) << "a receipt without a thread URL offers no link";
        }
        // Ends the drawer before the next round replaces server_, so that no drawer is ever paired
        // with a server it was not opened on.
        drawer_.reset();
    }
}

TEST_F(HandoffDrawer, OnlyASafeThreadUrlIsOffered) {
    struct Link {
        const char* url;
        bool offered;
    };
    // Each refused row departs from the accepted form in one respect: a query, a fragment, a port,
    // another host, plain http, an extra path segment, or another first segment. A row that
    // differed in two would not show which check refused it.
    const Link links[] = {
        {safe_thread_url, true},
        {"https://app.t3.codes/threads/env-1/th-42?x=1", false},
        {"https://app.t3.codes/threads/env-1/th-42#top", false},
        {"https://app.t3.codes:8443/threads/env-1/th-42", false},
        {"https://evil.example.com/threads/env-1/th-42", false},
        {"http://app.t3.codes/threads/env-1/th-42", false},
        {"https://app.t3.codes/threads/env-1/th-42/more", false},
        {"https://app.t3.codes/projects/env-1/th-42", false},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.url);
        server_ = std::make_shared<ScriptedServer>();
        ready_on(json::array({studio}), std::nullopt, {.receipt = receipt_body(link.url)});
        open();
        // A refused address leaves the receipt without a second button. It must not bring the
        // start button back, since the task was already handed off.
        EXPECT_EQ(shown("open-t3-task"), link.offered);
        EXPECT_FALSE(shown("start-t3-task"));
        drawer_.reset();
    }
}

// Records the addresses the drawer asks the desktop to open.
class Opened : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Has to be a slot: the desktop services call it by its name, as text, through the
    // meta-object. That is also why the class carries Q_OBJECT and the moc output is included at
    // the end.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(HandoffDrawer, OpenInT3CodeOpensTheReceiptsThread) {
    Opened opened;
    // Catches https addresses for the whole process, so the click reaches this object and not a
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    ready_on(json::array({studio}), std::nullopt, {.receipt = receipt_body(safe_thread_url)});
    open();
    click("open-t3-task");
    // The registration outlives the test unless it is removed, while the receiver is a local
    // object that ends with it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Comparing the whole list also fails when the address is opened twice.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QString::fromLatin1(safe_thread_url))});
}

TEST_F(HandoffDrawer, TheProjectSectionSaysWhatTheDraftAndTheSelectionAre) {
    struct Case {
        const char* name;
        DraftSpec draft;
        QString chip;
        QString help;
        bool start_enabled;
    };
    // The last row leaves out both values. A missing mode reads as "Plan mode", the same as an
    // explicit "plan", while a missing project turns the start off and changes the help line.
    const Case cases[] = {
        {"work mode, project matched",
         {},
         "Work mode",
         "Review the selected project, or choose another before starting.",
         true},
        {"plan mode",
         {.mode = "plan"},
         "Plan mode",
         "Review the selected project, or choose another before starting.",
         true},
        {"no mode, no match",
         {.selected_project = nullptr, .mode = nullptr},
         "Plan mode",
         "No clear project match. Choose one before starting.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_ = std::make_shared<ScriptedServer>();
        ready_on(json::array({studio}), std::nullopt, c.draft);
        open();
        EXPECT_EQ(find<QLabel>("handoff-chip")->text(), c.chip);
        EXPECT_EQ(text_of("handoff-project-help"), c.help);
        EXPECT_EQ(text_of("handoff-detail"),
                  QStringLiteral("Project matched from the thread's working folder."));
        auto* project = find<agents::ChoiceSelect>("handoff-project");
        EXPECT_TRUE(project->isEnabled());
        EXPECT_EQ(project->accessibleName(), QStringLiteral("T3 project"));
        // start_enabled also stands for "a project is selected": with one, the select shows its
        // name and folder, and without one the prompt to choose.
        EXPECT_EQ(project->label(), c.start_enabled ? QStringLiteral("Site \u00B7 /home/sam/p1")
                                                    : QStringLiteral("Choose a T3 project"));
        EXPECT_EQ(button("start-t3-task")->isEnabled(), c.start_enabled);
        drawer_.reset();
    }
}

TEST_F(HandoffDrawer, ADrawerOnceWideStillNarrowsToTheSmallestPane) {
    // The long name and endpoint make the full label wider than the smallest pane. With short ones
    // the width checks would hold even if labels were not cut.
    json studio_far = connection("c1", "Studio with a name long enough to fill a row", true);
    studio_far["endpoint"] = "https://a-long-host-name.build-farm.example.com:8443/t3/mcp";
    ready_on(json::array({studio_far}));
    ReviewDrawer& drawer = open();
    // Laid out wide, the selects show their whole labels; narrowed, they cut them again.
    drawer.resize(720, 640);
    // Lets the layout take in the new width before it is measured. Without this step the narrowing
    // below might start from a drawer that was never laid out wide.
    QApplication::processEvents();
    EXPECT_LE(drawer.minimumSizeHint().width(), 320);
    drawer.resize(320, 640);
    QApplication::processEvents();
    EXPECT_LE(drawer.minimumSizeHint().width(), 320);
    // right() is the last pixel inside, x + width - 1: a select at x 0 with width 320 gives 319.
    EXPECT_LE(find("handoff-target")->geometry().right(), 320);
}

TEST_F(HandoffDrawer, ChoosingAProjectEnablesTheStart) {
    ready_on(json::array({studio}), std::nullopt, {.selected_project = nullptr});
    open();
    ASSERT_FALSE(button("start-t3-task")->isEnabled());
    auto* project = find<agents::ChoiceSelect>("handoff-project");
    // list() gives the open list and is null when none is open, so the select has to be clicked
    // before a choice can be made.
    project->click();
    ASSERT_NE(project->list(), nullptr);
    project->list()->choose(QStringLiteral("p1"));
    // Checked without settling first: the choice takes effect in the drawer at once and needs no
    // answer from the server.
    EXPECT_TRUE(button("start-t3-task")->isEnabled());
    EXPECT_EQ(text_of("handoff-project-help"),
              QStringLiteral("Review the selected project, or choose another before starting."));
}

TEST_F(HandoffDrawer, AnUnavailableDraftWithAnAttemptShowsTheLockedForm) {
    // An unavailable draft by itself shows the preview, as the "unavailable" state does. The
    // attempt takes precedence and brings the form, filled with what was sent and not with the
    // draft's own title and brief.
    ready_on(json::array({studio}), std::nullopt,
             {.available = false, .detail = "T3 is not reachable.", .attempt = attempt_body("p1")});
    open();
    ASSERT_TRUE(shown("handoff-form"));
    EXPECT_FALSE(shown("handoff-brief-preview"));
    EXPECT_EQ(find<QLineEdit>("handoff-title")->text(), QStringLiteral("Fix the login bug (sent)"));
    EXPECT_EQ(find<BriefField>("handoff-brief")->toPlainText(), QStringLiteral("The brief as it was sent."));
    auto* project = find<agents::ChoiceSelect>("handoff-project");
    EXPECT_FALSE(project->isEnabled());
    // With the draft unavailable, its detail takes the place of the usual help text.
    EXPECT_EQ(text_of("handoff-project-help"), QStringLiteral("T3 is not reachable."));
    EXPECT_FALSE(shown("handoff-detail")) << "the detail is the help line already";
    EXPECT_EQ(button("start-t3-task")->text(), QStringLiteral("Retry same T3 task"));
    EXPECT_FALSE(button("start-t3-task")->isEnabled()) << "nothing may start while the draft is unavailable";
}

TEST_F(HandoffDrawer, RefreshLoadsTheDraftAgainButNotWhileALoadRuns) {
    ready_on(json::array({studio}));
    open();
    ASSERT_EQ(server_->sent(Kind::load).size(), 1U);
    EXPECT_EQ(server_->sent(Kind::load).front().path, "/conversations/c%201/handoff");
    // The two counts are compared with each other, not with a fixed number, so the test does not
    // depend on how often opening asks for them.
    EXPECT_EQ(server_->sent(Kind::list).size(), server_->sent(Kind::targets).size());
    // Held before the click, so the refresh is sent but stays unanswered while the checks below
    // run.
    server_->hold(Kind::load);
    click("refresh-t3-handoff");
    EXPECT_EQ(server_->sent(Kind::load).size(), 2U);
    EXPECT_FALSE(button("refresh-t3-handoff")->isEnabled());
    // Called directly because the refresh button is off by now. This tests that load() itself
    // refuses to overlap: the count stays at 2, one from opening and one from the refresh.
    drawer_->load();
    settle();
    EXPECT_EQ(server_->sent(Kind::load).size(), 2U) << "a second load waits for the first";
    server_->release(Kind::load);
    settle();
    EXPECT_TRUE(button("refresh-t3-handoff")->isEnabled());
    EXPECT_GE(server_->sent(Kind::list).size(), 2U) << "the list follows the draft";
}

TEST_F(HandoffDrawer, StartRemembersTheTargetLaunchesAndShowsTheReceipt) {
    ready_on(json::array({studio}));
    server_->answer(Kind::launch, ok(receipt_body(safe_thread_url)));
    open();
    // Opening may already have sent such requests, so the test counts the increase. Starting must
    // add exactly one, naming the selected target although nobody picked it by hand.
    const auto remembered_before = server_->sent(Kind::remember).size();
    click("start-t3-task");
    const auto launches = server_->sent(Kind::launch);
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(launches.front().path, "/conversations/c%201/handoff");
    const json body = json::parse(*launches.front().body);
    EXPECT_EQ(body.value("requestId", ""), "req-1");
    EXPECT_EQ(body.value("projectId", ""), "p1");
    EXPECT_EQ(body.value("title", ""), "Fix the login bug");
    const auto remembered = server_->sent(Kind::remember);
    ASSERT_EQ(remembered.size(), remembered_before + 1);
    EXPECT_EQ(json::parse(*remembered.back().body), (json{{"targetId", "c1"}}));
    EXPECT_TRUE(shown("handoff-receipt-heading"));
    EXPECT_TRUE(shown("open-t3-task"));
}

TEST_F(HandoffDrawer, AFailedLaunchIsRetriedOrStartedAfresh) {
    struct Case {
        int code;
        bool kept;
        QString label;
    };
    // 409 leaves open whether the task exists, so the attempt is kept: the fields lock, the note
    // is added and the button retries. 400 is a plain refusal: the fields stay editable and the
    // button offers a new start.
    for (const Case& c : {Case{409, true, "Retry same T3 task"}, Case{400, false, "Start in T3 Code"}}) {
        SCOPED_TRACE(c.code);
        server_ = std::make_shared<ScriptedServer>();
        ready_on(json::array({studio}));
        server_->answer(Kind::launch, status(c.code, R"({"error":"T3 refused the task."})"));
        open();
        click("start-t3-task");
        const QString retry_note = QStringLiteral("\nThe request may already have reached T3. Retry checks "
                                                  "the same task; it does not start a second "
                                                  "one.");
        EXPECT_EQ(text_of("handoff-error"),
                  QStringLiteral("T3 refused the task.") + (c.kept ? retry_note : ""));
        EXPECT_EQ(button("start-t3-task")->text(), c.label);
        EXPECT_TRUE(button("start-t3-task")->isEnabled());
        EXPECT_EQ(find("handoff-title")->isEnabled(), !c.kept);
        if (c.kept) {
            // setText() works on a disabled field, where typed keys would not. The changed title
            // must not reach the retry, whose body is compared as a whole with the first one,
            // request id included.
            find<QLineEdit>("handoff-title")->setText(QStringLiteral("Not sent"));
            click("start-t3-task");
            const auto launches = server_->sent(Kind::launch);
            ASSERT_EQ(launches.size(), 2U);
            EXPECT_EQ(launches[1].body, launches[0].body) << "a retry sends the same request";
        }
        drawer_.reset();
    }
}

TEST_F(HandoffDrawer, CopyPutsTheMarkdownOnTheClipboardUntilTheTextChanges) {
    // The empty project list shows that copying needs no project: the section is hidden and the
    // button still works.
    ready_on(json::array({studio}), "copy-markdown", {.projects = json::array()});
    open();
    EXPECT_FALSE(shown("handoff-project-section"));
    // Emptied first, so that text left by an earlier copy cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    click("copy-handoff-markdown");
    EXPECT_EQ(
        QGuiApplication::clipboard()->text(),
        QStringLiteral("# Fix the login bug\n\nThe login form drops the session cookie.\nFind out why and "
                       "fix it.\n"));
    EXPECT_EQ(json::parse(*server_->sent(Kind::remember).back().body), (json{{"targetId", "copy-markdown"}}));
    EXPECT_EQ(button("copy-handoff-markdown")->text(), QStringLiteral("Copied Markdown"));
    // One typed character is enough to take the "Copied" notice away, because the clipboard no
    // longer holds the text in the form.
    QTest::keyClicks(find("handoff-title"), QStringLiteral("!"));
    EXPECT_EQ(button("copy-handoff-markdown")->text(), QStringLiteral("Copy Markdown"));
    EXPECT_EQ(drawer_->panel().title(), "Fix the login bug!");
    // Copies again to bring the notice back. Without it the check after the edit of the brief
    // would pass on the label already reset by the title.
    click("copy-handoff-markdown");
    auto* brief = find<BriefField>("handoff-brief");
    brief->moveCursor(QTextCursor::End);
    QTest::keyClicks(brief, QStringLiteral("x"));
    EXPECT_EQ(button("copy-handoff-markdown")->text(), QStringLiteral("Copy Markdown"));
    EXPECT_TRUE(drawer_->panel().brief().ends_with("x"));
}

TEST_F(HandoffDrawer, APickedTargetIsRememberedAndTheBodyFollowsIt) {
    // The remembered target wins although it is not connected and another one is. That gives the
    // preview to start from.
    ready_on(json::array({studio, connection("c2", "Laptop", false)}), "c2");
    open();
    ASSERT_TRUE(shown("handoff-brief-preview")) << "the remembered target is not connected";
    const auto remembered = server_->sent(Kind::remember).size();
    auto* target = find<agents::ChoiceSelect>("handoff-target");
    target->click();
    ASSERT_NE(target->list(), nullptr);
    target->list()->choose(QStringLiteral("c1"));
    // The choice sends a request to remember the target, which has to be in before the requests
    // are counted.
    settle();
    EXPECT_EQ(drawer_->panel().connections().selected_target, "c1");
    ASSERT_EQ(server_->sent(Kind::remember).size(), remembered + 1);
    EXPECT_EQ(json::parse(*server_->sent(Kind::remember).back().body), (json{{"targetId", "c1"}}));
    EXPECT_TRUE(shown("handoff-form"));
    EXPECT_TRUE(shown("handoff-project-section"));
}

TEST_F(HandoffDrawer, AConnectionChangeIsSentThenTheDraftReloadedAndTheNewTargetRemembered) {
    ready_on(json::array({studio}));
    open();
    const auto loads = server_->sent(Kind::load).size();
    click("add-t3-connection");
    QTest::keyClicks(find("t3-connection-name"), QStringLiteral("Laptop"));
    QTest::keyClicks(find("t3-connection-endpoint"), QStringLiteral("https://laptop.example.com/mcp"));
    server_->hold(Kind::change);
    // The new target's id comes from this answer; the request carries just the name and endpoint.
    // That "c2" is remembered below shows the drawer took the id from the server.
    server_->answer(Kind::change, ok(connection("c2", "Laptop", false)));
    click("save-t3-connection");
    // While the change runs nothing else may start.
    EXPECT_FALSE(button("refresh-t3-handoff")->isEnabled());
    EXPECT_FALSE(button("start-t3-task")->isEnabled());
    server_->release(Kind::change);
    settle();
    const auto changes = server_->sent(Kind::change);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes.front().method, "POST");
    EXPECT_EQ(changes.front().path, "/handoff/t3/connections");
    EXPECT_EQ(json::parse(*changes.front().body),
              (json{{"name", "Laptop"}, {"endpoint", "https://laptop.example.com/mcp"}}));
    EXPECT_EQ(json::parse(*server_->sent(Kind::remember).back().body), (json{{"targetId", "c2"}}));
    EXPECT_EQ(server_->sent(Kind::load).size(), loads + 1) << "the draft is reloaded after a change";
    EXPECT_TRUE(button("refresh-t3-handoff")->isEnabled());
}

TEST_F(HandoffDrawer, TheConnectionFormClosesWhenTheOwnerAsks) {
    ready_on(json::array({studio}));
    open();
    click("manage-t3-connections");
    ASSERT_TRUE(drawer_->panel().connections().form_open);
    // No settle() follows: the owner's call must close the form at once, without a request.
    drawer_->hide_connection_form();
    EXPECT_FALSE(drawer_->panel().connections().form_open);
    EXPECT_FALSE(shown("close-t3-connections"));
}

TEST_F(HandoffDrawer, ACopyNoticeLastsUntilAnotherTargetIsChosen) {
    ready_on(json::array({studio}), "copy-markdown");
    open();
    click("copy-handoff-markdown");
    ASSERT_EQ(button("copy-handoff-markdown")->text(), QStringLiteral("Copied Markdown"));
    auto* target = find<agents::ChoiceSelect>("handoff-target");
    // Goes away from the copy target and back to it. Checking after the first pick would prove
    // little, since the copy button is not the footer's action then; coming back must not revive
    // the old notice.
    for (const char* pick : {"c1", "copy-markdown"}) {
        target->click();
        ASSERT_NE(target->list(), nullptr);
        target->list()->choose(QString::fromLatin1(pick));
        settle();
    }
    EXPECT_EQ(button("copy-handoff-markdown")->text(), QStringLiteral("Copy Markdown"));
}

TEST_F(HandoffDrawer, CopyWaitsWhileTheDraftReloads) {
    ready_on(json::array({studio}), "copy-markdown");
    open();
    ASSERT_TRUE(button("copy-handoff-markdown")->isEnabled());
    // Unlike the first load, which shows the preparing text, a reload leaves the form in place and
    // only turns the copying off until the answer is in.
    server_->hold(Kind::load);
    click("refresh-t3-handoff");
    EXPECT_FALSE(button("copy-handoff-markdown")->isEnabled());
    EXPECT_TRUE(shown("handoff-form")) << "the loaded draft stays while it reloads";
    server_->release(Kind::load);
    settle();
    EXPECT_TRUE(button("copy-handoff-markdown")->isEnabled());
}

TEST_F(HandoffDrawer, TheWidthButtonsAskForSteps) {
    ready_on(json::array({studio}));
    open();
    // Created after open(), so it records just the two clicks.
    QSignalSpy steps(drawer_.get(), &ReviewDrawer::step_requested);
    click("narrow-handoff-drawer");
    click("widen-handoff-drawer");
    ASSERT_EQ(steps.size(), 2);
    // The sign gives the direction: -40 narrows and 40 widens. The drawer only emits the step;
    // applying it is left to whoever receives the signal.
    EXPECT_EQ(steps[0][0].toFloat(), -40.0F);
    EXPECT_EQ(steps[1][0].toFloat(), 40.0F);
    // The text is the minus sign U+2212, not a hyphen. A symbol says little when read aloud, so
    // the accessible name carries the meaning.
    EXPECT_EQ(button("narrow-handoff-drawer")->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(button("narrow-handoff-drawer")->accessibleName(), QStringLiteral("Narrow review drawer"));
    EXPECT_EQ(button("widen-handoff-drawer")->toolTip(), QStringLiteral("Widen review drawer"));
}

TEST_F(HandoffDrawer, EveryWayOutAsksToCloseAndClosesTheConnectionForm) {
    // The functions look their widget up when they are called. They have to, because the drawer is
    // replaced in each round and a pointer taken here would not fit it.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"dismiss icon", [this] { click("dismiss-t3-handoff"); }},
        {"Cancel", [this] { click("close-t3-handoff"); }},
        {"Escape in the title", [this] { QTest::keyClick(find("handoff-title"), Qt::Key_Escape); }},
        {"Escape in the brief", [this] { QTest::keyClick(find("handoff-brief"), Qt::Key_Escape); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        server_ = std::make_shared<ScriptedServer>();
        ready_on(json::array({studio}));
        open();
        // The form is opened first, so that its closing can be seen afterwards.
        click("add-t3-connection");
        ASSERT_TRUE(drawer_->panel().connections().form_open);
        QApplication::setActiveWindow(drawer_.get());
        find("handoff-title")->setFocus();
        // Activation arrives through the event loop, so the test waits for it before it sends keys
        // to the fields.
        ASSERT_TRUE(QTest::qWaitForWindowActive(drawer_.get()));
        QSignalSpy closing(drawer_.get(), &ReviewDrawer::close_requested);
        way();
        // Exactly one request to close: an Escape handled by both the field and the drawer would
        // give two. The drawer itself still exists here, since it only asks.
        EXPECT_EQ(closing.size(), 1);
        EXPECT_FALSE(drawer_->panel().connections().form_open);
        // adding is a flag of its own beside form_open, and leaving must clear both.
        EXPECT_FALSE(drawer_->panel().connections().adding);
        const auto* dismiss = find<QToolButton>("dismiss-t3-handoff");
        EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Close review drawer"));
        EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Close review drawer"));
        drawer_.reset();
    }
}

TEST_F(HandoffDrawer, EscapeInAnOpenSelectListClosesOnlyTheList) {
    ready_on(json::array({studio}));
    open();
    QApplication::setActiveWindow(drawer_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(drawer_.get()));
    QSignalSpy closing(drawer_.get(), &ReviewDrawer::close_requested);
    auto* project = find<agents::ChoiceSelect>("handoff-project");
    project->click();
    ASSERT_NE(project->list(), nullptr);
    // The key goes to the list's filter field and must stop there; if it travelled on to the
    // drawer, the spy would count a request to close.
    QTest::keyClick(project->list()->filter(), Qt::Key_Escape);
    // The list may go away later than the key press, so its end is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return project->list() == nullptr; }, patience_ms));
    EXPECT_EQ(closing.size(), 0);
}

TEST_F(HandoffDrawer, AFieldBeingTypedInKeepsItsFocusAndTextOverAReload) {
    ready_on(json::array({studio}));
    open();
    QApplication::setActiveWindow(drawer_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(drawer_.get()));
    auto* title = find<QLineEdit>("handoff-title");
    title->setFocus();
    // Moves the cursor to the end without selecting. Typing over a selection would replace the
    // title instead of adding to it.
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" now"));
    // The server answers with its own title again, and the text typed here must win over it.
    drawer_->load();
    settle();
    // The same pointer means the field was kept and not rebuilt, on which the lines below rely
    // when they go on using title.
    EXPECT_EQ(find<QLineEdit>("handoff-title"), title);
    EXPECT_TRUE(title->hasFocus());
    EXPECT_EQ(title->text(), QStringLiteral("Fix the login bug now"));
    EXPECT_EQ(title->cursorPosition(), title->text().size());
    // One load from opening and one from the call above, which proves that the reload really took
    // place.
    EXPECT_EQ(server_->sent(Kind::load).size(), 2U);
}

TEST_F(HandoffDrawer, AnErrorBringsTheFieldsBackToTheTop) {
    // The prompt has 31 lines: a row of 40 letters, then 30 line breaks with "end" after the last.
    // The brief takes its largest height, and the form becomes taller than the drawer.
    ready_on(json::array({studio}), std::nullopt,
             {.prompt = std::string(40, 'x') + std::string(30, '\n') + "end"});
    server_->answer(Kind::launch, status(400, R"({"error":"The brief was refused."})"));
    open();
    drawer_->resize(420, 360);
    QScrollBar* bar = find<QScrollArea>("handoff-review-fields")->verticalScrollBar();
    // A precondition for the last check: without anything to scroll, the bar would be at 0
    // whatever the drawer did.
    ASSERT_GT(bar->maximum(), 0) << "the form is taller than the drawer";
    bar->setValue(bar->maximum());
    click("start-t3-task");
    EXPECT_EQ(text_of("handoff-error"), QStringLiteral("The brief was refused."));
    // The error line is the first thing in the fields, so it is in view only when they are
    // scrolled back to the top.
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(HandoffDrawer, TheBriefGrowsFromEightToFourteenRows) {
    ready_on(json::array({studio}));
    open();
    auto* brief = find<BriefField>("handoff-brief");
    EXPECT_EQ(brief->rows(), BriefField::fewest_rows);
    const int short_height = brief->height();
    // Ten line breaks make eleven lines, the last one empty, and that one counts as a row. Eleven
    // lies between the two limits, so it is taken as it is; the 41 lines further down are cut to
    // the upper limit.
    brief->setPlainText(QString(QStringLiteral("line\n")).repeated(10));
    EXPECT_EQ(brief->rows(), 11);
    EXPECT_GT(brief->height(), short_height);
    brief->setPlainText(QString(QStringLiteral("line\n")).repeated(40));
    EXPECT_EQ(brief->rows(), BriefField::most_rows);
    EXPECT_EQ(brief->accessibleName(), QStringLiteral("Handoff brief"));
    EXPECT_EQ(brief->placeholderText(), QStringLiteral("Review and edit the handoff brief"));
}

TEST_F(HandoffDrawer, AThemeChangeRecoloursTheTexts) {
    ready_on(json::array({studio}));
    open();
    // Compares style sheets as text, so no drawing is needed.
    const auto colour_of = [&](const char* name) { return find<QLabel>(name)->styleSheet(); };
    const QString light_help = colour_of("handoff-project-help");
    // Applied to the open drawer without a reload; the existing labels must take the new colours.
    drawer_->show_palette(palette(prefs::Mode::dark));
    const QString dark_help = colour_of("handoff-project-help");
    EXPECT_NE(light_help, dark_help);
    // The expected value is built from the dark palette's muted colour with the look helpers, not
    // written out, so the test still holds when the theme's colours change.
    EXPECT_EQ(dark_help,
              look::text_colour(look::text_qcolor(palette(prefs::Mode::dark), model::look::Field::muted)));
}

} // namespace
} // namespace varnel_desktop::view::handoff::testing

#include "handoff_drawer_test.moc"
