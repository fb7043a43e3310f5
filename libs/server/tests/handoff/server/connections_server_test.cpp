// The named T3 connections through the real `varnel-desktop --server` and two T3 Code doubles on loopback:
// the six routes with their statuses and texts, the file they keep (written privately, surviving a restart,
// refused when it is not private), and pairing with a code the double minted. The server keeps credentials in
// the Secret Service, so this runs inside tests/support/private_keyring.sh, a keyring of its own.

#include "../../server_fixture.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varnel_test::FakeT3;

// Drives a real server process over HTTP and compares its answers with the file it writes. A test
// calls start(), adds connections that point at the fake T3 servers, and uses call() to send a
// request, check the status and get the parsed body. Calling start() again restarts the server on
// the same data directory, so whatever is still listed was read back from the file or the keyring.
// Some tests prepare the file or the environment before starting, which is why SetUp() starts
// nothing.
constexpr std::string_view pairing_prompt =
    "Connect this T3 instance with a pairing code from its Settings → Sharing & access. Varnel requests "
    "Supervised access; read-only access cannot start tasks.";
// One text with two statuses: deleting or pairing a missing connection answers 502, renaming it
// 400.
constexpr std::string_view removed = "This T3 connection was removed. Choose a connection again.";
constexpr std::string_view not_private = "T3 connections must be stored in a private regular file.";
constexpr std::string_view bad_name =
    "A connection name must contain 1 to 80 characters without control characters.";

// The stream is a temporary, closed at the end of its statement, so the bytes are on file before
// the mode is set. chmod sets the exact mode, which the umask would otherwise narrow. The
// assertion leaves only this function, not the calling test.
void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Holds two fakes, so that a request sent to the wrong T3 can be noticed.
class ConnectionsServer : public server_test::ServerTest {
protected:
    void SetUp() override {
        // Skipping here also skips the test body, so nothing is written to the user's own keyring.
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
    }

    // The server on the private session bus, where its credential store finds the throw-away keyring.
    void start(server_test::ServerProcess::Env env = {}) {
        // Done at each start, because a restarted process needs the same keyring to find its
        // credentials again. The map was taken by value, so the caller's copy is unchanged.
        varnel_test::add_keyring_env(env);
        start_server(env);
    }

    fs::path file() const { return data_.path() / "t3-connections.json"; }

    // A null body is sent as an empty one. A wrong status is reported without ending the test, and
    // the server's error output is added when the status is 0. Text that is not JSON gives a
    // discarded value instead of an exception.
    json call(const std::string& method, const std::string& target, int status, const json& body = nullptr) {
        const auto answer = request(method, target, body.is_null() ? std::string() : body.dump());
        EXPECT_EQ(answer.status, status)
            << method << " " << target << ": " << answer.body << (answer.status == 0 ? server_->err() : "");
        return json::parse(answer.body, nullptr, false);
    }

    json add(const std::string& name, const std::string& endpoint) {
        return call("POST", "/handoff/t3/connections", 200, {{"name", name}, {"endpoint", endpoint}});
    }

    json list() { return call("GET", "/handoff/t3/connections", 200); }

    static std::string error(const json& answer) { return answer.value("error", ""); }

    FakeT3 studio_;
    FakeT3 laptop_;
};

TEST_F(ConnectionsServer, AddListRenameAndRemoveKeepTheFileAndSurviveARestart) {
    start();
    EXPECT_EQ(list(), json::array());
    // The file is there before anything was added. A later test depends on this: an existing empty
    // list is different from no file.
    EXPECT_EQ(varnel_test::read_file(file()), R"({"connections":[]})");

    const json studio = add("  Studio  ", studio_.endpoint());
    EXPECT_EQ(studio.value("name", ""), "Studio");
    EXPECT_EQ(studio.value("endpoint", ""), studio_.endpoint());
    // The fallback is the opposite of the expected value, so an answer without the field fails
    // too. The other checks of "connected" work the same way.
    EXPECT_EQ(studio.value("connected", true), false);
    EXPECT_EQ(studio.value("detail", ""), pairing_prompt);
    const std::string id = studio.value("id", "");
    EXPECT_EQ(id.size(), 36u);
    // Index 14 starts the third group: 8 digits, a hyphen, 4 digits and a hyphen come before it.
    // That digit is a UUID's version.
    EXPECT_EQ(id[14], '4') << "a version 4 UUID";

    // A bare origin is given the MCP path, and then counts as the endpoint it names.
    const json laptop = add("Laptop", laptop_.origin());
    EXPECT_EQ(laptop.value("endpoint", ""), laptop_.endpoint());
    // Laptop was added by its origin and is now given by its full endpoint. The duplicate is
    // noticed only if both are compared in the completed form.
    const json again =
        call("POST", "/handoff/t3/connections", 400, {{"name", "Again"}, {"endpoint", laptop_.endpoint()}});
    EXPECT_EQ(error(again), "This T3 endpoint already has a connection. Use its existing connection.");

    const json renamed = call("PATCH", "/handoff/t3/connections/" + id, 200, {{"name", "Studio Mac"}});
    EXPECT_EQ(renamed.value("name", ""), "Studio Mac");
    // Trimming comes before the length check, so a name made of blanks counts as empty.
    const json blank = call("PATCH", "/handoff/t3/connections/" + id, 400, {{"name", " \t "}});
    EXPECT_EQ(error(blank), bad_name);

    struct stat info {};
    // lstat does not follow a symbolic link, so the mode read belongs to the entry itself. The
    // mask drops the file type but keeps the setuid, setgid and sticky bits, which must be clear
    // as well.
    ASSERT_EQ(::lstat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string written = varnel_test::read_file(file());
    // Compared as exact text, so field order, the lack of spaces and the order of adding are all
    // part of the format. The doubled braces are fmt's escape for single ones.
    EXPECT_EQ(written, fmt::format(R"({{"connections":[)"
                                   R"({{"id":"{}","name":"Studio Mac","endpoint":"{}","legacy":false}},)"
                                   R"({{"id":"{}","name":"Laptop","endpoint":"{}","legacy":false}}]}})",
                                   id, studio_.endpoint(), laptop.value("id", ""), laptop_.endpoint()));
    // Saving goes through a temporary file with this prefix, and none may be left behind.
    for (const auto& entry : fs::directory_iterator(data_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".t3-connections-")) << entry.path();
    }

    start();
    const json after = list();
    ASSERT_EQ(after.size(), 2u) << after;
    EXPECT_EQ(after[0].value("name", ""), "Studio Mac");
    EXPECT_EQ(after[1].value("id", ""), laptop.value("id", ""));

    EXPECT_EQ(call("DELETE", "/handoff/t3/connections/" + id, 200), json({{"ok", true}}));
    EXPECT_EQ(error(call("DELETE", "/handoff/t3/connections/" + id, 502)), removed);
    EXPECT_EQ(error(call("PATCH", "/handoff/t3/connections/" + id, 400, {{"name", "Back"}})), removed);
    ASSERT_EQ(list().size(), 1u);
    // Restarting shows that the removal reached the file and not just the server's memory.
    start();
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(ConnectionsServer, PairingWithAMintedCodeConnectsOnlyThatConnection) {
    start();
    const std::string studio = add("Studio", studio_.endpoint()).value("id", "");
    add("Laptop", laptop_.endpoint());

    // A malformed code is refused, and the same connection can still be paired afterwards.
    const json wrong = call("POST", "/handoff/t3/connections/" + studio + "/pair", 502, {{"code", "short"}});
    EXPECT_EQ(error(wrong), "Enter the 12-character pairing code from this T3 instance.");

    const json paired =
        call("POST", "/handoff/t3/connections/" + studio + "/pair", 200, {{"code", studio_.mint_code()}});
    EXPECT_EQ(paired.value("connected", false), true) << paired;
    EXPECT_EQ(paired.value("detail", ""), "Connected to T3 Code.");
    EXPECT_TRUE(laptop_.requests().empty()) << "the other T3 was never asked";

    const json shown = list();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].value("connected", false), true);
    EXPECT_EQ(shown[1].value("connected", true), false);
    EXPECT_EQ(shown[1].value("detail", ""), pairing_prompt);

    // The credential outlives the server, and goes with its connection.
    start();
    // Nothing is paired again after the restart, so the credential must have come from the
    // keyring.
    EXPECT_EQ(list()[0].value("connected", false), true);
    call("DELETE", "/handoff/t3/connections/" + studio, 200);
    // Same name and endpoint as before, yet not connected: a new connection must not inherit the
    // credential of the removed one.
    const json readded = add("Studio", studio_.endpoint());
    EXPECT_EQ(readded.value("connected", true), false);
}

TEST_F(ConnectionsServer, APairingGoesOnWhenItsClientGoesAway) {
    start();
    const std::string id = add("Studio", studio_.endpoint()).value("id", "");
    // Makes the fake hold one token request until release(), which leaves a moment in which the
    // client can go away.
    studio_.fault({{"at", "token"}, {"pause", true}, {"times", 1}});
    {
        varnel_test::HttpClient client(port_);
        const std::string body = json({{"code", studio_.mint_code()}}).dump();
        // Sent raw because the test must not wait for the answer, which cannot come while the
        // token request is held.
        ASSERT_TRUE(
            client.send_raw(fmt::format("POST /handoff/t3/connections/{}/pair HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Authorization: Bearer {}\r\nContent-Type: application/json\r\n"
                                        "Content-Length: {}\r\n\r\n{}",
                                        id, server_test::token, body.size(), body)));
        // Waits until the token request has reached T3. Hanging up earlier might end the request
        // before pairing had begun, and the test would show nothing.
        ASSERT_TRUE(varnel_test::eventually([&] { return !studio_.requests_to("/oauth/token").empty(); }));
    } // the client hangs up while T3 holds the token request
    // Must come after the block above: released earlier, the pairing could finish while its client
    // was still there.
    studio_.release();
    // The answer went to a closed connection, so the outcome can only be seen by asking for the
    // list until it changes.
    EXPECT_TRUE(varnel_test::eventually([&] { return list()[0].value("connected", false); })) << list();
}

TEST_F(ConnectionsServer, EachRouteAnswersItsStatusAndText) {
    start();
    const std::string id = add("Studio", studio_.endpoint()).value("id", "");
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        int status;
        std::string error;
    };
    const std::string connection = "/handoff/t3/connections/" + id;
    // Some cases fix the order of checks. An empty name with a bad endpoint gets the name's
    // message, and a missing code is a 400 although a missing connection is a 502. An endpoint
    // that is no URL and one using plain HTTP to another host get different texts.
    const std::vector<Case> cases{
        {"POST", "/handoff/t3/connect", "", 502,
         "Choose a named T3 connection and enter its pairing code in Varnel."},
        {"POST", "/handoff/t3/connect", R"({"code":"ABCD-EFGH-JKLM"})", 502,
         "Choose a named T3 connection and enter its pairing code in Varnel."},
        {"POST", "/handoff/t3/connections", R"({"name":"A","endpoint":"https://a.example","id":"x"})", 400,
         "id: unknown field `id`, expected `name` or `endpoint`"},
        {"POST", "/handoff/t3/connections", R"({"name":"A"})", 400, "missing field `endpoint`"},
        {"POST", "/handoff/t3/connections", R"({"name":"","endpoint":"nonsense"})", 400,
         std::string(bad_name)},
        {"POST", "/handoff/t3/connections", R"({"name":"A","endpoint":"nonsense"})", 400,
         "Enter T3's HTTPS server URL, or an HTTP loopback URL."},
        {"POST", "/handoff/t3/connections", R"({"name":"A","endpoint":"http://t3.example/mcp"})", 400,
         "VARNEL_T3_URL must be HTTPS, or HTTP on loopback, ending in /mcp with no credentials, query or "
         "fragment."},
        {"PATCH", connection, R"({"title":"B"})", 400, "title: unknown field `title`, expected `name`"},
        {"PATCH", "/handoff/t3/connections/0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90", R"({"name":"B"})", 400,
         std::string(removed)},
        {"POST", connection + "/pair", R"({})", 400, "missing field `code`"},
        {"POST", "/handoff/t3/connections/0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90/pair",
         R"({"code":"ABCD-EFGH-JKLM"})", 502, std::string(removed)},
    };
    for (const auto& c : cases) {
        const auto answer = request(c.method, c.target, c.body);
        // error_of() joins status and message, as in "400 missing field `code`", so one comparison
        // covers both.
        EXPECT_EQ(error_of(answer), std::to_string(c.status) + " " + c.error)
            << c.method << " " << c.target << " " << c.body;
    }
    // The body would be accepted as JSON, so the content type alone causes this refusal.
    const auto typed =
        request("POST", "/handoff/t3/connections", R"({"name":"A","endpoint":"https://a.example"})",
                {{"Content-Type", "text/plain"}});
    EXPECT_EQ(error_of(typed), "415 the body must be JSON: content-type: application/json");
    EXPECT_EQ(list().size(), 1u) << "no refused request added anything";
}

TEST_F(ConnectionsServer, AFileThatIsNotPrivateIsRefusedByEveryRoute) {
    // The content is valid in all the cases, so a refusal can come only from how the file is
    // stored. The lambdas hold it by reference, and it lives as long as they do.
    const std::string good = json({{"connections", json::array()}}).dump();
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, const fs::path& dir)> lay_out;
    };
    std::vector<Case> cases{
        {"a symbolic link to a good file",
         [&](const fs::path& file, const fs::path& dir) {
             // The link's target is itself private and well formed, so the link is the only thing
             // wrong.
             write_file(dir / "elsewhere.json", good, 0600);
             fs::create_symlink(dir / "elsewhere.json", file);
         }},
        {"a second hard link",
         [&](const fs::path& file, const fs::path& dir) {
             write_file(file, good, 0600);
             fs::create_hard_link(file, dir / "second.json");
         }},
        {"readable by its group",
         [&](const fs::path& file, const fs::path&) { write_file(file, good, 0640); }},
        {"writable by its group",
         [&](const fs::path& file, const fs::path&) { write_file(file, good, 0620); }},
        {"one byte over the limit",
         [&](const fs::path& file, const fs::path&) {
             // The 18 bytes of JSON are filled up with 131,055 spaces to 131,073, one more than
             // 128 KiB. Trailing spaces are valid JSON, so size is the only reason to refuse.
             write_file(file, good + std::string(131073 - good.size(), ' '), 0600);
         }},
    };
    if (::geteuid() == 0) { // only the superuser can give a file to another user
        cases.push_back({"owned by another user", [&](const fs::path& file, const fs::path&) {
                             write_file(file, good, 0600);
                             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous server is stopped before its directory is deleted, so it cannot write into
        // the next case's layout.
        server_.reset();
        fs::remove_all(data_.path());
        fs::create_directory(data_.path());
        // Set explicitly because the mode of a new directory depends on the umask. The directory
        // stays private, which leaves the file as the only difference.
        fs::permissions(data_.path(), fs::perms::owner_all);
        c.lay_out(file(), data_.path());
        // The server still starts with such a file. The refusal comes with each request, as 400
        // for adding and 502 for listing and deleting.
        start();
        EXPECT_EQ(error(call("GET", "/handoff/t3/connections", 502)), not_private);
        EXPECT_EQ(error(call("POST", "/handoff/t3/connections", 400,
                             {{"name", "Studio"}, {"endpoint", studio_.endpoint()}})),
                  not_private);
        EXPECT_EQ(error(call("DELETE", "/handoff/t3/connections/0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90", 502)),
                  not_private);
    }
}

TEST_F(ConnectionsServer, ALegacyEndpointIsTheDefaultConnectionOnlyWhenTheFileIsNew) {
    // Blanks around the value are trimmed and the origin gets the MCP path, as the endpoint check
    // below shows.
    start({{"VARNEL_T3_URL", "  " + studio_.origin() + "  "}});
    const json first = list();
    ASSERT_EQ(first.size(), 1u) << first;
    EXPECT_EQ(first[0].value("name", ""), "Default T3");
    EXPECT_EQ(first[0].value("endpoint", ""), studio_.endpoint());
    EXPECT_NE(varnel_test::read_file(file()).find(R"("legacy":true)"), std::string::npos);

    // The file now exists, so a different URL in the environment changes nothing.
    start({{"VARNEL_T3_URL", laptop_.endpoint()}});
    EXPECT_EQ(list(), first);
    call("DELETE", "/handoff/t3/connections/" + first[0].value("id", ""), 200);
    // The list is empty but its file remains. What counts is whether the file exists, not whether
    // it has entries; otherwise Laptop would appear here as a new default.
    start({{"VARNEL_T3_URL", laptop_.endpoint()}});
    EXPECT_EQ(list(), json::array()) << "a removed default does not come back";
}

TEST_F(ConnectionsServer, AnAddThatCouldNotBeSavedIsNotKept) {
    start();
    add("Studio", studio_.endpoint());
    const std::string saved = varnel_test::read_file(file());
    // Something the new file cannot be renamed over: the save fails after its temporary file was written.
    fs::remove(file());
    // A directory with something in it now has the file's name, and a regular file cannot be
    // renamed over a directory.
    fs::create_directories(file() / "in-the-way");
    const json refused =
        call("POST", "/handoff/t3/connections", 400, {{"name", "Laptop"}, {"endpoint", laptop_.endpoint()}});
    EXPECT_EQ(error(refused), "Could not save T3 connections.");
    // Answered from memory, since no readable file is left. The refused Laptop must be absent
    // here, so a failed save has to undo the add.
    const json shown = list();
    ASSERT_EQ(shown.size(), 1u) << shown;
    EXPECT_EQ(shown[0].value("name", ""), "Studio");
    // The temporary file must also be cleaned up when the rename fails.
    for (const auto& entry : fs::directory_iterator(data_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".t3-connections-")) << entry.path();
    }
    // The next change that can be saved writes the list in memory, which never held the refused one.
    fs::remove_all(file());
    // The same add that was refused now succeeds, so the failed attempt did not leave its endpoint
    // marked as taken.
    add("Laptop", laptop_.endpoint());
    start();
    // Studio's file was deleted earlier, so finding it after a restart proves that the last save
    // wrote the whole list and not just the new entry.
    const json after = list();
    ASSERT_EQ(after.size(), 2u) << after;
    EXPECT_EQ(after[0].value("name", ""), "Studio");
    EXPECT_EQ(after[1].value("name", ""), "Laptop");
    EXPECT_NE(saved, varnel_test::read_file(file()));
}

} // namespace
