// The handoff drawer's reads through the real `varnel-desktop --server` and the T3 Code double on loopback:
// the targets with and without a named connection and with a `t3` program on PATH, the remembered target, the
// project the thread names picked from the double's list, and the draft of a thread new, launched, failed and
// deleted. The server keeps T3 credentials in the Secret Service, so this runs inside
// tests/support/private_keyring.sh.

#include "../../server_fixture.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varnel_test::FakeT3;

// The first test compares this row as raw text, so its key order and spacing count as well as its
// values; nlohmann::json sorts keys, and a parsed comparison would miss a changed order.
constexpr std::string_view copy_row =
    R"({"id":"copy-markdown","kind":"copy-markdown","name":"Copy Markdown","detail":"Copy the brief to paste )"
    R"(into another app. Nothing launches.","endpoint":null,"connected":true})";
// A suggestion rather than a target: it has no "connected" key, and posting its id as the recent
// target is refused.
constexpr std::string_view local_row =
    R"({"id":"local-t3","kind":"t3","name":"T3 on this computer","detail":"T3 Code appears to be installed on )"
    R"(the Varnel host. Add its server URL and pair it to use it as a target.","endpoint":null})";
// One text answers an id that was never a target, one with a stray space or other letter case, and
// one whose connection has been deleted.
constexpr std::string_view unavailable = "This handoff target is no longer available. Choose a target again.";
const json ok{{"ok", true}};
// The draft's detail while a project can be launched and no attempt has been saved.
constexpr std::string_view planning =
    "Starts in a new worktree, in plan mode, with permission prompts in T3.";

// Fixture whose tests call start() themselves, because some first give the double its projects,
// and two start the server again to see what it kept. The helpers talk to the server over HTTP
// alone, and most go through call(), which checks the status and hands back the parsed body.
class HandoffTargetsServer : public server_test::ServerTest {
protected:
    // GTEST_SKIP returns from here and the test body is not run, so outside the private keyring no
    // server is started and no folder is made.
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        fs::create_directories(bin());
        fs::create_directories(places_.path() / "share");
    }

    // The server on the private session bus, looking for T3 Code only in the test's own folders.
    void start() {
        // The relative entry comes first, so the search for `t3` has to get past it before it
        // reaches the absolute bin folder.
        server_test::ServerProcess::Env env{{"PATH", "relative:" + bin().string()},
                                            {"XDG_DATA_DIRS", (places_.path() / "share").string()}};
        varnel_test::add_keyring_env(env);
        // A second start() in one test acts as a restart on the same data folder, which is how the
        // remembered target is shown to outlast the process.
        start_server(env);
    }

    fs::path bin() const { return places_.path() / "bin"; }

    // Sends one request, checks its status and returns the parsed body. The check is an EXPECT, so
    // a wrong status is reported and the test goes on; a body that is not JSON gives a discarded
    // value instead of a parse exception.
    json call(const std::string& method, const std::string& target, int status, const std::string& body = {},
              const varnel_test::Headers& headers = {}) {
        const auto answer = request(method, target, body, headers);
        // Status 0 is no HTTP status, so the server's own error output is added to the message in
        // that case.
        EXPECT_EQ(answer.status, status)
            << method << " " << target << ": " << answer.body << (answer.status == 0 ? server_->err() : "");
        return json::parse(answer.body, nullptr, false);
    }

    // Returns the unparsed text, so that a caller can compare key order too.
    std::string targets() { return request("GET", "/handoff/targets").body; }

    // Gives back `ok` when the target was stored, else the object holding the error.
    json remember(const std::string& id, int status) {
        return call("POST", "/handoff/targets/recent", status, json{{"targetId", id}}.dump());
    }

    // A paired connection to the double; its id.
    std::string connect(FakeT3& t3, const std::string& name) {
        // Adding and pairing are two steps: a connection that was only added is listed with
        // "connected" false, as the first test shows. Pairing needs a code freshly minted by the
        // double.
        const std::string id = call("POST", "/handoff/t3/connections", 200,
                                    json{{"name", name}, {"endpoint", t3.endpoint()}}.dump())
                                   .value("id", "");
        call("POST", "/handoff/t3/connections/" + id + "/pair", 200, json{{"code", t3.mint_code()}}.dump());
        return id;
    }

    json draft(const std::string& thread, int status = 200) {
        return call("GET", "/conversations/" + thread + "/handoff", status);
    }

    // The launch the drawer would send for its draft, with the project chosen.
    json launch(const json& shown, const std::string& project_id, int status) {
        // Copies every field but the project from the draft, so `shown` must be a full draft:
        // operator[] on a const json may not be asked for a missing key.
        const json body{{"sourceRevision", shown["sourceRevision"]},
                        {"requestId", shown["requestId"]},
                        {"projectId", project_id},
                        {"title", shown["title"]},
                        {"prompt", shown["prompt"]},
                        {"interactionMode", shown["interactionMode"]}};
        // A draft's request id is the id of its thread, so the path can be built from the draft
        // alone.
        return call("POST", "/conversations/" + shown["requestId"].get<std::string>() + "/handoff", status,
                    body.dump());
    }

    // Holds the bin and share folders that start() names in the environment, apart from the
    // server's data folder.
    varnel_test::TempDir places_;
};

// Goes from nothing installed to a plain file, an executable and then a connection, all against
// one running server, so an answer cached from an earlier step would fail a later one.
TEST_F(HandoffTargetsServer, TargetsWithAndWithoutAConnectionAndALocalT3) {
    start();
    EXPECT_EQ(targets(),
              R"({"targets":[)" + std::string(copy_row) + R"(],"recentTargetId":null,"suggestions":[]})");

    // Looked for on every request: a program that is no program is not T3, an executable one is.
    std::ofstream(bin() / "t3") << "#!/bin/sh\n";
    // The temporary stream closed at the end of its statement, so the file is complete by now; it
    // lacks only the execute permission.
    EXPECT_EQ(json::parse(targets())["suggestions"], json::array());
    fs::permissions(bin() / "t3", fs::perms::owner_all);
    EXPECT_EQ(json::parse(targets())["suggestions"], json::array({json::parse(local_row)}));

    FakeT3 studio;
    // Added but never paired, hence "connected" false in the row below.
    const json added = call("POST", "/handoff/t3/connections", 200,
                            json{{"name", "Studio"}, {"endpoint", studio.endpoint()}}.dump());
    const std::string id = added.value("id", "");
    const json listed = json::parse(targets());
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(listed["targets"].size(), 2u) << listed;
    EXPECT_EQ(listed["targets"][0], (json{{"id", id},
                                          {"kind", "t3"},
                                          {"name", "Studio"},
                                          {"detail", added["detail"]},
                                          {"endpoint", studio.endpoint()},
                                          {"connected", false}}));
    // Connections come first and Copy Markdown stays last.
    EXPECT_EQ(listed["targets"][1], json::parse(copy_row));
    EXPECT_EQ(listed["suggestions"].size(), 1u) << "a connection to it is not looked at";
}

// The connection is remembered last, after Copy Markdown, so it is the value that the refused
// requests and the restart must leave in place.
TEST_F(HandoffTargetsServer, TheRecentTargetIsKeptWhileItIsATarget) {
    start();
    FakeT3 studio;
    const std::string id = call("POST", "/handoff/t3/connections", 200,
                                json{{"name", "Studio"}, {"endpoint", studio.endpoint()}}.dump())
                               .value("id", "");
    const auto recent = [&] { return json::parse(targets())["recentTargetId"]; };

    EXPECT_EQ(remember("copy-markdown", 200), ok);
    EXPECT_EQ(recent(), "copy-markdown");
    EXPECT_EQ(remember(id, 200), ok);
    EXPECT_EQ(recent(), id);

    // An empty `error` means that the exact words are not fixed and the answer need only name
    // targetId.
    struct Refused {
        std::string body;
        int status;
        std::string error;
    };
    // Ids are matched exactly, so a leading space or a capital letter makes an unknown target. The
    // later rows have the wrong shape: an extra key, a missing, null or numeric id, and an array
    // in place of the object.
    const std::vector<Refused> refused{
        {R"({"targetId":" copy-markdown"})", 400, std::string(unavailable)},
        {R"({"targetId":"Copy-Markdown"})", 400, std::string(unavailable)},
        {R"({"targetId":"local-t3"})", 400, std::string(unavailable)},
        {R"({"targetId":"copy-markdown","extra":1})", 400, ""},
        {R"({})", 400, ""},
        {R"({"targetId":null})", 400, ""},
        {R"({"targetId":7})", 400, ""},
        {R"([])", 400, "the body must be a JSON object"},
    };
    for (const auto& [body, status, error] : refused) {
        const json answer = call("POST", "/handoff/targets/recent", status, body);
        if (!error.empty()) {
            EXPECT_EQ(answer.value("error", ""), error) << body;
        } else {
            EXPECT_NE(answer.value("error", "").find("targetId"), std::string::npos)
                << body << ": " << answer;
        }
    }
    // The same body is accepted as JSON above, so the content type alone causes this refusal.
    call("POST", "/handoff/targets/recent", 415, R"({"targetId":"copy-markdown"})",
         {{"Content-Type", "text/plain"}});
    // Several refused bodies resemble copy-markdown; had one been stored, this would no longer be
    // the connection's id.
    EXPECT_EQ(recent(), id) << "nothing refused was written";

    // Kept across a restart, and reported as none once its connection is gone.
    start();
    EXPECT_EQ(recent(), id);
    // Nothing clears the remembered target by a request of its own; deleting its connection is
    // enough for the list to report null.
    call("DELETE", "/handoff/t3/connections/" + id, 200);
    EXPECT_EQ(recent(), nullptr);
    EXPECT_EQ(remember(id, 400).value("error", ""), unavailable);
}

// Copy Markdown needs no connection, so it can still be remembered while the list and every other
// id depend on the unreadable file.
TEST_F(HandoffTargetsServer, ABrokenConnectionsFileFailsTheListButNotCopyMarkdown) {
    start();
    EXPECT_EQ(remember("copy-markdown", 200), ok);
    // Stopped before the file is replaced, so the next server meets the broken content from its
    // start.
    server_.reset();
    const fs::path file = data_.path() / "t3-connections.json";
    std::ofstream(file, std::ios::trunc) << "{not json";
    // The mode ends as 0600 whatever the umask, and whether the stream created the file or emptied
    // an existing one.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    start();

    const json failed = call("GET", "/handoff/targets", 502);
    const std::string why = failed.value("error", "");
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(remember("copy-markdown", 200), ok);
    // Without the file the server cannot tell whether this id exists, so it passes on the read
    // error with 502 and does not call the target unavailable with 400.
    EXPECT_EQ(remember("any-connection", 502).value("error", ""), why);
}

TEST_F(HandoffTargetsServer, TheDraftPicksTheNamedProjectAndFollowsTheThreadThroughItsLaunch) {
    FakeT3 studio;
    // The message names only the second project, so a draft that simply took the first one would
    // fail.
    studio.projects(
        json::array({{{"id", "p-atlas"}, {"title", "Atlas"}, {"workspaceRoot", "/src/atlas"}},
                     {{"id", "p-beacon"}, {"title", "Beacon"}, {"workspaceRoot", "/src/beacon"}}}));
    start();
    const std::string thread = message("The beacon sign-in fails on Safari")["conversationId"];

    // A thread without a connection still gets a draft with status 200; it is marked unavailable
    // and has no projects.
    const json unconnected = draft(thread);
    EXPECT_FALSE(unconnected["available"].get<bool>()) << unconnected;
    EXPECT_EQ(unconnected["projects"], json::array());

    const std::string connection = connect(studio, "Studio");
    json shown = draft(thread);
    EXPECT_EQ(shown["requestId"], thread);
    EXPECT_EQ(shown["available"], true) << shown;
    EXPECT_EQ(shown["canEdit"], true);
    EXPECT_EQ(shown["interactionMode"], "plan");
    EXPECT_EQ(shown["detail"], planning);
    EXPECT_EQ(shown["title"], "The beacon sign-in fails on Safari");
    EXPECT_EQ(shown["attempt"], nullptr);
    EXPECT_EQ(shown["receipt"], nullptr);
    ASSERT_EQ(shown["projects"].size(), 2u);
    // Later checks use the id from the draft and not the double's "p-beacon", since the server's
    // project ids are qualified by their connection.
    const json beacon = shown["projects"][1];
    EXPECT_EQ(beacon["name"], "Beacon");
    EXPECT_EQ(beacon["connectionId"], connection);
    EXPECT_EQ(shown["selectedProjectId"], beacon["id"]);
    // Maps each connection's id to the project suggested for it; with one connection it holds one
    // pair.
    EXPECT_EQ(shown["suggestedProjectIds"], (json{{connection, beacon["id"]}}));
    // Pairing a connection does not make it the recent target.
    EXPECT_EQ(shown["recentTargetId"], nullptr);
    std::vector<std::string> keys;
    // Parsed again with ordered_json, which keeps the order of the text; plain json would return
    // the keys sorted and hide a change.
    const auto ordered =
        nlohmann::ordered_json::parse(request("GET", "/conversations/" + thread + "/handoff").body);
    for (const auto& item : ordered.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"sourceRevision", "interactionMode", "requestId", "available",
                                              "canEdit", "selectedProjectId", "recentTargetId",
                                              "suggestedProjectIds", "detail", "title", "prompt", "projects",
                                              "attempt", "receipt"}));

    const json receipt = launch(shown, beacon["id"], 200);
    const json handed = draft(thread);
    EXPECT_EQ(handed["detail"], "Handed off to T3 Code. Continue in T3; Varnel does not monitor the task.");
    EXPECT_EQ(handed["available"], false);
    EXPECT_EQ(handed["canEdit"], false);
    EXPECT_EQ(handed["receipt"], receipt);
    // After the launch only the project that was used remains; Atlas is gone from the list.
    EXPECT_EQ(handed["projects"], json::array({beacon}));
    EXPECT_EQ(handed["attempt"]["projectId"], beacon["id"]);

    call("DELETE", "/conversations/" + thread, 200);
    // A thread that existed and was deleted answers 409, while an id that was never a thread
    // answers 404.
    EXPECT_EQ(draft(thread, 409).value("error", ""),
              "This thread was deleted and restored. Start a new thread to hand it off safely.");
    EXPECT_EQ(draft("no-such-thread", 404).value("error", ""), "unknown conversation");
}

TEST_F(HandoffTargetsServer, AFailedLaunchLeavesARetryOfTheSameRequest) {
    FakeT3 studio;
    // The message in this test does not mention Atlas, so the project is chosen for being the only
    // one.
    studio.projects(json::array({{{"id", "p-atlas"}, {"title", "Atlas"}, {"workspaceRoot", "/src/atlas"}}}));
    start();
    connect(studio, "Studio");
    const std::string thread = message("Fix the login bug")["conversationId"];
    const json shown = draft(thread);
    ASSERT_EQ(shown["available"], true) << shown;
    EXPECT_EQ(shown["selectedProjectId"], shown["projects"][0]["id"]) << "a single project is always picked";

    // The launch request reaches T3 and no answer comes back: whether the task exists is unknown.
    studio.fault({{"at", "t3_thread_launch"}, {"drop", true}, {"times", 1}});
    const json failed = launch(shown, shown["selectedProjectId"], 502);
    const std::string why = failed.value("error", "");
    ASSERT_FALSE(why.empty());

    // The draft stays available so that the launch can be sent again, but it is no longer
    // editable: the saved attempt fixes its title, brief and project.
    const json retry = draft(thread);
    EXPECT_EQ(retry["available"], true) << retry;
    EXPECT_EQ(retry["canEdit"], false);
    EXPECT_EQ(retry["receipt"], nullptr);
    EXPECT_EQ(retry["attempt"]["title"], shown["title"]);
    // The detail joins the error of the failed launch to the retry note, so the reason is still
    // shown when the drawer is opened later.
    EXPECT_EQ(retry["detail"],
              why + " Retry uses the same saved request and cannot change its brief or project.");
}

} // namespace
