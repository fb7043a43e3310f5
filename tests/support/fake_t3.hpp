#pragma once
// The T3 Code server of the handoff tests: fake_t3/fake_t3.cjs run by the machine's Node.js on the reference
// MCP SDK, on a free loopback port, stopped when the object goes. Its MCP endpoint, its OAuth routes, its
// request log, its launch log and its fault switches are described in that file.
//
// It needs `node` (VARNEL_NODE, else the PATH) and the SDK that scripts/install-fake-t3 puts in
// $XDG_CACHE_HOME/varnel/fake-t3 (VARNEL_FAKE_T3_MODULES names another node_modules folder); without them the
// constructor throws, and the test fails saying what to install. A test is never skipped for it.
//
//     FakeT3 t3;
//     t3.fault({{"at", "token"}, {"set", {{"scope", "orchestration:read"}}}});
//     … pair with t3.mint_code() against t3.endpoint() …
//     EXPECT_TRUE(t3.requests_to("/oauth/token").size() == 1);

#include "tests/support/server_process.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_test {

struct T3Request {
    std::string method;
    std::string path;
    std::string query;                                        // with its "?", empty when there is none
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string body;
    std::optional<std::string> rpc;  // the JSON-RPC method of an MCP request; "delete" for a session's close
    std::optional<std::string> tool; // the tool a "tools/call" names
    int connection = 0;              // which connection carried it, numbered from 1 as they were accepted
    int on_connection = 0;           // its place among that connection's requests, from 1
    int status = 0;                  // of the answer; 0 when none was written
    std::string answered;            // the answer's content type

    // The first header of this name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

class FakeT3 {
public:
    // PEM files of the certificate and key T3 answers with over TLS, as "localhost".
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    explicit FakeT3(std::optional<Tls> tls = std::nullopt);

    std::string origin() const;   // "http://127.0.0.1:PORT", with TLS "https://localhost:PORT"
    std::string endpoint() const; // origin() + "/mcp"

    // A fresh one-time pairing code, written as T3 shows it ("ABCD-EFGH-JKLM").
    std::string mint_code();
    // An access token with operate access, as a pairing would have issued.
    std::string issue_token();

    // One fault switch: {"at": PLACE, ACTION…}.
    void fault(const nlohmann::ordered_json& fault);
    // Whether sessions opened from now on answer requests as JSON ("json") or as an event stream ("sse").
    void answer_in(std::string_view mode);
    // The tool catalog, one array of tools per page; `cursors` names the cursor after each page.
    void catalog(const nlohmann::ordered_json& pages,
                 const nlohmann::ordered_json& cursors = nlohmann::ordered_json());
    // The projects T3 lists, at most `page` of them a page.
    void projects(const nlohmann::ordered_json& projects, int page = 100);

    std::vector<T3Request> requests() const;
    std::vector<T3Request> requests_to(std::string_view path) const;
    // The "tools/call" requests of this tool, in the order they arrived.
    std::vector<T3Request> calls_of(std::string_view tool) const;
    // Lets every request held by a "pause" fault go on.
    void release();
    nlohmann::json launches() const;
    std::vector<std::string> open_sessions() const;

private:
    nlohmann::json call(std::string_view method, std::string_view route,
                        const nlohmann::ordered_json& body = nlohmann::ordered_json::object()) const;

    std::unique_ptr<ServerProcess> process_;
    bool tls_ = false;
    int port_ = 0;
    int control_port_ = 0;
};

} // namespace varnel_test
