// The installed app updating itself, end to end on loopback in a scratch home: two app folders installed by
// scripts/install into prefixes of their own, built with a key made by `scripts/release-sign keygen`, the
// fake release server's address and build numbers n and n+1; both signed, the newer one served as a signed
// archive. The older one's agent, asked on `agent.sock` to install, shows each step, waits while a recording
// is being taken, re-executes into the newer program in the same process, and confirms it once it has run
// long enough.

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "control_client.hpp"
#include "supervision_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

namespace {

namespace fs = std::filesystem;
using agent_test::ControlClient;
using nlohmann::json;
using varnel_test::eventually;
using varnel_test::Reply;
using varnel_test::ServerProcess;
using namespace std::chrono_literals;

// Both 5001 and 5002 are above 5000, so the older copy takes either as an update. Each test builds
// the older copy and one of the other two.
constexpr int older_build = 5000;
constexpr int newer_build = 5001;
constexpr int failing_build = 5002;
// The test chooses the capture's id itself, so the thread sending chunks and the final DELETE can
// name it without reading the server's answer.
constexpr std::string_view recording = "5b0c8a2e-0f6d-4c1b-9a3e-1d2f3a4b5c6d";

// The search moves on by one character after a match, so overlapping matches would count
// separately. The log lines counted here can't overlap themselves.
int count_of(const std::string& text, std::string_view needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The ccache the tests' own build uses, whatever home the scripts are given.
std::string compiler_cache() {
    // An empty CCACHE_DIR is treated like an unset one. The scripts run with a scratch HOME, so
    // without this path ccache would look for its cache there and find it empty.
    if (const char* set = std::getenv("CCACHE_DIR"); set != nullptr && *set != '\0') {
        return set;
    }
    const char* home = std::getenv("HOME");
    return fmt::format("{}/.cache/ccache", home != nullptr ? home : "/root");
}

// Gives each test a scratch home, a signing key path and a fake release server, and builds signed
// app folders that know that server. A test makes the key first, then installs its copies, then
// publishes an archive of the one to update to.
class UpdateRoad : public ::testing::Test {
protected:
    // Declared first because the paths below are made from it, and so destroyed last, after the
    // release server has gone.
    varnel_test::TempDir root;
    varnel_test::FakeReleaseServer releases;
    fs::path home = root.path() / "home";
    fs::path key = root.path() / "release.key";
    fs::path settings = home / ".config" / "Varnel";

    void SetUp() override { fs::create_directories(home); }

    // The fakes come first in PATH, so a script that calls systemctl reaches the fake one and the
    // user's own services are left alone.
    ServerProcess::Env script_env() const {
        const char* path = std::getenv("PATH");
        return {{"HOME", home.string()},
                {"PATH", agent_test::fakes.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                {"FAKE_SYSTEMCTL_LOG", (root.path() / "systemctl.log").string()},
                {"CCACHE_DIR", compiler_cache()},
                {"CMAKE_BUILD_PARALLEL_LEVEL", "6"}, // the machine is shared
                // Beside build-release, at the same depth: its compile commands are the same but for the
                // release key and build number, so the compiler cache serves each build from the other.
                {"VARNEL_RELEASE_BUILD_DIR",
                 (fs::path(varnel_test::built::source_dir) / "build-update-road").string()}};
    }

    // Runs one of the repository's scripts; its standard output.
    std::string script(const std::string& name, std::vector<std::string> args) const {
        // Waits up to 15 minutes, since an install may compile the whole app. A failing script is
        // recorded with EXPECT, because ASSERT can't be used in a function that returns a value;
        // the test then goes on with whatever was printed.
        ServerProcess run(fs::path(varnel_test::built::source_dir) / "scripts" / name, script_env(),
                          std::move(args));
        const int status = run.wait_exit(900s);
        EXPECT_EQ(status, 0) << name << ":\n" << run.out() << run.err();
        return run.out();
    }

    // Installs build `build` into a prefix of its own and signs it as a release is signed.
    fs::path install(int build, const std::string& public_key) const {
        const auto prefix = root.path() / fmt::format("varnel-{}", build);
        // The public key, build number and list address are fixed when the copy is built, so the
        // key must exist and the release server must have its address before this runs. Build 5000
        // goes to the folder varnel-5000.
        script("install", {"--prefix", prefix.string(), "--", "-DVARNEL_UPDATE_PUBLIC_KEY=" + public_key,
                           fmt::format("-DVARNEL_BUILD_NUMBER={}", build),
                           "-DVARNEL_RELEASE_LIST_URL=" + releases.list_url()});
        // Signing comes last, once the install has filled the folder it covers.
        script("release-sign", {"folder", key.string(), prefix.string()});
        return prefix;
    }
};

// A status without details is a plain string such as "Idle"; one with details is an object whose
// key is its name, so {"Waiting":{"why":"..."}} gives "Waiting".
std::string status_kind(const json& state) {
    const auto& status = state["update"]["status"];
    return status.is_string() ? status.get<std::string>() : status.begin().key();
}

TEST_F(UpdateRoad, AnInstalledCopyInstallsTheNewerReleaseAndRestartsIntoIt) {
    const auto keygen = script("release-sign", {"keygen", key.string()});
    // Cuts the newline that ends the script's output. If nothing was printed, npos + 1 wraps to 0
    // and the key is empty, which the next line catches before two long builds.
    const auto public_key = keygen.substr(0, keygen.find_last_not_of("\n") + 1);
    ASSERT_FALSE(public_key.empty());
    const auto older = install(older_build, public_key);
    const auto newer = install(newer_build, public_key);
    const auto archive = root.path() / "Varnel.tar";
    script("release-sign", {"archive", key.string(), newer.string(), archive.string()});
    // Read once, so the bytes served and the bytes hashed for the list are the same.
    const auto bytes = varnel_test::read_file(archive);

    // The list and the archive answer only once the app was seen checking and downloading.
    std::atomic<bool> seen_checking = false;
    // Atomic because the server's waiting replies read these flags while the loop further down
    // sets them. Without the two gates, loopback could be quick enough for a state to pass unseen.
    std::atomic<bool> seen_downloading = false;
    const auto name = fmt::format("/Varnel-0.1.0-{}.tar", newer_build);
    auto download = Reply::text(200, "");
    download.wait_until([&] { return seen_downloading.load(); }, 120s).then(bytes);
    releases.http().route("GET", name, download);
    auto list = Reply::json(200, "");
    list.wait_until([&] { return seen_checking.load(); }, 120s)
        .then(varnel_test::list_body(
            {.version = fmt::format("0.1.0-{}", newer_build),
             .url = releases.url_of(name),
             .sha256 = varnel::encoding::hex(varnel::crypto::sha256(varnel::crypto::bytes_of(bytes)))}));
    releases.answer(list);

    const std::uint16_t port = agent_test::free_port();
    // VARNEL_URL names a free loopback port, so this agent starts the bundled server there itself.
    // Both copies run under the one scratch home and share its settings and token.
    ServerProcess agent(older / "bin" / "varnel-desktop",
                        ServerProcess::Env{{"HOME", home.string()},
                                           {"PATH", agent_test::fakes.string() + ":/usr/bin:/bin"},
                                           {"FAKE_SYSTEMCTL_LOG", (root.path() / "systemctl.log").string()},
                                           {"VARNEL_LAN_PORT", "0"},
                                           {"VARNEL_URL", fmt::format("http://127.0.0.1:{}", port)},
                                           {"VARNEL_DESTINATION", "echo"}},
                        std::vector<std::string>{"--agent"});
    ASSERT_TRUE(agent.wait_for_error("agent: listening on", 60s)) << agent.err();
    const auto token_file = home / ".local" / "share" / "varnel" / "token";
    // The file holds 64 characters and a newline. Waiting for all 65 keeps the test from reading a
    // token that is only partly written.
    ASSERT_TRUE(eventually([&] { return varnel_test::read_file(token_file).size() == 65; }, 60s))
        << agent.err();
    const auto token = varnel_test::read_file(token_file).substr(0, 64);
    const varnel_test::Headers auth{{"Authorization", "Bearer " + token},
                                    {"Content-Type", "application/json"}};
    // The token file can exist before the server accepts requests, so the POST is repeated until
    // one succeeds. An open capture is what will later hold the update at "Waiting".
    ASSERT_TRUE(eventually(
        [&] {
            const auto made = varnel_test::http_request(
                port, "POST", "/captures", auth,
                json{{"id", recording}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}}
                    .dump());
            return made && made->status < 300;
        },
        60s))
        << agent.err();

    // The recording stays open while the update is fetched and checked, however long that takes here: a
    // recording the server hears nothing from is cut off as idle after 12 s.
    std::mutex pause;
    // Sends a chunk about every 2 s, well inside the 12 s limit. The wait's predicate is always
    // false, so it ends by timeout or by the stop request, which wakes it at once. The mutex is
    // declared before the thread and so outlives it.
    std::jthread keep_recording([&](const std::stop_token& stop) {
        varnel_test::Headers audio = auth;
        // Replaces the last header, which relies on Content-Type being the last one in auth.
        audio.back() = {"Content-Type", "application/octet-stream"};
        for (int seq = 0; !stop.stop_requested(); ++seq) {
            (void)varnel_test::http_request(port, "POST",
                                            fmt::format("/captures/{}/chunks?seq={}", recording, seq), audio,
                                            std::string(3200, '\0'));
            std::unique_lock lock(pause);
            std::condition_variable_any woken;
            (void)woken.wait_for(lock, stop, 2s, [] { return false; });
        }
    });

    ControlClient client(settings / "agent.sock");
    ASSERT_TRUE(client.connected());
    // A command is one line holding a JSON string, quotes included.
    ASSERT_TRUE(client.write("\"InstallUpdate\"\n"));
    std::vector<std::string> kinds;
    bool recording_held = false;
    // Each line is a whole state. The loop ends at "Installing", or when no line comes within 120
    // s, in which case the comparison of kinds below fails.
    while (auto line = client.line(120s)) {
        const auto state = json::parse(*line);
        const auto kind = status_kind(state);
        // Repeated states are folded into one, so any number of "Downloading" lines in a row count
        // once and the list holds only the changes.
        if (kinds.empty() || kinds.back() != kind) {
            kinds.push_back(kind);
        }
        // Lets the release list answer, now that this state has been seen.
        if (kind == "Checking") {
            seen_checking = true;
        } else if (kind == "Downloading") {
            seen_downloading = true;
        } else if (kind == "Waiting" && !recording_held) {
            EXPECT_EQ(state["update"]["status"]["Waiting"]["why"], "Waiting for a recording to finish.")
                << *line;
            // Set so that further "Waiting" lines don't join the thread or delete the capture a
            // second time.
            recording_held = true;
            keep_recording.request_stop();
            // Joined before the DELETE, so no chunk can reach the server after the capture has
            // been dropped.
            keep_recording.join();
            const auto dropped =
                varnel_test::http_request(port, "DELETE", fmt::format("/captures/{}", recording), auth);
            EXPECT_TRUE(dropped && dropped->status < 300);
        } else if (kind == "Installing") {
            break;
        }
    }
    // The exact order matters: "Waiting" after "Downloading" shows that the open recording held
    // back the install and not the download.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Idle", "Checking", "Downloading", "Waiting", "Installing"}))
        << agent.err();

    // The log and the status show a version as "0.1.0 (5001)", while the release list and the
    // running field write it as "0.1.0-5001".
    const auto shown = fmt::format("0.1.0 ({})", newer_build);
    // These waits read one process's error output from before and after the restart, which works
    // because the newer program is executed in the same process and keeps its descriptors.
    ASSERT_TRUE(agent.wait_for_error(
        fmt::format("update: Varnel {} is in place of 0.1.0 ({}); restarting into it", shown, older_build),
        60s))
        << agent.err();
    ASSERT_TRUE(agent.wait_for_error(
        fmt::format("update: now running Varnel {}; making sure it stays up", shown), 60s))
        << agent.err();
    // The updater's thread starts before the socket is listened on.
    EXPECT_TRUE(eventually([&] { return count_of(agent.err(), "agent: listening on") == 2; }, 60s))
        << agent.err();
    ASSERT_TRUE(
        agent.wait_for_error(fmt::format("update: Varnel {} is running; the update is done", shown), 120s))
        << agent.err();
    // Still the process started at the top of the test: the update replaced its program without
    // ending it.
    EXPECT_TRUE(agent.running());
    // The newer build number is looked for under the older copy's prefix, since the update changes
    // the app in place and its path stays the same.
    EXPECT_NE(varnel_test::read_file(older / "share/varnel/app.json").find(std::to_string(newer_build)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(settings / "update")) << "the work folder is gone";
    // A missing "pending" and a null one both compare equal to json(), so either counts as no
    // update left to confirm.
    EXPECT_EQ(json::parse(varnel_test::read_file(settings / "update.json"), nullptr, false)
                  .value("pending", json()),
              json());
    // The prefixes sit directly in root, so a work folder left beside the installed app would show
    // up here.
    for (const auto& entry : fs::directory_iterator(root.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Varnel-update-")) << entry.path();
    }

    // A new connection, because the restarted agent listens on the socket anew.
    ControlClient after(settings / "agent.sock");
    ASSERT_TRUE(after.connected());
    const auto state = after.line();
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(*state)["update"]["running"], fmt::format("0.1.0-{}", newer_build)) << *state;
    ASSERT_TRUE(after.write("\"Quit\"\n")); // which stops the server it started
    EXPECT_EQ(agent.wait_exit(60s), 0) << agent.err();
}

// Build 5002 has no fault of its own; the test kills it before it is confirmed. Its three starts
// are the restart into it and two more, and the fourth launch must put 5000 back.
TEST_F(UpdateRoad, ANewerReleaseThatKeepsStoppingIsPutBackAndThenSkipped) {
    const auto keygen = script("release-sign", {"keygen", key.string()});
    const auto public_key = keygen.substr(0, keygen.find_last_not_of("\n") + 1);
    const auto older = install(older_build, public_key);
    const auto failing = install(failing_build, public_key);
    const auto archive = root.path() / "Varnel.tar";
    script("release-sign", {"archive", key.string(), failing.string(), archive.string()});
    const auto bytes = varnel_test::read_file(archive);
    const auto name = fmt::format("/Varnel-0.1.0-{}.tar", failing_build);
    releases.http().route("GET", name, Reply::text(200, bytes));
    releases.publish(
        {.version = fmt::format("0.1.0-{}", failing_build),
         .url = releases.url_of(name),
         .sha256 = varnel::encoding::hex(varnel::crypto::sha256(varnel::crypto::bytes_of(bytes)))});

    // A server of the test's own, which every agent below adopts, so that killing them leaves none behind.
    const std::uint16_t port = agent_test::free_port();
    // It uses the data folder under the scratch home where the agents look for the token, so it
    // can prove the token to them and be adopted. The build folder has no helpers of its own, so
    // they are named from the older copy.
    ServerProcess server(
        varnel_test::built::desktop_bin,
        ServerProcess::Env{{"HOME", home.string()},
                           {"VARNEL_PORT", std::to_string(port)},
                           {"VARNEL_DATA_DIR", (home / ".local" / "share" / "varnel").string()},
                           {"VARNEL_DESTINATION", "echo"},
                           {"VARNEL_STT_BIN", (older / "libexec/varnel/varnel-stt").string()},
                           {"VARNEL_TITLE_BIN", (older / "libexec/varnel/varnel-title").string()},
                           {"VARNEL_CLEAN_BIN", (older / "libexec/varnel/varnel-clean").string()}});
    ASSERT_TRUE(server.wait_for_port(60s)) << server.err();
    const auto agent_env =
        ServerProcess::Env{{"HOME", home.string()},
                           {"PATH", agent_test::fakes.string() + ":/usr/bin:/bin"},
                           {"FAKE_SYSTEMCTL_LOG", (root.path() / "systemctl.log").string()},
                           {"VARNEL_LAN_PORT", "0"},
                           {"VARNEL_URL", fmt::format("http://127.0.0.1:{}", port)}};
    // Every launch below uses this one path; which build runs depends on what the updater has put
    // there.
    const auto program = older / "bin" / "varnel-desktop";
    const auto watching =
        fmt::format("update: now running Varnel 0.1.0 ({}); making sure it stays up", failing_build);

    // The first start of the new version is the restart into it; each is stopped before it is confirmed.
    auto agent = std::make_unique<ServerProcess>(program, agent_env, std::vector<std::string>{"--agent"});
    ASSERT_TRUE(agent->wait_for_error("agent: listening on", 60s)) << agent->err();
    {
        // The block closes this connection before the agent is killed.
        ControlClient client(settings / "agent.sock");
        ASSERT_TRUE(client.write("\"InstallUpdate\"\n"));
        ASSERT_TRUE(agent->wait_for_error(watching, 120s)) << agent->err();
    }
    for (int start = 2; start <= 3; ++start) {
        // Killed as soon as it says it is watching itself, so this start stays unconfirmed and
        // counts against the new version.
        agent->kill_hard();
        agent = std::make_unique<ServerProcess>(program, agent_env, std::vector<std::string>{"--agent"});
        // Each launch is a new ServerProcess with its own error output, so the line found must
        // come from this start and not from an earlier one.
        ASSERT_TRUE(agent->wait_for_error(watching, 60s)) << start << ": " << agent->err();
    }
    agent->kill_hard();
    agent = std::make_unique<ServerProcess>(program, agent_env, std::vector<std::string>{"--agent"});
    // The program launched here is still 5002. It finds the earlier starts unconfirmed and puts
    // the older copy back itself.
    ASSERT_TRUE(agent->wait_for_error(fmt::format("update: Varnel 0.1.0 ({}) didn't start properly (it kept "
                                                  "stopping); back on 0.1.0 ({})",
                                                  failing_build, older_build),
                                      60s))
        << agent->err();
    // Putting the files back doesn't change the program already running, so the process has to
    // restart once more to become 5000.
    ASSERT_TRUE(agent->wait_for_error("was updated; restarting from the new version", 60s)) << agent->err();
    // A count of one shows that the failed version gave way before it listened; only the restored
    // one opened the socket.
    ASSERT_TRUE(eventually([&] { return count_of(agent->err(), "agent: listening on") == 1; }, 60s))
        << agent->err();
    // The fourth launch must not begin another trial of 5002.
    EXPECT_EQ(agent->err().find(watching), std::string::npos) << agent->err();
    EXPECT_NE(varnel_test::read_file(older / "share/varnel/app.json").find(std::to_string(older_build)),
              std::string::npos);

    ControlClient client(settings / "agent.sock");
    ASSERT_TRUE(client.connected());
    // The release list still offers 5002, so asking again shows whether the agent remembers that
    // it failed.
    ASSERT_TRUE(client.write("\"CheckForUpdates\"\n"));
    bool skipped = false;
    // Other states may come first and are passed over. If the lines stop without a "Skipped", the
    // flag stays false and the check after the loop fails.
    while (auto line = client.line(60s)) {
        const auto state = json::parse(*line);
        if (status_kind(state) == "Skipped") {
            EXPECT_EQ(state["update"]["status"]["Skipped"]["version"],
                      fmt::format("0.1.0 ({})", failing_build));
            EXPECT_EQ(state["update"]["running"], fmt::format("0.1.0-{}", older_build));
            skipped = true;
            break;
        }
    }
    EXPECT_TRUE(skipped) << agent->err();
    // Parsing without exceptions turns an unreadable file into a discarded value, which contains
    // nothing, so the next line fails with a message instead of throwing.
    const auto saved = json::parse(varnel_test::read_file(settings / "update.json"), nullptr, false);
    ASSERT_TRUE(saved.contains("failed")) << saved.dump();
    // The failure is saved as "0.1.0-5002", the form the release list uses, and not the form shown
    // to the user.
    EXPECT_EQ(saved["failed"].back().value("version", ""), fmt::format("0.1.0-{}", failing_build))
        << saved.dump();
    // The one request is the download before the first restart; the later check must decide from
    // the list alone.
    EXPECT_EQ(releases.http().requests_to("GET", name).size(), 1u) << "it is never downloaded again";
    ASSERT_TRUE(client.write("\"Quit\"\n"));
    // A clean exit on request, unlike the kills above.
    EXPECT_EQ(agent->wait_exit(60s), 0) << agent->err();
}

} // namespace
