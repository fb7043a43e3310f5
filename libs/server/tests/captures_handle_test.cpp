// The capture pipeline's handle: its state helpers and their announcements, its weak handle, its log span and
// how its errors are answered over HTTP.
#include "server/captures/ids.hpp"
#include "server/captures/pipeline.hpp"
#include "server/http/api/api_error.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace captures = varnel_server::captures;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;
using captures::Error;

namespace {

// A pipeline over a fresh store, with listeners that record what they are told.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The state stays held until SetUp returns. Both listeners go in under the one number
        // handed out by add().
        auto state = handle.lock();
        const auto number = state->listeners.add();
        state->listeners.captures.add(number, [this](const wire::Capture& c) { announced.push_back(c); });
        state->listeners.conversations.add(
            number, [this](const wire::ConversationChange& c) { changes.push_back(c); });
    }

    // Writes a finished capture straight to the store, past the state helpers, so nothing is
    // announced for it and the tests can count announcements from zero. Without a thread the
    // capture heads its own conversation, which then goes by the capture's id.
    void store_capture(const std::string& id, const std::optional<std::string>& thread = std::nullopt) {
        handle.with_store([&](store::Store& s) {
            // ASSERT macros return from the enclosing function without a value, so this lambda has
            // to return void.
            ASSERT_TRUE(s.create(id, "watch", "2026-01-01T10:00:00.000Z", thread, false));
            ASSERT_TRUE(s.finish(id, "hello"));
        });
    }

    // Members are built in the order they are declared and the handle's initializer uses both dir
    // and io, so these two must stay above it.
    varnel_test::TempDir dir;
    // No test here runs the context, so work posted to its executor would stay queued.
    boost::asio::io_context io;
    captures::Captures handle =
        captures::Captures::create({io.get_executor(), nullptr}, store::Store::open(dir.path()).value(),
                                   nullptr, nullptr, nullptr, nullptr, {});
    std::vector<wire::Capture> announced;
    std::vector<wire::ConversationChange> changes;
};

const std::string first = "11111111-1111-4111-8111-111111111111";
const std::string second = "22222222-2222-4222-8222-222222222222";

} // namespace

TEST_F(Pipeline, ArchivingAnnouncesTheThreadAndAnUnknownThreadIsRefused) {
    store_capture(first);
    // The second capture joins the first one's thread. The thread now holds two captures, yet
    // archiving it is expected to announce one change.
    store_capture(second, first);
    {
        // The state is let go at the end of this block, before with_store is called on the handle
        // further down.
        auto state = handle.lock();
        ASSERT_TRUE(state->archive(first, true));
        // This id was never stored. The refusal comes back as an error and announces nothing, so
        // the count of changes below stays at one.
        const auto unknown = state->archive("33333333-3333-4333-8333-333333333333", true);
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().text(), "unknown conversation");
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].id, first);
    EXPECT_TRUE(changes[0].archived);
    EXPECT_FALSE(changes[0].deleted);
    // No title was ever set; the one expected is the text the captures were finished with.
    EXPECT_EQ(changes[0].title, "hello");
    EXPECT_TRUE(handle.with_store([&](store::Store& s) { return s.is_archived(first).value(); }));
}

TEST_F(Pipeline, NotifyAnnouncesWhatIsStoredAndNothingElse) {
    store_capture(first);
    handle.with_store([&](store::Store& s) {
        ASSERT_TRUE(s.create(second, "watch", "2026-01-01T11:00:00.000Z", std::nullopt, false));
        // A partial is stored first, so that the empty partial expected in the announcement
        // differs from what was written here.
        ASSERT_TRUE(s.set_capture(second, store::CaptureColumn::partial, "uh"));
        ASSERT_TRUE(s.finish_unheard(second));
    });
    auto state = handle.lock();
    ASSERT_TRUE(state->notify(first));
    // An id with no row is no error for notify: the call succeeds and tells the listeners nothing.
    // Three calls therefore leave two announcements, and the second of them belongs to the unheard
    // capture.
    ASSERT_TRUE(state->notify("33333333-3333-4333-8333-333333333333"));
    ASSERT_TRUE(state->notify(second));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].id, first);
    EXPECT_EQ(announced[0].status, wire::CaptureStatus::done);
    // Nothing was heard in it: it is shown as discarded, while the stored row keeps its status.
    EXPECT_EQ(announced[1].status, wire::CaptureStatus::discarded);
    EXPECT_EQ(announced[1].partial, "");
    // Reads through the state already in hand, since it is still held at this point.
    EXPECT_EQ(state->store->get(second).value()->status, wire::CaptureStatus::done);
}

TEST_F(Pipeline, RoutesKeepAStoredClientWhenNoneIsGiven) {
    store_capture(first);
    auto state = handle.lock();
    ASSERT_TRUE(state->set_arrival(first, {wire::CaptureRoute::relay, wire::CaptureRoute::direct, "phone"}));
    // The two values left out are treated differently: the client route is cleared, while the
    // client keeps "phone" from the first call.
    ASSERT_TRUE(state->set_arrival(first, {wire::CaptureRoute::direct, std::nullopt, std::nullopt}));
    const auto stored = state->store->get(first).value().value();
    EXPECT_EQ(stored.route, wire::CaptureRoute::direct);
    EXPECT_EQ(stored.client_route, std::nullopt);
    // The query selects the client instead of an id; ids() hands the selected column back as
    // strings.
    EXPECT_EQ(state->store->ids("SELECT client FROM captures WHERE id = ?1", {first}).value(),
              (std::vector<std::string>{"phone"}));
}

TEST_F(Pipeline, AWeakHandleEndsWithTheLastHandle) {
    const auto weak = handle.downgrade();
    // The upgraded handle is a temporary that ends with this statement. Kept in a variable, it
    // would hold the pipeline alive and the last expectation would fail.
    ASSERT_TRUE(weak.upgrade());
    // Assigning drops the fixture's only handle to the first pipeline. The right side is evaluated
    // while that pipeline still exists, so the new store opens in a directory of its own.
    handle = captures::Captures::create({io.get_executor(), nullptr},
                                        store::Store::open(dir.path() / "other").value(), nullptr, nullptr,
                                        nullptr, nullptr, {});
    EXPECT_FALSE(weak.upgrade());
}

TEST(CaptureSpan, ShortIds) {
    // The cut is counted in bytes: sixteen become eight, while three, or exactly eight, stay as
    // they are.
    EXPECT_EQ(captures::short_id("0123456789abcdef"), "01234567");
    EXPECT_EQ(captures::short_id("abc"), "abc");
    EXPECT_EQ(captures::short_id("01234567"), "01234567");
    // The ninth byte continues the eighth's character: the id is shown whole.
    EXPECT_EQ(captures::short_id("0123456\xc3\xa9x"), "0123456\xc3\xa9x");
}

TEST(CaptureErrors, AnswerWithTheStatusOfTheirKind) {
    struct Case {
        Error error;
        int status;
        std::string text;
    };
    // An error held by shared pointer answers as the error it points to, here with the status and
    // text of shutting_down.
    const auto shared = std::make_shared<const Error>(Error::of(Error::Kind::shutting_down));
    // of() answers with the fixed text of its kind. With with_message() the given text may stand
    // alone, as for upstream, or follow a lead-in, as for already_answered. The audio file error
    // joins the path and the message of the system's error code.
    const std::vector<Case> cases{
        {Error::of(Error::Kind::unknown_capture), 404, "unknown capture"},
        {Error::of(Error::Kind::no_audio), 410, "this capture has no audio on this computer"},
        {Error::of(Error::Kind::part_arrived), 409,
         "Only part of this recording has arrived; the rest is still on the device and replaces this draft "
         "when it "
         "gets through"},
        {Error::with_message(Error::Kind::already_answered, "Allowed once by watch"), 409,
         "it was answered already: Allowed once by watch"},
        {Error::with_message(Error::Kind::upstream, "T3 Code did not answer"), 502, "T3 Code did not answer"},
        {Error::of(Error::Kind::still_transcribing), 503, "still transcribing; retry /end"},
        {Error::shared(shared), 503, "the server is shutting down"},
        {Error::store(store::StoreError::database({"disk I/O error"})), 500, "database: disk I/O error"},
        {Error::audio_file("/data/audio/x.pcm", std::make_error_code(std::errc::permission_denied)), 500,
         "audio file /data/audio/x.pcm: Permission denied"},
    };
    for (const Case& c : cases) {
        const auto api = varnel_server::http::api::ApiError::captures(c.error);
        EXPECT_EQ(api.status(), c.status) << c.text;
        EXPECT_EQ(api.text(), c.text);
        const auto response = varnel_server::http::api::to_response(api);
        // The response carries a failure from status 500 up, so the 503 for a capture still
        // transcribing has one, while the 404, 409 and 410 answers do not.
        EXPECT_EQ(response.failure.has_value(), c.status >= 500) << c.text;
        if (response.failure) {
            EXPECT_EQ(response.failure->text, c.text);
        }
    }
    // Met by a handler reading the store itself, a store failure says where it came from.
    const auto direct =
        varnel_server::http::api::ApiError::store(store::StoreError::database({"disk I/O error"}));
    // The same store error gave "database: disk I/O error" in the table, where it passed through
    // captures(); store() puts "the store: " in front of it.
    EXPECT_EQ(direct.status(), 500);
    EXPECT_EQ(direct.text(), "the store: database: disk I/O error");
}
