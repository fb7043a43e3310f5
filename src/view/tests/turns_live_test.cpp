// The turns and the composer in a test window, against the real `varnel-desktop --server` with the echo
// agent, fed by the window's event stream of src/api: a typed message becomes a new thread and a turn with
// its reply; a request for approval shows a card whose answer ends the turn; kept steps are asked for once
// per capture.
#include "api/event_stream.hpp"
#include "look/look_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"
#include "view/look/chrome.hpp"
#include "view/thread/composer.hpp"
#include "view/thread/composer_text.hpp"
#include "view/thread/source_layout.hpp"
#include "view/thread/turn_list.hpp"

#include <QAbstractButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace varnel_desktop::view::thread {
namespace {

// Shared by the three parties that must agree on it: the server gets it in its environment, the
// event stream and the window's requests present it. Events travel from the stream's thread
// through a channel to a timer in the window, which applies them to its records and redraws the
// open thread, so widgets are touched on the test's own thread. Tests type and click in that
// window, then wait for the result to come back over the feed.
const std::string token = "5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";

template <class Done> bool eventually(Done done) {
    // Waits up to 30 seconds while running the Qt event loop, which the window's timer needs in
    // order to fire; a plain sleep would stop the feed. It returns false on a timeout, so callers
    // wrap it in an assertion.
    return QTest::qWaitFor(done, 30000);
}

// The window's part of the feed that the turns need: the threads with their captures, the live activities,
// whether the feed is connected, and the thread that is open.
class TestWindow : public QWidget {
public:
    // The counter is held by reference and must outlive the window.
    TestWindow(const std::string& base, std::atomic<int>& requests, api::EventReceiver feed)
        : feed_(std::move(feed)) {
        const link::ServerLink server{[base] { return base; },
                                      [&requests] {
                                          // Counts how often the link asks for its token, which
                                          // the kept-steps test takes as the number of requests.
                                          ++requests;
                                          return api::Token{token};
                                      }};
        turns_ = new thread::TurnList(server, testing::light_palette());
        composer_ = new thread::Composer(server, {});
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("messages"));
        scroll->setWidgetResizable(true);
        // The scroll area takes ownership of the turn list, so the window keeps just a plain
        // pointer to it.
        scroll->setWidget(turns_);
        auto* layout = thread::source_layout(scroll, composer_, this);
        layout->resize(900, 700);
        resize(900, 700);
        connect(composer_, &thread::Composer::thread_opened, this, [this](const QString& id) {
            // The feed may not have delivered the new thread yet. In that case open() gives null
            // here, and the redraw after a later batch of events shows it.
            selected_ = id.toStdString();
            composer_->set_thread(selected_);
            show_open();
        });
        connect(&drain_, &QTimer::timeout, this, &TestWindow::drain);
        // The channel has no Qt signal to announce an event, so it is polled every 10
        // milliseconds.
        drain_.start(10);
    }

    thread::TurnList& turns() { return *turns_; }
    thread::Composer& composer() { return *composer_; }
    const std::optional<std::string>& selected() const { return selected_; }
    // Comparing with an empty selected_ is false for each id, so no selection gives null. The
    // pointer leads into threads_ and must not be kept across the event loop, where an event can
    // replace or grow that vector.
    const api::Conversation* open() const {
        for (const auto& thread : threads_) {
            if (thread.id == selected_) {
                return &thread;
            }
        }
        return nullptr;
    }
    bool live() const { return live_; }

    void write(const QString& text) {
        // Real key events go to the text area and Return sends the message, so the composer's own
        // key handling is part of the test.
        QTest::keyClicks(composer_->text_area(), text);
        QTest::keyClick(composer_->text_area(), Qt::Key_Return);
    }

private:
    void drain() {
        bool changed = false;
        // A zero timeout takes what has already arrived without holding up the event loop. The
        // whole batch is applied first and then drawn once.
        while (auto event = feed_.next(std::chrono::milliseconds(0))) {
            changed = true;
            apply(std::move(*event));
        }
        if (changed) {
            show_open();
        }
    }

    void apply(api::Event event) {
        if (std::holds_alternative<api::Event::Connected>(event.value)) {
            live_ = true;
            turns_->set_live(true);
        } else if (std::holds_alternative<api::Event::Disconnected>(event.value)) {
            live_ = false;
            turns_->set_live(false);
        } else if (auto* list = std::get_if<api::Event::Conversations>(&event.value)) {
            // A full list replaces all that is held, including threads that upsert() made up; a
            // single capture is merged instead.
            threads_ = std::move(list->list);
        } else if (auto* changed = std::get_if<api::Event::Capture>(&event.value)) {
            upsert(changed->capture);
            turns_->capture_updated(QString::fromStdString(changed->capture.id));
        } else if (auto* activity = std::get_if<api::Event::Activity>(&event.value)) {
            // Keyed by capture, so a newer activity replaces the older one of the same turn. The
            // whole map is handed over each time.
            activities_[activity->activity.capture_id] = activity->activity;
            turns_->set_activity(activities_);
        }
    }

    void upsert(const api::Capture& capture) {
        auto thread = std::ranges::find(threads_, capture.conversation_id, &api::Conversation::id);
        if (thread == threads_.end()) {
            // A capture can arrive before any list that names its thread, so a thread without a
            // title stands in for it. Growing the vector may move its elements, so the iterator is
            // taken afresh afterwards.
            threads_.push_back(
                {.id = capture.conversation_id, .title = "", .updated_at = capture.started_at});
            thread = std::prev(threads_.end());
        }
        // A known capture is replaced where it stands, so an update to an older turn does not move
        // it to the end, where latest() looks.
        auto held = std::ranges::find(thread->captures, capture.id, &api::Capture::id);
        if (held == thread->captures.end()) {
            thread->captures.push_back(capture);
        } else {
            *held = capture;
        }
    }

    void show_open() { turns_->show_thread(open()); }

    api::EventReceiver feed_;
    QTimer drain_;
    thread::TurnList* turns_ = nullptr;
    thread::Composer* composer_ = nullptr;
    std::vector<api::Conversation> threads_;
    thread::Activities activities_;
    std::optional<std::string> selected_;
    bool live_ = false;
};

// Gives each test its own server, data directory, stream thread and window, so no thread or count
// carries over.
class LiveTurns : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace(varnel_test::built::desktop_bin,
                        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                    {"VARNEL_DATA_DIR", data_.path().string()},
                                                    {"VARNEL_TOKEN", token},
                                                    {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        const std::string base = "http://127.0.0.1:" + std::to_string(*port);
        auto [send, receive] = api::channel<api::Event>();
        // The stream starts before the window exists; what it sends waits in the channel. The
        // thread gets its own copy of the address and the sending end.
        stream_ = std::thread([base, send = std::move(send)] { api::run(base, token, send); });
        window_.emplace(base, requests_, std::move(receive));
        window_->show();
        // Typing must not begin before the feed is connected. If this fails, the test body is
        // skipped but TearDown() still runs.
        ASSERT_TRUE(eventually([&] { return window_->live(); }));
    }

    void TearDown() override {
        window_.reset(); // the feed's receiving end goes: the stream thread ends at its next event
        server_.reset();
        // SetUp() may have failed before the thread was started. Once started it must be joined,
        // since destroying a joinable std::thread ends the program.
        if (stream_.joinable()) {
            stream_.join();
        }
    }

    // The text of a Markdown view of the window, empty while there is none.
    QString shown(const std::string& name) const {
        // A missing view and an empty one give the same result, so the call can be polled while
        // the turn is still being drawn.
        const auto* view = window_->findChild<QTextBrowser*>(QString::fromStdString(name));
        return view != nullptr ? view->toPlainText() : QString();
    }

    // The open thread's latest capture, once it is there.
    std::optional<api::Capture> latest() const {
        // Returns a copy, which stays valid when later events change the list.
        const api::Conversation* open = window_->open();
        if (open == nullptr || open->captures.empty()) {
            return std::nullopt;
        }
        return open->captures.back();
    }

    // Members are destroyed in reverse order, so the data directory outlives the server that
    // writes to it, and the request counter outlives the window that refers to it.
    varnel_test::TempDir data_;
    std::optional<varnel_test::ServerProcess> server_;
    std::thread stream_;
    std::atomic<int> requests_ = 0;
    std::optional<TestWindow> window_;
};

TEST_F(LiveTurns, ATypedMessageMakesANewThreadAndATurnWithItsReplyAndKeptStepsAreAskedOnce) {
    window_->composer().start_new_thread();
    window_->write(QStringLiteral("  hello there  "));
    // The thread's id comes through the composer and the capture through the feed, in either
    // order, so both are awaited.
    ASSERT_TRUE(eventually([&] { return window_->selected().has_value() && latest(); }));
    const std::string first = latest()->id;
    ASSERT_TRUE(eventually([&] { return shown("reply-" + first) == "echo: hello there"; }))
        << shown("reply-" + first).toStdString();
    EXPECT_EQ(shown("said-" + first), "hello there");

    // A second message goes into the open thread.
    const std::string thread = *window_->selected();
    window_->write(QStringLiteral("and again"));
    ASSERT_TRUE(eventually([&] { return window_->open()->captures.size() == 2; }));
    const std::string second = latest()->id;
    EXPECT_EQ(window_->selected(), thread);
    ASSERT_TRUE(eventually([&] { return shown("reply-" + second) == "echo: and again"; }));

    // Kept steps: asked for at the first opening only, however often the turn is redrawn or toggled.
    const int before = requests_;
    const QString header = QString::fromStdString("steps-" + first);
    ASSERT_TRUE(eventually([&] { return window_->findChild<QAbstractButton*>(header) != nullptr; }));
    window_->findChild<QAbstractButton*>(header)->click();
    // The fetch must have finished before the toggling starts; otherwise the loop would not show
    // that loaded steps are reused.
    ASSERT_TRUE(eventually([&] {
        const auto& kept = window_->turns().state().kept();
        const auto entry = kept.find(first);
        return entry != kept.end() && entry->second.state == model::thread::Kept::State::Loaded;
    }));
    // Four clicks close, open, close and open the section, so it is opened twice more without a
    // new request. The button is looked up each time because a redraw may have replaced it.
    for (int i = 0; i < 4; ++i) {
        window_->findChild<QAbstractButton*>(header)->click();
        QTest::qWait(20);
    }
    EXPECT_EQ(requests_ - before, 1);
}

TEST_F(LiveTurns, AnApprovalCardsAnswerReachesTheServerAndEndsTheTurn) {
    window_->composer().start_new_thread();
    window_->write(QStringLiteral("please ask for approval"));
    ASSERT_TRUE(eventually([&] { return latest().has_value(); }));
    const std::string asked = latest()->id;
    QAbstractButton* once = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (auto* button : window_->findChildren<QAbstractButton*>()) {
            // The approval's id is not known to the test, so the button is found by the start of
            // its name.
            if (button->objectName().startsWith(QStringLiteral("approval-once-"))) {
                once = button;
            }
        }
        return once != nullptr;
    }));
    once->click();
    // No events run between the two clicks, so the pointer is still good as long as the first
    // click does not delete the card on the spot.
    once->click(); // a quick second click sends nothing more
    ASSERT_TRUE(eventually([&] { return latest() && latest()->reply_status == api::ReplyStatus::done; }))
        << (latest() ? latest()->reply_status : "");
    ASSERT_TRUE(eventually([&] { return !shown("reply-" + asked).isEmpty(); }));
    EXPECT_TRUE(shown("reply-" + asked).startsWith(QStringLiteral("echo: ")))
        << shown("reply-" + asked).toStdString();
    EXPECT_EQ(window_->composer().error(), std::nullopt);
    // Looks through all widgets because the error's name ends in the unknown approval id. An
    // answer that was refused would show up here even though the turn had ended well.
    for (const auto* widget : window_->findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->objectName().startsWith(QStringLiteral("approval-error-")));
    }
}

} // namespace
} // namespace varnel_desktop::view::thread
