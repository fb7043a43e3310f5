/*
 * Runs the T3 Code double as a Node.js child process and steers it through a second port kept for
 * control. Construction finds Node.js and the SDK, starts the child and reads both port numbers
 * from its output; a failure at any of these steps throws. From then on the test's commands and
 * queries all pass through `call`, as JSON over HTTP. The recorded requests live in the child and
 * are fetched afresh each time, so a returned list is a snapshot.
 */
#include "tests/support/fake_t3.hpp"

#include "common/http_client.hpp"
#include "tests/support/built_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace varnel_test {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one give the same result, so callers test only for emptiness.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// A program named in VARNEL_NODE is taken as it is, without a check; otherwise the first
// executable `node` on the PATH wins.
fs::path node_program() {
    if (auto named = environment("VARNEL_NODE"); !named.empty()) {
        return named;
    }
    std::string path = environment("PATH");
    while (!path.empty()) {
        // With "/a:/b" the first turn tries /a/node and leaves "/b". The second finds no colon, so
        // it takes the whole rest and leaves an empty string, which ends the loop.
        const auto colon = path.find(':');
        const fs::path candidate = fs::path(path.substr(0, colon)) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        path = colon == std::string::npos ? std::string() : path.substr(colon + 1);
    }
    throw std::runtime_error("The T3 Code double needs Node.js, and no `node` is on the PATH: run "
                             "`scripts/setup test` (it installs Debian's nodejs and npm).");
}

// A folder named outright comes first, then the cache folder of XDG_CACHE_HOME, then the one under
// HOME. Whether the SDK is really there is checked by the constructor.
fs::path sdk_modules() {
    if (auto named = environment("VARNEL_FAKE_T3_MODULES"); !named.empty()) {
        return named;
    }
    const auto cache = environment("XDG_CACHE_HOME");
    const fs::path base = !cache.empty() ? fs::path(cache) : fs::path(environment("HOME")) / ".cache";
    return base / "varnel" / "fake-t3" / "node_modules";
}

bool same_without_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

// HTTP field names ignore case, so "content-type" finds "Content-Type". When a field was sent more
// than once, this gives the first; the others are still in `headers`.
std::optional<std::string> T3Request::header(std::string_view name) const {
    const auto found =
        std::ranges::find_if(headers, [&](const auto& h) { return same_without_case(h.first, name); });
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

FakeT3::FakeT3(std::optional<Tls> tls) : tls_(tls.has_value()) {
    const fs::path node = node_program();
    const fs::path modules = sdk_modules();
    // Checked before the start, so that a missing install is reported with its remedy and not as a
    // module error from Node.js.
    if (!fs::exists(modules / "@modelcontextprotocol" / "sdk" / "package.json")) {
        throw std::runtime_error("The T3 Code double needs the MCP SDK in " + modules.string() +
                                 ": run `scripts/install-fake-t3` (scripts/test does), or name another "
                                 "node_modules folder in VARNEL_FAKE_T3_MODULES.");
    }
    // NODE_PATH points the child's module lookup at the folder just checked.
    ServerProcess::Env env{{"NODE_PATH", modules.string()}, {"PATH", environment("PATH")}};
    if (tls) {
        env["FAKE_T3_TLS_CERT"] = tls->certificate.string();
        env["FAKE_T3_TLS_KEY"] = tls->key.string();
    }
    process_ = std::make_unique<ServerProcess>(node, env, std::vector<std::string>{built::fake_t3});
    // Waits for a whole line, since output cut off within a number would give a wrong port.
    if (!process_->wait_for_output("\n")) {
        throw std::runtime_error("The T3 Code double did not start: " + process_->err());
    }
    const std::string out = process_->out();
    const auto at = out.find("listening ");
    if (at == std::string::npos) {
        throw std::runtime_error("The T3 Code double did not start: " + out + process_->err());
    }
    std::size_t end = 0;
    // The 10 is the length of "listening ". From "listening 4100 4101" the first conversion gives
    // 4100 and sets `end` to 4, counted from the start of the number; the second begins at the
    // space, which `std::stoi` skips, and gives 4101.
    port_ = std::stoi(out.substr(at + 10), &end);
    control_port_ = std::stoi(out.substr(at + 10 + end));
}

std::string FakeT3::origin() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::string FakeT3::endpoint() const {
    return origin() + "/mcp";
}

// The body is sent with POST only. A failed transfer and any status other than 200 both throw, so
// callers can use the parsed answer without checking for errors themselves.
nlohmann::json FakeT3::call(std::string_view method, std::string_view route,
                            const nlohmann::ordered_json& body) const {
    varnel::http_client::Request request;
    request.method = std::string(method);
    // The control port is spoken to over plain HTTP even when the double itself serves TLS.
    request.url = "http://127.0.0.1:" + std::to_string(control_port_) + "/control/" + std::string(route);
    if (method == "POST") {
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
    }
    // Bounds the whole exchange, so a double that stops answering fails the test instead of
    // hanging it.
    request.limits.overall = std::chrono::seconds(30);
    const auto answer = varnel::http_client::Agent().fetch(request);
    if (!answer || answer->status != 200) {
        // When an answer came, its body explains the failure; otherwise the transfer's error does.
        // The child's error output follows in both cases.
        throw std::runtime_error("The T3 Code double's control route " + std::string(route) + " failed: " +
                                 (answer ? answer->body : answer.error().text()) + process_->err());
    }
    return nlohmann::json::parse(answer->body);
}

std::string FakeT3::mint_code() {
    return call("POST", "code")["code"].get<std::string>();
}
std::string FakeT3::issue_token() {
    return call("POST", "token")["token"].get<std::string>();
}
void FakeT3::fault(const nlohmann::ordered_json& fault) {
    call("POST", "fault", fault);
}
void FakeT3::answer_in(std::string_view mode) {
    call("POST", "answers", {{"mode", mode}});
}

void FakeT3::catalog(const nlohmann::ordered_json& pages, const nlohmann::ordered_json& cursors) {
    nlohmann::ordered_json body = {{"pages", pages}};
    // Null cursors are left out of the message altogether, not sent as null.
    if (!cursors.is_null()) {
        body["cursors"] = cursors;
    }
    call("POST", "catalog", body);
}

void FakeT3::projects(const nlohmann::ordered_json& projects, int page) {
    call("POST", "projects", {{"projects", projects}, {"page", page}});
}

std::vector<T3Request> FakeT3::requests() const {
    std::vector<T3Request> out;
    for (const auto& entry : call("GET", "requests")) {
        // Fields that may be null are tested by type before they are converted, since converting
        // null would throw. A missing status becomes 0 and a missing `answered` an empty string,
        // while `rpc` and `tool` stay unset.
        T3Request request{.method = entry["method"],
                          .path = entry["path"],
                          .query = entry["query"],
                          .headers = {},
                          .body = entry["body"],
                          .rpc = std::nullopt,
                          .tool = std::nullopt,
                          .connection = entry["connection"].get<int>(),
                          .on_connection = entry["onConnection"].get<int>(),
                          .status = entry["status"].is_number() ? entry["status"].get<int>() : 0,
                          .answered =
                              entry["answered"].is_string() ? entry["answered"].get<std::string>() : ""};
        // Each header arrives as a pair of name and value; the list keeps their order and any
        // repeats.
        for (const auto& header : entry["headers"]) {
            request.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
        }
        if (entry["rpc"].is_string()) {
            request.rpc = entry["rpc"].get<std::string>();
        }
        if (entry["tool"].is_string()) {
            request.tool = entry["tool"].get<std::string>();
        }
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<T3Request> FakeT3::requests_to(std::string_view path) const {
    auto all = requests();
    // The query is a field of its own, so requests to one path match whatever their query.
    std::erase_if(all, [&](const T3Request& r) { return r.path != path; });
    return all;
}

std::vector<T3Request> FakeT3::calls_of(std::string_view tool) const {
    auto all = requests();
    // An unset `tool` is unequal to every name, even an empty one, so requests that called no tool
    // are dropped too.
    std::erase_if(all, [&](const T3Request& r) { return r.tool != tool; });
    return all;
}

void FakeT3::release() {
    call("POST", "release");
}

nlohmann::json FakeT3::launches() const {
    return call("GET", "launches");
}

std::vector<std::string> FakeT3::open_sessions() const {
    return call("GET", "sessions").get<std::vector<std::string>>();
}

} // namespace varnel_test
