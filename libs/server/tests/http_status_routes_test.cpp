// The status routes of the real program: the speech model's state, and the destination chosen at start with,
// for Hermes, its key and whether it answers.
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using nlohmann::ordered_json;
using varnel_test::ServerProcess;
using varnel_test::TempDir;

namespace {

const std::filesystem::path program = varnel_test::built::desktop_bin;
// The same value goes into VARNEL_TOKEN and into the Authorization header of get(), so the two
// must stay equal. The speech test leaves the header out on purpose and expects 401.
const std::string token = "3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b";

// The server with its own data and home folders; `extra` adds to or replaces the environment.
struct Server {
    // The process is started in the initializer list, where environment() already reads `data`.
    // The body then waits until the server has told its port, so a finished Server can be asked at
    // once. If no port comes, the exception carries the server's error output, and the members
    // built so far are destroyed as usual.
    explicit Server(const TempDir& home, ServerProcess::Env extra)
        : process(program, environment(home, std::move(extra))) {
        const auto found = process.wait_for_port();
        if (!found) {
            throw std::runtime_error("the server did not start: " + process.err());
        }
        port = *found;
    }

    // Runs while `process` and `port` are not yet built, so it may use no member but `data`.
    ServerProcess::Env environment(const TempDir& home, ServerProcess::Env extra) const {
        // Port 0 leaves the choice of a free port to the system, which is why the constructor has
        // to learn the number from the process.
        ServerProcess::Env env{{"VARNEL_PORT", "0"},
                               {"VARNEL_DATA_DIR", data.path().string()},
                               {"VARNEL_TOKEN", token},
                               {"HOME", home.path().string()}};
        // Entries of `extra` come after the defaults and so win over them: VARNEL_DESTINATION is
        // added as a new entry, while a HOME given here would replace the one above.
        for (auto& [name, value] : extra) {
            env[name] = value;
        }
        return varnel_test::with_fake_stt(std::move(env));
    }

    // Sends the token with the request and throws when there is no answer at all, so callers can
    // read status and body without a check. An error status is still returned as an ordinary
    // response.
    varnel_test::HttpResponse get(const std::string& target) const {
        auto response =
            varnel_test::http_request(port, "GET", target, {{"Authorization", "Bearer " + token}});
        if (!response) {
            throw std::runtime_error("no answer to " + target);
        }
        return *response;
    }

    // Must stay above `process`: members are built in the order of declaration, and starting the
    // process needs this path. Destruction runs the other way, so the process goes before its data
    // folder does.
    TempDir data;
    ServerProcess process;
    int port = 0;
};

// The one-row answer of GET /destinations, as the server must write it.
std::string destination_row(const std::string& id, const std::string& name, bool configured, bool reachable,
                            const std::optional<std::string>& url, const std::string& detail) {
    // The tests compare the answer as text, so the order of the keys counts. ordered_json keeps
    // them as inserted here, where plain json would sort them by name.
    const ordered_json row{{"id", id},
                           {"name", name},
                           {"configured", configured},
                           {"reachable", reachable},
                           {"url", url ? ordered_json(*url) : ordered_json(nullptr)},
                           {"detail", detail}};
    return ordered_json::array({row}).dump();
}

// Opening the stream truncates the file, so a second call replaces the key instead of adding a
// line. The stream is a temporary and closes at the end of its statement, so the text is on disk
// before the next request.
void write_key_file(const TempDir& home, const std::string& text) {
    std::filesystem::create_directories(home.path() / ".hermes");
    std::ofstream(home.path() / ".hermes" / ".env") << text;
}

// The fake server lives only inside this function. The caller gets its address when nothing is
// left to answer there.
std::string closed_url() {
    varnel_test::FakeHttp gone;
    return gone.url();
}

// The detail tells where the key was found, not whether Hermes answers: the stopped, 503 and late
// cases below expect the same text as the running one.
constexpr std::string_view from_env = "API key from VARNEL_HERMES_KEY";
constexpr std::string_view from_file = "API key found in ~/.hermes/.env";
constexpr std::string_view no_key = "No API key: set API_SERVER_KEY in ~/.hermes/.env";

} // namespace

TEST(Destinations, TheFixedRowsOfEchoNoneAndNoAgent) {
    struct Case {
        std::string destination; // empty: not set, which means none
        std::string expected;
    };
    // The unset destination must give the same row as "none". "no-agent" shares the id "none" and
    // differs in its name and detail.
    const std::vector<Case> cases{
        {"echo", destination_row("echo", "Echo (test)", true, true, std::nullopt,
                                 "VARNEL_DESTINATION=echo: replies with what it was sent")},
        {"none", destination_row("none", "Dispatch off", false, false, std::nullopt,
                                 "VARNEL_DESTINATION=none: captures stay local")},
        {"", destination_row("none", "Dispatch off", false, false, std::nullopt,
                             "VARNEL_DESTINATION=none: captures stay local")},
        {"no-agent",
         destination_row("none", "No agent", false, false, std::nullopt,
                         "VARNEL_DESTINATION=no-agent: captures are saved until an agent is connected")},
    };
    for (const Case& c : cases) {
        TempDir home;
        ServerProcess::Env env;
        // An empty entry leaves the variable out of the environment altogether, which is not the
        // same as setting it to an empty string.
        if (!c.destination.empty()) {
            env["VARNEL_DESTINATION"] = c.destination;
        }
        const Server server(home, env);
        const auto answer = server.get("/destinations");
        EXPECT_EQ(answer.status, 200) << c.destination;
        EXPECT_EQ(answer.header("content-type"), "application/json") << c.destination;
        EXPECT_EQ(answer.body, c.expected) << c.destination;
    }
}

// Two independent facts are crossed here: `configured` follows the key, `reachable` follows the
// answer to GET /health. Hermes without a key is therefore reachable but not configured.
TEST(Destinations, HermesByItsKeyAndWhetherItAnswers) {
    varnel_test::FakeHermes up;
    varnel_test::FakeHermes failing;
    // An answer with an error status does not count as reachable.
    failing.http().route("GET", "/health", varnel_test::Reply::json(503, R"({"status":"starting"})"));
    varnel_test::FakeHermes slow;
    // Status 200 would be good, so only the delay can make this row unreachable: the server has to
    // give up before the four seconds are over.
    slow.http().route("GET", "/health",
                      varnel_test::Reply::json(200, "{}").delay_head(std::chrono::seconds(4)));
    const std::string stopped = closed_url();

    struct Case {
        std::string name;
        std::string url;
        // Without a value the variable is not set.
        std::optional<std::string> configured_key;
        // Without a value no file is written, which is a different case from a file whose key is
        // empty.
        std::optional<std::string> key_file;
        bool configured;
        bool reachable;
        std::string_view detail;
    };
    const std::vector<Case> cases{
        {"configured key, Hermes up", up.url(), "k", std::nullopt, true, true, from_env},
        // The configured key wins over the file's.
        {"configured key and a key file", up.url(), "k", "API_SERVER_KEY=f\n", true, true, from_env},
        {"key file, Hermes up", up.url(), std::nullopt, "API_SERVER_KEY=f\n", true, true, from_file},
        {"no key, Hermes up", up.url(), std::nullopt, std::nullopt, false, true, no_key},
        {"an empty key in the file", up.url(), std::nullopt, "API_SERVER_KEY=\n", false, true, no_key},
        {"configured key, Hermes stopped", stopped, "k", std::nullopt, true, false, from_env},
        {"no key, Hermes stopped", stopped, std::nullopt, std::nullopt, false, false, no_key},
        {"key file, Hermes answers 503", failing.url(), std::nullopt, "API_SERVER_KEY=f\n", true, false,
         from_file},
        {"configured key, Hermes answers too late", slow.url(), "k", std::nullopt, true, false, from_env},
    };
    for (const Case& c : cases) {
        // A new home for each case, so that the key file of one row is not found by the next.
        TempDir home;
        if (c.key_file) {
            write_key_file(home, *c.key_file);
        }
        ServerProcess::Env env{{"VARNEL_DESTINATION", "hermes"}, {"VARNEL_HERMES_URL", c.url}};
        if (c.configured_key) {
            env["VARNEL_HERMES_KEY"] = *c.configured_key;
        }
        const Server server(home, env);
        const auto answer = server.get("/destinations");
        EXPECT_EQ(answer.status, 200) << c.name;
        // The address is listed even when Hermes is stopped or has no key, unlike the fixed rows,
        // where it is null.
        EXPECT_EQ(answer.body, destination_row("hermes", "Hermes", c.configured, c.reachable, c.url,
                                               std::string(c.detail)))
            << c.name;
    }
}

TEST(Destinations, TheKeyFileIsReadAgainOnEveryRequest) {
    varnel_test::FakeHermes hermes;
    TempDir home;
    // No VARNEL_HERMES_KEY is given, because a configured key would win and hide the changes of
    // the file. This one server lives through all the steps below, each starting from the file the
    // step before left.
    const Server server(home, {{"VARNEL_DESTINATION", "hermes"}, {"VARNEL_HERMES_URL", hermes.url()}});
    const auto listed = [&] { return server.get("/destinations").body; };
    const auto row = [&](bool configured, std::string_view detail) {
        return destination_row("hermes", "Hermes", configured, true, hermes.url(), std::string(detail));
    };

    EXPECT_EQ(listed(), row(false, no_key));
    write_key_file(home, "API_SERVER_KEY=added-later\n");
    EXPECT_EQ(listed(), row(true, from_file));
    write_key_file(home, "API_SERVER_KEY=\n");
    EXPECT_EQ(listed(), row(false, no_key));
    // A key file that cannot be read counts as no key; the answer is still 200.
    std::filesystem::remove(home.path() / ".hermes" / ".env");
    // A directory in place of the file makes reading fail even for root, whom missing permissions
    // would not stop. The file has to be removed first, since both have the same name.
    std::filesystem::create_directory(home.path() / ".hermes" / ".env");
    const auto unreadable = server.get("/destinations");
    EXPECT_EQ(unreadable.status, 200);
    EXPECT_EQ(unreadable.body, row(false, no_key));
}

TEST(Destinations, TheCheckGoesToHealthWithoutTheTrailingSlashesWhileTheUrlKeepsThem) {
    varnel_test::FakeHermes hermes;
    TempDir home;
    // Simply joined with "/health" this would ask for "///health".
    const std::string url = hermes.url() + "//";
    const Server server(
        home, {{"VARNEL_DESTINATION", "hermes"}, {"VARNEL_HERMES_URL", url}, {"VARNEL_HERMES_KEY", "k"}});
    const std::string expected = destination_row("hermes", "Hermes", true, true, url, std::string(from_env));
    EXPECT_EQ(server.get("/destinations").body, expected);
    EXPECT_EQ(server.get("/destinations").body, expected);
    // One check for each request, each to /health, and nothing else asked of Hermes for them.
    std::size_t health = 0;
    for (const auto& request : hermes.requests()) {
        // Looks only at paths ending in "health": "///health" fails here, while a path with
        // another ending passes.
        EXPECT_FALSE(request.path.ends_with("health") && request.path != "/health") << request.path;
        // The conditional binds weaker than &&, so both tests together choose between 1 and 0.
        health += request.method == "GET" && request.path == "/health" ? 1 : 0;
    }
    EXPECT_EQ(health, 2u);
}

namespace {

// Asks GET /speech until it answers `expected`, for as long as a slow machine may need; the last answer.
std::string speech_until(const Server& server, const std::string& expected) {
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer = server.get("/speech");
        // A failed EXPECT does not end the loop, so each poll with another status is reported by
        // itself.
        EXPECT_EQ(answer.status, 200);
        last = answer.body;
        if (last == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout this is the last body seen, and the caller's comparison then shows how it
    // differs from the expected one.
    return last;
}

} // namespace

TEST(Speech, TheModelsStateAsTheSpeechHelperReportsIt) {
    struct Case {
        std::string name;
        // Handed to Server as `extra`, so a row can steer the fake helper and also set the server
        // itself, as the last row does.
        ServerProcess::Env helper;
        std::string expected;
    };
    // Rows with "(fake)" use the delimiter x because their text contains a bracket followed by a
    // quote, which would end a plain raw string too early.
    const std::vector<Case> cases{
        {"ready",
         {{"VARNEL_FAKE_STT_MODEL", "en-us (fake)"}},
         R"x({"state":"ready","model":"en-us (fake)","audioRetentionDays":30})x"},
        {"still loading",
         {{"VARNEL_FAKE_STT_LOAD", "never"},
          {"VARNEL_FAKE_STT_PROGRESS", R"([{"phase":"downloading","fraction":0.25,"totalBytes":1000}])"}},
         R"({"state":"loading","phase":"downloading","fraction":0.25,"totalBytes":1000,"audioRetentionDays":30})"},
        {"preparing",
         {{"VARNEL_FAKE_STT_LOAD", "never"}},
         R"({"state":"loading","phase":"preparing","audioRetentionDays":30})"},
        // A helper that cannot load its model is started again; meanwhile its words are the reason.
        {"failing",
         {{"VARNEL_FAKE_STT_LOAD", "fail"}},
         R"({"state":"loading","error":"model load failed: fake model missing","audioRetentionDays":30})"},
        // The days the server keeps unheard and failed recordings' audio, as it was started with.
        {"keeping audio a week",
         {{"VARNEL_FAKE_STT_MODEL", "en-us (fake)"}, {"VARNEL_AUDIO_RETENTION_DAYS", "7"}},
         R"x({"state":"ready","model":"en-us (fake)","audioRetentionDays":7})x"},
    };
    for (const Case& c : cases) {
        TempDir home;
        const Server server(home, c.helper);
        // Early answers may still show a state before the expected one, so only the last is
        // compared.
        EXPECT_EQ(speech_until(server, c.expected), c.expected) << c.name;
        // Calls http_request directly because get() would add the token.
        const auto head = varnel_test::http_request(server.port, "HEAD", "/speech");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 401) << c.name; // the token is needed
    }
}
