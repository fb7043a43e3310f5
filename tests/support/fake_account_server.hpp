#pragma once
// The relay account server on loopback, for tests of the browser sign-in: the add-mac page, which sends the
// browser straight back to the computer's callback with a one-time code (or with `error` when the test
// declines), the code exchange, which checks the PKCE verifier against the challenge the page was given and
// takes each code once, the sign-out, the daily usage upload and the diagnostics upload. Every request is
// recorded.

#include "tests/support/fake_http.hpp"

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel_test {

class FakeAccountServer {
public:
    // What the add-mac page was given.
    struct AddMac {
        std::string challenge;
        std::string port;
        std::string state;
        std::string name;
    };

    // `code` is what the page hands out; the exchange of that code answers `grant`.
    FakeAccountServer(std::string code, nlohmann::ordered_json grant);

    std::string url() const; // "http://127.0.0.1:PORT"
    FakeHttp& http() { return http_; }

    // The page sends the browser back with `error=access_denied` instead of a code.
    void decline();
    // The exchange answers this instead of checking anything.
    void answer_exchange(Reply reply);
    // The sign-out's status (204 unless told).
    void answer_sign_out(int status);

    // The usage upload's status (200 unless told).
    void answer_usage(int status);

    // One usage upload as it arrived; a body that isn't JSON is kept as a string.
    struct UsageUpload {
        std::optional<std::string> authorization;
        std::optional<std::string> content_type;
        nlohmann::ordered_json body;
    };
    std::vector<UsageUpload> usage_uploads() const;

    // The diagnostics upload's answer: 201 with {"id": "report-N"}, N counting the uploads from 1, unless
    // told. A reply given here may hold itself back (Reply::wait_until).
    void answer_diagnostics(Reply reply);
    // Each diagnostics upload as it arrived, its body as sent.
    std::vector<RecordedRequest> diagnostics_uploads() const;

    std::optional<AddMac> add_mac() const;
    // The bearer tokens the sign-out was called with, in order.
    std::vector<std::string> signed_out() const;
    std::size_t exchanges() const;

private:
    Reply page(const RecordedRequest& request);
    Reply exchange(const RecordedRequest& request);

    std::string code_;
    nlohmann::ordered_json grant_;
    mutable std::mutex mutex_;
    std::optional<AddMac> add_mac_;
    bool declined_ = false;
    bool code_used_ = false;
    int sign_out_status_ = 204;
    int usage_status_ = 200;
    std::optional<Reply> diagnostics_reply_;
    std::size_t diagnostics_count_ = 0;
    FakeHttp http_;
};

} // namespace varnel_test
