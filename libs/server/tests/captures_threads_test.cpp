// A thread's way to its agent in the pipeline: typed messages, the per-thread queue and its drain task,
// clean-up results and titles.
#include "pipeline_fixture.hpp"
#include "server/store/query.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

using namespace pipeline_test;

namespace {

// Puts messages or jobs into a running pipeline and reads the outcome back from the store, the
// announcements, the log or the fakes. Messages enter through typed(); where a test must fix what
// a thread's queue holds, it writes rows and jobs itself under the pipeline's lock, which keeps
// the drain task out. Sending and titling run beside the test, so their results are polled with
// eventually(). A replacement hand-over has to be set before the first message, or that message
// would go to the ordinary agent.
class Threads : public PipelineTest {
protected:
    // Throws where the tests would assert, because a fatal gtest assertion can only be used in a
    // function that returns void. Without a thread the message opens its own, whose id is the
    // message's id.
    wire::Capture typed(std::string text, std::optional<std::string> thread = std::nullopt) {
        auto added = pipeline().typed().add_text_from(text, "desktop", thread, std::nullopt, std::nullopt);
        if (!added) {
            throw std::runtime_error(added.error().text());
        }
        return *added;
    }
};

TEST_F(Threads, ATypedMessageIsStoredAnnouncedAndTitledWithNoAgent) {
    auto titles = std::make_shared<varnel_test::FakeTitleMaker>();
    titles->answer(std::string("Milk and eggs"));
    start({.destination = nullptr, .titles = titles, .cleaner = nullptr});
    const auto message = typed("buy milk and eggs");
    EXPECT_TRUE(message.typed);
    EXPECT_EQ(message.status, wire::CaptureStatus::done);
    EXPECT_EQ(message.transcript, "buy milk and eggs");
    EXPECT_EQ(message.conversation_id, message.id);
    EXPECT_EQ(message.reply_status, wire::ReplyStatus::none);
    EXPECT_TRUE(message.started_at.ends_with("Z"));
    ASSERT_FALSE(announced().empty());
    EXPECT_EQ(announced().back().id, message.id);
    ASSERT_TRUE(eventually([&] {
        const auto title =
            pipeline().with_store([&](store::Store& s) { return s.conversation_title(message.id); });
        return title && *title == "Milk and eggs";
    }));
    ASSERT_EQ(titles->calls().size(), 1u);
    EXPECT_EQ(titles->calls()[0].first_message, "buy milk and eggs");
    // A later message of the thread does not title it again.
    typed("and bread", message.id);
    EXPECT_EQ(titles->calls().size(), 1u);
}

TEST_F(Threads, AMessageIntoAnArchivedThreadUnarchivesIt) {
    const auto first = typed("first");
    ASSERT_TRUE(pipeline().lock()->archive(first.id, true));
    const auto second = typed("second", first.id);
    EXPECT_EQ(second.conversation_id, first.id);
    EXPECT_FALSE(*pipeline().with_store([&](store::Store& s) { return s.is_archived(first.id); }));
    ASSERT_FALSE(changes().empty());
    EXPECT_FALSE(changes().back().archived);
}

// The failure reaches the sender as the message's reply, not as an error of the call: the row
// exists, so the call must still hand back its id.
TEST_F(Threads, AMessageThatIsStoredIsAnsweredEvenWhenALaterStepFails) {
    start({});
    // Counting the day's usage fails after the message row was written.
    ASSERT_TRUE(pipeline().with_store(
        [](store::Store& s) { return s.database().execute("DROP TABLE usage_daily"); }));
    auto added =
        pipeline().typed().add_text_from("hello", "desktop", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(added->reply_status, wire::ReplyStatus::failed);
    ASSERT_TRUE(added->reply);
    EXPECT_NE(added->reply->find("usage_daily"), std::string::npos) << *added->reply;
    const auto row = pipeline().with_store([&](store::Store& s) { return s.get(added->id); });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->reply_status, wire::ReplyStatus::failed);
}

TEST_F(Threads, AMessageWhoseTextCannotBeStoredIsRefusedAndLeavesNoRow) {
    start({});
    // Storing the text fails as it would on a full disk, after the row could be written.
    ASSERT_TRUE(pipeline().with_store([](store::Store& s) {
        // SQLite fires this only on an update of the transcript column, so inserting a row still
        // works. ABORT undoes the failing statement alone and leaves earlier ones of the same
        // transaction, so an inserted row stays unless the pipeline takes it back itself.
        return s.database().execute("CREATE TEMP TRIGGER text_fails BEFORE UPDATE OF transcript ON captures "
                                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }));
    auto added =
        pipeline().typed().add_text_from("hello", "desktop", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(added) << "answered as stored: " << added->id;
    EXPECT_NE(added.error().text().find("disk is full"), std::string::npos) << added.error().text();
    const auto ids = pipeline().with_store([](store::Store& s) -> store::Result<std::vector<std::string>> {
        auto statement = store::prepared(s.database(), "SELECT id FROM captures");
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        return store::first_column_texts(*statement);
    });
    ASSERT_TRUE(ids) << ids.error().text();
    EXPECT_EQ(*ids, std::vector<std::string>()) << "no message left recording without its text";
}

// An agent dispatch that records each job it is given, and holds the first one until told.
class Dispatch {
public:
    // The returned function points back to this object, which therefore must outlive the last job.
    // A job records its start, waits while its id is held, then records its end.
    captures::turns::HandOver hand_over() {
        return [this](captures::Captures, captures::Job job) -> asio::awaitable<void> {
            {
                // The block frees the mutex before the first co_await: a coroutine may resume on
                // another thread, and a std::mutex must be unlocked by the thread that locked it.
                const std::lock_guard lock(mutex_);
                // Only the first job of all is held, whatever its thread. It is marked as held
                // before its start becomes visible, so a test that sees it in started() can count
                // on it staying there.
                if (started_.empty()) {
                    holding_.insert(job.capture_id);
                }
                started_.push_back(job.capture_id);
            }
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // Each round takes the mutex only inside held(), and the timer frees the thread
            // between rounds, so other jobs run meanwhile. A job that is not held skips the loop.
            while (held(job.capture_id)) {
                timer.expires_after(std::chrono::milliseconds(2));
                co_await timer.async_wait(asio::use_awaitable);
            }
            const std::lock_guard lock(mutex_);
            finished_.push_back(job.capture_id);
        };
    }
    void release(const std::string& id) {
        const std::lock_guard lock(mutex_);
        holding_.erase(id);
    }
    std::vector<std::string> started() const {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::string> finished() const {
        const std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    bool held(const std::string& id) const {
        const std::lock_guard lock(mutex_);
        return holding_.contains(id);
    }
    mutable std::mutex mutex_;
    std::set<std::string> holding_;
    std::vector<std::string> started_, finished_;
};

TEST_F(Threads, JobsOfAThreadGoOneAtATimeInOrderAndOtherThreadsGoOn) {
    auto destination = std::make_shared<varnel_test::FakeDestination>("echo");
    start({.destination = destination, .titles = nullptr, .cleaner = nullptr});
    Dispatch dispatch;
    pipeline().hand_off().set_hand_over(dispatch.hand_over());

    // The thread's first job is held by its agent; the second waits behind it.
    const auto opened =
        pipeline().typed().add_text_from("one", "desktop", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reply_status, wire::ReplyStatus::pending);
    EXPECT_EQ(opened->destination, "echo");
    // Waiting here makes sure the hold falls on the first message; otherwise "elsewhere" could
    // reach its agent first and be held instead.
    ASSERT_TRUE(eventually([&] { return dispatch.started().size() == 1; }));
    const auto second = typed("two", opened->id);
    const auto other = typed("elsewhere");
    ASSERT_TRUE(eventually([&] { return dispatch.finished() == std::vector<std::string>{other.id}; }));
    // The second message is missing although it was sent before the other one: its thread still
    // has a job running.
    EXPECT_EQ(dispatch.started(), (std::vector<std::string>{opened->id, other.id}));

    dispatch.release(opened->id);
    ASSERT_TRUE(eventually([&] { return dispatch.finished().size() == 3; }));
    EXPECT_EQ(dispatch.finished(), (std::vector<std::string>{other.id, opened->id, second.id}));
    // Each queue went with its drain task.
    ASSERT_TRUE(eventually([&] { return !pipeline().lock()->jobs.has_queue(opened->id); }));
}

TEST_F(Threads, AHandOffThatThrowsIsLoggedAndTheThreadGoesOn) {
    auto destination = std::make_shared<varnel_test::FakeDestination>("echo");
    start({.destination = destination, .titles = nullptr, .cleaner = nullptr});
    std::mutex mutex;
    std::vector<std::string> seen;
    pipeline().hand_off().set_hand_over([&](captures::Captures, captures::Job job) -> asio::awaitable<void> {
        {
            const std::lock_guard lock(mutex);
            seen.push_back(job.capture_id);
            if (seen.size() == 1) {
                throw std::runtime_error("broken");
            }
        }
        // Without a co_ keyword the body would be an ordinary function, and the exception would
        // leave the call itself instead of the awaited task.
        co_return;
    });
    varnel_test::LogCapture log;
    // Both jobs are queued before the drain task runs, under one lock.
    std::string first, second;
    {
        auto state = pipeline().lock();
        ASSERT_TRUE(state->store->create(uuid(1), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(state->store->create(uuid(2), "watch", "2026-03-01T10:00:01.000Z", uuid(1), false));
        ASSERT_TRUE(pipeline().hand_off().enqueue(*state, uuid(1), captures::Input::dictated,
                                                  captures::Steering::own_turn));
        ASSERT_TRUE(pipeline().hand_off().enqueue(*state, uuid(2), captures::Input::dictated,
                                                  captures::Steering::own_turn));
    }
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{uuid(1), uuid(2)}));
    EXPECT_EQ(log.matching("ERROR [captures] capture=00000001 hand-off: panicked").size(), 1u);
}

TEST_F(Threads, AJobIsFiledBehindTheSavedJobsForOlderCapturesOfItsThread) {
    auto destination = std::make_shared<varnel_test::FakeDestination>("echo");
    start({.destination = destination, .titles = nullptr, .cleaner = nullptr});
    // Nothing drains while the test looks at the queue: the drain task waits for the lock.
    auto state = pipeline().lock();
    // The time grows with the number, so uuid(3), at 10:00:03, is newer than 2 and older than 4;
    // captures 2 to 4 join the thread of 1.
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(state->store->create(uuid(n), "watch", fmt::format("2026-03-01T10:00:0{}.000Z", n),
                                         n == 1 ? std::nullopt : std::optional(uuid(1)), false));
        ASSERT_TRUE(state->store->finish(uuid(n), fmt::format("message {}", n)));
    }
    // In the queue: 1 (a normal job), 2 saved, 4 saved; then 3 looks for its place.
    ASSERT_TRUE(pipeline().hand_off().enqueue_job(*state, {uuid(1), false, false, false}));
    ASSERT_TRUE(pipeline().hand_off().enqueue_job(*state, {uuid(2), false, false, true}));
    ASSERT_TRUE(pipeline().hand_off().enqueue_job(*state, {uuid(4), false, false, true}));
    // An empty result means the job was placed. It goes after saved job 2, which is older, and
    // before saved job 4, which is newer, not simply at the end.
    EXPECT_FALSE(pipeline().hand_off().behind_saved(*state, {uuid(3), false, false, false}));
    std::vector<std::string> order;
    while (auto job = state->jobs.next(uuid(1))) {
        order.push_back(job->capture_id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{uuid(1), uuid(2), uuid(3), uuid(4)}));
    // With no saved job before it, the job comes back.
    ASSERT_TRUE(pipeline().hand_off().enqueue_job(*state, {uuid(4), false, false, true}));
    // Only 4 is queued and it is newer than 2, so there is no older saved job to stand behind and
    // the caller keeps the job.
    const auto back = pipeline().hand_off().behind_saved(*state, {uuid(2), false, false, false});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->capture_id, uuid(2));
    // Takes job 4 out again, so the drain task finds nothing to send when the lock is released.
    while (state->jobs.next(uuid(1))) {
    }
}

// A result is stored only if its number is that of the entry in cleaning and the stored transcript
// is still the text it was made from. The first two cases break one condition each, the last meets
// both.
TEST_F(Threads, OnlyTheNewestCleanUpOfACaptureIsStored) {
    auto titles = std::make_shared<varnel_test::FakeTitleMaker>();
    start({.destination = nullptr, .titles = titles, .cleaner = nullptr});
    pipeline().with_store([](store::Store& s) {
        ASSERT_TRUE(s.create(uuid(1), "watch", "2026-03-01T10:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(s.finish(uuid(1), "um so the plan"));
    });
    // Marks a clean-up as under way without running a cleaner; a later call for the same capture
    // replaces the number.
    const auto start_cleaning = [&](std::uint64_t number) {
        auto state = pipeline().lock();
        state->cleaning.insert_or_assign(uuid(1), captures::Cleaning{{}, number});
    };
    const auto now = std::chrono::steady_clock::now();
    start_cleaning(2);
    // The first clean-up's result comes after a second one started: it is stale.
    pipeline().cleanups().cleaned(uuid(1), 1, "um so the plan", "so the plan, stale", now);
    EXPECT_EQ(stored(1)->transcript, "um so the plan");
    // A transcript that changed meanwhile is not overwritten either.
    pipeline().with_store(
        [](store::Store& s) { ASSERT_TRUE(s.finish(uuid(1), "the plan, transcribed again")); });
    // Number 2 is current, but the stored text no longer equals the text that was cleaned, so
    // storing would lose the newer transcription.
    pipeline().cleanups().cleaned(uuid(1), 2, "um so the plan", "so the plan", now);
    EXPECT_EQ(stored(1)->transcript, "the plan, transcribed again");
    EXPECT_TRUE(pipeline().lock()->cleaning.empty());
    // The current one is stored, the original kept as the raw transcript.
    pipeline().with_store([](store::Store& s) { ASSERT_TRUE(s.finish(uuid(1), "um so the plan")); });
    start_cleaning(3);
    pipeline().cleanups().cleaned(uuid(1), 3, "um so the plan", "so the plan", now);
    EXPECT_EQ(stored(1)->transcript, "so the plan");
    EXPECT_EQ(stored(1)->raw_transcript, "um so the plan");
    // Three results went in and three title requests are expected, so a result that is not stored
    // leads to one as well.
    ASSERT_TRUE(eventually([&] { return titles->calls().size() == 3; }));
    EXPECT_EQ(titles->calls().back().first_message, "so the plan");
}

TEST_F(Threads, AnEmptyTitleLeavesTheThreadAsItIs) {
    const auto message = typed("keep this title");
    // Calls the step that takes a finished title directly, so no title maker is needed; an empty
    // title must not clear the one stored before.
    pipeline().titling().titled(message.id, "Kept");
    pipeline().titling().titled(message.id, "");
    EXPECT_EQ(*pipeline().with_store([&](store::Store& s) { return s.conversation_title(message.id); }),
              "Kept");
}

} // namespace
