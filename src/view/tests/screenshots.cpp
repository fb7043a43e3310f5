// Runs the real desktop app on an X display (under xvfb-run) against a fixture server, in light and in dark,
// and drives it through `--ui-automation`: the window's object tree is asserted, and PNGs of the main screen,
// the setup card and Settings are written to the build folder's screenshots/ for a person to look at.
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/fake_agent_socket.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"
#include "tests/texts/macos_words.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The one binary plays both parts: Desktop starts it with `--ui-automation`, and the tests hand it
// to ServerProcess as the fixture server.
const std::filesystem::path program = varnel_test::built::desktop_bin;
const std::filesystem::path screenshots = varnel_test::built::screenshots_dir;
// Bounds a single wait, not a whole test: a read of an answer, a dump_until() loop and the wait
// for the app's exit have 60 seconds of their own.
constexpr int deadline_ms = 60000;

// The desktop app under automation: one command a line in, one JSON answer a line out.
class Desktop {
public:
    // start() returns before the program is up; a command written meanwhile is buffered, and the
    // wait for its answer in send() gives the process time to come up. The separate channels keep
    // what the app writes to stderr out of the JSON lines that send() reads from stdout.
    Desktop(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QString::fromStdString(program.string()), {QStringLiteral("--ui-automation")});
    }
    // A test that stops at a failed ASSERT doesn't reach its quit command, so the app is killed
    // here and its end waited for. After a finish() that saw the app exit, there is nothing left
    // to do.
    ~Desktop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(deadline_ms);
        }
    }

    // Blocks until a whole line has come, since an answer can arrive in pieces; a new piece starts
    // the deadline again. When time runs out or the app has ended, the failure is recorded with
    // the app's stderr and an empty object returned. That object has no `ok`, so a caller's check
    // of it fails too, and dump_until() takes it as the sign to stop.
    QJsonObject send(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(deadline_ms)) {
                ADD_FAILURE() << "no answer to " << command.toStdString() << "; stderr: " << errors();
                return {};
            }
        }
        // Takes one line and leaves what follows it for the next call, so commands and answers
        // stay in step. A line that isn't a JSON object comes out as an empty one.
        return QJsonDocument::fromJson(process_.readLine()).object();
    }

    // Belongs after the quit command, as it waits for the app to end by itself. A crash becomes
    // -1, because QProcess gives no valid exit code for one and the tests compare with 0.
    int finish() {
        process_.waitForFinished(deadline_ms);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // Reading empties the buffer: a second call returns just what the app has written since the
    // first.
    std::string errors() { return process_.readAllStandardError().toStdString(); }

private:
    QProcess process_;
};

// The widget named `name` anywhere in the dumped windows.
std::optional<QJsonObject> find(const QJsonArray& widgets, const QString& name) {
    // Depth first, a widget before its children, so of two widgets with one name the first in dump
    // order is returned. Hidden widgets are found as well; a caller that cares looks at `visible`
    // itself or uses shown(). The result is a copy and outlives the array, which callers often
    // pass as a temporary.
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        if (widget["objectName"].toString() == name) {
            return widget;
        }
        if (auto inside = find(widget["children"].toArray(), name)) {
            return inside;
        }
    }
    return std::nullopt;
}

// Whether some shown widget whose name starts with `prefix` has been laid out: a widget made since the last
// layout pass is listed as shown before it has a size, and would be missing from the picture.
bool laid_out_prefix(const QJsonArray& widgets, const QString& prefix) {
    // A hidden widget ends the search of its branch, whatever its children say of themselves. A
    // missing size doesn't: a shown parent of height 0 with a shown child `reply-7` of height 20
    // still counts for the prefix `reply-`.
    return std::ranges::any_of(widgets, [&](const QJsonValue& entry) {
        const QJsonObject widget = entry.toObject();
        if (!widget["visible"].toBool()) {
            return false;
        }
        const bool sized = widget["geometry"].toObject()["height"].toInt() > 0;
        return (sized && widget["objectName"].toString().startsWith(prefix)) ||
               laid_out_prefix(widget["children"].toArray(), prefix);
    });
}

// The name of the first shown widget whose name starts with `prefix`.
std::optional<QString> shown_named(const QJsonArray& widgets, const QString& prefix) {
    // Gives the full name of a widget when just its beginning is known, as with the approval
    // buttons. In contrast to find(), a hidden widget is skipped together with its children, so
    // what is returned can be clicked as the user would see it.
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        if (!widget["visible"].toBool()) {
            continue;
        }
        if (widget["objectName"].toString().startsWith(prefix)) {
            return widget["objectName"].toString();
        }
        if (auto inside = shown_named(widget["children"].toArray(), prefix)) {
            return inside;
        }
    }
    return std::nullopt;
}

// No text of the dumped widgets, of the thread list's rows or of the menus holds a word of the other
// platform.
void expect_linux_texts(const QJsonArray& widgets) {
    // A key that an entry lacks reads as an empty string or an empty array, so one recursion
    // serves widgets, rows and menu items and ends at entries with nothing inside. EXPECT lets the
    // walk go on after a hit, so that one run reports the other wrong texts too.
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        const std::string name = widget["objectName"].toString().toStdString();
        for (const char* key : {"text", "accessibleName", "accessibleDescription"}) {
            const std::string text = widget[key].toString().toStdString();
            EXPECT_EQ(tests::macos_word(text), std::nullopt) << name << " " << key << ": " << text;
        }
        // Rows and menu items carry the same keys as a widget.
        for (const char* inside : {"rows", "items", "children"}) {
            expect_linux_texts(widget[inside].toArray());
        }
    }
}

// The texts of the menu titled `title` in the dumped menu bar.
QStringList menu_items(const QJsonObject& dump, const QString& title) {
    // Keeps the order of the dump, so a comparison with a QStringList checks the items' places as
    // well. It reads the menu's own items and doesn't go into submenus; a title that no menu has
    // gives an empty list.
    QStringList texts;
    for (const auto& menu : (*find(dump["windows"].toArray(), "menu-bar"))["items"].toArray()) {
        if (menu.toObject()["text"].toString() == title) {
            for (const auto& item : menu.toObject()["items"].toArray()) {
                texts << item.toObject()["text"].toString();
            }
        }
    }
    return texts;
}

// Goes by the widget's own `visible` flag. A widget that isn't in the dump counts as not shown, so
// EXPECT_FALSE(shown(...)) holds for a hidden widget and for an absent one; where absence itself
// matters, a test uses find().
bool shown(const QJsonObject& dump, const QString& name) {
    const auto widget = find(dump["windows"].toArray(), name);
    return widget && (*widget)["visible"].toBool();
}

// Asks for the tree until `ready` holds of it.
QJsonObject dump_until(Desktop& desktop, const std::function<bool(const QJsonObject&)>& ready) {
    // Running out of time is no failure here: the last dump is returned whether or not `ready`
    // held, so the tests check what they waited for once more on the result. `ready` is called for
    // one dump after another and should do nothing but look.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    QJsonObject dump;
    while (std::chrono::steady_clock::now() < end) {
        dump = desktop.send(QStringLiteral("dump"));
        // An empty dump means that send() got no usable answer, and asking again could cost
        // another deadline per try, so the loop ends at once.
        if (dump.isEmpty() || ready(dump)) {
            break;
        }
        std::this_thread::sleep_for(20ms); // the poll interval of an observation
    }
    return dump;
}

// The file has to be complete before the app starts and reads it: the unnamed stream closes it at
// the end of the statement. The JSON is put together as text, so `appearance` must be a plain word
// that needs no escaping, such as `light`.
void write_prefs(const std::filesystem::path& config, const std::string& appearance) {
    std::filesystem::create_directories(config / "Varnel");
    std::ofstream(config / "Varnel" / "preferences.json")
        << R"({"appearance": ")" << appearance << R"(", "theme": "varnel", "setup_hidden": true})";
}

// The same value goes to the fixture server, into the app's environment and into post()'s header;
// the three have to agree for the app and the tests to be let in.
const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

// Talks to the server directly, past the app, to lay out threads beforehand and to check results
// afterwards. Without an answer it returns a null value. A body that isn't JSON gives a discarded
// value instead of an exception, since the last argument of parse() turns exceptions off.
nlohmann::json post(int port, const std::string& target, const std::string& body,
                    const std::string& method = "POST") {
    const auto answer = varnel_test::http_request(
        port, method, target, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
        body);
    // Redirects count as failures too: 201 passes, 302 doesn't. The failure is recorded without
    // ending the calling test.
    EXPECT_TRUE(answer && answer->status < 300) << method << " " << target;
    return answer ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
}

// The app's environment: its own home and folders, the fixture server at `port`, the X display at `scale`.
QProcessEnvironment app_environment(const std::filesystem::path& home, int port,
                                    const std::string& appearance, const char* scale) {
    // Besides collecting variables this makes folders and writes the preferences, so it has to run
    // before the app starts. A test that wants other preferences writes them after this call, or
    // they would be overwritten.
    const auto runtime = home / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules want a runtime folder that its owner alone can enter; this replaces the mode
    // that create_directories() gave it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    write_prefs(home / "config", appearance);
    // Starting from the test's own environment carries DISPLAY over to the app; without it the app
    // would have no X server to draw on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("VARNEL_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert("VARNEL_TOKEN", QString::fromStdString(token));
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The agent the app starts listens on no home-network port, so that it meets no other.
    env.insert("VARNEL_LAN_PORT", "0");
    // Qt multiplies its coordinates by this factor: at "2" a window 620 wide covers 1240 pixels of
    // the X screen.
    env.insert("QT_SCALE_FACTOR", scale);
    // In a Wayland session these variables come along with the inherited environment. Taking them
    // out, with the platform set to xcb above, keeps the app on the test's X display and off the
    // session bus named there.
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // Read by LeakSanitizer when the app is built with it, and without effect otherwise.
    env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=%1").arg(varnel_test::built::lsan_suppressions));
    return env;
}

// The parameter is the appearance. It goes into the app's preferences and into the names of the
// PNGs, so that the light run and the dark one don't overwrite each other's pictures.
class Screenshots : public testing::TestWithParam<std::string> {};

TEST_P(Screenshots, StartedWithTheServerDownTheWindowSaysWhyAndOffersToTryAgain) {
    // Checked before anything is started: without a display the app couldn't open its window, and
    // the test would end in a far less telling failure at its first command.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    const std::string appearance = GetParam();
    varnel_test::TempDir data;
    varnel_test::TempDir home;
    // A port a server had a moment ago: nothing answers there now.
    std::optional<varnel_test::ServerProcess> gone(
        std::in_place, program,
        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", data.path().string()}}));
    // Asked for port 0, the server takes a free one, and its number has to be read while the
    // process is still there.
    const auto port = gone->wait_for_port();
    ASSERT_TRUE(port) << gone->err();
    // The server must be gone before the app starts, or the app would find it answering and show
    // no offline state.
    gone->kill_hard();
    gone.reset();
    Desktop desktop(app_environment(home.path(), *port, appearance, "1"));
    // An ASSERT, as are the other tests' first commands: with no app to answer, the steps after it
    // would just fail again one by one.
    ASSERT_EQ(desktop.send("painted")["ok"], true) << desktop.errors();
    // Expected in two places: after "Offline: " in the connection status, and alone in the pane's
    // `offline-problem`.
    const QString problem =
        QStringLiteral("Varnel's server isn't answering at http://127.0.0.1:%1.").arg(*port);
    // Waits for the text and for the button's size, since the status can change before `try-again`
    // has been laid out, and the picture would then lack the button.
    const QJsonObject offline = dump_until(desktop, [&](const QJsonObject& d) {
        const auto status = find(d["windows"].toArray(), "connection-status");
        return status && (*status)["text"].toString() == "Offline: " + problem &&
               laid_out_prefix(d["windows"].toArray(), "try-again");
    });
    EXPECT_EQ((*find(offline["windows"].toArray(), "offline-problem"))["text"].toString(), problem)
        << desktop.errors();
    EXPECT_TRUE(shown(offline, "offline-advice"));
    EXPECT_FALSE(shown(offline, "empty-hint"));
    // Looks at `enabled`, not `visible`: the send button may stay in sight but mustn't take a
    // message while nothing would receive it.
    EXPECT_FALSE((*find(offline["windows"].toArray(), "send"))["enabled"].toBool());
    expect_linux_texts(offline["windows"].toArray());
    // The checks above are EXPECTs, so the picture is still written when one of them fails, and a
    // person can see what went wrong. A folder that is already there is no error.
    std::filesystem::create_directories(screenshots);
    const auto offline_png = screenshots / ("offline-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + offline_png.string()))["ok"], true);
    EXPECT_EQ(desktop.send("click varnel::QuitCompletely")["ok"], true);
    // The exit code shows that the app also ends by itself, and without a crash, when it has had
    // no server.
    EXPECT_EQ(desktop.finish(), 0) << desktop.errors();
}

TEST_P(Screenshots, TheWindowShowsItsTreeInBothAppearances) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    const std::string appearance = GetParam();
    varnel_test::TempDir data;
    varnel_test::TempDir home;
    // The data folder is new, so the thread list will hold just what this test posts. The "echo"
    // destination is what answers the messages, and the setup card names it further down.
    varnel_test::ServerProcess server(program,
                                      varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                                  {"VARNEL_DATA_DIR", data.path().string()},
                                                                  {"VARNEL_TOKEN", token},
                                                                  {"VARNEL_DESTINATION", "echo"}}));
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.err();
    // Three threads, the newest renamed, so the list has rows to show and the pane a thread to open.
    std::string newest;
    for (const char* text : {"Remind me to water the plants on Friday", "What's the capital of Portugal?",
                             "Draft a reply to Sam about the offsite"}) {
        // The messages name no conversation, so each starts a thread of its own. The id is
        // overwritten on every pass, which leaves the third thread's in `newest`.
        newest = post(*port, "/messages", nlohmann::json{{"text", text}}.dump())["conversationId"];
    }
    // Done before the app starts, so the new title is the one it loads, and the wait below can
    // tell from it that the newest thread is open.
    post(*port, "/conversations/" + newest, nlohmann::json{{"title", "Reply to Sam"}}.dump(), "PATCH");

    Desktop desktop(app_environment(home.path(), *port, appearance, "1"));
    ASSERT_EQ(desktop.send("painted")["ok"], true) << desktop.errors();

    // The conditions cover different delays: the title comes with the thread, "Live" with the
    // connection, and a laid-out `reply-` widget with the messages. Without one of them the checks
    // and the picture could come too early.
    const QJsonObject main = dump_until(desktop, [](const QJsonObject& d) {
        const auto title = find(d["windows"].toArray(), "thread-title");
        const auto status = find(d["windows"].toArray(), "connection-status");
        return title && (*title)["text"].toString() == "Reply to Sam" && (*title)["visible"].toBool() &&
               status && (*status)["text"].toString() == "Live" &&
               laid_out_prefix(d["windows"].toArray(), "reply-");
    });
    // Ends the test if the window is missing, because `window` is dereferenced from here on
    // without a further check.
    ASSERT_TRUE(shown(main, "main-window")) << desktop.errors();
    const auto window = find(main["windows"].toArray(), "main-window");
    EXPECT_EQ((*window)["text"].toString(), "Varnel");
    // Lower bounds rather than fixed sizes: 620 by 400 is the smallest the window gets, and the
    // test resizes to just that later.
    EXPECT_GE((*window)["geometry"].toObject()["width"].toInt(), 620);
    EXPECT_GE((*window)["geometry"].toObject()["height"].toInt(), 400);
    for (const char* name :
         {"menu-bar", "root-view", "sidebar", "sidebar-title", "conversations", "toggle-archived",
          "conversation", "thread-title", "messages", "sidebar-toggle"}) {
        EXPECT_TRUE(shown(main, name)) << name;
    }
    EXPECT_FALSE(shown(main, "settings"));
    EXPECT_EQ((*find(main["windows"].toArray(), "sidebar"))["accessibleName"].toString(), "Threads");
    // The whole list is compared, so an added, missing or moved item fails. The ellipsis is the
    // single character U+2026, which three dots wouldn't match.
    EXPECT_EQ(menu_items(main, "Varnel"),
              (QStringList{"Settings\u2026", "Hide Varnel", "Quit Varnel", "Quit Varnel Completely"}));
    EXPECT_EQ(menu_items(main, "Window"), (QStringList{"Minimize", "Maximize", "Close Window"}));
    expect_linux_texts(main["windows"].toArray());
    std::filesystem::create_directories(screenshots);
    const auto main_png = screenshots / ("main-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + main_png.string()))["ok"], true);

    // The keyboard's focus: Tab from the window's start to the second stop, a button with its ring.
    EXPECT_EQ(desktop.send("key main-window Tab")["ok"], true);
    // Names no window, just `-`, so that it carries on from the stop the first Tab reached.
    EXPECT_EQ(desktop.send("key - Tab")["ok"], true);
    const QJsonObject focused =
        dump_until(desktop, [](const QJsonObject& d) { return shown(d, "focus-ring"); });
    EXPECT_TRUE(shown(focused, "focus-ring"));
    const auto focus_png = screenshots / ("focus-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + focus_png.string()))["ok"], true);

    // The echo agent asks for an approval in the open thread; the card's answer ends the turn with a reply.
    const std::string asked =
        post(*port, "/messages",
             nlohmann::json{{"text", "ask for approval"}, {"conversationId", newest}}.dump())["id"];
    // The message above names the open thread by `conversationId`; otherwise it would start a
    // thread of its own and the card wouldn't come up in this pane. Its id is kept in `asked`,
    // since the reply's widget and the server's capture are both looked up by it.
    const QJsonObject asking = dump_until(desktop, [](const QJsonObject& d) {
        return laid_out_prefix(d["windows"].toArray(), "approval-once-");
    });
    // The end of the button's name isn't known beforehand, so it is taken from the dump and kept
    // for the click further down. The ASSERT guards that later use.
    const auto approve = shown_named(asking["windows"].toArray(), "approval-once-");
    ASSERT_TRUE(approve) << desktop.errors();
    expect_linux_texts(asking["windows"].toArray());
    const auto approval_png = screenshots / ("approval-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + approval_png.string()))["ok"], true);
    // The same at the window's minimum size: the answers wrap inside the pane.
    EXPECT_EQ(desktop.send("resize 620 400")["width"], 620);
    // The window system confirms the size in its own time; the picture waits for the pane to be laid out
    // at it.
    dump_until(desktop, [](const QJsonObject& d) {
        // The sidebar takes its share of the window's 620, so a pane below 400 has taken on the
        // small size. Nothing is checked on the returned dump: this wait just times the picture.
        const auto pane = find(d["windows"].toArray(), "composer-pane");
        return pane && (*pane)["geometry"].toObject()["width"].toInt() < 400;
    });
    const auto small_png = screenshots / ("small-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + small_png.string()))["ok"], true);
    // Back to a roomy size before the card is answered, so that the later pictures aren't taken at
    // the minimum one.
    EXPECT_EQ(desktop.send("resize 1000 700")["width"], 1000);
    EXPECT_EQ(desktop.send("click " + *approve)["ok"], true);
    const QString reply = QString::fromStdString("reply-" + asked);
    // Both have to hold: the reply is shown and the approval's buttons are gone. Waiting for one
    // alone could return a dump from the middle of the change.
    const QJsonObject answered = dump_until(desktop, [&](const QJsonObject& d) {
        const auto widget = find(d["windows"].toArray(), reply);
        return widget && (*widget)["visible"].toBool() &&
               !shown_named(d["windows"].toArray(), "approval-once-");
    });
    EXPECT_TRUE(find(answered["windows"].toArray(), reply)) << "no reply after the approval";
    expect_linux_texts(answered["windows"].toArray());
    // Asks the server as well, so the turn must have ended there and not merely look finished in
    // the window.
    EXPECT_EQ(post(*port, "/captures/" + asked, "", "GET")["replyStatus"], "done");

    // Help ▸ Set Up Varnel: the checklist fills the pane with its seven steps; a thread row closes it.
    EXPECT_EQ(desktop.send("click varnel::ShowSetup")["ok"], true);
    // Drawn once the server has said where new threads go and how its speech model is.
    const auto text_of = [](const QJsonObject& d, const char* name) {
        // A widget that isn't there reads as an empty text, which lets a wait use this before the
        // card has been built.
        const auto widget = find(d["windows"].toArray(), name);
        return widget ? (*widget)["text"].toString() : QString();
    };
    // The agent line is matched by its beginning alone, so that a wrong destination shows up as a
    // plain text mismatch in the check below instead of as a wait that runs out.
    const QJsonObject setup = dump_until(desktop, [&](const QJsonObject& d) {
        return shown(d, "setup-card") &&
               laid_out_prefix(d["windows"].toArray(), "setup-crash-reports-line") &&
               text_of(d, "setup-agent-line").startsWith("Captures go to ") &&
               text_of(d, "setup-speech-line") != QString::fromUtf8("Checking\u2026");
    });
    EXPECT_EQ(text_of(setup, "setup-agent-line"), "Captures go to Echo (test).") << desktop.errors();
    for (const char* name :
         {"setup-header", "setup-close", "setup", "setup-speech", "setup-agent", "setup-pair", "setup-relay",
          "setup-capture", "setup-crash-reports", "setup-crash-reports-on", "composer-pane"}) {
        EXPECT_TRUE(shown(setup, name)) << name;
    }
    // The checklist takes the thread's place in the pane while `composer-pane`, in the list above,
    // stays.
    EXPECT_FALSE(shown(setup, "thread-title"));
    expect_linux_texts(setup["windows"].toArray());
    const auto setup_png = screenshots / ("setup-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + setup_png.string()))["ok"], true);

    // A row is clicked by its thread's id, as the dump lists it.
    const QJsonArray rows = (*find(main["windows"].toArray(), "conversations"))["rows"].toArray();
    // Guards the indexes below. The rows come from `main`, the dump taken before the approval and
    // the setup card. Row 0 must be the renamed thread; the title of row 1 is read from the dump
    // rather than assumed.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toObject()["text"].toString(), "Reply to Sam");
    const QString second = rows[1].toObject()["text"].toString();
    EXPECT_EQ(desktop.send("click " + rows[1].toObject()["id"].toString())["ok"], true);
    const QJsonObject other = dump_until(desktop, [&](const QJsonObject& d) {
        const auto title = find(d["windows"].toArray(), "thread-title");
        return title && (*title)["text"].toString() == second;
    });
    EXPECT_EQ((*find(other["windows"].toArray(), "thread-title"))["text"].toString(), second);

    EXPECT_EQ(desktop.send("click varnel::OpenSettings")["ok"], true);
    const QJsonObject settings =
        dump_until(desktop, [](const QJsonObject& d) { return shown(d, "settings"); });
    EXPECT_TRUE(shown(settings, "settings"));
    // Settings opens in the main window and takes the sidebar's place, which is why the pictures
    // below still grab `main-window`.
    EXPECT_FALSE(shown(settings, "sidebar"));
    expect_linux_texts(settings["windows"].toArray());
    const auto settings_png = screenshots / ("settings-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + settings_png.string()))["ok"], true);
    // Every page, chosen in the list, once its rows have come in.
    for (const char* page : {"appearance", "connectors", "secure-relay", "recordings", "about"}) {
        // One word makes both names: `about` gives the list entry `settings-page-about` to click
        // and the page `settings-about` to wait for.
        const QString id = QStringLiteral("settings-") + QString::fromLatin1(page);
        EXPECT_EQ(desktop.send(QStringLiteral("click settings-page-") + QString::fromLatin1(page))["ok"],
                  true);
        const QJsonObject shown_page = dump_until(desktop, [&](const QJsonObject& d) {
            // The whole dump is searched as text, so one line anywhere that still says it is
            // checking keeps the wait going. QJsonDocument writes the ellipsis as UTF-8 and not as
            // an escape, so it can be found this way. Secure Relay must also show `pair-start`
            // before it counts as ready.
            const QString text = QString::fromUtf8(QJsonDocument(d).toJson());
            return shown(d, id) && !text.contains(QStringLiteral("Checking\u2026")) &&
                   (std::string_view(page) != "secure-relay" || shown(d, "pair-start"));
        });
        EXPECT_TRUE(shown(shown_page, id)) << page;
        expect_linux_texts(shown_page["windows"].toArray());
        const auto page_png = screenshots / ("settings-" + std::string(page) + "-" + appearance + ".png");
        EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + page_png.string()))["ok"], true);
        // The Secure Relay page is longer than the window: its lower groups a page further down.
        if (std::string_view(page) == "secure-relay") {
            // Sent after the page's first picture, so the two PNGs show its upper and its lower
            // part.
            EXPECT_EQ(desktop.send(QStringLiteral("key settings-secure-relay PgDown"))["ok"], true);
            const auto end_png = screenshots / ("settings-secure-relay-end-" + appearance + ".png");
            EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + end_png.string()))["ok"],
                      true);
        }
    }

    // About's "View" opens the licences, one package opened; its back control returns to About.
    EXPECT_EQ(desktop.send("click open-licences")["ok"], true);
    // Since dump_until() returns quietly when time runs out, shown() around it is what makes a
    // page that didn't open a failure.
    EXPECT_TRUE(
        shown(dump_until(desktop, [](const QJsonObject& d) { return shown(d, "licences"); }), "licences"));
    EXPECT_EQ(desktop.send("click licence-1")["ok"], true);
    const QJsonObject licences =
        dump_until(desktop, [](const QJsonObject& d) { return shown(d, "licence-text-1"); });
    EXPECT_TRUE(shown(licences, "licence-text-1"));
    const auto licences_png = screenshots / ("settings-licences-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + licences_png.string()))["ok"], true);
    EXPECT_EQ(desktop.send("click licences-back")["ok"], true);
    EXPECT_TRUE(shown(dump_until(desktop, [](const QJsonObject& d) { return shown(d, "settings-about"); }),
                      "settings-about"));

    // An unknown name has to be refused; this is what gives the `ok` answers to the clicks above
    // their meaning.
    EXPECT_EQ(desktop.send("click no-such-thing")["ok"], false);
    // The app started its background agent: Quit Completely ends both.
    const auto socket = home.path() / "config" / "Varnel" / "agent.sock";
    // The quit has to wait for the agent's socket: if the agent hadn't come up yet, the missing
    // socket afterwards would prove nothing about its end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms); // the poll interval of an observation
    }
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the app started no agent";
    EXPECT_EQ(desktop.send("click varnel::QuitCompletely")["ok"], true);
    EXPECT_EQ(desktop.finish(), 0) << desktop.errors();
    // Looked at after finish(), when the app is gone, so a socket still there would mean that the
    // agent had been left behind.
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the agent's socket is still there";

    const QImage image(QString::fromStdString(main_png.string()));
    ASSERT_FALSE(image.isNull());
    // The file is read back last to show that a real picture was written. Its width in pixels
    // equals the dumped width because this test runs at scale "1"; at another scale the two
    // needn't agree.
    EXPECT_EQ(image.width(), (*window)["geometry"].toObject()["width"].toInt());
}

// One state line of the background agent with this update state (as its JSON value) and `running`.
std::string update_line(const std::string& status, const std::string& running = "") {
    // `status` is pasted in as it is, so a caller passes JSON with its own quotes, while `running`
    // is plain text and gets quotes here. "Idle" in quotes with the running version 0.9.0-2000
    // gives "update":{"running":"0.9.0-2000","status":"Idle"}. The newline at the end closes the
    // state line.
    return R"({"status":"Off","pairing":"Idle","devices":[],"update":{"running":")" + running +
           R"(","status":)" + status + "}}\n";
}

TEST_P(Screenshots, TheUpdateRowInTheStatesTheAgentPublishes) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    const std::string appearance = GetParam();
    varnel_test::TempDir data;
    varnel_test::TempDir home;
    varnel_test::ServerProcess server(program,
                                      varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                                  {"VARNEL_DATA_DIR", data.path().string()},
                                                                  {"VARNEL_TOKEN", token},
                                                                  {"VARNEL_DESTINATION", "echo"}}));
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.err();
    // Comes before the fake agent because it makes the `config/Varnel` folder in which the agent's
    // socket is placed.
    const QProcessEnvironment env = app_environment(home.path(), *port, appearance, "1");
    // The app talks to this agent instead of starting one.
    varnel_test::FakeAgentSocket agent(home.path() / "config" / "Varnel" / "agent.sock",
                                       update_line(R"("Idle")"));
    // The agent has to be listening before the app starts, or the app would find none and start
    // its own, whose states the test couldn't choose.
    ASSERT_TRUE(agent.listening());
    Desktop desktop(env);
    ASSERT_EQ(desktop.send("painted")["ok"], true) << desktop.errors();
    EXPECT_EQ(desktop.send("click varnel::OpenSettings")["ok"], true);
    EXPECT_EQ(desktop.send("click settings-page-about")["ok"], true);
    struct State {
        // Goes into the PNG's name and the failure message.
        const char* name;
        std::string line;
        // What the status must begin with. It has to tell the state from the one before it in the
        // list, or the wait would be content with the old text: "Varnel 0.9.0 (2000) is" is
        // followed by the longer "Varnel 0.9.0 (2000) is ready".
        const char* starts;
    };
    // The delimiter `j` is needed because the text holds `)"` after 2000, which would end a plain
    // raw string there. The closing brace of the object around it is added where `available` is
    // put together.
    const std::string version = R"j({"version":"0.9.0 (2000)"})j";
    // `idle` and `updated` publish the same status; just the running version, empty in the one and
    // 0.9.0-2000 in the other, makes the app say that it was updated.
    const State states[] = {
        {"idle", update_line(R"j("Idle")j"), "Varnel looks for"},
        {"checking", update_line(R"j("Checking")j"), "Checking"},
        {"available", update_line(R"j({"Available":)j" + version + "}"), "Varnel 0.9.0 (2000) is"},
        {"waiting",
         update_line(R"j({"Waiting":{"version":"0.9.0 (2000)","why":"It installs once nothing is being )j"
                     R"j(recorded or answered."}})j"),
         "Varnel 0.9.0 (2000) is ready"},
        {"failed", update_line(R"j({"Failed":"the download was cut short"})j"), "Couldn't update"},
        {"updated", update_line(R"j("Idle")j", "0.9.0-2000"), "Varnel was updated"},
        {"unsupported",
         update_line(R"j({"Unsupported":"Varnel was installed by the system's package manager, which )j"
                     R"j(updates it."})j"),
         "Varnel was installed"},
    };
    std::filesystem::create_directories(screenshots);
    for (const auto& state : states) {
        // One app goes through the whole list with About open, so this also covers the change from
        // one state to the next, not just a first drawing.
        agent.publish(state.line);
        const QJsonObject dump = dump_until(desktop, [&](const QJsonObject& d) {
            const auto status = find(d["windows"].toArray(), "update-status");
            return status && (*status)["text"].toString().startsWith(QString::fromUtf8(state.starts));
        });
        const auto status = find(dump["windows"].toArray(), "update-status");
        ASSERT_TRUE(status) << desktop.errors();
        EXPECT_TRUE((*status)["text"].toString().startsWith(QString::fromUtf8(state.starts))) << state.name;
        expect_linux_texts(dump["windows"].toArray());
        const auto png =
            screenshots / ("about-update-" + std::string(state.name) + "-" + appearance + ".png");
        EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + png.string()))["ok"], true);
    }
    EXPECT_EQ(desktop.send("click varnel::QuitCompletely")["ok"], true);
    EXPECT_EQ(desktop.finish(), 0) << desktop.errors();
}

// A crash record as the crash hook writes it, `minutes` ago, in the app's crash store.
void write_record(const std::filesystem::path& home, int minutes, const std::string& summary) {
    const auto folder = home / "state" / "Varnel" / "logs" / "Crashes";
    std::filesystem::create_directories(folder);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // The age is taken off in milliseconds: 3 minutes are 180,000 before now, 90 minutes
    // 5,400,000.
    const long long at =
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count() - minutes * 60'000LL;
    // The ordered type keeps the fields in the order written here; plain nlohmann::json would sort
    // them by name.
    const nlohmann::ordered_json record{{"at", at},
                                        {"process", "app"},
                                        {"kind", "panic"},
                                        {"appVersion", "0.1.0 (1027)"},
                                        {"location", "src/view/shell/root_view.cpp:212:9"},
                                        {"summary", summary},
                                        {"frames",
                                         {"varnel_desktop::view::shell::RootView::render()",
                                          "varnel_desktop::view::shell::RootView::redraw()"}}};
    // The time and the minutes both go into the name, so records of different ages get files of
    // their own: 3 gives a name ending in `-app-10000003.json`, 90 one ending in
    // `-app-10000090.json`.
    std::ofstream(folder / (std::to_string(at) + "-app-" + std::to_string(10'000'000 + minutes) + ".json"))
        << record.dump();
}

std::size_t records_in(const std::filesystem::path& home) {
    const auto folder = home / "state" / "Varnel" / "logs" / "Crashes";
    std::size_t count = 0;
    // Throws if the folder doesn't exist, so write_record() has to have run for this `home`
    // before.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Adds 1 or 0 for an entry. Names with a leading dot are left out even when they end in
        // `.json`, so a hidden file beside the records doesn't count.
        count += entry.path().extension() == ".json" && !entry.path().filename().string().starts_with(".");
    }
    return count;
}

TEST_P(Screenshots, AboutOpensTheDiagnosticsPageWhichSendsItsReportAndGoesBack) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    const std::string appearance = GetParam();
    varnel_test::TempDir data;
    varnel_test::TempDir home;
    varnel_test::ServerProcess server(program,
                                      varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                                  {"VARNEL_DATA_DIR", data.path().string()},
                                                                  {"VARNEL_TOKEN", token},
                                                                  {"VARNEL_DESTINATION", "echo"}}));
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.err();
    varnel_test::FakeAccountServer account("code", nlohmann::ordered_json::object());
    QProcessEnvironment env = app_environment(home.path(), *port, appearance, "1");
    // A relay on this computer's loopback, whose account server beside it takes the report.
    env.insert("VARNEL_ACCOUNT_URL", QString::fromStdString(account.url()));
    // Replaces the whole file that app_environment() wrote, so the appearance, the theme and
    // `setup_hidden` are given again beside the relay. The relay's token comes back below as the
    // authorization of the upload.
    std::ofstream(home.path() / "config" / "Varnel" / "preferences.json") << nlohmann::json{
        {"appearance", appearance},
        {"theme", "varnel"},
        {"setup_hidden", true},
        {"relay_url", "http://127.0.0.1:9"},
        {"relay_token", "t0k-screens"}}.dump();
    // Both records are written before the app starts. The same two are followed through the test:
    // the page's intro counts them, the uploaded report holds them, and the store is empty
    // afterwards.
    write_record(home.path(), 3, "index out of range: the thread list has 2 rows");
    write_record(home.path(), 90, "called `Option::unwrap()` on a `None` value");
    // The app talks to this agent instead of starting one.
    varnel_test::FakeAgentSocket agent(home.path() / "config" / "Varnel" / "agent.sock",
                                       update_line(R"("Idle")"));
    ASSERT_TRUE(agent.listening());
    Desktop desktop(env);
    ASSERT_EQ(desktop.send("painted")["ok"], true) << desktop.errors();
    EXPECT_EQ(desktop.send("click varnel::OpenSettings")["ok"], true);
    EXPECT_EQ(desktop.send("click settings-page-about")["ok"], true);
    EXPECT_TRUE(shown(dump_until(desktop, [](const QJsonObject& d) { return shown(d, "open-diagnostics"); }),
                      "open-diagnostics"));
    EXPECT_EQ(desktop.send("click open-diagnostics")["ok"], true);
    const QString host = QString::fromStdString(account.url().substr(std::string("http://").size()));
    const auto text_of = [](const QJsonObject& d, const char* name) {
        const auto widget = find(d["windows"].toArray(), name);
        return widget ? (*widget)["text"].toString() : QString();
    };
    const QJsonObject page = dump_until(desktop, [&](const QJsonObject& d) {
        // The target line must name the account server, which the environment sets, and not the
        // relay from the preferences. The report's text has to be laid out too, or the picture
        // would lack it.
        return text_of(d, "diagnostics-target") == "Send goes to " + host + "." &&
               laid_out_prefix(d["windows"].toArray(), "diagnostics-json");
    });
    EXPECT_EQ(text_of(page, "diagnostics-target"), "Send goes to " + host + ".") << desktop.errors();
    EXPECT_TRUE(text_of(page, "diagnostics-intro").startsWith("2 crashes are recorded on this computer."));
    EXPECT_FALSE(shown(page, "settings-about"));
    expect_linux_texts(page["windows"].toArray());
    std::filesystem::create_directories(screenshots);
    const auto page_png = screenshots / ("diagnostics-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + page_png.string()))["ok"], true);

    EXPECT_EQ(desktop.send("click diagnostics-send")["ok"], true);
    // The uploads and the store are looked at after this wait, since the click is answered
    // separately from the sending.
    const QJsonObject sent = dump_until(
        desktop, [&](const QJsonObject& d) { return text_of(d, "diagnostics-status").startsWith("Sent."); });
    EXPECT_TRUE(text_of(sent, "diagnostics-status").endsWith(" about it, mention report-1."))
        << text_of(sent, "diagnostics-status").toStdString();
    // Sending is closed after a success; together with the count of uploads below it shows that
    // one click made one report.
    EXPECT_FALSE((*find(sent["windows"].toArray(), "diagnostics-send"))["enabled"].toBool());
    const auto uploads = account.diagnostics_uploads();
    // Ends the test when no report came, as the first one is read right after.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].authorization, "Bearer t0k-screens");
    const auto body = nlohmann::json::parse(uploads[0].body);
    EXPECT_EQ(body["kind"], "manual");
    EXPECT_EQ(body["crashes"].size(), 2u);
    EXPECT_EQ(records_in(home.path()), 0u) << "a sent report's crashes leave the store";
    const auto sent_png = screenshots / ("diagnostics-sent-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + sent_png.string()))["ok"], true);

    EXPECT_EQ(desktop.send("key - Escape")["ok"], true);
    const QJsonObject back =
        dump_until(desktop, [](const QJsonObject& d) { return shown(d, "settings-about"); });
    EXPECT_TRUE(shown(back, "settings-about"));
    // find() rather than shown(): the page has to be gone from the tree, not just hidden behind
    // About.
    EXPECT_FALSE(find(back["windows"].toArray(), "diagnostics").has_value());
    EXPECT_EQ(desktop.send("click varnel::QuitCompletely")["ok"], true);
    EXPECT_EQ(desktop.finish(), 0) << desktop.errors();
}

TEST_P(Screenshots, AtAScaleOfTwoTheWindowLiesOnTheScreen) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    const std::string appearance = GetParam();
    varnel_test::TempDir data;
    varnel_test::TempDir home;
    varnel_test::ServerProcess server(program,
                                      varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                                  {"VARNEL_DATA_DIR", data.path().string()},
                                                                  {"VARNEL_TOKEN", token},
                                                                  {"VARNEL_DESTINATION", "echo"}}));
    const auto port = server.wait_for_port();
    ASSERT_TRUE(port) << server.err();
    post(*port, "/messages", nlohmann::json{{"text", "What's the capital of Portugal?"}}.dump());
    // At this factor the screen has half as much room in Qt's units: an X screen 1280 pixels wide
    // holds a window of 640. A size that fits at "1" can therefore reach past the edge here.
    Desktop desktop(app_environment(home.path(), *port, appearance, "2"));
    ASSERT_EQ(desktop.send("painted")["ok"], true) << desktop.errors();
    const QJsonObject main = dump_until(desktop, [](const QJsonObject& d) {
        const auto status = find(d["windows"].toArray(), "connection-status");
        return shown(d, "thread-title") && status && (*status)["text"].toString() == "Live";
    });
    const auto window = find(main["windows"].toArray(), "main-window");
    ASSERT_TRUE(window) << desktop.errors();
    const QJsonObject frame = (*window)["frame"].toObject();
    const QJsonObject screen = (*window)["screen"].toObject();
    // Compared with the screen's own corner and not with 0, as a screen needn't begin at the
    // origin.
    EXPECT_GE(frame["x"].toInt(), screen["x"].toInt());
    EXPECT_GE(frame["y"].toInt(), screen["y"].toInt());
    // The far edge is position plus size: a frame at 10 that is 620 wide needs a screen reaching
    // to at least 630. Checking the near edges alone would miss a window that hangs over on the
    // right or at the bottom.
    EXPECT_LE(frame["x"].toInt() + frame["width"].toInt(), screen["x"].toInt() + screen["width"].toInt());
    EXPECT_LE(frame["y"].toInt() + frame["height"].toInt(), screen["y"].toInt() + screen["height"].toInt());
    std::filesystem::create_directories(screenshots);
    const auto scaled_png = screenshots / ("scaled-" + appearance + ".png");
    EXPECT_EQ(desktop.send(QString::fromStdString("grab main-window " + scaled_png.string()))["ok"], true);
    EXPECT_EQ(desktop.send("click varnel::QuitCompletely")["ok"], true);
    EXPECT_EQ(desktop.finish(), 0) << desktop.errors();
}

// The last argument names the runs after their value, so a test ends in `/dark` rather than `/1`.
// GoogleTest takes letters, digits and underscores in such names; a value with a hyphen would have
// to be converted first.
INSTANTIATE_TEST_SUITE_P(Appearances, Screenshots, testing::Values("light", "dark"),
                         [](const auto& info) { return info.param; });

} // namespace

int main(int argc, char** argv) {
    // A core application is enough: the widgets live in the app's own process, and this one just
    // runs QProcess and reads an image. The waitFor calls do their work without a running event
    // loop, which is why exec() isn't called.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
