// The main window's pieces laid out as the window will place them, on a real X display (under xvfb-run), in
// the Varnel light and dark themes with animations at rest: the sidebar's thread rows, a turn's header,
// steps, approval card and reply, the setup checklist card and the composer's pane. PNGs go to the build
// folder's screenshots/ for a person to look at.
#include "tests/support/built_paths.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/model/sidebar/sidebar.hpp"
#include "view/model/thread/approval.hpp"
#include "view/model/thread/steps.hpp"
#include "view/pieces/card_pieces.hpp"
#include "view/pieces/markdown_view.hpp"
#include "view/pieces/status_pieces.hpp"
#include "view/sidebar/thread_list.hpp"
#include "view/tests/screenshot_look.hpp"
#include "view/thread/composer.hpp"
#include "view/thread/source_layout.hpp"
#include "view/thread/turn_view.hpp"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <date/tz.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace varnel_desktop::view::look {
namespace {

const std::filesystem::path screenshots = varnel_test::built::screenshots_dir;

// A fixed moment, so that the times and durations shown do not change from run to run: 20:30 UTC
// on this day is 15:30 in New York. The zone must exist in the time zone database, since
// locate_zone throws for a name it does not know.
model::thread::Now fixed_now() {
    return {*varnel::time::parse_rfc3339("2026-03-05T20:30:00Z"), date::locate_zone("America/New_York"),
            "en_US"};
}

// A capture that is finished unless the caller changes it: the status is set to done, and only the
// state of the reply varies. The recordings overwrite the status afterwards.
api::Capture capture(std::string id, std::string reply_status, std::string started) {
    api::Capture c;
    c.id = std::move(id);
    c.status = api::CaptureStatus::done;
    c.reply_status = std::move(reply_status);
    c.started_at = std::move(started);
    c.device = "Apple Watch";
    return c;
}

api::Conversation thread(std::string id, std::string title, std::string updated,
                         std::vector<api::Capture> captures) {
    api::Conversation c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.updated_at = std::move(updated);
    c.captures = std::move(captures);
    return c;
}

// Builds one sidebar row for each state a thread can be shown in here, through the same model
// function, model::sidebar::row, with a context made by hand. The rows come back in the order of
// the list below; nothing sorts them by time.
std::vector<model::sidebar::Row> thread_rows(const model::thread::Now& now) {
    auto unread = capture("u1", "done", "2026-03-05T19:00:00Z");
    unread.reply_read = false;
    auto working = capture("w1", "pending", "2026-03-05T20:25:00Z");
    // Sent to the agent at 20:26:40, which is 3 minutes 20 seconds before the fixed moment.
    working.dispatched_at = "2026-03-05T20:26:40Z";
    auto recording = capture("r1", "none", "2026-03-05T20:29:00Z");
    recording.status = api::CaptureStatus::recording;
    const std::vector<api::Conversation> threads = {
        thread("t-open", "Plan the garden beds", "2026-03-05T20:20:00Z",
               {capture("a", "done", "2026-03-05T20:10:00Z")}),
        thread("t-left", "Reply to Sam about Friday", "2026-03-05T19:05:00Z",
               {unread, capture("b", "done", "x")}),
        thread("t-work", "Fix the flaky upload test in the relay client", "2026-03-05T20:26:00Z", {working}),
        thread("t-ask", "Clean the build folder", "2026-03-05T18:00:00Z", {capture("c", "pending", "x")}),
        thread("t-rec", "", "2026-03-05T20:29:00Z", {recording}),
        thread("t-wait", "Book the dentist", "2026-03-03T15:00:00Z", {capture("d", "waiting", "x")}),
        thread("t-draft", "Groceries", "2026-03-01T15:00:00Z", {capture("e", "draft", "x")}),
        thread("t-fail", "Summarise the meeting notes", "2026-02-20T15:00:00Z",
               {capture("f", "failed", "x")}),
    };
    // The context holds pointers to this and the objects below. Being static, they stay alive for
    // the whole run, also after this function has returned.
    static const std::optional<std::string> open = "t-open";
    static model::sidebar::LeftThread left;
    // The object is shared by all calls, and the function runs once for each theme, so what the
    // previous run saw is cleared first.
    left = {};
    // The order matters: "t-left" is seen first and then "t-open", the open thread, which makes
    // "t-left" the one just left.
    left.see("t-left");
    left.see("t-open");
    static const auto read = model::sidebar::ReadState::load_from(std::nullopt);
    // Gives "t-ask" a pending approval, which its capture alone does not say; the set of leaving
    // threads below stays empty, so no row is on its way out.
    static const std::set<std::string, std::less<>> approvals = {"t-ask"};
    static const std::set<std::string, std::less<>> leaving;
    const model::sidebar::RowContext context{&open, &left, &read, &approvals, &leaving, now};
    std::vector<model::sidebar::Row> rows;
    for (const auto& t : threads) {
        rows.push_back(model::sidebar::row(t, context));
    }
    return rows;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The style is tied to the object name, so the border and fill apply to this frame and are not
// inherited by the labels and buttons inside it. The name therefore has to work as a style sheet
// id, with no spaces.
QFrame* card(const QString& name, const model::look::Palette& palette, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    const QColor border = look::qcolor(palette, model::look::Field::border);
    const QColor fill = look::qcolor(palette, model::look::Field::secondary);
    // The colours are written with their alpha, so a translucent palette colour stays translucent.
    // All three values are filled in by one arg call, so a percent sign in one value cannot be
    // taken for the next placeholder.
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                             .arg(name, fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    return frame;
}

// The turns of one thread in the states a person meets most: a reply with its kept steps open, the agent
// at work asking for approval, a message waiting for an agent, a draft, a failure and a recording.
std::vector<thread::TurnInputs> turn_states(const model::look::Palette& palette) {
    // A message that had to wait: started at 20:07, received at 20:12 and sent to the agent at
    // 20:12:30. The raw transcript differs from the cleaned one, and the long reply carries bold
    // text, code, a list and a link to show the markdown.
    auto done = capture("a1", "done", "2026-03-05T20:07:00Z");
    done.transcript = "Can you check why the upload test keeps failing on the relay?";
    done.raw_transcript = "uh can you check why the upload test keeps failing on the relay";
    done.received_at = "2026-03-05T20:12:00Z";
    done.queued = true;
    done.destination = "claude";
    done.resolved_model = "opus";
    done.dispatched_at = "2026-03-05T20:12:30Z";
    done.route = api::CaptureRoute::relay;
    done.reply_compact = "The test slept before reading the fake's log.";
    done.reply = "The test slept **200 ms** before reading the fake's log, which is not enough on a busy "
                 "machine. I made it wait on the fake instead:\n\n- `wait_for_line` replaces the sleep\n"
                 "- the test now passes 20 runs in a row\n\nSee [the run](https://ci.example.com/run/42).";
    // Three kept steps, two done and one failed, each with its own time. The test below looks for
    // the last one under index 2, so removing a step here breaks that check.
    const api::TurnActivity kept{
        {
            {{"tool", "Read tests/relay/upload_test.cpp", "done"}, "2026-03-05T20:12:35Z"},
            {{"note", "The test waits on a fixed sleep before it reads the fake's log", "done"},
             "2026-03-05T20:13:40Z"},
            {{"tool", "Run ctest -R upload --repeat until-fail:20", "failed"}, "2026-03-05T20:15:10Z"},
        },
        "Rewrote the wait"};

    auto working = capture("b1", "pending", "2026-03-05T20:25:00Z");
    working.transcript = "Clean the build folder and build it again.";
    working.destination = "hermes";
    working.typed = true;
    api::PendingApproval approval;
    approval.id = "ap1";
    approval.what = "rm -rf build-test";
    approval.is_command = true;
    approval.reason = "The build folder holds objects of an older compiler.";
    approval.recent = {"Read the CMake presets", "Ran the tests"};
    approval.choices = {"once", "session", "always", "deny"};
    // Ten minutes after the fixed moment, so the approval has not run out when it is drawn.
    approval.expires_at = "2026-03-05T20:40:00Z";
    // The first field is the id of the capture at work, "b1", which ties this activity to that
    // turn.
    const api::AgentActivity asking{
        "b1",
        "c1",
        {{"tool", "Read CMakePresets.json", "done"}, {"tool", "List build-test", "running"}},
        "I'll clear the folder first",
        approval,
        std::nullopt};

    auto waiting = capture("c1", "waiting", "2026-03-05T20:27:00Z");
    waiting.transcript = "Book the dentist for next week.";
    auto draft = capture("d1", "draft", "2026-03-05T20:28:00Z");
    draft.transcript = "Remind me to call Sam.";
    auto failed = capture("e1", "failed", "2026-03-05T20:29:00Z");
    failed.transcript = "Summarise the meeting notes.";
    failed.destination = "codex";
    failed.reply = "The provider says this account is out of credit.";
    failed.cut_short = true;
    auto recording = capture("f1", "none", "2026-03-05T20:30:00Z");
    // Overrides the finished status the helper sets. The words heard so far are in partial, as
    // there is no transcript yet.
    recording.status = api::CaptureStatus::recording;
    recording.partial = "Tell Sam I'm running ten minutes";

    // Takes the capture by value and moves it in, so each entry owns its own copy, and gives all
    // turns the same palette.
    const auto in = [&](api::Capture c) {
        thread::TurnInputs made;
        made.capture = std::move(c);
        made.palette = palette;
        return made;
    };
    // The order is relied upon by the callers, who choose turns by index: 0 is the finished reply,
    // 1 the one asking for approval, and 2 to 5 are waiting, draft, failed and recording. Calls on
    // back() change the turn pushed just before them.
    std::vector<thread::TurnInputs> states;
    states.push_back(in(done));
    states.back().steps_open = true;
    states.back().kept = model::thread::Kept{model::thread::Kept::State::Loaded, kept};
    states.push_back(in(working));
    states.back().activity = asking;
    states.push_back(in(waiting));
    states.push_back(in(draft));
    states.push_back(in(failed));
    states.back().steps_open = true;
    // The steps are open but could not be loaded, so this turn shows that message as well as its
    // own error.
    states.back().kept = model::thread::Kept{model::thread::Kept::State::Failed, {}};
    states.push_back(in(recording));
    return states;
}

// Lays out count turns starting at first, one below the other. With 0 and 2 these are a1 and b1;
// with 2 and 4 they are c1 to f1.
QWidget* turns(const model::look::Palette& palette, const model::thread::Now& now, std::size_t first,
               std::size_t count, QWidget* parent) {
    auto* column_widget = new QWidget(parent);
    // The test finds the columns by this name to set their width.
    column_widget->setObjectName(QStringLiteral("turns"));
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    const auto states = turn_states(palette);
    // The end is cut to the number of states, so a count that is too large shows fewer turns
    // instead of reading past the end.
    for (std::size_t i = first; i < std::min(states.size(), first + count); ++i) {
        auto* view = new thread::TurnView(column_widget);
        view->show_turn(states[i], now);
        column->addWidget(view);
    }
    return column_widget;
}

// Four steps, each in a different state: done, not yet, needs attention and optional. One card
// thus shows every look a step has here, and one of the steps carries a button.
QWidget* setup_card(const model::look::Palette& palette, QWidget* parent) {
    auto* frame = card(QStringLiteral("setup-card"), palette, parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("Set up Varnel"), frame));
    column->addWidget(
        pieces::setup_note(palette, "Everything you say is transcribed on this computer.", frame));
    column->addWidget(pieces::setup_step(palette, "setup-speech", "Speech model",
                                         {"Ready", model::setup::State::done}, {}, frame));
    auto* connect = new QPushButton(QStringLiteral("Connect an agent"));
    column->addWidget(pieces::setup_step(palette, "setup-agent", "Agent",
                                         {"No agent is connected yet.", model::setup::State::not_yet},
                                         {connect}, frame));
    column->addWidget(pieces::setup_step(
        palette, "setup-relay", "Secure relay",
        {"The relay refused the account token.", model::setup::State::needs_attention}, {}, frame));
    column->addWidget(pieces::setup_step(
        palette, "setup-crash", "Crash reports",
        {"Send reports automatically, or keep them here.", model::setup::State::optional}, {}, frame));
    return frame;
}

// The picker here is a plain button with a fixed text, so that no server is needed to draw the
// pane. An error is shown as well, so the picture includes that line and the height check below
// counts it.
thread::Composer* composer(QWidget* parent) {
    auto* made = new thread::Composer({[] { return std::string("http://127.0.0.1:9"); }}, {}, parent);
    auto* picker = new QPushButton(QStringLiteral("Claude Code \u00B7 opus"), made);
    picker->setProperty("ghost", true);
    made->set_picker(picker);
    made->show_error(QStringLiteral("Couldn't send: http status: 500"));
    return made;
}

class PiecesScreenshots : public ::testing::TestWithParam<std::string> {};

TEST_P(PiecesScreenshots, ThePiecesAsTheWindowPlacesThem) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    ThemeRegistry registry;
    const prefs::Mode mode = GetParam() == "light" ? prefs::Mode::light : prefs::Mode::dark;
    // The theme is set before any widget is made, and the palette taken from it is passed to each
    // piece, so the widgets and the colours painted by hand agree.
    const Theme& theme = view::testing::use_varnel_theme(registry, mode);
    ASSERT_EQ(theme.mode, mode);
    const model::look::Palette palette = look::status_palette(theme);
    const model::thread::Now now = fixed_now();

    QWidget window;
    window.setObjectName(QStringLiteral("root-view"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(1100, 860);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(&window);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setFixedWidth(300);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(6, 14, 6, 8);
    auto* title = heading(QStringLiteral("Varnel"), sidebar);
    title->setContentsMargins(10, 0, 0, 6);
    side->addWidget(title);
    auto* threads = new sidebar::ThreadList(model::sidebar::Animations::Clock::now, sidebar);
    // Switched off before the rows are set, so the picture shows them at rest and does not depend
    // on how long the window took to appear.
    threads->animations().set_enabled(false);
    // The same moment that the row texts were worked out with, so the list and its rows agree on
    // what time it is.
    threads->set_rows(thread_rows(now), palette, theme, now.at);
    side->addWidget(threads, 1);
    row->addWidget(sidebar);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // This local name hides the function turns, which is why the call below is written
    // look::turns.
    auto* turns = new QWidget;
    turns->setObjectName(QStringLiteral("conversation"));
    turns->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(turns);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(18);
    column->addWidget(setup_card(palette, turns));
    // Only the first turn, the finished reply with its steps open; the other test shows the rest.
    // The stretch after it keeps the card and the turn at the top.
    column->addWidget(look::turns(palette, now, 0, 1, turns));
    column->addStretch(1);
    scroll->setWidget(turns);
    // The composer is made without a parent, because source_layout puts it and the scroll area
    // into the pane that belongs to the window.
    auto* pane = thread::source_layout(scroll, composer(nullptr), &window);
    // With the sidebar fixed at 300 and no margins or spacing, the pane gets the remaining 800 of
    // the 1100 pixels.
    row->addWidget(pane, 1);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    std::filesystem::create_directories(screenshots);
    const auto file = screenshots / ("pieces-" + GetParam() + ".png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(file.string())));
    EXPECT_EQ(pane->composer_pane()->objectName(), "source-composer-pane");
    // The composer may take at most 55 percent of the pane, rounded down, so that the conversation
    // stays visible above it. For a pane 860 high that is 473.
    EXPECT_LE(pane->composer_pane()->height(), static_cast<int>(pane->height() * 0.55));
}

TEST_P(PiecesScreenshots, EveryKindOfTurn) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    ThemeRegistry registry;
    const prefs::Mode mode = GetParam() == "light" ? prefs::Mode::light : prefs::Mode::dark;
    const Theme& theme = view::testing::use_varnel_theme(registry, mode);
    const model::look::Palette palette = look::status_palette(theme);

    QWidget window;
    window.setObjectName(QStringLiteral("conversation"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(32);
    // Two columns of turns, as wide as the conversation pane beside the sidebar.
    row->addWidget(turns(palette, fixed_now(), 0, 2, &window), 0, Qt::AlignTop);
    // Turns 2 to 5, the short ones, go in the second column. Each call builds its turns afresh, so
    // the two columns share no widgets.
    row->addWidget(turns(palette, fixed_now(), 2, 4, &window), 0, Qt::AlignTop);
    // Only direct children are searched, so that nothing deeper inside a turn is resized should it
    // have the same name.
    for (auto* column : window.findChildren<QWidget*>(QStringLiteral("turns"), Qt::FindDirectChildrenOnly)) {
        column->setFixedWidth(720);
    }
    // Two columns of 720, the gap of 32 and two margins of 24 make 1520, which fits into 1550.
    window.resize(1550, 980);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    std::filesystem::create_directories(screenshots);
    const auto file = screenshots / ("pieces-turns-" + GetParam() + ".png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(file.string())));
    // The names end in the ids given in turn_states, so they must be changed together. They stand
    // for each of the six turns at least once, among them the third kept step of a1 and the
    // approval ap1.
    for (const char* name : {"turn-a1", "approval-ap1", "steps-a1", "step-kept-a1-2", "waiting-c1", "send-d1",
                             "error-e1", "said-f1"}) {
        auto* piece = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(piece, nullptr) << name;
        EXPECT_TRUE(piece->isVisible()) << name;
        // Nothing is drawn past the window's edge.
        const QRect inside = QRect(piece->mapTo(&window, QPoint(0, 0)), piece->size());
        // The piece's position is first converted to the window's coordinates, since its own are
        // relative to its parent and would say nothing about the edge.
        EXPECT_TRUE(window.rect().contains(inside)) << name;
    }
}

// Runs both tests once for each theme. The word chooses the mode and also ends the test's name and
// the PNG's file name, so the pictures of the two themes do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Appearances, PiecesScreenshots, ::testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace varnel_desktop::view::look
