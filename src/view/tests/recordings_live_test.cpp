// The Recordings page in the real app under `--ui-automation`, against the real server whose scripted speech
// helper fails, then hears nothing, then hears again: both lists with their rows, Play and Stop through a
// fake player on PATH that keeps the file it was given, Transcribe again with its outcome, Delete in two
// clicks, and the days the server keeps the audio.

#include "common/text.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "view/tests/live_app.hpp"

#include <QJsonArray>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace varnel_desktop::view::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the built app through its automation commands while the test talks to the server over
// HTTP, so each step can be checked in the window, on the server and on disk. SetUp makes two
// recordings before the app starts, one whose transcription fails and one in which nothing is
// heard, so that both are there when the page first asks. The single test then plays and deletes
// the quiet one and transcribes the failed one again. The helper's behaviour is steered by a
// switch file, and the fake player leaves its traces in files under work_.
const std::string failing = "00000001-0000-4000-8000-000000000001";
const std::string quiet = "00000002-0000-4000-8000-000000000002";
const std::string words = "turn on the lights";

// The parameter is the appearance, which goes into the app's preferences and into the screenshots'
// names, so the light and dark runs don't overwrite each other's pictures.
class RecordingsLive : public LiveApp, public ::testing::WithParamInterface<std::string> {
protected:
    // The order matters: the player has to be in place before the app runs, the first recording
    // has to settle while the helper still fails, and only then does hear() switch the helper for
    // the second.
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(tmp_);
        // The script writes its process id first and the file's path last, so once the path is
        // there the id and the copy are complete. The exec keeps the same id for the sleep, so
        // that id is the one to look for after Stop. The long sleep stands for a sound that is
        // still playing, and the copy outlives the original that Stop removes.
        std::ofstream(bin_ / "pw-play") << "#!/bin/sh\necho $$ > '" << (work_.path() / "pid").string()
                                        << "'\ncp \"$1\" '" << (work_.path() / "copy.wav").string()
                                        << "'\necho \"$1\" > '" << heard_.string() << "'\nexec sleep 600\n";
        // A file made by ofstream isn't executable.
        fs::permissions(bin_ / "pw-play", fs::perms::owner_all);
        // The 7 days given here come back in the page's description of the unheard list, which the
        // test checks.
        start_server({"Water the plants"}, {{"VARNEL_FAKE_STT_ON", "end:error"},
                                            {"VARNEL_FAKE_STT_SWITCH", switch_.string()},
                                            {"VARNEL_AUDIO_RETENTION_DAYS", "7"}});
        record(failing);
        hear({{"text", ""}});
        record(quiet);
        const std::string preferences =
            nlohmann::json{{"setup_hidden", true}, {"appearance", GetParam()}}.dump();
        start_app(preferences, [this](QProcessEnvironment& env) {
            // Placed in front, so that this pw-play is found before an installed one.
            env.insert("PATH", QString::fromStdString(bin_.string()) + ":" + env.value("PATH"));
            // A directory nothing else uses, so that finding it empty proves the app cleaned up
            // after itself.
            env.insert("TMPDIR", QString::fromStdString(tmp_.string()));
        });
    }

    // A watch recording of the words, ended, once the server has settled it.
    void record(const std::string& id) {
        // The recording is one chunk numbered 0, then an end that announces a count of 1.
        request("POST", "/captures",
                nlohmann::json{{"id", id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}}
                    .dump());
        const auto chunk = varnel_test::http_request(
            port_, "POST", "/captures/" + id + "/chunks?seq=0",
            {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/octet-stream"}},
            varnel_test::spoken(words));
        ASSERT_TRUE(chunk && chunk->status < 300);
        (void)varnel_test::http_request(
            port_, "POST", "/captures/" + id + "/end",
            {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}},
            R"({"chunkCount":1})");
        // Up to 1500 tries 20 ms apart, so at least 30 seconds. A failed status counts as settled
        // too, since the first recording is meant to end that way.
        for (int i = 0; i < 1500; ++i) {
            const std::string status = request("GET", "/captures/" + id).value("status", "");
            if (status == "done" || status == "failed") {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << id << " never settled";
    }
    // How the speech helper hears from its next end on.
    void hear(const nlohmann::json& how) { std::ofstream(switch_) << how.dump(); }

    QJsonObject until(const std::function<bool(const QJsonObject&)>& ready) {
        return app_->dump_until(ready);
    }
    // The text is compared once more in the dump that until() hands back, so a wait that ran out
    // gives false.
    bool text_becomes(const QString& name, const QString& text) {
        return text_of(until([&](const QJsonObject& d) { return text_of(d, name) == text; }), name) == text;
    }
    // The newline is written last, so a path without it may still be incomplete. After 3000 tries
    // 10 ms apart the answer is empty, which the caller has to check.
    std::string heard_line() {
        for (int i = 0; i < 3000; ++i) {
            const std::string text = varnel_test::read_file(heard_);
            if (text.ends_with('\n')) {
                return text.substr(0, text.size() - 1);
            }
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }
    static std::string token() { return "7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d"; }
    static QString q(const std::string& text) { return QString::fromStdString(text); }
    // The app itself writes the picture; only its answer is checked here, not what the picture
    // shows.
    void grab(const std::string& name) {
        fs::create_directories(varnel_test::built::screenshots_dir);
        const fs::path png =
            fs::path(varnel_test::built::screenshots_dir) / (name + "-" + GetParam() + ".png");
        EXPECT_EQ(app_->send(q("grab main-window " + png.string()))["ok"], true);
    }

    varnel_test::TempDir work_;
    fs::path bin_ = work_.path() / "bin";
    fs::path tmp_ = work_.path() / "tmp";
    fs::path heard_ = work_.path() / "heard";
    fs::path switch_ = work_.path() / "switch.json";
};

TEST_P(RecordingsLive, ListsPlaysTranscribesAgainAndDeletes) {
    ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    ASSERT_EQ(app_->send("click settings-page-recordings")["ok"], true);
    const QString failing_title = q("recording-title-" + failing);
    const QString quiet_title = q("recording-title-" + quiet);
    QJsonObject dump =
        until([&](const QJsonObject& d) { return shown(d, failing_title) && shown(d, quiet_title); });
    ASSERT_TRUE(shown(dump, failing_title) && shown(dump, quiet_title));
    // Only the day is compared; what follows the comma is left open.
    for (const QString& title : {failing_title, quiet_title}) {
        EXPECT_TRUE(text_of(dump, title).startsWith(QStringLiteral("watch \u00b7 Mar 1, ")))
            << text_of(dump, title).toStdString();
    }
    // The quiet recording shows its length alone, while the failed one adds the server's reason
    // after a dot.
    EXPECT_EQ(text_of(dump, q("recording-detail-" + quiet)), QStringLiteral("0:00"));
    EXPECT_EQ(text_of(dump, q("recording-detail-" + failing)),
              QStringLiteral("0:00 \u00b7 finish failed: fake"));
    EXPECT_TRUE(
        text_of(dump, "recordings-unheard-description")
            .endsWith(QStringLiteral("Each is deleted with its audio 7 days after it was recorded.")));

    grab("settings-recordings-rows");

    // Play hands the player a private copy of the audio; Stop ends the player and removes the file.
    const QString play = q("play-" + quiet);
    ASSERT_EQ(app_->send("click " + play)["ok"], true);
    const fs::path file = heard_line();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(text_becomes(play, "Stop"));
    // The mask leaves the permission bits without the file type. 0600 means that only the owner
    // can read the audio.
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    // The file lies in a directory of its own below TMPDIR, so Stop has two things to remove; the
    // emptiness check further down covers both.
    EXPECT_EQ(file.parent_path().parent_path(), tmp_);
    // The WAV header comes first and the uploaded bytes end the file unchanged.
    const std::string copy = varnel_test::read_file(work_.path() / "copy.wav");
    EXPECT_TRUE(copy.starts_with("RIFF") && copy.ends_with(varnel_test::spoken(words))) << "the server's WAV";
    const pid_t player = std::stoi(varnel_test::read_file(work_.path() / "pid"));
    ASSERT_EQ(app_->send("click " + play)["ok"], true);
    EXPECT_TRUE(text_becomes(play, "Play"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(tmp_));
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not waited for still exists, so -1 shows that the app also collected it.
    EXPECT_EQ(::kill(player, 0), -1) << "the player was stopped and reaped";

    // With a helper that hears again, the failed recording becomes a draft and leaves the list.
    hear({{"on", ""}});
    // The switch is written before the click, because the helper goes by it at its next end.
    ASSERT_EQ(app_->send(q("click transcribe-" + failing))["ok"], true);
    // The note quotes the first 60 characters and then an ellipsis, while the server keeps the
    // whole text, trimmed.
    const QString note =
        QStringLiteral("Transcribed: \u201c%1\u2026\u201d. It's a draft in your threads now.")
            .arg(q(varnel_test::spoken(words).substr(0, 60)));
    EXPECT_TRUE(text_becomes("recordings-note", note))
        << text_of(until([](const QJsonObject&) { return true; }), "recordings-note").toStdString();
    EXPECT_FALSE(shown(until([&](const QJsonObject& d) { return !shown(d, failing_title); }), failing_title));
    const nlohmann::json transcribed = request("GET", "/captures/" + failing);
    EXPECT_EQ(transcribed.value("status", ""), "done");
    EXPECT_EQ(transcribed.value("transcript", ""),
              std::string(varnel::text::trim(varnel_test::spoken(words))));

    // Delete asks first, then deletes on the server.
    const QString remove = q("delete-" + quiet);
    ASSERT_EQ(app_->send("click " + remove)["ok"], true);
    EXPECT_TRUE(text_becomes(remove, "Delete for good?"));
    grab("settings-recordings-asking");
    // The first click has only changed the button's label: the quiet recording is still on the
    // server.
    EXPECT_EQ(request("GET", "/captures/unheard").size(), 1u);
    ASSERT_EQ(app_->send("click " + remove)["ok"], true);
    dump = until([&](const QJsonObject& d) { return !shown(d, quiet_title); });
    EXPECT_FALSE(shown(dump, quiet_title));
    EXPECT_EQ(request("GET", "/captures/unheard"), nlohmann::json::array());
    EXPECT_FALSE(shown(dump, "recordings-note")) << "a deletion clears the last outcome";
}

// Each value gets a fixture of its own, and with it a fresh server, app and set of recordings.
INSTANTIATE_TEST_SUITE_P(Appearances, RecordingsLive, ::testing::Values("light", "dark"));

} // namespace
} // namespace varnel_desktop::view::testing
