// The thread operations over HTTP on the real program: what they answer, what they change in the store and
// what they announce on the feed.
#include "common/time.hpp"
#include "server/store/store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;

namespace {

const std::filesystem::path program = varnel_test::built::desktop_bin;
const std::string token = "4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d";
// Goes with each request made by call() and with the feed; the server is started with the same
// token, so the two must stay equal.
const varnel_test::Headers bearer{{"Authorization", "Bearer " + token}};

// Pads the number to the twelve digits of the last group, so capture_id(50) ends in 000000000050.
// The tests also use capture_id(1) as the id of the thread, since the capture stored without a
// thread begins one under its own id.
std::string capture_id(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// Thread 1 holds captures 1 (answered), 2 (answered) and 3 (no reply yet), all stored before the server
// starts with the echo agent; a test may store more first.
class ThreadRoutes : public ::testing::Test {
protected:
    // Fills the store, starts the server on it, then opens the feed. The order matters: what
    // `more` writes is in place before the server first reads the directory, and the feed is open
    // before a test changes anything. The ASSERT macros leave by a plain return, so this function
    // must stay void. Tests call it before they use port_ or feed_.
    void start(const std::function<void(store::Store&)>& more = {}) {
        {
            // The inner block closes this store before the server process opens the same
            // directory.
            auto s = store::Store::open(data_.path()).value();
            for (int i = 1; i <= 3; ++i) {
                // Start times rise with the number: capture 1 began nine minutes ago, 2 eight and
                // 3 seven.
                const auto when =
                    varnel::time::iso(varnel::time::Clock::now() - std::chrono::minutes(10 - i));
                // Only capture 1 names no thread; 2 and 3 join the one it began.
                const std::optional<std::string> thread =
                    i == 1 ? std::nullopt : std::optional<std::string>(capture_id(1));
                ASSERT_TRUE(s.create(capture_id(i), "watch", when, thread, false));
                ASSERT_TRUE(s.finish(capture_id(i), "note " + std::to_string(i)));
                if (i < 3) {
                    ASSERT_TRUE(s.set_dispatch(capture_id(i), "echo", std::nullopt, wire::ReplyStatus::done,
                                               "echo: note", "note"));
                }
            }
            if (more) {
                more(s);
            }
        }
        // Port 0 lets the system pick a free port, so servers running side by side do not collide;
        // wait_for_port() then tells which one it was.
        server_.emplace(program, varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                             {"VARNEL_DATA_DIR", data_.path().string()},
                                                             {"VARNEL_TOKEN", token},
                                                             {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
        feed_ = std::make_unique<varnel_test::EventStream>(port_, "/events", bearer);
        ASSERT_TRUE(feed_->head());
        // The feed opens with a "model" event. Taking it off here means that the first announced()
        // in a test returns what that test caused.
        ASSERT_EQ(feed_->next()->name, "model");
    }

    // Sends one request and returns the answer whatever its status, so that refusals can be
    // checked too. No answer at all throws, which fails the test: an ASSERT cannot be used in a
    // function that returns a value.
    varnel_test::HttpResponse call(const std::string& method, const std::string& target,
                                   const std::string& body = {}) {
        varnel_test::Headers headers = bearer;
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        auto response = varnel_test::http_request(port_, method, target, headers, body);
        if (!response) {
            throw std::runtime_error("no answer to " + target);
        }
        return *response;
    }

    // Reads the capture back through the server and not from the store, so it shows what a client
    // would see.
    json stored(int n) { return json::parse(call("GET", "/captures/" + capture_id(n)).body); }

    // The next feed event, which must come soon; none when nothing came within a short wait.
    std::optional<varnel_test::SseEvent> announced(std::chrono::milliseconds wait = 5s) {
        return feed_->next(wait);
    }

    // Members are destroyed in reverse order: the feed first, then the server, and the directory
    // last, so it outlives the server that works in it.
    TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
    std::unique_ptr<varnel_test::EventStream> feed_;
};

} // namespace

// The steps build on each other's marks: one capture by id, then the whole thread, then a repeat
// that changes nothing, then everything back to unread.
TEST_F(ThreadRoutes, MarkReadChangesOnlyDoneRepliesWhoseMarkDiffers) {
    start();
    const std::string path = "/conversations/" + capture_id(1) + "/read";
    auto first = call("POST", path, R"({"captureIds":[")" + capture_id(2) + R"("]})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body), json::parse(R"({"ok":true,"changed":[")" + capture_id(2) + R"("]})"));
    EXPECT_EQ(stored(2)["replyRead"], true);
    // Capture 1 is in the same thread and has a reply, but was not named, so its mark stays.
    EXPECT_EQ(stored(1)["replyRead"], false);
    auto event = announced();
    ASSERT_TRUE(event);
    // A capture's event carries no name, unlike the opening "model" one; its data tells which
    // capture changed.
    EXPECT_EQ(event->name, "");
    EXPECT_EQ(json::parse(event->data)["id"], capture_id(2));

    // An empty body reads every reply; the one without a reply and the one already read stay as they are.
    auto all = call("POST", path, "");
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(json::parse(all.body)["changed"], json::array({capture_id(1)}));
    EXPECT_EQ(json::parse(announced()->data)["id"], capture_id(1));

    auto again = call("POST", path, R"({"read":true})");
    EXPECT_EQ(json::parse(again.body), json::parse(R"({"ok":true,"changed":[]})"));
    EXPECT_FALSE(announced(300ms)); // nothing changed, nothing announced

    auto unread = call("POST", path, R"({"read":false})");
    // Captures 1 and 2 go back to unread; 3 still has no reply to mark, so the count is two of
    // three.
    EXPECT_EQ(json::parse(unread.body)["changed"].size(), 2u);
}

// An id that matches nothing gives an error and no event. The wording depends on the route:
// reading a thread says "no such conversation", changing one says "unknown conversation".
TEST_F(ThreadRoutes, UnknownThreads) {
    start();
    const std::string unknown = capture_id(99);
    EXPECT_EQ(call("GET", "/conversations/" + unknown).body, R"({"error":"no such conversation"})");
    // An empty path is the thread's own address, as DELETE uses it. PATCH is tried apart because
    // it needs a body.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/archive"}, {"POST", "/unarchive"}, {"POST", "/read"}, {"DELETE", ""}}) {
        const auto response = call(method, "/conversations/" + unknown + path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.body, R"({"error":"unknown conversation"})") << path;
    }
    const auto renamed = call("PATCH", "/conversations/" + unknown, R"({"title":"x"})");
    EXPECT_EQ(renamed.status, 404);
    EXPECT_EQ(renamed.body, R"({"error":"unknown conversation"})");
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"POST", "/send"}, {"DELETE", ""}}) {
        const auto response = call(method, "/captures/" + unknown + path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.body, R"({"error":"unknown capture"})") << path;
    }
    EXPECT_EQ(call("GET", "/captures/" + unknown + "/audio").body,
              R"({"error":"no audio for this capture"})");
    // One wait after all the requests covers them together: an event from any of them would turn
    // up here.
    EXPECT_FALSE(announced(300ms));
}

TEST_F(ThreadRoutes, ArchiveAndUnarchiveChangeTheStoreAndAnnounceIt) {
    start();
    const std::string thread = capture_id(1);
    const auto archived = call("POST", "/conversations/" + thread + "/archive");
    EXPECT_EQ(archived.status, 200);
    EXPECT_EQ(archived.body, R"({"ok":true})");
    // The filter lists archived threads only, so its length going from one to zero shows the
    // stored state and not just the answer.
    EXPECT_EQ(json::parse(call("GET", "/conversations?archived=archived").body).size(), 1u);
    // No title was set, so the event carries the automatic one, which is the text of capture 1.
    EXPECT_EQ(json::parse(announced()->data),
              json::parse(R"({"id":")" + thread + R"(","archived":true,"deleted":false,"title":"note 1"})"));
    EXPECT_EQ(call("POST", "/conversations/" + thread + "/unarchive").status, 200);
    EXPECT_EQ(json::parse(call("GET", "/conversations?archived=archived").body).size(), 0u);
    EXPECT_EQ(json::parse(announced()->data)["archived"], false);
}

TEST_F(ThreadRoutes, RenameStoresTheTitleOrGoesBackToTheAutomaticOne) {
    start();
    const std::string thread = capture_id(1);
    const auto named = call("PATCH", "/conversations/" + thread, R"({"title":"  Groceries  "})");
    ASSERT_EQ(named.status, 200) << named.body;
    // Blanks around the title are cut off, and the answer gives the title as it was stored, not as
    // it was sent.
    EXPECT_EQ(json::parse(named.body), json::parse(R"({"ok":true,"title":"Groceries"})"));
    EXPECT_EQ(json::parse(call("GET", "/conversations/" + thread).body)["title"], "Groceries");
    EXPECT_EQ(
        json::parse(announced()->data),
        json::parse(R"({"id":")" + thread + R"(","archived":false,"deleted":false,"title":"Groceries"})"));

    // An empty title is no error: it takes the chosen one away, and the text of capture 1 serves
    // again.
    const auto automatic = call("PATCH", "/conversations/" + thread, R"({"title":""})");
    EXPECT_EQ(json::parse(automatic.body), json::parse(R"({"ok":true,"title":"note 1"})"));
    EXPECT_EQ(json::parse(announced()->data)["title"], "note 1");
    // Waiting for this line first gives the next check its weight: otherwise the title could be
    // absent only because nothing had been logged yet.
    EXPECT_TRUE(server_->wait_for_output("renamed"));
    EXPECT_EQ(server_->out().find("Groceries"), std::string::npos)
        << "a title is the user's words: debug only";

    // A title of 121 characters is refused, not cut down to fit.
    const auto long_title =
        call("PATCH", "/conversations/" + thread, R"({"title":")" + std::string(121, 'x') + R"("})");
    EXPECT_EQ(long_title.status, 400);
}

TEST_F(ThreadRoutes, DeleteRemovesTheThreadItsAudioAndAnnouncesIt) {
    std::filesystem::path audio;
    start([&](store::Store& s) {
        audio = s.audio_path(capture_id(2)).value();
        // The unnamed stream closes at the end of its statement, so the whole file is on disk
        // before the server starts.
        std::ofstream(audio) << std::string(3200, '\0');
        ASSERT_TRUE(s.set_audio_size(capture_id(2), 3200));
    });
    // Without this, the check after the delete would pass even if the file had never been made.
    ASSERT_TRUE(std::filesystem::exists(audio));
    const auto deleted = call("DELETE", "/conversations/" + capture_id(1));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, R"({"ok":true})");
    EXPECT_EQ(call("GET", "/conversations/" + capture_id(1)).status, 404);
    // Capture 3 is not named in the request; it goes because its thread does.
    EXPECT_EQ(call("GET", "/captures/" + capture_id(3)).status, 404);
    EXPECT_FALSE(std::filesystem::exists(audio));
    // The event for a deleted thread has no title, unlike those for archiving and renaming. Whole
    // objects are compared, so an extra field would fail too.
    EXPECT_EQ(json::parse(announced()->data),
              json::parse(R"({"id":")" + capture_id(1) + R"(","archived":false,"deleted":true})"));
    EXPECT_TRUE(server_->wait_for_output("deleted (3 captures)"));
}

TEST_F(ThreadRoutes, DeleteIsRefusedWhileACaptureOfTheThreadIsRecording) {
    start();
    const std::string recording = capture_id(50);
    // A capture that is created but not finished counts as recording; conversationId puts this one
    // into thread 1.
    const auto created =
        call("POST", "/captures",
             R"({"id":")" + recording + R"(","device":"watch","startedAt":")" + varnel::time::now_iso() +
                 R"(","conversationId":")" + capture_id(1) + R"("})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto refused = call("DELETE", "/conversations/" + capture_id(1));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"error":"a capture in this conversation is still recording"})");
    // The refused delete has removed nothing: three captures are still listed, and the recording
    // one is looked up by its own id.
    EXPECT_EQ(json::parse(call("GET", "/conversations/" + capture_id(1)).body)["captures"].size(), 3u);
    EXPECT_EQ(call("GET", "/captures/" + recording).status, 200);
}

TEST_F(ThreadRoutes, RemoveDiscardsACaptureAndAnnouncesItDiscarded) {
    start();
    const auto removed = call("DELETE", "/captures/" + capture_id(3));
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.body, R"({"ok":true})");
    EXPECT_EQ(call("GET", "/captures/" + capture_id(3)).status, 404);
    for (const auto& capture : json::parse(call("GET", "/captures").body)) {
        EXPECT_NE(capture["id"], capture_id(3));
    }
    // The capture can no longer be fetched, yet its event still gives the id and a status, which
    // tells a listener what to drop.
    const auto event = json::parse(announced()->data);
    EXPECT_EQ(event["id"], capture_id(3));
    EXPECT_EQ(event["status"], "discarded");
}

TEST_F(ThreadRoutes, AudioIsServedAsWavFromTheFileAsItIs) {
    std::filesystem::path gone;
    start([&](store::Store& s) {
        // The pattern repeats every 251 bytes, so a byte's value shows whether it sits in the
        // right place.
        std::string pcm(32000, '\0');
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<char>(i % 251);
        }
        std::ofstream(s.audio_path(capture_id(1)).value()) << pcm;
        ASSERT_TRUE(s.set_audio_size(capture_id(1), 1000)); // the row's count is not what is served
        gone = s.audio_path(capture_id(2)).value();
        ASSERT_TRUE(s.set_audio_size(capture_id(2), 3200));        // says it has audio, but has no file
        std::ofstream(s.audio_path(capture_id(3)).value()) << pcm; // has a file, but no audio counted
    });
    const auto wav = call("GET", "/captures/" + capture_id(1) + "/audio");
    ASSERT_EQ(wav.status, 200);
    EXPECT_EQ(wav.header("content-type"), "audio/wav");
    // That is 44 bytes of WAV header and the 32000 in the file; going by the row's count of 1000
    // would give 1044.
    ASSERT_EQ(wav.body.size(), 32044u);
    EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
    // In this header layout the data chunk's name is at 36 and its size at 40, so the samples
    // begin at 44.
    EXPECT_EQ(wav.body.substr(36, 4), "data");
    // Sample byte 300 must be 49, as 300 - 251 = 49. The cast matters if another offset is chosen:
    // bytes over 127 are negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(wav.body[44 + 300]), 300 % 251);
    // The answer states its length up front, so it must not be chunked as well.
    EXPECT_EQ(wav.header("content-length"), "32044");
    EXPECT_EQ(wav.count("transfer-encoding"), 0u);

    // Audio needs both a counted size and a file: 2 has only the size, 3 only the file, and both
    // get the same 404.
    for (const int n : {2, 3}) {
        const auto none = call("GET", "/captures/" + capture_id(n) + "/audio");
        EXPECT_EQ(none.status, 404) << n;
        EXPECT_EQ(none.body, R"({"error":"no audio for this capture"})") << n;
    }
}

TEST_F(ThreadRoutes, LongAudioComesWholeWithItsLengthAndTheConnectionGoesOn) {
    // Several times the piece the server reads at a time, and not a multiple of it.
    std::string pcm(5 * 65536 + 1234, '\0');
    // The pattern repeats every 253 bytes, and 65536 leaves 9 when divided by 253. Each piece
    // therefore starts at another point of the pattern, and pieces sent twice or in the wrong
    // order would show in the comparison.
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<char>(i * 31 % 253);
    }
    start([&](store::Store& s) {
        std::ofstream(s.audio_path(capture_id(1)).value()) << pcm;
        ASSERT_TRUE(s.set_audio_size(capture_id(1), static_cast<std::int64_t>(pcm.size())));
    });
    // One client makes the HEAD request and both GETs, so each answer must end exactly where its
    // length says for the next to be read properly.
    varnel_test::HttpClient client(port_);
    const std::string target = "/captures/" + capture_id(1) + "/audio";
    const auto head = client.request("HEAD", target, bearer);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // HEAD gives the length that GET would send, 44 + 328914 = 328958, but no body.
    EXPECT_EQ(head->header("content-length"), std::to_string(44 + pcm.size()));
    EXPECT_EQ(head->body, "");
    // The second round shows that a long body leaves the connection fit for another request.
    for (int round = 0; round < 2; ++round) {
        const auto wav = client.request("GET", target, bearer);
        ASSERT_TRUE(wav) << "round " << round;
        EXPECT_EQ(wav->status, 200);
        EXPECT_EQ(wav->header("content-type"), "audio/wav");
        EXPECT_EQ(wav->header("content-length"), std::to_string(44 + pcm.size()));
        EXPECT_NE(wav->header("connection"), "close");
        ASSERT_EQ(wav->body.size(), 44 + pcm.size());
        EXPECT_EQ(wav->body.substr(0, 4), "RIFF");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long binary strings on a
        // failure.
        EXPECT_TRUE(wav->body.substr(44) == pcm) << "round " << round;
    }
}

TEST_F(ThreadRoutes, SendGoesByTheDraftsState) {
    // 4: a complete draft; 5: a draft whose rest is still on the device, with words, a day old; 6: the same,
    // but without words and a week old; 7: the same with words, but an hour old.
    const auto drafts = [](store::Store& s, int first, int last) {
        // Makes captures first to last, each in a thread of its own. The number alone decides the
        // kind, so the conditions below must be kept in step with the list above.
        for (int i = first; i <= last; ++i) {
            ASSERT_TRUE(s.create(capture_id(i), "watch", varnel::time::now_iso(), std::nullopt, false));
            ASSERT_TRUE(s.finish(capture_id(i), i == 6 ? "  " : "draft " + std::to_string(i)));
            ASSERT_TRUE(s.set_reply_status(capture_id(i), wire::ReplyStatus::draft));
            // Capture 4 skips this and stays complete; the others get some audio and the note that
            // more is to come.
            if (i > 4) {
                ASSERT_TRUE(s.add_chunk(capture_id(i), 3200));
                ASSERT_TRUE(s.expect_more_audio(capture_id(i)));
            }
            // This gives 25 hours for 5, 168 for 6, and one hour for 4 and 7.
            const auto ago = i == 5   ? std::chrono::hours(25)
                             : i == 6 ? std::chrono::hours(24 * 7)
                                      : std::chrono::hours(1);
            const auto at = varnel::time::iso(varnel::time::Clock::now() - ago);
            // None of the calls above is given an end time, so ended_at is set directly in the
            // table. The start time is the present for all four, which leaves ended_at as the only
            // sign of age.
            ASSERT_TRUE(s.database().execute("UPDATE captures SET ended_at = '" + at + "' WHERE id = '" +
                                             capture_id(i) + "'"));
        }
    };
    start([&](store::Store& s) { drafts(s, 4, 5); });
    {
        // A blank capture would be cleared away at start-up: this one is stored while the server runs, in one
        // transaction, so the server's start-up recovery never sees it half made (still recording).
        auto s = store::Store::open(data_.path()).value();
        // IMMEDIATE takes the write lock at once instead of at the first write, and the server
        // sees both drafts together at COMMIT.
        ASSERT_TRUE(s.database().execute("BEGIN IMMEDIATE"));
        drafts(s, 6, 7);
        ASSERT_TRUE(s.database().execute("COMMIT"));
    }

    // Neither a draft nor waiting: as it is.
    const auto plain = call("POST", "/captures/" + capture_id(3) + "/send");
    ASSERT_EQ(plain.status, 200) << plain.body;
    // Sending is no error here: the answer holds the capture just as a separate read returns it.
    EXPECT_EQ(json::parse(plain.body)["capture"], stored(3));

    // Capture 4 may go because nothing is missing. Capture 5 still lacks audio, but it has words
    // and ended 25 hours ago. Only leaving the draft state is checked; which status comes next is
    // left open.
    for (const int sendable : {4, 5}) {
        const auto sent = call("POST", "/captures/" + capture_id(sendable) + "/send");
        ASSERT_EQ(sent.status, 200) << sent.body;
        EXPECT_NE(json::parse(sent.body)["capture"]["replyStatus"], "draft") << sendable;
        EXPECT_NE(stored(sendable)["replyStatus"], "draft") << sendable;
    }
    // Each of these lacks one thing that 5 has: 6 is old enough at a week but its text is blank,
    // and 7 has words but ended only an hour ago. Words and age are both needed while audio is
    // still to come.
    for (const int held : {6, 7}) {
        const auto refused = call("POST", "/captures/" + capture_id(held) + "/send");
        EXPECT_EQ(refused.status, 409) << held;
        EXPECT_EQ(
            json::parse(refused.body)["error"],
            "Only part of this recording has arrived; the rest is still on the device and replaces this "
            "draft when it gets through");
        // A refusal leaves the draft as it was, so it can still be replaced when the rest arrives.
        EXPECT_EQ(stored(held)["replyStatus"], "draft");
    }
    EXPECT_TRUE(server_->wait_for_output("not sent: the rest of it is still on the device"));
}
