// The Recordings page against a scripted server: one sound at a time, a late download that starts nothing,
// a failed download, one "Transcribe again" request per recording, one "Delete for good?" on the page, and a
// playing recording stopped before its deletion is sent.

#include "api/tests/proving_fake.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"
#include "view/settings/recordings_page.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>

namespace varnel_desktop::view::settings {
namespace {

namespace fs = std::filesystem;
using varnel_test::RecordedRequest;
using varnel_test::Reply;

// Runs RecordingsPage in the test's own process against a scripted server, so that a test can hold
// an answer back, make it fail or count the requests. The fixture puts a fake player on PATH and
// points TMPDIR at an empty directory; what was played is then read from the player's log, and
// what was left behind from that directory. A test sets the routes it needs, calls make_page(),
// clicks buttons by name and waits for labels, notes or requests while the event loop runs. The
// page lists the two recordings a and b, both unheard.
const std::string a = "00000000-0000-4000-8000-00000000000a";
const std::string b = "00000000-0000-4000-8000-00000000000b";
const QString play_a = QString::fromStdString("play-" + a);
const QString play_b = QString::fromStdString("play-" + b);
const QString transcribe_a = QString::fromStdString("transcribe-" + a);
const QString delete_a = QString::fromStdString("delete-" + a);
const QString delete_b = QString::fromStdString("delete-" + b);

// A settled recording that nobody has heard; the two in the list differ only in their id.
std::string capture_json(const std::string& id) {
    return nlohmann::json{
        {"id", id},         {"conversationId", ""}, {"device", "watch"},     {"startedAt", ""},
        {"status", "done"}, {"partial", ""},        {"replyStatus", "none"}, {"unheard", true}}
        .dump();
}

// The order of the members matters: the paths are built from dir_, and the two environment
// settings from the paths. page_ comes last and so is destroyed first, while its directory and
// environment are still in place.
class RecordingsPageTest : public api_test::ProvingFake {
protected:
    RecordingsPageTest() {
        fs::create_directories(bin_);
        fs::create_directories(tmp_);
        // Appends, so the log gains a line for each sound started. The player then sleeps, so
        // within a test a sound ends only by being stopped.
        std::ofstream(bin_ / "pw-play")
            << "#!/bin/sh\necho \"$1\" >> '" << heard_.string() << "'\nexec sleep 600\n";
        fs::permissions(bin_ / "pw-play", fs::perms::owner_all);
        server_.route("GET", "/captures/unheard", [](const RecordedRequest&) {
            return Reply::json(200, "[" + capture_json(a) + "," + capture_json(b) + "]");
        });
        server_.route("GET", "/captures/failed",
                      [](const RecordedRequest&) { return Reply::json(200, "[]"); });
        server_.route("GET", "/speech", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
        // The answer is held until audio_released_ is set, which gives a test time to click while
        // the download is under way. The fake player never reads the sound, so four bytes are
        // enough.
        server_.route("GET", "/captures/*/audio", [this](const RecordedRequest&) {
            return Reply::json(200, "RIFF").wait_until([this] { return audio_released_.load(); });
        });
    }

    // Routes that the page's first requests depend on have to be set before this. Both recordings
    // come in the same answer, so b's button stands for the whole list.
    void make_page() {
        page_ =
            std::make_unique<RecordingsPage>(link::ServerLink{[url = server_.url()] { return url; },
                                                              [token = token_] { return api::Token(token); }},
                                             RecordingsTimings{.poll = std::chrono::milliseconds(10),
                                                               .deadline = std::chrono::seconds(30),
                                                               .watch = std::chrono::milliseconds(10)},
                                             model::look::Palette{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return button(play_b) != nullptr; }, 20000));
    }
    // Looked up anew each time, so that no pointer is kept across a redraw.
    QPushButton* button(const QString& name) const { return page_->findChild<QPushButton*>(name); }
    // A missing button reads as an empty text, so a wait can go on polling while the row isn't
    // there.
    QString text_of(const QString& name) const {
        auto* found = button(name);
        return found != nullptr ? found->text() : QString();
    }
    // The assertion ends only this helper; the calling test carries on, already marked as failed.
    void click(const QString& name) {
        ASSERT_NE(button(name), nullptr) << name.toStdString();
        button(name)->click();
    }
    bool becomes(const QString& name, const QString& text) {
        return QTest::qWaitFor([&] { return text_of(name) == text; }, 20000);
    }
    QString note() const {
        auto* found = page_->findChild<QLabel*>(QStringLiteral("recordings-note"));
        return found != nullptr ? found->text() : QString();
    }
    // One path for each player started, oldest first. The list is empty while the log doesn't
    // exist.
    std::vector<std::string> heard() const {
        std::vector<std::string> lines;
        std::ifstream in(heard_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::size_t calls_to(const std::string& method, const std::string& path) const {
        return server_.requests_to(method, path).size();
    }

    varnel_test::TempDir dir_;
    fs::path bin_ = dir_.path() / "bin";
    fs::path tmp_ = dir_.path() / "tmp";
    fs::path heard_ = dir_.path() / "heard";
    varnel_test::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
    varnel_test::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    std::atomic<bool> audio_released_{false};
    std::unique_ptr<RecordingsPage> page_;
};

TEST_F(RecordingsPageTest, AStopBeforeTheDownloadEndsStartsNothing) {
    make_page();
    click(play_a);
    EXPECT_TRUE(becomes(play_a, "Stop"));
    // The second click has to come after the request has reached the server, or there would be no
    // late answer to ignore.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls_to("GET", "/captures/" + a + "/audio") == 1; }, 20000));
    click(play_a);
    EXPECT_TRUE(becomes(play_a, "Play"));
    audio_released_ = true;
    // Nothing can be waited for when nothing should happen, hence a fixed time that keeps the
    // event loop running.
    QTest::qWait(200); // the late download's answer, which must start nothing
    EXPECT_TRUE(heard().empty());
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(RecordingsPageTest, PlayingAnotherStopsTheFirstAndClosingThePageStopsAll) {
    audio_released_ = true;
    make_page();
    click(play_a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard().size() == 1; }, 20000));
    const fs::path first = heard()[0];
    EXPECT_TRUE(fs::exists(first));
    click(play_b);
    // Checked without a wait, so the file has to be removed within the click itself; the button's
    // label may follow later.
    EXPECT_FALSE(fs::exists(first)) << "the first sound's file goes at the click";
    EXPECT_TRUE(becomes(play_a, "Play"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard().size() == 2; }, 20000));
    EXPECT_TRUE(becomes(play_b, "Stop"));
    // Destroying the page has to stop the sound and remove its file before it returns, since the
    // directory is checked straight after.
    page_.reset();
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(RecordingsPageTest, AFailedDownloadSaysSoAndPlaysNothing) {
    // Takes the place of the fixture's audio route; the error in the answer is the text the note
    // ends with.
    server_.route("GET", "/captures/*/audio",
                  [](const RecordedRequest&) { return Reply::json(404, R"({"error":"no audio"})"); });
    make_page();
    click(play_a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note() == "Couldn't play it: no audio"; }, 20000))
        << note().toStdString();
    EXPECT_EQ(text_of(play_a), "Play");
    EXPECT_TRUE(heard().empty());
}

TEST_F(RecordingsPageTest, TranscribeAgainSendsOneRequestAndDeleteAsksOnOneRowAtATime) {
    // While this is false the server goes on answering with the recording, and the button stays at
    // "Transcribing…". Once it is true the 404 tells the page that the recording is gone, and the
    // page says so in its own words instead of the server's.
    std::atomic<bool> done{false};
    server_.route("POST", "/captures/*/retranscribe",
                  [](const RecordedRequest&) { return Reply::json(200, "{}"); });
    server_.route("GET", "/captures/" + a, [&](const RecordedRequest&) {
        return done ? Reply::json(404, R"({"error":"unknown capture"})") : Reply::json(200, capture_json(a));
    });
    make_page();
    click(transcribe_a);
    // The second click comes before the redraw that disables the button.
    click(transcribe_a);
    ASSERT_TRUE(becomes(transcribe_a, "Transcribing\u2026"));
    EXPECT_FALSE(button(transcribe_a)->isEnabled());
    EXPECT_FALSE(button(delete_a)->isEnabled());
    done = true;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return note() == "It was deleted before it could be transcribed."; }, 20000));
    // Counted only after the whole attempt is over, so that a second request sent late would be
    // seen as well.
    EXPECT_EQ(calls_to("POST", "/captures/" + a + "/retranscribe"), 1u);

    // A disabled button ignores click(), so Delete can't be tried until the row is back to normal.
    ASSERT_TRUE(becomes(transcribe_a, "Transcribe again"));
    click(delete_a);
    ASSERT_TRUE(becomes(delete_a, "Delete for good?"));
    // Asking on b takes back the question on a, so at most one row is a click away from deletion.
    click(delete_b);
    ASSERT_TRUE(becomes(delete_b, "Delete for good?"));
    EXPECT_EQ(text_of(delete_a), "Delete");
    EXPECT_EQ(calls_to("DELETE", "/captures/" + a) + calls_to("DELETE", "/captures/" + b), 0u);
}

TEST_F(RecordingsPageTest, DeletingThePlayingRecordingStopsItBeforeTheRequestGoesOut) {
    audio_released_ = true;
    std::atomic<bool> file_gone_at_request{false};
    // Filled in before the second click on Delete, which is what sends the request whose handler
    // reads it.
    fs::path playing;
    server_.route("DELETE", "/captures/" + a, [&](const RecordedRequest&) {
        // Looked at when the request arrives: checking after the answer couldn't tell whether the
        // sound was stopped before or after the deletion.
        file_gone_at_request = !fs::exists(playing);
        // The deletion fails on purpose, which shows that the stop doesn't depend on its success.
        return Reply::json(500, R"({"error":"disk full"})");
    });
    make_page();
    click(play_a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard().size() == 1; }, 20000));
    playing = heard()[0];
    click(delete_a);
    ASSERT_TRUE(becomes(delete_a, "Delete for good?"));
    click(delete_a);
    EXPECT_TRUE(becomes(play_a, "Play"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return note() == "Couldn't delete it: disk full"; }, 20000))
        << note().toStdString();
    EXPECT_TRUE(file_gone_at_request);
    // The lists are asked for again after the deletion, whatever its answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls_to("GET", "/captures/unheard") >= 2; }, 20000));
}

} // namespace
} // namespace varnel_desktop::view::settings
