// The turn list's and the composer's requests against a scripted server: approval answers (one at a time),
// kept steps (one fetch per capture, tried again on toggle or reconnection), and sending with its keys, its
// thread guard and what a failure gives back.
#include "look/look_fixture.hpp"
#include "tests/support/fake_http.hpp"
#include "view/link/background.hpp"
#include "view/look/chrome.hpp"
#include "view/thread/composer.hpp"
#include "view/thread/composer_text.hpp"
#include "view/thread/turn_list.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::view::thread {
namespace {

using nlohmann::json;
using varnel_test::FakeHttp;
using varnel_test::Reply;

// The address is copied into the lambda, so the link keeps no reference to the fake server.
link::ServerLink link_to(const FakeHttp& server) {
    return {[url = server.url()] { return url; }, [] { return api::Token{}; }};
}

// Ids as the server makes them (the client refuses any other in a path): "a1" becomes
// "00000000-0000-4000-8000-0000000000a1".
std::string uuid(std::string_view tail) {
    // The tail fills the end of the last group of 12 digits, so "a1" gets ten zeros before it. It
    // must not be longer than 12 characters: the subtraction is unsigned and would wrap round.
    return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + std::string(tail);
}

QString quuid(std::string_view prefix, std::string_view tail) {
    return QString::fromStdString(std::string(prefix) + uuid(tail));
}

// The capture itself is done in each case; only its reply status varies. All captures carry the id
// that thread() gives its conversation, so they fit into it.
api::Capture capture(std::string id, std::string reply_status) {
    api::Capture c;
    c.id = uuid(id);
    c.conversation_id = uuid("c1");
    c.started_at = "2026-03-05T20:07:00Z";
    c.status = api::CaptureStatus::done;
    c.transcript = "Check the upload test.";
    c.reply_status = std::move(reply_status);
    c.destination = "claude";
    return c;
}

api::Conversation thread(std::vector<api::Capture> captures) {
    api::Conversation c;
    c.id = uuid("c1");
    c.updated_at = "2026-03-05T20:07:00Z";
    c.captures = std::move(captures);
    return c;
}

// Waits, handling events, until `done` holds; false after 20 s.
template <class Done> bool eventually(Done done) {
    return QTest::qWaitFor(done, 20000);
}

// Searches the whole subtree and gives null when no child has both the name and the type W. The
// tests also use that null to see that a card or a step isn't drawn.
template <class W = QWidget> W* named(const QWidget& root, const QString& name) {
    return root.findChild<W*>(name);
}

// A missing button counts as not enabled, so false alone doesn't prove that the button is there.
bool button_enabled(const QWidget& root, const QString& name) {
    auto* button = named<QAbstractButton>(root, name);
    return button != nullptr && button->isEnabled();
}

// A missing label gives an empty string, so a poll for some text simply goes on until a redraw
// brings the label.
QString label_text(const QWidget& root, const QString& name) {
    auto* label = named<QLabel>(root, name);
    return label != nullptr ? label->text() : QString();
}

class Approvals : public ::testing::Test {
protected:
    // Every test starts from one pending turn, a1, whose agent asks for approval ap1 with two
    // choices. The activity is keyed by the id of the thread's only capture, which is what ties
    // the card to that turn. The card is awaited, so the tests can press its buttons at once.
    void SetUp() override {
        asking_.capture_id = uuid("a1");
        asking_.conversation_id = uuid("c1");
        api::PendingApproval approval;
        approval.id = "ap1";
        approval.conversation_id = uuid("c1");
        approval.what = "rm -rf build-test";
        approval.choices = {"once", "deny"};
        approval.expires_at = "2026-03-05T20:40:00Z";
        asking_.approval = approval;
        const auto open = thread({capture("a1", "pending")});
        list_.show_thread(&open);
        list_.set_activity({{uuid("a1"), asking_}});
        ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-ap1")) != nullptr; }));
    }

    // Declared before the list, whose initializer takes the server's address: members are built in
    // this order and destroyed in reverse, so the list goes first.
    FakeHttp server_;
    thread::TurnList list_{link_to(server_), testing::light_palette()};
    // Kept as a member so that a test can change the choices and pass it to set_activity again.
    api::AgentActivity asking_;
};

TEST_F(Approvals, TheAnswersWaitWhileTheServerCantBeReachedAndTheConfirmationToo) {
    const QStringList answers{"approval-once-ap1", "approval-deny-ap1"};
    // Asks for the button to exist as well as for its state; otherwise a card not drawn at all
    // would pass as disabled.
    const auto all_enabled = [&](const QStringList& names, bool enabled) {
        return std::ranges::all_of(names, [&](const QString& name) {
            return named(list_, name) != nullptr && button_enabled(list_, name) == enabled;
        });
    };
    ASSERT_TRUE(all_enabled(answers, true));
    list_.set_reachable(false);
    EXPECT_TRUE(eventually([&] { return all_enabled(answers, false); }));
    list_.set_reachable(true);
    EXPECT_TRUE(eventually([&] { return all_enabled(answers, true); }));

    // "Always" asks once more before it is sent: its confirmation waits for the server too.
    asking_.approval->choices = {"once", "always", "deny"};
    list_.set_activity({{uuid("a1"), asking_}});
    ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-always-ap1")) != nullptr; }));
    named<QAbstractButton>(list_, QStringLiteral("approval-always-ap1"))->click();
    const QStringList confirm{"approval-confirm-ap1"};
    ASSERT_TRUE(eventually([&] { return all_enabled(confirm, true); }));
    list_.set_reachable(false);
    EXPECT_TRUE(eventually([&] { return all_enabled(confirm, false); }));
    // Going back sends nothing, so this button stays usable while the server is away.
    EXPECT_TRUE(button_enabled(list_, QStringLiteral("approval-confirm-cancel-ap1")));
}

TEST_F(Approvals, TwoQuickClicksSendOneAnswerAndTheAnswersWaitForIt) {
    // Holds the answer back, so the state between click and reply lasts long enough to be checked.
    // Atomic, as the waiting reply reads it while the test sets it.
    std::atomic<bool> release = false;
    server_.route("POST", "/conversations/*/approval",
                  Reply::json(200, "{}").wait_until([&] { return release.load(); }));
    // One pointer serves both clicks, and no event is handled between them. The second click
    // therefore comes before any redraw could disable the button, and the list itself has to know
    // that an answer is on its way.
    auto* once = named<QAbstractButton>(list_, QStringLiteral("approval-once-ap1"));
    once->click();
    once->click(); // before the card could redraw
    ASSERT_TRUE(server_.wait_for_requests(1));
    ASSERT_TRUE(eventually([&] { return !button_enabled(list_, QStringLiteral("approval-once-ap1")); }));
    EXPECT_FALSE(button_enabled(list_, QStringLiteral("approval-deny-ap1")));
    release = true;
    // Every answer is in; a second request, were one under way, would have arrived by now.
    ASSERT_TRUE(link::background_pool().waitForDone(20000));
    // A finished pool means only that the requests are over; their results still reach the list
    // through the event loop.
    QCoreApplication::processEvents();
    const auto sent = server_.requests_to("POST", "/conversations/" + uuid("c1") + "/approval");
    ASSERT_EQ(sent.size(), 1U);
    // The whole object is compared, so an extra field fails the test as a missing one does.
    EXPECT_EQ(json::parse(sent[0].body), (json{{"id", "ap1"}, {"choice", "once"}, {"device", "desktop"}}));
    // Taken: the buttons stay off, without an error, until the agent stops asking.
    EXPECT_FALSE(button_enabled(list_, QStringLiteral("approval-once-ap1")));
    EXPECT_EQ(named(list_, QStringLiteral("approval-error-ap1")), nullptr);
    // The same capture with no approval: the agent has stopped asking. The card must go, and the
    // note that ap1 is being answered with it.
    list_.set_activity(
        {{uuid("a1"), api::AgentActivity{uuid("a1"), uuid("c1"), {}, "", std::nullopt, std::nullopt}}});
    ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-ap1")) == nullptr; }));
    EXPECT_TRUE(list_.state().answering().empty());
}

TEST_F(Approvals, AFailedAnswerIsShownInTheCardAndTheAnswersComeBack) {
    // The card shows the reply's own reason: the "error" field, "no such approval", is put after
    // "Couldn't answer it: ".
    server_.route("POST", "/conversations/*/approval", Reply::json(404, R"({"error":"no such approval"})"));
    named<QAbstractButton>(list_, QStringLiteral("approval-deny-ap1"))->click();
    ASSERT_TRUE(eventually([&] {
        return label_text(list_, QStringLiteral("approval-error-ap1")) ==
               QStringLiteral("Couldn't answer it: no such approval");
    }));
    // After a failure the user can answer again, unlike after an accepted answer, where the
    // buttons stay off.
    EXPECT_TRUE(button_enabled(list_, QStringLiteral("approval-once-ap1")));

    // "Always" is confirmed first; answering clears the error.
    server_.route("POST", "/conversations/*/approval", Reply::json(200, "{}"));
    asking_.approval->choices = {"always"};
    list_.set_activity({{uuid("a1"), asking_}});
    ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-always-ap1")) != nullptr; }));
    named<QAbstractButton>(list_, QStringLiteral("approval-always-ap1"))->click();
    ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-confirm-ap1")) != nullptr; }));
    EXPECT_EQ(server_.requests().size(), 1U); // nothing sent at the first click
    named<QAbstractButton>(list_, QStringLiteral("approval-confirm-ap1"))->click();
    ASSERT_TRUE(server_.wait_for_requests(2));
    // The request after the confirmation carries the plain choice; nothing in it speaks of the
    // confirmation.
    EXPECT_EQ(json::parse(server_.requests().back().body)["choice"], "always");
    ASSERT_TRUE(eventually([&] { return named(list_, QStringLiteral("approval-error-ap1")) == nullptr; }));
}

TEST(KeptStepsFetch, OncePerCaptureAndAgainAfterAToggleOrAReconnection) {
    FakeHttp server;
    // The number of requests for f1 still to be refused. Setting it to 1 again later brings
    // exactly one more failure.
    std::atomic<int> failed_answers = 1;
    server.route("GET", "/captures/*/activity", [&](const varnel_test::RecordedRequest& request) {
        // The id is compared first, so requests for d1 don't use up the count. fetch_sub gives the
        // value from before it subtracts: the first request for f1 sees 1 and gets the 500, the
        // next sees 0 and gets the steps.
        if (request.segments().at(1) == uuid("f1") && failed_answers.fetch_sub(1) > 0) {
            return Reply::json(500, R"({"error":"store busy"})");
        }
        return Reply::json(200, R"({"steps":[{"kind":"tool","text":"Read the log","status":"done",)"
                                R"("at":"2026-03-05T20:10:05Z"}],"reply":"Half way"})");
    });
    thread::TurnList list(link_to(server), testing::light_palette());
    const auto open = thread({capture("d1", "done"), capture("f1", "failed")});
    list.show_thread(&open);
    // There is no event to await when nothing should happen, so a wrong fetch is given 20 ms to
    // show itself.
    QTest::qWait(20);
    EXPECT_TRUE(server.requests().empty()); // not live: nothing is fetched
    ASSERT_TRUE(eventually(
        [&] { return label_text(list, quuid("kept-text-", "f1")) == QStringLiteral("Loading\u2026"); }));

    list.set_live(true);
    ASSERT_TRUE(eventually([&] {
        return label_text(list, quuid("kept-text-", "f1")) ==
               QStringLiteral("Couldn't get it from the computer");
    }));
    ASSERT_EQ(server.requests().size(), 1U); // the failed turn, open by default; the done one is closed
    EXPECT_EQ(server.requests()[0].path, "/captures/" + uuid("f1") + "/activity");

    auto* header = named<QAbstractButton>(list, quuid("steps-", "f1"));
    header->click(); // closed, and the failure forgotten
    ASSERT_TRUE(eventually([&] { return named(list, quuid("kept-body-", "f1")) == nullptr; }));
    // Looked up again, as the redraw after closing may have replaced the button. Opening the turn
    // asks a second time, and this time the server answers with steps.
    named<QAbstractButton>(list, quuid("steps-", "f1"))->click();
    ASSERT_TRUE(eventually(
        [&] { return named(list, QString::fromStdString("step-kept-" + uuid("f1") + "-0")) != nullptr; }));
    EXPECT_EQ(server.requests().size(), 2U);

    named<QAbstractButton>(list, quuid("steps-", "d1"))->click();
    ASSERT_TRUE(eventually(
        [&] { return named(list, QString::fromStdString("step-kept-" + uuid("d1") + "-0")) != nullptr; }));
    for (int i = 0; i < 3; ++i) { // redraws and reopening ask nothing again
        list.show_thread(&open);
        // d1 is open when the loop starts, so the three clicks close it, open it and close it
        // again, and its kept steps serve the reopening.
        named<QAbstractButton>(list, quuid("steps-", "d1"))->click();
        QTest::qWait(5);
    }
    // Two requests for f1, the refused one and the repeated one, and one for d1.
    EXPECT_EQ(server.requests().size(), 3U);

    // A capture update drops what was kept; it is fetched afresh while shown.
    list.capture_updated(QString::fromStdString(uuid("f1")));
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 4; }));
    EXPECT_EQ(server.requests().back().path, "/captures/" + uuid("f1") + "/activity");

    // A reconnection retries failures only.
    failed_answers = 1;
    // The update forces a new fetch, which meets the renewed failure and puts f1 back in the
    // failed state that the reconnection has to mend.
    list.capture_updated(QString::fromStdString(uuid("f1")));
    ASSERT_TRUE(eventually([&] {
        return label_text(list, quuid("kept-text-", "f1")) ==
               QStringLiteral("Couldn't get it from the computer");
    }));
    const std::size_t before = server.requests().size();
    // Off and on again, as when a connection is lost and regained. d1 still has its steps, so f1
    // alone may ask and the count grows by exactly one.
    list.set_live(false);
    list.set_live(true);
    ASSERT_TRUE(eventually(
        [&] { return named(list, QString::fromStdString("step-kept-" + uuid("f1") + "-0")) != nullptr; }));
    EXPECT_EQ(server.requests().size(), before + 1);
}

class Sending : public ::testing::Test {
protected:
    void SetUp() override {
        // status_ and release_ are read when a request comes in, so a test can change them from
        // one send to the next. Below 400 the reply names the thread to open; otherwise the body
        // is an empty object without a reason, and the composer's error can name only the status,
        // as in "http status: 500".
        server_.route("POST", "/messages", [this](const varnel_test::RecordedRequest&) {
            Reply reply =
                Reply::json(status_.load(), status_ < 400 ? R"({"id":"m1","conversationId":"c-new"})" : "{}");
            reply.wait_until([this] { return release_.load(); });
            return reply;
        });
    }

    // A send still under way when its test ends would fail against the fake once it is gone, and that
    // failure would wait for the next test's composer: let every send finish while the fake still answers.
    void TearDown() override {
        // Released first: a reply still held would keep its send in the pool, and the wait below
        // would run out.
        release_ = true;
        EXPECT_TRUE(link::background_pool().waitForDone(20000));
        // Delivers what the finished sends have queued for this thread, so nothing is left over
        // for the next test.
        QCoreApplication::processEvents();
    }

    // Returned by pointer so that a test can destroy the composer while its send is under way.
    // Without an argument `where` is empty and no location is sent.
    std::unique_ptr<thread::Composer> composer(thread::Composer::Where where = {}) {
        return std::make_unique<thread::Composer>(link_to(server_), std::move(where));
    }

    void type(thread::Composer& composer, const QString& text) {
        QTest::keyClicks(composer.text_area(), text);
    }

    json body(std::size_t index) const { return json::parse(server_.requests().at(index).body); }

    FakeHttp server_;
    // Shared with the route, which may read them while the test writes, hence atomic. By default a
    // send succeeds and its answer isn't held.
    std::atomic<int> status_ = 200;
    std::atomic<bool> release_ = true;
};

TEST_F(Sending, EnterSendsTheTrimmedTextShiftEnterBreaksTheLine) {
    auto c = composer();
    QSignalSpy opened(c.get(), &thread::Composer::thread_opened);
    QTest::keyClick(c->text_area(), Qt::Key_Return); // empty: nothing
    type(*c, QStringLiteral("  "));
    QTest::keyClick(c->text_area(), Qt::Key_Return);
    EXPECT_EQ(c->text_area()->toPlainText(), "  "); // white space alone is kept, not sent
    c->text_area()->clear();
    QTest::keyClick(c->text_area(), Qt::Key_Return, Qt::ShiftModifier);
    type(*c, QStringLiteral("buy milk"));
    QTest::keyClick(c->text_area(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(c->text_area(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(c->text_area()->toPlainText(), "\nbuy milk\n\n");
    QTest::qWait(20);
    EXPECT_TRUE(server_.requests().empty());

    QTest::keyClick(c->text_area(), Qt::Key_Return);
    // The field empties as the send starts, before the server has answered.
    EXPECT_TRUE(c->text_area()->toPlainText().isEmpty());
    ASSERT_TRUE(server_.wait_for_requests(1));
    // The line breaks at both ends are trimmed away: "\nbuy milk\n\n" goes out as "buy milk".
    EXPECT_EQ(body(0), (json{{"text", "buy milk"}})); // a new thread: no thread id, no location
    ASSERT_TRUE(eventually([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened[0][0].toString(), "c-new");

    c->set_thread(uuid("c1"));
    type(*c, QStringLiteral("and eggs"));
    // Enter with Control sends too; among the modifiers tried here, Shift alone breaks the line.
    QTest::keyClick(c->text_area(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(server_.wait_for_requests(2));
    EXPECT_EQ(body(1), (json{{"text", "and eggs"}, {"conversationId", uuid("c1")}}));
}

TEST_F(Sending, TheLocationGoesWithTheMessageWhenShared) {
    auto c = composer([] { return prefs::location::Location{"Lisbon", "2026-03-05T20:00:00Z"}; });
    c->set_thread(uuid("c1"));
    type(*c, QStringLiteral("where am I"));
    // Sent with the button this time, so that way is covered as well as the keys.
    named<QAbstractButton>(*c, QStringLiteral("send"))->click();
    ASSERT_TRUE(server_.wait_for_requests(1));
    EXPECT_EQ(body(0), (json{{"text", "where am I"},
                             {"conversationId", uuid("c1")},
                             {"location", {{"place", "Lisbon"}, {"at", "2026-03-05T20:00:00Z"}}}}));
}

TEST_F(Sending, AnAnswerOpensItsThreadOnlyWhenNothingMovedMeanwhile) {
    auto c = composer();
    QSignalSpy opened(c.get(), &thread::Composer::thread_opened);
    QSignalSpy finished(c.get(), &thread::Composer::send_finished);
    // Runs `between` while the server has the request but its answer is held, which fixes the
    // order: sent, moved, answered. The count from before the send makes the wait one for this
    // request and not for an earlier one.
    const auto send_held = [&](auto between) {
        release_ = false;
        const std::size_t before = server_.requests().size();
        type(*c, QStringLiteral("hello"));
        c->send();
        ASSERT_TRUE(server_.wait_for_requests(before + 1));
        between();
        release_ = true;
    };
    c->set_thread(uuid("a"));
    send_held([&] { c->set_thread(uuid("b")); });
    // The answer must be in before the next send_held sets release_ to false, or it could be held
    // back again.
    ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
    c->start_new_thread();
    send_held([&] { c->start_new_thread(); }); // a second new thread before the answer
    ASSERT_TRUE(eventually([&] { return finished.count() == 2; }));
    // Both answers named a thread, yet neither opened it. In the second case the composer held a
    // new thread before and after, so comparing thread ids alone couldn't have told that the user
    // had moved.
    EXPECT_EQ(opened.count(), 0);
    c->set_thread(uuid("a"));
    send_held([&] {
        c->set_thread(uuid("b"));
        c->set_thread(uuid("a")); // back where it was sent from
    });
    // Leaving and coming back counts as not having moved: this third answer is the only one that
    // opens its thread.
    ASSERT_TRUE(eventually([&] { return opened.count() == 1; }));
}

TEST_F(Sending, AFailureGivesTheTextBackWithoutOverwritingWhatWasTypedSince) {
    status_ = 500;
    auto c = composer();
    type(*c, QStringLiteral("first try"));
    c->send();
    ASSERT_TRUE(eventually([&] { return c->text_area()->toPlainText() == QStringLiteral("first try"); }));
    EXPECT_EQ(c->error(), "Couldn't send: http status: 500");

    // Holds the second failure back, so there is time to type while the send is under way.
    release_ = false;
    c->text_area()->clear();
    type(*c, QStringLiteral("second try"));
    c->send();
    EXPECT_EQ(c->error(), std::nullopt); // cleared as the send starts
    type(*c, QStringLiteral("typed meanwhile"));
    release_ = true;
    // The returned text goes first, then an empty line, then what was typed meanwhile, so neither
    // is lost.
    ASSERT_TRUE(eventually(
        [&] { return c->text_area()->toPlainText() == QStringLiteral("second try\n\ntyped meanwhile"); }));
    EXPECT_EQ(c->error(), "Couldn't send: http status: 500");
}

TEST_F(Sending, AFailureAfterItsComposerIsGoneComesBackInTheNextOne) {
    status_ = 502;
    release_ = false;
    auto c = composer();
    type(*c, QStringLiteral("not lost"));
    c->send();
    // The request must have gone out before its composer is destroyed, so that the failure comes
    // back with that composer gone.
    ASSERT_TRUE(server_.wait_for_requests(1));
    c.reset(); // the window was closed
    release_ = true;
    // The answer is delivered on the GUI thread whenever it comes; a later composer takes it.
    std::unique_ptr<thread::Composer> next;
    ASSERT_TRUE(eventually([&] {
        // A new composer at each poll, because the returned text is looked for right after one is
        // made; the events handled between polls let the failure arrive.
        next = composer();
        return !next->text_area()->toPlainText().isEmpty();
    }));
    EXPECT_EQ(next->text_area()->toPlainText(), "not lost");
    // The reason comes back together with the text, so the user learns why it is there again.
    EXPECT_EQ(next->error(), "Couldn't send: http status: 502");
}

} // namespace
} // namespace varnel_desktop::view::thread

namespace varnel_desktop::view::thread {
namespace {

TEST(ComposerText, GrowsWithItsLinesFromOneToEight) {
    thread::ComposerText text;
    text.resize(400, text.height());
    std::vector<int> heights;
    for (int lines = 1; lines <= 10; ++lines) {
        // One "line\n" fewer than the count, then "last" without a break: for 3 this is
        // "line\nline\nlast", three lines and no empty one at the end.
        text.setPlainText(QString(QStringLiteral("line\n")).repeated(lines - 1) + QStringLiteral("last"));
        heights.push_back(text.height());
    }
    const int line = text.fontMetrics().lineSpacing();
    // heights[i] belongs to i + 1 lines, so the loop covers the steps from one to two lines up to
    // seven to eight, each one line spacing high.
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(heights[i] - heights[i - 1], line) << "line " << i + 1;
    }
    EXPECT_EQ(heights[8], heights[7]); // then it scrolls
    EXPECT_EQ(heights[9], heights[7]);
    // Equal steps would also fit a field that starts too tall, so the height of a single line gets
    // its own bound.
    EXPECT_LT(heights[0], 2 * line + 16) << heights[0];
}

} // namespace
} // namespace varnel_desktop::view::thread
