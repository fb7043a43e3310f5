/*
 * Plays the account server for sign-in tests by registering handlers on a fake HTTP server.
 * Sign-in runs in two steps: the page stores the challenge it was given and redirects with a code,
 * and the exchange then accepts that code only with a verifier that hashes to the stored
 * challenge. The test changes the answers through setters, which share their state with the
 * handlers under one mutex. What was uploaded or signed out is not kept separately but read back
 * from the requests the HTTP server recorded.
 */
#include "tests/support/fake_account_server.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/form.hpp"

#include <algorithm>

namespace varnel_test {
namespace {

// Gives the first value under the name, and an empty string both when the target has no query and
// when the name is absent.
std::string query_value(const std::string& target, std::string_view name) {
    const auto at = target.find('?');
    if (at == std::string::npos) {
        return {};
    }
    for (const auto& pair : varnel::form::parse(std::string_view(target).substr(at + 1))) {
        if (pair.key == name) {
            return pair.value;
        }
    }
    return {};
}

// RFC 7636 S256, written here on its own so that the double does not take the client's word for it.
std::string s256(std::string_view verifier) {
    // Turns standard base64 into the unpadded URL form: a 32-byte digest encodes to 44 characters
    // ending in one "=", so 43 remain.
    std::string text = varnel::encoding::base64(varnel::crypto::sha256(varnel::crypto::bytes_of(verifier)));
    std::erase(text, '=');
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

} // namespace

// The handlers capture this and read the members below, so http_ is declared last: it is built
// after that state and destroyed before it.
FakeAccountServer::FakeAccountServer(std::string code, nlohmann::ordered_json grant)
    : code_(std::move(code)), grant_(std::move(grant)) {
    http_.route("GET", "/account/add-mac/", [this](const RecordedRequest& request) { return page(request); });
    http_.route("POST", "/api/auth/mac/token",
                [this](const RecordedRequest& request) { return exchange(request); });
    http_.route("POST", "/api/auth/mac/sign-out", [this](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        return sign_out_status_ == 204 ? Reply::text(204, "")
                                       : Reply::json(sign_out_status_, R"({"error":"nope"})");
    });
    http_.route("POST", "/api/mac/usage", [this](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        // The body follows the status: anything under 400 reports success, so a test sets only the
        // number.
        return Reply::json(usage_status_, usage_status_ < 400 ? R"({"ok":true})" : R"({"error":"nope"})");
    });
    http_.route("POST", "/api/diagnostics", [this](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        // Counted under the lock, so two uploads cannot get the same number; the first is answered
        // "report-1".
        ++diagnostics_count_;
        if (diagnostics_reply_) {
            // Returns a copy, so the same reply serves every later upload too. The lock is
            // released on return, so a reply that holds itself back does not block the other
            // handlers.
            return *diagnostics_reply_;
        }
        return Reply::json(201,
                           nlohmann::json{{"id", "report-" + std::to_string(diagnostics_count_)}}.dump());
    });
}

void FakeAccountServer::answer_diagnostics(Reply reply) {
    const std::lock_guard lock(mutex_);
    diagnostics_reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeAccountServer::diagnostics_uploads() const {
    return http_.requests_to("POST", "/api/diagnostics");
}

void FakeAccountServer::answer_usage(int status) {
    const std::lock_guard lock(mutex_);
    usage_status_ = status;
}

std::vector<FakeAccountServer::UsageUpload> FakeAccountServer::usage_uploads() const {
    std::vector<UsageUpload> found;
    for (const RecordedRequest& request : http_.requests_to("POST", "/api/mac/usage")) {
        // Parsing without exceptions yields a discarded value for bad JSON, and the raw text is
        // then kept as a JSON string for the test to inspect.
        auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
        found.push_back(
            {.authorization = request.authorization,
             .content_type = request.content_type,
             .body = body.is_discarded() ? nlohmann::ordered_json(request.body) : std::move(body)});
    }
    return found;
}

std::string FakeAccountServer::url() const {
    return http_.url();
}

void FakeAccountServer::decline() {
    const std::lock_guard lock(mutex_);
    declined_ = true;
}

void FakeAccountServer::answer_exchange(Reply reply) {
    // Takes the place of the checking handler, so from here on neither the code nor the verifier
    // is looked at and the code is not marked as used.
    http_.route("POST", "/api/auth/mac/token", std::move(reply));
}

void FakeAccountServer::answer_sign_out(int status) {
    const std::lock_guard lock(mutex_);
    sign_out_status_ = status;
}

std::optional<FakeAccountServer::AddMac> FakeAccountServer::add_mac() const {
    const std::lock_guard lock(mutex_);
    return add_mac_;
}

std::vector<std::string> FakeAccountServer::signed_out() const {
    std::vector<std::string> tokens;
    for (const auto& request : http_.requests_to("POST", "/api/auth/mac/sign-out")) {
        const std::string bearer = "Bearer ";
        const std::string authorization = request.authorization.value_or("");
        // "Bearer abc" gives "abc". A header of another form is kept whole and a missing one
        // becomes an empty string, so each call still has its entry.
        tokens.push_back(authorization.starts_with(bearer) ? authorization.substr(bearer.size())
                                                           : authorization);
    }
    return tokens;
}

std::size_t FakeAccountServer::exchanges() const {
    // Counts each POST to the exchange, refused ones included.
    return http_.requests_to("POST", "/api/auth/mac/token").size();
}

Reply FakeAccountServer::page(const RecordedRequest& request) {
    AddMac given{.challenge = query_value(request.target, "challenge"),
                 .port = query_value(request.target, "port"),
                 .state = query_value(request.target, "state"),
                 .name = query_value(request.target, "name")};
    const std::lock_guard lock(mutex_);
    // Each visit replaces the last one, so the exchange checks against the challenge of the latest
    // page only.
    add_mac_ = given;
    // The state goes back form-encoded as it came; the code and the state are base64url already.
    const std::string back = "http://127.0.0.1:" + given.port + "/callback?state=" + given.state +
                             (declined_ ? "&error=access_denied" : "&code=" + code_);
    return Reply::redirect(302, back);
}

Reply FakeAccountServer::exchange(const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // A body that failed to parse is not an object either, so this also covers invalid JSON before
    // any field is read.
    if (!body.is_object() || !body.contains("code") || !body.contains("verifier")) {
        return Reply::json(400, R"({"error":"bad_request"})");
    }
    const std::lock_guard lock(mutex_);
    // Without a page visit there is no challenge and nothing can be proven. The type is tested
    // before get, which would throw on a verifier that is not a string.
    const bool proven = add_mac_ && body["verifier"].is_string() &&
                        s256(body["verifier"].get<std::string>()) == add_mac_->challenge;
    if (code_used_ || body["code"] != code_ || !proven) {
        return Reply::json(400, R"({"error":"invalid_code"})");
    }
    // Set only on success: a wrong verifier leaves the code usable, while a second correct
    // exchange is refused.
    code_used_ = true;
    return Reply::json(200, grant_.dump());
}

} // namespace varnel_test
