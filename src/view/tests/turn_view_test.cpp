// Every block of a turn, the approval card and the kept steps, as the widgets draw them from the records:
// checked by object name, text and state in the widget tree, without a server.
#include "look/look_fixture.hpp"
#include "view/look/chrome.hpp"
#include "view/model/thread/steps.hpp"
#include "view/thread/approval_card.hpp"
#include "view/thread/kept_steps.hpp"
#include "view/thread/turn_view.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <date/tz.h>
#include <gtest/gtest.h>

namespace varnel_desktop::view::thread {
namespace {

// Builds captures and approvals by hand, draws them through the real widgets and looks the results
// up by object name, which ends in the record's id, as in "said-a1" or "approval-ap1". Clicks are
// read back through signal spies, and a changed state is shown by drawing again with new inputs.
// The clock is pinned so that drawn times can be compared as text: 20:30 UTC on 5 March is 3:30 PM
// in New York, five hours behind.
model::thread::Now now() {
    return {*varnel::time::parse_rfc3339("2026-03-05T20:30:00Z"), date::locate_zone("America/New_York"),
            "en_US"};
}

// The base record that the turn tests vary. It has no destination, reply or raw transcript, so a
// test that needs an agent's name or a kept-steps section has to set the destination itself. The
// start at 20:07 UTC is what the header shows as 3:07 PM.
api::Capture capture(std::string reply_status) {
    api::Capture c;
    c.id = "a1";
    c.conversation_id = "c1";
    c.started_at = "2026-03-05T20:07:00Z";
    c.status = api::CaptureStatus::done;
    c.transcript = "Check the upload test.";
    c.reply_status = std::move(reply_status);
    return c;
}

// The choices keep the order given here, which the card tests rely on. The capture id matches the
// one from capture(), so the request can sit inside that turn's activity, while its own id "ap1"
// ends the names of the card's widgets.
api::PendingApproval approval(std::vector<api::Said<api::ApprovalChoice>> choices) {
    api::PendingApproval a;
    a.id = "ap1";
    a.capture_id = "a1";
    a.conversation_id = "c1";
    a.what = "rm -rf build-test";
    a.is_command = true;
    a.reason = "Clean before the build";
    a.choices = std::move(choices);
    a.expires_at = "2026-03-05T20:40:00Z";
    return a;
}

// The text a widget shows, whatever kind it is.
QString text_of(const QWidget* widget) {
    // The three casts cover unrelated Qt classes, so at most one of them succeeds. A plain
    // container falls through to its accessible name.
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* browser = qobject_cast<const QTextBrowser*>(widget)) {
        // Plain text is read after Markdown has been rendered, so the markup is gone and a
        // paragraph break counts as one newline.
        return browser->toPlainText();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // A button that shows just an icon gives an empty string here, so tests of such buttons
        // read accessibleName() directly.
        return button->text();
    }
    return widget->accessibleName();
}

QWidget* named(const QWidget& root, const std::string& name) {
    // The search goes down through all descendants but leaves out the root itself, which is why
    // the turn's own name is checked on the view. The result is null when nothing matches, and the
    // tests use that to prove a block is absent.
    return root.findChild<QWidget*>(QString::fromStdString(name));
}

// Owns one freshly drawn turn, so no widget carries over from one case to the next. Pointers from
// operator[] belong to the view and die with it.
struct Drawn {
    std::unique_ptr<thread::TurnView> view = std::make_unique<thread::TurnView>();

    explicit Drawn(thread::TurnInputs inputs) {
        // The palette is filled in here, on the by-value copy, so cases can leave it out. A test
        // that uses TurnView directly must set it itself.
        inputs.palette = testing::light_palette();
        view->show_turn(inputs, now());
    }
    QWidget* operator[](const std::string& name) const { return named(*view, name); }
};

thread::TurnInputs inputs_of(api::Capture c, std::optional<api::AgentActivity> activity = std::nullopt) {
    thread::TurnInputs in;
    in.capture = std::move(c);
    in.activity = std::move(activity);
    return in;
}

TEST(TurnView, EachReplyStatusDrawsItsBlock) {
    // No destination is set, and that alone brings up the "Connect an agent" button. The copy
    // below names an agent and loses the button.
    auto waiting = capture("waiting");
    waiting.reply = "Hermes did not answer.";
    auto waiting_for_agent = waiting;
    waiting_for_agent.destination = "hermes";
    // When present, the short reply takes the place of the standard "Saved, waiting for the agent"
    // note.
    waiting_for_agent.reply_compact = "Hermes is offline";
    auto done = capture("done");
    done.destination = "claude";
    // The blank line and the bold marks are there to prove that the reply is rendered as Markdown:
    // the expected plain text is "All set.\nThe test waits now.", with one newline and no
    // asterisks.
    done.reply = "All set.\n\nThe test **waits** now.";
    done.reply_compact = "All set.";
    auto once = done;
    // With the short form equal to the full reply, a lead line would say the same thing twice, so
    // the case expects none.
    once.reply_compact = once.reply;
    auto cancelled = capture("cancelled");
    cancelled.destination = "codex";
    auto failed = capture("failed");
    failed.destination = "codex";
    failed.reply = "Out of credit";
    // Neither a destination nor a reply is set: the error falls back to "Failed", and there is no
    // agent whose steps could be offered.
    auto failed_silently = capture("failed");
    auto pending = capture("pending");
    pending.destination = "claude";
    api::AgentActivity working{"a1",
                               "c1",
                               {{"tool", "Read the log", "done"}, {"tool", "Run it", "running"}},
                               "\n  Found it  ",
                               std::nullopt,
                               std::nullopt};
    // This copy has a request and no decision, the next one a decision and no request, so each
    // case can check that one block appears without the other.
    api::AgentActivity asking = working;
    asking.approval = approval({"once", "deny"});
    api::AgentActivity decided = working;
    decided.decision = api::ApprovalDecision{"ap0", "once", "Apple Watch", false, "", ""};

    struct Case {
        const char* name;
        thread::TurnInputs in;
        std::map<std::string, QString> shown; // object name to its text; empty text: present, text unchecked
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"waiting without an agent",
         inputs_of(waiting),
         {{"waiting-a1", ""},
          {"waiting-note-a1", "Saved, waiting for the agent"},
          {"connect-a1", "Connect an agent"},
          {"cancel-waiting-a1", "Cancel"},
          {"retry-a1", "Retry now"},
          {"waiting-text-a1", "Hermes did not answer."}},
         {"steps-a1"}},
        {"waiting for its agent",
         inputs_of(waiting_for_agent),
         {{"waiting-note-a1", "Hermes is offline"}, {"retry-a1", "Retry now"}},
         {"connect-a1"}},
        {"working, nothing live yet",
         inputs_of(pending),
         {{"working-label-a1", "Claude Code is working\u2026"}},
         {"step-a1-0", "approval-ap1", "steps-a1"}},
        {"working with steps and text",
         inputs_of(pending, working),
         {{"step-a1-0", ""}, {"step-a1-1", ""}, {"working-reply-a1", "Found it \u258D"}},
         {"approval-ap1", "decision-a1"}},
        {"asking for approval", inputs_of(pending, asking), {{"approval-ap1", ""}}, {"decision-a1"}},
        {"answered",
         inputs_of(pending, decided),
         {{"decision-a1", "Approved once from Apple Watch"}},
         {"approval-ap1"}},
        {"draft",
         inputs_of(capture("draft")),
         {{"draft-a1", ""}, {"discard-a1", "Discard"}, {"send-a1", "Send"}},
         {"reply-a1"}},
        {"done",
         inputs_of(done),
         {{"agent-a1", "Claude Code"},
          {"lead-a1", "All set."},
          {"reply-a1", "All set.\nThe test waits now."},
          {"copy-reply-a1", ""},
          {"steps-a1", "What it did"}},
         {"kept-body-a1"}},
        {"done, its first line the whole reply", inputs_of(once), {{"reply-a1", ""}}, {"lead-a1"}},
        {"cancelled",
         inputs_of(cancelled),
         {{"cancelled-a1", "Cancelled"}, {"steps-a1", "What it did before it was cancelled"}},
         {"reply-block-a1"}},
        {"failed, its steps open",
         inputs_of(failed),
         {{"error-a1", "Out of credit"},
          {"steps-a1", "What it did before stopping"},
          {"kept-text-a1", "Loading\u2026"}},
         {}},
        {"failed before any agent", inputs_of(failed_silently), {{"error-a1", "Failed"}}, {"steps-a1"}},
        {"steered",
         inputs_of(capture("steered")),
         {{"steered-a1", "Added to the request above"}},
         {"reply-block-a1"}},
        {"none",
         inputs_of(capture("none")),
         {{"said-a1", "Check the upload test."}},
         {"working-a1", "reply-block-a1", "error-a1", "steps-a1"}},
    };
    // The trace puts the case's name into a failure message, as all cases share the same checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thread::TurnInputs in = c.in;
        if (c.name == std::string("failed, its steps open")) {
            in.steps_open = true; // as the window decides for a failed turn
        }
        const Drawn drawn(in);
        EXPECT_EQ(drawn.view->objectName(), "turn-a1");
        for (const auto& [name, text] : c.shown) {
            QWidget* widget = drawn[name];
            // A fatal check, because text_of() would dereference the null pointer. It ends the
            // whole test, so later cases do not run after a missing widget.
            ASSERT_NE(widget, nullptr) << name;
            if (!text.isEmpty()) {
                // Surrounding whitespace is trimmed from the drawn text alone, so expected texts
                // must be written without any.
                EXPECT_EQ(text_of(widget).trimmed(), text) << name;
            }
        }
        for (const auto& name : c.absent) {
            EXPECT_EQ(drawn[name], nullptr) << name;
        }
    }
}

TEST(TurnView, HeaderMarksTheJourneyAndOffersAsSaidAndCopy) {
    // Many header marks are switched on in one record. The "failed" tag comes from the capture's
    // own status, since the reply status is "none".
    auto c = capture("none");
    c.device = "desktop";
    c.raw_transcript = "uh check the upload test";
    c.queued = true;
    // The two routes differ on purpose: the expected text names both the way the capture came in
    // and the way the watch sent it.
    c.route = api::CaptureRoute::relay;
    c.client_route = api::CaptureRoute::direct;
    c.cut_short = true;
    c.status = api::CaptureStatus::failed;
    thread::TurnInputs in = inputs_of(c);
    // Selects the raw transcript, so "said-a1" must begin with "uh" and the toggle must be drawn
    // as checked.
    in.as_said = true;
    const Drawn drawn(in);
    EXPECT_EQ(drawn["time-a1"]->accessibleName(), "Typed 3:07 PM");
    EXPECT_FALSE(drawn["time-a1"]->toolTip().isEmpty()); // the capture's journey
    EXPECT_EQ(drawn["late-a1"]->accessibleName(), "Delivered from the watch's queue");
    EXPECT_EQ(drawn["route-a1"]->accessibleName(),
              "Came in through the relay, though the watch sent it directly");
    EXPECT_EQ(drawn["cut-short-a1"]->accessibleName(), "Cut short");
    EXPECT_EQ(text_of(drawn["tag-a1"]), "failed");
    auto* as_said = qobject_cast<QAbstractButton*>(drawn["as-said-a1"]);
    ASSERT_NE(as_said, nullptr);
    EXPECT_TRUE(as_said->isChecked());
    EXPECT_EQ(as_said->accessibleName(), "As said");
    // The tooltip tells what the next click does, which is to go back to the cleaned-up text,
    // while the accessible name stays "As said" in the checked state.
    EXPECT_EQ(as_said->toolTip(), "Show it cleaned up");
    EXPECT_EQ(text_of(drawn["said-a1"]), "uh check the upload test");
    EXPECT_EQ(drawn["copy-said-a1"]->accessibleName(), "Copy transcript");

    QSignalSpy toggled(drawn.view.get(), &thread::TurnView::as_said_toggled);
    // The view reports the click by signal. Which text is shown comes in through
    // TurnInputs::as_said.
    as_said->click();
    EXPECT_EQ(toggled.count(), 1);
}

TEST(TurnView, ARecordingShowsLiveWordsWithACaretAndNoControls) {
    auto c = capture("none");
    c.status = api::CaptureStatus::recording;
    c.transcript.reset();
    c.raw_transcript = "uh";
    const Drawn drawn(inputs_of(c));
    EXPECT_EQ(text_of(drawn["said-a1"]), "Listening\u2026 \u258D");
    // Plain text format keeps Qt from reading markup characters in the label as rich text. The
    // cast also requires a QLabel here: another kind of widget would give null and crash the test.
    EXPECT_EQ(qobject_cast<QLabel*>(drawn["said-a1"])->textFormat(), Qt::PlainText);
    EXPECT_EQ(drawn["as-said-a1"], nullptr);
    EXPECT_EQ(drawn["copy-said-a1"], nullptr);
    EXPECT_EQ(text_of(drawn["tag-a1"]), "recording");
}

TEST(TurnView, ButtonsSayWhatWasClickedAndARebuildHappensOnlyOnChange) {
    thread::TurnInputs in = inputs_of(capture("draft"));
    in.palette = testing::light_palette();
    // One view is kept across several show_turn() calls, since the test is about what survives a
    // redraw. Drawn would make a new view each time.
    thread::TurnView view;
    view.show_turn(in, now());
    QSignalSpy drafts(&view, &thread::TurnView::draft_chosen);
    auto* send = view.findChild<QAbstractButton*>(QStringLiteral("send-a1"));
    send->click();
    // Discard can still be clicked after Send because a click just emits a signal; the draft's
    // buttons stay until the next show_turn() with other inputs.
    view.findChild<QAbstractButton*>(QStringLiteral("discard-a1"))->click();
    ASSERT_EQ(drafts.count(), 2);
    // The signal's argument tells the buttons apart: true for Send, false for Discard, in the
    // order they were clicked.
    EXPECT_TRUE(drafts[0][0].toBool());
    EXPECT_FALSE(drafts[1][0].toBool());

    view.show_turn(in, now());
    // The same pointer proves that equal inputs leave the widgets alone. A rebuild would create a
    // new button under the same name.
    EXPECT_EQ(view.findChild<QAbstractButton*>(QStringLiteral("send-a1")), send); // nothing changed
    in.capture.reply_status = api::ReplyStatus::waiting;
    view.show_turn(in, now());
    // Checked without running the event loop, so the old block must leave the widget tree within
    // show_turn() itself. Widgets merely marked with deleteLater() would still be found here. From
    // this point the send pointer must not be used.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("send-a1")), nullptr);
    QSignalSpy waits(&view, &thread::TurnView::waiting_chosen);
    view.findChild<QAbstractButton*>(QStringLiteral("retry-a1"))->click();
    ASSERT_EQ(waits.count(), 1);
    EXPECT_TRUE(waits[0][0].toBool());
}

std::vector<QString> answer_names(const thread::ApprovalCard& card) {
    std::vector<QString> names;
    // Collects all buttons of the card in tree order, so comparing the list checks the order and
    // also fails on an extra button.
    for (const auto* button : card.findChildren<QAbstractButton*>()) {
        names.push_back(button->objectName());
    }
    return names;
}

TEST(ApprovalCard, AnswersInTheAgentsOrderAndAlwaysTakesASecondClick) {
    // "later" is a choice the card draws no button for. It sits in the middle to show that
    // skipping it leaves the others in their order.
    const auto asked = approval({"deny", "later", "once", "always"});
    // The empty state means not confirming, no error and no answer under way. The expiry of 20:40
    // UTC becomes 3:40 PM through now().
    thread::ApprovalCard card(asked, {}, testing::light_palette(), now());
    EXPECT_EQ(card.objectName(), "approval-ap1");
    EXPECT_EQ(card.accessibleName(), "Needs your approval");
    EXPECT_EQ(answer_names(card),
              (std::vector<QString>{"approval-deny-ap1", "approval-once-ap1", "approval-always-ap1"}));
    EXPECT_EQ(text_of(card.findChild<QWidget*>(QStringLiteral("approval-title"))), "Needs your approval");
    EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("approval-recent-ap1")), nullptr);
    EXPECT_EQ(text_of(card.findChild<QWidget*>(QStringLiteral("approval-expiry"))),
              "Denied if nobody answers by 3:40 PM");

    QSignalSpy answered(&card, &thread::ApprovalCard::answered);
    QSignalSpy armed(&card, &thread::ApprovalCard::always_armed);
    card.findChild<QAbstractButton*>(QStringLiteral("approval-always-ap1"))->click();
    EXPECT_EQ(answered.count(), 0); // nothing is sent at the first click
    EXPECT_EQ(armed.count(), 1);
    // Deny still works after "always" was clicked, because the card does not switch itself to the
    // confirming form. It emits always_armed, and a card built with confirming set shows the
    // second step.
    card.findChild<QAbstractButton*>(QStringLiteral("approval-deny-ap1"))->click();
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered[0][0].toString(), "deny");

    thread::ApprovalCard confirming(asked, {.confirming = true, .error = std::nullopt, .answering = false},
                                    testing::light_palette(), now());
    EXPECT_EQ(answer_names(confirming),
              (std::vector<QString>{"approval-confirm-ap1", "approval-confirm-cancel-ap1"}));
    QSignalSpy confirmed(&confirming, &thread::ApprovalCard::answered);
    QSignalSpy disarmed(&confirming, &thread::ApprovalCard::always_disarmed);
    // Cancel comes before confirm so that the single "always" counted below also proves that
    // cancelling sent no answer.
    confirming.findChild<QAbstractButton*>(QStringLiteral("approval-confirm-cancel-ap1"))->click();
    EXPECT_EQ(disarmed.count(), 1);
    confirming.findChild<QAbstractButton*>(QStringLiteral("approval-confirm-ap1"))->click();
    ASSERT_EQ(confirmed.count(), 1);
    EXPECT_EQ(confirmed[0][0].toString(), "always");
}

TEST(ApprovalCard, AnAnswerUnderWayDisablesTheAnswersAndAFailureIsShown) {
    auto asked = approval({"once", "session"});
    // Each changed field has a visible effect checked below: risky extends the title, a request
    // that is not a command drops the Menlo font, and a non-empty recent list brings up its
    // section.
    asked.risky = true;
    asked.is_command = false;
    asked.recent = {"Read the presets"};
    thread::ApprovalCard waiting(asked,
                                 {.confirming = false, .error = "connection refused", .answering = true},
                                 testing::light_palette(), now());
    for (const auto* button : waiting.findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    EXPECT_EQ(text_of(waiting.findChild<QWidget*>(QStringLiteral("approval-error-ap1"))),
              "Couldn't answer it: connection refused");
    EXPECT_EQ(text_of(waiting.findChild<QWidget*>(QStringLiteral("approval-title"))),
              "Needs your approval \u00B7 take a closer look");
    EXPECT_NE(waiting.findChild<QWidget*>(QStringLiteral("approval-recent-ap1")), nullptr);
    EXPECT_NE(waiting.findChild<QLabel*>(QStringLiteral("approval-what-text"))->font().family(), "Menlo");
}

TEST(KeptSteps, TheBodyFollowsTheFetch) {
    auto c = capture("done");
    c.destination = "claude";
    // Step offsets count from the dispatch, not from the capture's start: a step at 20:10:05 gives
    // "+5s", whereas counting from 20:07:00 would give three minutes more.
    c.dispatched_at = "2026-03-05T20:10:00Z";
    using K = model::thread::Kept;
    const api::TurnActivity some{{{{"tool", "Read the log", "done"}, "2026-03-05T20:10:05Z"}},
                                 "  Half way  "};
    // Text made of whitespace counts as no text, so with no steps either, the body says that the
    // agent did nothing it could show.
    const api::TurnActivity blank{{}, " \n "};
    struct Case {
        const char* name;
        std::optional<K> kept;
        std::vector<QString> texts;
        bool rows;
    };
    const std::vector<Case> cases = {
        {"not fetched yet", std::nullopt, {"Loading\u2026"}, false},
        {"loading", K{}, {"Loading\u2026"}, false},
        {"failed", K{K::State::Failed, {}}, {"Couldn't get it from the computer"}, false},
        {"nothing to show", K{K::State::Loaded, blank}, {"Claude Code did nothing it could show"}, false},
        {"steps", K{K::State::Loaded, some}, {"Half way \u2026"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        thread::KeptSteps open(c, true, k.kept, testing::light_palette());
        auto* header = open.findChild<QAbstractButton*>(QStringLiteral("steps-a1"));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->accessibleDescription(), "open");
        // The texts are gathered into a list so the comparison also fails when a second line is
        // drawn, such as a loading note left beside the result.
        std::vector<QString> texts;
        for (const auto* line : open.findChildren<QLabel*>(QStringLiteral("kept-text-a1"))) {
            texts.push_back(line->text());
        }
        EXPECT_EQ(texts, k.texts);
        auto* row = open.findChild<QWidget*>(QStringLiteral("step-kept-a1-0"));
        // Rows are expected in the "steps" case alone; the offset is read only when the row
        // exists.
        EXPECT_EQ(row != nullptr, k.rows);
        if (row != nullptr) {
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("step-offset"))->text(), "+5s");
        }
    }
    // When closed, the body is not built at all rather than hidden. The click must emit toggled
    // once; opening is left to whoever builds the widget with the open flag.
    thread::KeptSteps closed(c, false, std::nullopt, testing::light_palette());
    EXPECT_EQ(closed.findChild<QWidget*>(QStringLiteral("kept-body-a1")), nullptr);
    auto* header = closed.findChild<QAbstractButton*>(QStringLiteral("steps-a1"));
    EXPECT_EQ(header->accessibleDescription(), "closed");
    QSignalSpy toggled(&closed, &thread::KeptSteps::toggled);
    header->click();
    EXPECT_EQ(toggled.count(), 1);
}

} // namespace
} // namespace varnel_desktop::view::thread
